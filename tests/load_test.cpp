// Heavy load: players that come and go under a flood of large signals, and a
// bar that stops reading for a while. The program must keep up with the bus
// all the same, in bounded memory, and show the current state once it can.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_test_support.h"
#include "record_reader.h"

namespace fakes {
namespace {

const Track kTrack{"A", "B", "C"};

// Several kB per signal: a flood of these fills the bus connection's buffers
// quickly, where a flood of tiny signals would not.
constexpr std::size_t kLargeValue = 4096;
constexpr int kFloodSignals = 20000;
constexpr int kChurnRounds = 60;

Value LargeMetadata() {
  return Metadata({"flood artist", "flood album", std::string(kLargeValue, 'f')});
}

// Reads lines until `expected`; every line on the way must be well formed.
void ExpectLinesLeadTo(Child& tunetrail, const std::string& expected) {
  for (std::string line = tunetrail.NextLine(); line != expected; line = tunetrail.NextLine()) {
    ASSERT_TRUE(record_reader::Read(line).wellFormed) << line.substr(0, 200);
  }
}

// Players join and leave, some playing and so shown at once; some give their
// name back, some just go, and some go while the program reads them. A few
// are on the bus at any time.
void Churn(const TestBus& bus, int rounds) {
  auto leavesWhileRead = [](int i) { return i % 4 == 0; };
  std::vector<std::unique_ptr<FakePlayer>> present;
  for (int i = 0; i < rounds; ++i) {
    if (present.size() == 3) {
      const int oldest = i - 3;
      if (oldest % 2 && !leavesWhileRead(oldest)) {
        present.front()->ReleaseName(MprisName("churn" + std::to_string(oldest)));
      }
      present.erase(present.begin());
    }
    const std::string name = "churn" + std::to_string(i);
    auto player = std::make_unique<FakePlayer>(bus.address());
    player->SetStatus(i % 3 ? "Paused" : "Playing");
    player->SetTrack({"churn", "churn", name});
    if (leavesWhileRead(i)) player->LeaveOnNextGet();
    player->RequestName(MprisName(name));
    present.push_back(std::move(player));
  }
}

TEST(LoadTest, PlayersComeAndGoUnderAFloodOfLargeSignals) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Paused", kTrack);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Paused(kTrack, "radio"));
  const long baseline = tunetrail.MemoryKiB("VmRSS");
  // Each refresh now waits a while for the radio, and every signal that
  // comes meanwhile must share the next one.
  radio->SetReplyDelay(20ms);
  const int getsBefore = radio->GetsReceived();

  {
    std::jthread flood([&] { Flood(bus.address(), kFloodSignals, LargeMetadata()); });
    Churn(bus, kChurnRounds);
  }

  // Every churning player has gone; the radio alone is left, and its last
  // state is what the line shows once the program has caught up.
  const Track last{"A", "B", "after the load"};
  radio->SetTrack(last);
  radio->SetStatus("Playing");
  radio->EmitPropertiesChanged(kPlayerInterface);
  ExpectLinesLeadTo(tunetrail, Playing(last, "radio"));
  radio->SetStatus("Paused");
  radio->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(last, "radio")) << "a player that left is still shown";

  const int refreshes = (radio->GetsReceived() - getsBefore) / 2;
  const long peak = tunetrail.MemoryKiB("VmHWM");
  std::printf(
      "churn under a flood of %d signals of %zu bytes: %d refreshes, RSS %ld KiB, "
      "peak %ld KiB\n",
      kFloodSignals, kLargeValue, refreshes, baseline, peak);
  RecordProperty("refreshes", refreshes);
  EXPECT_LT(refreshes, kFloodSignals / 40) << "signals that wait together share a refresh";
  if (kEmulated) GTEST_SKIP() << "the lines were checked, not the memory: qemu's, not tunetrail's";
  if (!kSanitized) {
    EXPECT_LT(peak - baseline, 16 * 1024) << "memory stays bounded";
  }
}

// One player chatters: a flood of signals that change nothing. The players
// that sit still are read at a bounded rate while it lasts, not once per
// batch of it, and what does change still reaches the line, during the
// flood and right after it.
TEST(LoadTest, ChatterCostsRefreshesByTimeNotBySignal) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  std::vector<std::unique_ptr<FakePlayer>> still;
  for (int i = 0; i < 4; ++i)
    still.push_back(Player(bus, "still" + std::to_string(i), "Paused", kTrack));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));

  const int getsBefore = still.front()->GetsReceived();
  const auto floodStart = std::chrono::steady_clock::now();
  const Track during{"A", "B", "during the flood"};
  {
    std::jthread flood([&] { Flood(bus.address(), 50000); });
    ASSERT_TRUE(still.front()->WaitForGets(getsBefore + 2)) << "the flood is read";
    radio->SetTrack(during);
    radio->EmitPropertiesChanged(kPlayerInterface);
    ExpectLinesLeadTo(tunetrail, Playing(during, "radio"));
  }
  // The last of the flood comes after a change the radio does not announce.
  const Track after{"A", "B", "after the flood"};
  radio->SetTrack(after);
  Flood(bus.address(), 2000);
  const auto floodEnd = std::chrono::steady_clock::now();
  ExpectLinesLeadTo(tunetrail, Playing(after, "radio"));

  const int refreshes = (still.front()->GetsReceived() - getsBefore) / 2;
  const auto floodMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(floodEnd - floodStart).count();
  std::printf("chatter of 52000 signals over %lld ms: %d refreshes\n",
              static_cast<long long>(floodMs), refreshes);
  RecordProperty("refreshes", refreshes);
  // Chatter is read once per 60 ms; this allows twice that, and a few more
  // where the flood pauses.
  EXPECT_LE(refreshes, 10 + floodMs / 30) << "chatter is read at a bounded rate";
  // A refresh for the flood's tail may be under way as we count.
  for (const auto& player : still) {
    EXPECT_NEAR(player->GetsReceived(), still.front()->GetsReceived(), 2) << "every player is read";
  }
}

TEST(LoadTest, StalledBarDoesNotStallTheBus) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));

  // A line several times longer than the pipe: the bar stops reading in
  // its middle.
  const Track huge{"A", "B", std::string(256 * 1024, 'h')};
  radio->SetTrack(huge);
  radio->EmitPropertiesChanged(kPlayerInterface);
  tunetrail.WaitUntilStdoutIsFull();

  // While the bar reads nothing: a new player comes and plays, the one whose
  // line is half written leaves, a flood arrives, and the newcomer changes.
  auto late = Player(bus, "late", "Playing", kTrack);
  ASSERT_TRUE(late->WaitForGets(2)) << "the program stopped reading the bus";
  radio->Disconnect();
  const long beforeFlood = tunetrail.MemoryKiB("VmRSS");
  Flood(bus.address(), kFloodSignals, LargeMetadata());
  const Track current{"A", "B", "current"};
  late->SetTrack(current);
  const int gets = late->GetsReceived();
  late->EmitPropertiesChanged(kPlayerInterface);
  ASSERT_TRUE(late->WaitForGets(gets + 2)) << "the program stopped reading the bus";
  const long grown = tunetrail.MemoryKiB("VmHWM") - beforeFlood;

  // The bar reads again while a flood goes on and every refresh waits a
  // while for the newcomer, so the program always has more to do. The line
  // begun before the stall comes whole all the same, and the lines after it
  // lead to what is current now.
  late->SetReplyDelay(20ms);
  std::jthread flood([&](std::stop_token stop) {
    while (!stop.stop_requested()) Flood(bus.address(), 1000, LargeMetadata());
  });
  const std::string first = tunetrail.NextLine();
  const record_reader::Line begun = record_reader::Read(first);
  ASSERT_TRUE(begun.wellFormed) << first.substr(0, 200);
  EXPECT_EQ(begun.record.tooltip.substr(0, 8), huge.title.substr(0, 8));
  ExpectLinesLeadTo(tunetrail, Playing(current, "late"));
  flood.request_stop();
  flood.join();
  std::printf("stalled bar: peak RSS %ld KiB above that before the flood\n", grown);
  if (!kSanitized && !kEmulated) {
    EXPECT_LT(grown, 8 * 1024) << "memory stays bounded while the bar stalls";
  }

  late->SetStatus("Paused");
  late->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(current, "late")) << "the player that left is still shown";
  if (kEmulated) GTEST_SKIP() << "the lines were checked, not the memory: qemu's, not tunetrail's";
}

}  // namespace
}  // namespace fakes
