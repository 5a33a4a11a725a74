// When refreshes may run, as timelines of signals and refreshes.
#include "pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using Clock = RefreshPacing::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point At(Clock::duration since) { return kStart + since; }

// Runs the refresh that was due, as the loop does, taking `news` for its outcome.
void Refresh(RefreshPacing& pacing, Clock::time_point at, bool news) {
  ASSERT_TRUE(pacing.due());
  ASSERT_LE(pacing.RunAt(), at) << "not due yet";
  pacing.Started(at);
  pacing.Finished(news);
}

TEST(RefreshPacingTest, NothingIsDueUntilAChangeComes) {
  RefreshPacing pacing;
  EXPECT_FALSE(pacing.due());
  pacing.Signalled(At({}));
  EXPECT_TRUE(pacing.due());
  EXPECT_LE(pacing.RunAt(), At({})) << "the first change is read at once";
  Refresh(pacing, At({}), false);
  EXPECT_FALSE(pacing.due());
}

// The bar's quick successions: each change is news, and comes a few ms
// after the line of the last one.
TEST(RefreshPacingTest, ChangesThatBringNewsAreReadAtOnce) {
  RefreshPacing pacing;
  for (int i = 0; i < 50; ++i) {
    const Clock::time_point at = At(i * milliseconds(2));
    pacing.Signalled(at);
    EXPECT_LE(pacing.RunAt(), at) << "change " << i;
    Refresh(pacing, at, true);
  }
}

TEST(RefreshPacingTest, ChangeAfterAQuietSpellIsReadAtOnce) {
  RefreshPacing pacing;
  pacing.Signalled(At({}));
  Refresh(pacing, At({}), false);
  const Clock::time_point later = At(RefreshPacing::kChatterGap + milliseconds(1));
  pacing.Signalled(later);
  EXPECT_LE(pacing.RunAt(), later);
}

// A steady flood, a signal every 100 us, that changes nothing: one refresh
// per gap while it lasts, and one right after it ends.
TEST(RefreshPacingTest, FloodIsReadOncePerGapAndRightAfterItEnds) {
  RefreshPacing pacing;
  const Clock::duration every = microseconds(100);
  const Clock::duration flood = milliseconds(400);
  std::vector<Clock::time_point> refreshes;
  Clock::time_point at = At({});
  for (; at < At(flood); at += every) {
    pacing.Signalled(at);
    if (pacing.RunAt() <= at) {
      Refresh(pacing, at, false);
      refreshes.push_back(at);
    }
  }
  const Clock::time_point last = at - every;
  const long most = flood / RefreshPacing::kChatterGap + 1;
  EXPECT_LE(static_cast<long>(refreshes.size()), most);
  for (std::size_t i = 1; i < refreshes.size(); ++i) {
    EXPECT_GE(refreshes[i] - refreshes[i - 1], RefreshPacing::kChatterGap) << i;
  }
  ASSERT_TRUE(pacing.due());
  EXPECT_LE(pacing.RunAt(), last + RefreshPacing::kShortestQuiet) << "the end is shown at once";
}

// Clumps of signals every 5 ms with quiet between them, as a player on a
// timer sends: the quiet inside the flood is learnt, and does not count as
// the end of it.
TEST(RefreshPacingTest, FloodInClumpsIsNotTakenForOneThatStopped) {
  RefreshPacing pacing;
  int refreshes = 0;
  for (int clump = 0; clump < 80; ++clump) {
    const Clock::time_point at = At(clump * milliseconds(5));
    for (int i = 0; i < 20; ++i) pacing.Signalled(at + i * microseconds(10));
    // Until the next clump: whatever falls due meanwhile runs.
    const Clock::time_point next = At((clump + 1) * milliseconds(5));
    if (pacing.RunAt() < next) {
      Refresh(pacing, std::max(pacing.RunAt(), at), false);
      ++refreshes;
    }
  }
  EXPECT_LE(refreshes, milliseconds(400) / RefreshPacing::kChatterGap + 2)
      << "one per gap, not one per clump";
}

TEST(RefreshPacingTest, NewsEndsThePacing) {
  RefreshPacing pacing;
  pacing.Signalled(At({}));
  Refresh(pacing, At({}), false);
  pacing.Signalled(At(milliseconds(1)));
  EXPECT_GT(pacing.RunAt(), At(milliseconds(1))) << "chatter waits";
  Refresh(pacing, pacing.RunAt(), true);
  const Clock::time_point next = At(milliseconds(50));
  pacing.Signalled(next);
  pacing.Signalled(next + microseconds(10));
  EXPECT_LE(pacing.RunAt(), next + microseconds(10));
}

}  // namespace
