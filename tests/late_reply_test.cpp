// Players that stop answering, or always answer late: nobody else's line
// waits for them longer than the read patience, they are not read again
// while they owe replies, and what they say when they do answer is shown.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "bus_test_support.h"
#include "error_watch.h"

namespace fakes {
namespace {

using namespace std::chrono_literals;

// How long tunetrail waits for a player's reads.
constexpr auto kReadPatience = 700ms;

const Track kDream{"Sleeper", "Dreams", "Lullaby"};

Track Song(int i) { return Track{"Artist", "Album", "Song " + std::to_string(i)}; }

// A player whose status has come but whose metadata read is still late.
std::string PlayingWithoutTrack(const std::string& name) {
  return "{\"class\":\"playing\",\"text\":\"\xEF\xA3\xA3 \",\"tooltip\":\"\\nby \\n(" + name +
         ")\"}";
}

// Reads lines until `expected`; every line on the way must be one of `allowed`.
void ExpectLinesLeadTo(Child& tunetrail, const std::string& expected,
                       const std::set<std::string>& allowed) {
  for (std::string line = tunetrail.NextLine(); line != expected; line = tunetrail.NextLine()) {
    ASSERT_TRUE(allowed.count(line)) << "unexpected: " << line;
  }
}

// A player stopped as by Ctrl-Z keeps its name and holds every call it gets.
std::unique_ptr<FakePlayer> Sleeper(const TestBus& bus, unsigned nameFlags = kDoNotQueue) {
  auto sleeper = std::make_unique<FakePlayer>(bus.address());
  sleeper->SetStatus("Playing");
  sleeper->SetTrack(kDream);
  sleeper->HoldReplies();
  sleeper->RequestName(MprisName("sleeper"), nameFlags);
  return sleeper;
}

// The test bus keeps the daemon's built-in limits: it refuses a caller's
// calls once it holds 128 of them for players that have not answered, so
// reading the sleeper again at every change would end in refusals.
TEST(SleepingPlayer, HoldsBackNobodyAndIsShownWhenItWakes) {
  TestBus bus;
  ErrorWatch errors(bus.address());
  auto sleeper = Sleeper(bus);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Unreadable("sleeper"));
  ASSERT_TRUE(sleeper->WaitForGets(4));

  auto awake = Player(bus, "awake", "Playing", Song(0));
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(0), "awake"));
  for (int i = 1; i <= 100; ++i) {
    awake->SetTrack(Song(i));
    awake->EmitPropertiesChanged(kPlayerInterface);
    ASSERT_EQ(tunetrail.NextLine(), Playing(Song(i), "awake"));
  }
  awake->SetStatus("Paused");
  awake->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(Song(100), "awake"));
  EXPECT_EQ(sleeper->GetsReceived(), 4) << "the two rounds of reads at start, and no more";
  EXPECT_EQ(errors.Errors(), std::vector<std::string>{});

  // Its replies predate the changes that came meanwhile, so it is read
  // again then; the line shows it either way.
  sleeper->ReleaseHeldReplies();
  ExpectLinesLeadTo(tunetrail, Playing(kDream, "sleeper"), {PlayingWithoutTrack("sleeper")});
}

// Its replies say what it was doing before the change; the change is read
// once it owes nothing any more.
TEST(LatePlayer, ChangeWhileItsRepliesAreLateIsNotLost) {
  TestBus bus;
  auto late = Player(bus, "late", "Playing", Song(0));
  late->SetReplyDelay(1500ms);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Unreadable("late"));

  late->SetTrack(Song(1));
  late->EmitPropertiesChanged(kPlayerInterface);
  ExpectLinesLeadTo(tunetrail, Playing(Song(1), "late"),
                    {Unreadable("late"), PlayingWithoutTrack("late"), Playing(Song(0), "late")});
}

TEST(LatePlayer, AlwaysLatePlayerIsShownFromItsRepliesAndThenLeftAlone) {
  TestBus bus;
  auto late = Player(bus, "late", "Playing", Song(0));
  late->SetReplyDelay(1000ms);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Unreadable("late"));
  ExpectLinesLeadTo(tunetrail, Playing(Song(0), "late"), {PlayingWithoutTrack("late")});
  EXPECT_EQ(late->GetsReceived(), 4);

  // Idle stays idle: nothing asks for a read, so none is made.
  EXPECT_FALSE(late->WaitForGets(5, 2s));
  EXPECT_THROW(tunetrail.NextLine(1s), std::runtime_error) << "no line without a change";
}

// The player answers in time, but the reply waits behind a flood while
// tunetrail itself is held up (stopped here; on a busy machine, not run):
// its patience is the player's, not our reading's.
TEST(LatePlayer, ReplyHeldUpOnOurSideIsInTime) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", Song(0));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(Song(0), "radio"));

  radio->SetReplyDelay(500ms);
  radio->SetTrack(Song(1));
  const int before = radio->GetsReceived();
  radio->EmitPropertiesChanged(kPlayerInterface);
  ASSERT_TRUE(radio->WaitForGets(before + 1));
  const auto asked = std::chrono::steady_clock::now();
  kill(tunetrail.pid(), SIGSTOP);
  Flood(bus.address(), 20000);
  std::this_thread::sleep_until(asked + 2 * kReadPatience);
  kill(tunetrail.pid(), SIGCONT);
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(1), "radio"));
}

TEST(SleepingPlayer, NewOwnerOfItsNameIsReadAndShown) {
  TestBus bus;
  auto sleeper = Sleeper(bus, kAllowReplacement | kDoNotQueue);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Unreadable("sleeper"));

  FakePlayer heir(bus.address());
  heir.SetStatus("Playing");
  heir.SetTrack(Song(1));
  ASSERT_EQ(heir.RequestName(MprisName("sleeper"), kReplaceExisting), kPrimaryOwner);
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(1), "sleeper"));
  EXPECT_EQ(heir.GetsReceived(), 2);

  // What the old owner owed no longer counts for the name.
  sleeper->ReleaseHeldReplies();
  heir.SetTrack(Song(2));
  heir.EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(2), "sleeper"));
  EXPECT_EQ(sleeper->GetsReceived(), 4);
}

}  // namespace
}  // namespace fakes
