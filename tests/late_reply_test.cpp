// Players that are busy for a moment, stop answering, always answer late,
// or quit while they are read: nobody else's line waits for them longer
// than the read patience, they are not read again while they owe replies,
// a read they have not answered changes nothing of what is shown, nor does
// the bus daemon's answer for a player that has gone, and what they say
// when they do answer is shown.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ostream>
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

// Reads lines until `expected`; every line on the way must be one of `allowed`.
void ExpectLinesLeadTo(Child& tunetrail, const std::string& expected,
                       const std::set<std::string>& allowed) {
  for (std::string line = tunetrail.NextLine(); line != expected; line = tunetrail.NextLine()) {
    ASSERT_TRUE(allowed.count(line)) << "unexpected: " << line;
  }
}

// A player stopped as by Ctrl-Z before anyone read it: it keeps its name
// and holds every call it gets.
std::unique_ptr<FakePlayer> Sleeper(const TestBus& bus, unsigned nameFlags = kDoNotQueue) {
  auto sleeper = std::make_unique<FakePlayer>(bus.address());
  sleeper->SetStatus("Playing");
  sleeper->SetTrack(kDream);
  sleeper->HoldReplies();
  sleeper->RequestName(MprisName("sleeper"), nameFlags);
  return sleeper;
}

// A player that takes a second and a half to answer while it pauses (a
// big playlist loading, a loaded machine) is never shown half read.
TEST(BusyPlayer, ShowsItsFormerStateUntilItAnswers) {
  TestBus bus;
  auto busy = Player(bus, "slow", "Playing", Song(0));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(Song(0), "slow"));

  busy->SetReplyDelay(1500ms);
  busy->SetStatus("Paused");
  busy->EmitPropertiesChanged(kPlayerInterface);
  // The first change may repeat the start line.
  ExpectLinesLeadTo(tunetrail, Paused(Song(0), "slow"), {Playing(Song(0), "slow")});

  // Nothing more came of it: the next line is that of the next change.
  busy->SetReplyDelay(0ms);
  busy->SetTrack(Song(1));
  busy->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(Song(1), "slow"));
}

// The start line does not wait for a player that is slow to answer, and
// does not show it before it has answered; it is shown once it has. (The
// test daemon lists the slow player's name before the prompt one's, so a
// slow player shown half read would be the start line.)
TEST(BusyPlayer, SlowAtStartUpIsShownOnceItAnswers) {
  TestBus bus;
  auto slow = Player(bus, "late", "Playing", Song(0));
  slow->SetReplyDelay(Scaled(1000ms));
  auto prompt = Player(bus, "prompt", "Paused", Song(1));
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Paused(Song(1), "prompt"));
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(0), "late")) << "playing, so ranked first";
  EXPECT_EQ(slow->GetsReceived(), 4) << "the two rounds of reads at start, and no more";
}

// The test bus keeps the daemon's built-in limits: it refuses a caller's
// calls once it holds 128 of them for players that have not answered, so
// reading the sleeper again at every change would end in refusals.
TEST(SleepingPlayer, BehindAnotherHoldsBackNobodyAndIsShownWhenItWakes) {
  TestBus bus;
  ErrorWatch errors(bus.address());
  auto sleeper = Player(bus, "sleeper", "Paused", kDream);
  auto awake = Player(bus, "prompt", "Playing", Song(0));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(Song(0), "prompt"));

  // It falls asleep as it starts to play: its replies will say so.
  sleeper->HoldReplies();
  sleeper->SetStatus("Playing");
  const int gets = sleeper->GetsReceived();
  for (int i = 1; i <= 100; ++i) {
    awake->SetTrack(Song(i));
    awake->EmitPropertiesChanged(kPlayerInterface);
    ASSERT_EQ(tunetrail.NextLine(), Playing(Song(i), "prompt"));
  }
  awake->SetStatus("Paused");
  awake->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(Song(100), "prompt"));
  EXPECT_EQ(sleeper->GetsReceived(), gets + 2) << "the refresh that gave up on it, and no more";
  EXPECT_EQ(errors.Errors(), std::vector<std::string>{});

  // Its answers reach the line without a signal.
  sleeper->ReleaseHeldReplies();
  EXPECT_EQ(tunetrail.NextLine(), Playing(kDream, "sleeper"));
}

TEST(SleepingPlayer, ShownFirstKeepsItsStateOnTheLine) {
  TestBus bus;
  auto sleeper = Player(bus, "sleeper", "Playing", kDream);
  auto other = Player(bus, "prompt", "Paused", Song(0));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kDream, "sleeper"));
  // The first change repeats the start line; the loop's own lines follow.
  other->EmitPropertiesChanged(kPlayerInterface);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kDream, "sleeper"));

  // It falls asleep as it pauses: its replies will say so.
  sleeper->HoldReplies();
  sleeper->SetStatus("Paused");
  for (int i = 1; i <= 10; ++i) {
    const int gets = other->GetsReceived();
    other->SetTrack(Song(i));
    other->EmitPropertiesChanged(kPlayerInterface);
    ASSERT_TRUE(other->WaitForGets(gets + 2));
  }
  // No line came for the changes of the player ranked behind it: the next
  // one is that of its answers.
  sleeper->ReleaseHeldReplies();
  EXPECT_EQ(tunetrail.NextLine(), Paused(kDream, "sleeper"));
}

// Its replies say what it was doing before the change; the change is read
// once it owes nothing any more.
TEST(LatePlayer, ChangeWhileItsRepliesAreLateIsNotLost) {
  TestBus bus;
  auto late = Player(bus, "slow", "Playing", Song(0));
  late->SetReplyDelay(Scaled(1500ms));
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), kNoPlayer);

  late->SetTrack(Song(1));
  late->EmitPropertiesChanged(kPlayerInterface);
  ExpectLinesLeadTo(tunetrail, Playing(Song(1), "slow"), {kNoPlayer, Playing(Song(0), "slow")});
}

TEST(LatePlayer, AlwaysLatePlayerIsShownFromItsRepliesAndThenLeftAlone) {
  TestBus bus;
  auto late = Player(bus, "slow", "Playing", Song(0));
  late->SetReplyDelay(Scaled(1000ms));
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), kNoPlayer);
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(0), "slow"));
  EXPECT_EQ(late->GetsReceived(), 4);

  // Idle stays idle: nothing asks for a read, so none is made.
  EXPECT_FALSE(late->WaitForGets(5, Scaled(2s)));
  EXPECT_THROW(tunetrail.NextLine(Scaled(1s)), std::runtime_error) << "no line without a change";
}

// The player answers in time, but the reply waits behind a flood while
// tunetrail itself is held up (stopped here; on a busy machine, not run):
// its patience is the player's, not our reading's.
TEST(LatePlayer, ReplyHeldUpOnOurSideIsInTime) {
  TestBus bus;
  auto radio = Player(bus, "prompt", "Playing", Song(0));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(Song(0), "prompt"));

  radio->SetReplyDelay(500ms);
  radio->SetTrack(Song(1));
  const int before = radio->GetsReceived();
  radio->EmitPropertiesChanged(kPlayerInterface);
  ASSERT_TRUE(radio->WaitForGets(before + 1));
  const auto asked = std::chrono::steady_clock::now();
  kill(tunetrail.pid(), SIGSTOP);
  Flood(bus.address(), 20000);
  std::this_thread::sleep_until(asked + kReadPatience + Scaled(kReadPatience));
  kill(tunetrail.pid(), SIGCONT);
  EXPECT_EQ(tunetrail.NextLine(), Playing(Song(1), "prompt"));
}

TEST(SleepingPlayer, NewOwnerOfItsNameIsReadAndShown) {
  TestBus bus;
  auto sleeper = Sleeper(bus, kAllowReplacement | kDoNotQueue);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), kNoPlayer) << "never heard from";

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

// A playing player that is about to quit, beside a steady paused one, and
// tunetrail past its start line and the repeat of it that the first change
// writes: the loop's own lines follow.
struct QuittingScene {
  TestBus bus;
  std::unique_ptr<FakePlayer> steady = Player(bus, "steady", "Paused", Song(0));
  std::unique_ptr<FakePlayer> leaving = Player(bus, "leaving", "Playing", Song(1));
  Child tunetrail = Tunetrail(bus);
  const std::string shown = Playing(Song(1), "leaving");
  const std::string withoutIt = Paused(Song(0), "steady");

  void Start() {
    ASSERT_EQ(tunetrail.NextLine(), shown);
    steady->EmitPropertiesChanged(kPlayerInterface);
    ASSERT_EQ(tunetrail.NextLine(), shown);
  }
};

// A playing player quits while it is read: it announces a change and leaves
// the bus before it has answered the reads for it. The bus daemon answers
// them itself (ServiceUnknown once the name has no owner, NoReply for the
// reads the player had taken), or the player, as real ones do, takes its
// object down and gives its name back, and then answers what reached it
// with errors of its own, after its owner change. Neither is an answer of
// the player's: no line shows it in a state it never had, and the next line
// is the one without it.
struct Leaving {
  const char* name;
  void (*leave)(FakePlayer& player);
};

// Leaves once the reads of the change it announces have reached it, and
// `then` has passed.
template <int then>
void LeaveWithTheReadsTaken(FakePlayer& player) {
  player.HoldReplies();
  const int gets = player.GetsReceived();
  player.EmitPropertiesChanged(kPlayerInterface);
  ASSERT_TRUE(player.WaitForGets(gets + 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(then));
  player.Disconnect();
}

void AnswerWithErrorsOnceItsNameIsGone(FakePlayer& player) {
  const char* noObject = "org.freedesktop.DBus.Error.UnknownMethod";
  player.AnswerError(kPlaybackStatus, noObject);
  player.AnswerError(kMetadata, noObject);
  player.HoldReplies();
  const int gets = player.GetsReceived();
  player.EmitPropertiesChanged(kPlayerInterface);
  ASSERT_TRUE(player.WaitForGets(gets + 2));
  player.ReleaseName(MprisName("leaving"));
  player.ReleaseHeldReplies();
}

const Leaving kLeavings[] = {
    {"AsTheFirstReadComes",
     [](FakePlayer& p) {
       p.LeaveOnNextGet();
       p.EmitPropertiesChanged(kPlayerInterface);
     }},
    {"AtOnce",
     [](FakePlayer& p) {
       p.HoldReplies();
       p.EmitPropertiesChanged(kPlayerInterface);
       p.Disconnect();
     }},
    {"WithTheReadsTaken", LeaveWithTheReadsTaken<0>},
    {"After300ms", LeaveWithTheReadsTaken<300>},
    // Its reads are owed by then: the daemon's answer comes as a late one.
    {"AfterTheReadsWereGivenUpOn", LeaveWithTheReadsTaken<1500>},
    {"WithErrorsOfItsOwnOnceItsNameIsGone", AnswerWithErrorsOnceItsNameIsGone},
};

void PrintTo(const Leaving& row, std::ostream* out) { *out << row.name; }

class LeavingPlayer : public testing::TestWithParam<Leaving> {};

TEST_P(LeavingPlayer, LeavesNoFalseLine) {
  QuittingScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.Start());
  scene.leaving->SetStatus("Stopped");
  ASSERT_NO_FATAL_FAILURE(GetParam().leave(*scene.leaving));
  EXPECT_EQ(scene.tunetrail.NextLine(), scene.withoutIt);
}

INSTANTIATE_TEST_SUITE_P(Rows, LeavingPlayer, testing::ValuesIn(kLeavings),
                         [](const auto& info) { return info.param.name; });

// The player gives its name back right after announcing a change, so the
// reads for it find no owner, and takes it again, five times over.
TEST(LeavingPlayerName, GivenBackAtOnceLeavesNoFalseLine) {
  QuittingScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.Start());
  const std::set<std::string> truths = {scene.shown, scene.withoutIt};
  for (int i = 0; i < 5; ++i) {
    scene.leaving->EmitPropertiesChanged(kPlayerInterface);
    scene.leaving->ReleaseName(MprisName("leaving"));
    ExpectLinesLeadTo(scene.tunetrail, scene.withoutIt, truths);
    ASSERT_EQ(scene.leaving->RequestName(MprisName("leaving")), kPrimaryOwner);
    ExpectLinesLeadTo(scene.tunetrail, scene.shown, truths);
  }
}

}  // namespace
}  // namespace fakes
