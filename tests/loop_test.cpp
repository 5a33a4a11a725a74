// The real binary on a private bus with fake players: what it writes at
// start, on properties changes and owner changes, with slow and failing
// players, and when the bus or the bar goes away.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "bus_test_support.h"

namespace fakes {
namespace {

const Track kSong = {"Artist", "Album", "Song"};
const Track kOther = {"Singer", "Record", "Tune"};

// The Gets one refresh costs, as the player sees it: told by the line that a
// first properties change always writes.
int GetsOfOneRefresh(FakePlayer& player, Child& tunetrail, const std::string& line) {
  // The line needs the refresh's answers, so the difference between the two counts is the cost of
  // that one refresh. It must be the first change after the start: a repeat with the same state
  // writes no line to wait for.
  int before = player.GetsReceived();
  player.EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), line);
  return player.GetsReceived() - before;
}

TEST(StartLine, NoPlayerGivesEmptyRecord) {
  TestBus bus;
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), kNoPlayer);
}

// Which of three players plays: whatever order the bus lists them in, at
// least one row puts the playing one behind another.
class StartLineRanking : public testing::TestWithParam<int> {};

// The parameter is the index of the playing player: with 2, player0 and player1 are paused and the
// start line must show player2.
TEST_P(StartLineRanking, PlayingPlayerComesFirst) {
  TestBus bus;
  std::vector<std::unique_ptr<FakePlayer>> players;
  for (int i = 0; i < 3; ++i) {
    std::string name = "player" + std::to_string(i);
    players.push_back(Player(bus, name, i == GetParam() ? "Playing" : "Paused", kSong));
  }
  FakePlayer otherService(bus.address());
  otherService.RequestName("org.example.Other");

  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "player" + std::to_string(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(WhichPlays, StartLineRanking, testing::Values(0, 1, 2));

TEST(PropertiesChange, OnlyThePlayerInterfaceCounts) {
  TestBus bus;
  auto player = Player(bus, "p", "Playing", kSong);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kSong, "p"));
  int refresh = GetsOfOneRefresh(*player, tunetrail, Playing(kSong, "p"));

  int before = player->GetsReceived();
  player->SetStatus("Paused");
  for (const char* ignored : {kRootInterface, kTrackListInterface, "org.example.Unrelated"}) {
    player->EmitPropertiesChanged(ignored, Dict({{kPlaybackStatus, String("Paused")}}));
  }
  // The loop takes signals in order: once it reads a player that appears
  // now, it has dealt with the changes above.
  auto witness = Player(bus, "witness", "Paused", kOther);
  ASSERT_TRUE(witness->WaitForGets(1));
  player->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(kSong, "p"));
  // Equality leaves room for one refresh, the one for the player interface. The witness's arrival
  // falls in the span too, so a newcomer must not cause this player to be read again.
  EXPECT_EQ(player->GetsReceived() - before, refresh) << "a change elsewhere read the players";
}

TEST(PropertiesChange, FirstChangeWritesEvenTheStartLineAndRepeatsDoNot) {
  TestBus bus;
  auto player = Player(bus, "p", "Paused", kSong);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Paused(kSong, "p"));
  int start = player->GetsReceived();
  int refresh = GetsOfOneRefresh(*player, tunetrail, Paused(kSong, "p"));

  player->EmitPropertiesChanged(kPlayerInterface);
  // The argument is a running total: with 2 Gets at the start and 2 per refresh, this waits for 6.
  // The repeat has then been read as paused before the status changes, and a line written for it
  // would come ahead of the Playing one.
  ASSERT_TRUE(player->WaitForGets(start + 2 * refresh));  // read as paused: same line
  player->SetStatus("Playing");
  player->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "p"));
}

TEST(PropertiesChange, UntrackedSenderStillRefreshes) {
  TestBus bus;
  auto player = Player(bus, "p", "Paused", kSong);
  FakePlayer stranger(bus.address());  // owns no MPRIS name
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Paused(kSong, "p"));

  player->SetStatus("Playing");
  // The player itself announces nothing, so the Playing line can only come from a refresh that
  // reads it on someone else's signal.
  stranger.EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "p"));
}

TEST(OwnerChange, PlayersThatComeAndGoMoveTheLine) {
  TestBus bus;
  auto first = Player(bus, "first", "Paused", kSong);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Paused(kSong, "first"));

  auto second = Player(bus, "second", "Playing", kOther);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kOther, "second")) << "a new playing player ranks first";
  auto third = Player(bus, "third", "Paused", kOther);  // changes nothing shown
  second->Disconnect();
  EXPECT_EQ(tunetrail.NextLine(), Paused(kSong, "first"));
  first->Disconnect();
  EXPECT_EQ(tunetrail.NextLine(), Paused(kOther, "third"));
  // Here the connection stays open: losing the name is enough to drop the player.
  third->ReleaseName(MprisName("third"));
  EXPECT_EQ(tunetrail.NextLine(), kNoPlayer);
}

TEST(OwnerChange, NamePassedBetweenOwnersStaysOneEntry) {
  TestBus bus;
  FakePlayer first(bus.address());
  first.SetStatus("Playing");
  first.SetTrack(kSong);
  // Without the do-not-queue flag the replaced owner would wait in the bus's queue and get the
  // name back when the second releases it, so the last line would not be the empty record.
  ASSERT_EQ(first.RequestName(MprisName("shared"), kAllowReplacement | kDoNotQueue), kPrimaryOwner);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kSong, "shared"));

  FakePlayer second(bus.address());
  second.SetStatus("Playing");
  second.SetTrack(kOther);
  // The bus reports the takeover as one change with both an old and a new owner, so the entry has
  // to pass to the new one.
  ASSERT_EQ(second.RequestName(MprisName("shared"), kReplaceExisting | kDoNotQueue), kPrimaryOwner);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kOther, "shared"));
  second.ReleaseName(MprisName("shared"));
  EXPECT_EQ(tunetrail.NextLine(), kNoPlayer) << "a ghost of the first owner stayed";
}

TEST(OwnerChange, NameWithThePlayerPrefixInsideIsAPlayerToTheLoop) {
  TestBus bus;
  FakePlayer odd(bus.address());
  odd.SetStatus("Playing");
  odd.SetTrack(kSong);
  const std::string name = "com.example.org.mpris.MediaPlayer2.odd";
  odd.RequestName(name);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), kNoPlayer) << "discovery takes only names that begin so";

  // Taking the name again produces owner changes, and that path accepts the prefix anywhere in the
  // name, unlike discovery at the start.
  odd.ReleaseName(name);
  odd.RequestName(name);
  // The shown name is what is left once the prefix is cut out of the middle: "com.example." and
  // "odd".
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "com.example.odd"));
}

TEST(OwnerChange, OtherNamesWriteNothing) {
  TestBus bus;
  auto player = Player(bus, "p", "Paused", kSong);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Paused(kSong, "p"));

  FakePlayer other(bus.address());  // a unique name appears
  other.RequestName("org.example.Other");
  other.ReleaseName("org.example.Other");
  player->SetStatus("Playing");
  player->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "p"));
}

TEST(SlowPlayer, ChangesWhileTheLoopWaitsAreNotLost) {
  constexpr int kChanges = 30;
  auto song = [](int i) { return Track{"Artist", "Album", "Song " + std::to_string(i)}; };
  TestBus bus;
  auto player = Player(bus, "slow", "Playing", song(0));
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(song(0), "slow"));
  int refresh = GetsOfOneRefresh(*player, tunetrail, Playing(song(0), "slow"));

  player->SetReplyDelay(20ms);
  int before = player->GetsReceived();
  player->EmitPropertiesChanged(kPlayerInterface);
  // Now the loop waits for the last answer of a refresh: whatever arrives
  // meanwhile is seen only if those signals are handled later.
  ASSERT_TRUE(player->WaitForGets(before + refresh));
  std::vector<std::string> lines;
  for (int i = 1; i <= kChanges; ++i) {
    player->SetTrack(song(i));
    player->EmitPropertiesChanged(kPlayerInterface, Dict({{kMetadata, Metadata(song(i))}}));
    lines.push_back(Playing(song(i), "slow"));
  }

  // Each line shows a later state than the one before, up to the last one.
  auto expected = lines.begin();
  // The program may skip states but not go back. After "Song 7" the search starts at "Song 8", so
  // "Song 12" is accepted, while a second "Song 7" or a late "Song 5" is not found and fails. The
  // loop ends at "Song 30", the state after the last signal.
  for (std::string line = tunetrail.NextLine(); line != lines.back(); line = tunetrail.NextLine()) {
    expected = std::find(expected, lines.end(), line);
    ASSERT_NE(expected, lines.end()) << "unexpected or out of order: " << line;
    ++expected;
  }
  // A surplus line after the last song would stand before this one and fail the check.
  player->SetStatus("Paused");
  player->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), Paused(song(kChanges), "slow"));
}

TEST(BusGoesAway, QueuedSignalsAreHandledThenExitZero) {
  TestBus bus;
  auto quick = Player(bus, "quick", "Playing", kSong);
  auto silent = Player(bus, "silent", "Paused", kOther);
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), Playing(kSong, "quick"));
  int refresh = GetsOfOneRefresh(*quick, tunetrail, Playing(kSong, "quick"));

  silent->StopAnswering();
  quick->SetTrack(kOther);
  int quickBefore = quick->GetsReceived();
  int silentBefore = silent->GetsReceived();
  quick->EmitPropertiesChanged(kPlayerInterface);
  // The loop now waits for the silent player, the quick one has answered,
  // and the release below follows those answers on the quick connection.
  ASSERT_TRUE(quick->WaitForGets(quickBefore + refresh));
  ASSERT_TRUE(silent->WaitForGets(silentBefore + 1));
  quick->ReleaseName(MprisName("quick"));
  bus.Kill();

  // The refresh that was waiting ends with the connection; the owner change
  // that came meanwhile is handled before its line.
  EXPECT_EQ(tunetrail.NextLine(), Unreadable("silent"));
  EXPECT_EQ(tunetrail.RestOfStdout(), "");
  EXPECT_EQ(tunetrail.WaitForExit(), Exited(0));
}

TEST(BusGoesAway, StoppedBusEndsTheProgramWithExitZero) {
  TestBus bus;
  Child tunetrail = Tunetrail(bus);
  ASSERT_EQ(tunetrail.NextLine(), kNoPlayer);

  bus.Stop();
  EXPECT_EQ(tunetrail.RestOfStdout(), "");
  EXPECT_EQ(tunetrail.WaitForExit(), Exited(0));
}

TEST(ClosedPipe, NextLineEndsTheProgramBySigpipe) {
  TestBus bus;
  auto player = Player(bus, "p", "Paused", kSong);
  // Started with SIGPIPE ignored, as some bars do: the program must reset it.
  Child tunetrail = Tunetrail(bus, {.fds = {}, .sigpipeIgnored = true});
  ASSERT_EQ(tunetrail.NextLine(), Paused(kSong, "p"));

  // Closing the reading end does nothing by itself; the status change below forces the write that
  // meets it. With SIGPIPE still ignored, that write would fail with EPIPE instead of killing the
  // program.
  tunetrail.CloseStdout();
  player->SetStatus("Playing");
  player->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.WaitForExit(), KilledBy(SIGPIPE));
}

// A player whose answers are wrong in one way, and the start line it gives.
// Every row then checks that the program still runs and writes the same line.
struct BadAnswer {
  // Becomes the end of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture. It runs on a player
  // already set to playing kSong, and so spoils just what it touches.
  void (*answer)(FakePlayer&);
  std::string line;
};

// A playing record whose title, artist and album are all empty. The backslash-n pairs are JSON
// escapes, not line feeds, so this is still one line.
const std::string kPlayingNoTrack =
    "{\"class\":\"playing\",\"text\":\"\xEF\xA3\xA3 \",\"tooltip\":\"\\nby \\n(bad)\"}";
// 1,048,576 characters, sixteen times the 64 KiB a Linux pipe holds by default, so the line gets
// through only while the test keeps reading.
const std::string kHugeTitle(1 << 20, 'x');

const BadAnswer kBadAnswers[] = {
    {"StatusNotAString", [](FakePlayer& p) { p.Answer(kPlaybackStatus, Int32(1)); },
     Paused(kSong, "bad")},
    {"StatusInNestedVariant",
     [](FakePlayer& p) { p.Answer(kPlaybackStatus, Variant(String("Playing"))); },
     Playing(kSong, "bad")},
    {"StatusErrorReply",
     [](FakePlayer& p) { p.AnswerError(kPlaybackStatus, "org.example.Broken"); },
     Unreadable("bad")},
    // An error the player sends itself is its answer, even with a name of
    // the daemon's.
    {"StatusErrorOfTheDaemonsNameFromThePlayer",
     [](FakePlayer& p) {
       p.AnswerError(kPlaybackStatus, "org.freedesktop.DBus.Error.ServiceUnknown");
     },
     Unreadable("bad")},
    {"StatusReplyOfTwoValues",
     [](FakePlayer& p) {
       p.AnswerWithBody(kPlaybackStatus, {Variant(String("Playing")), String("extra")});
     },
     Unreadable("bad")},
    {"StatusReplyEmpty", [](FakePlayer& p) { p.AnswerWithBody(kPlaybackStatus, {}); },
     Unreadable("bad")},
    {"MetadataErrorReply", [](FakePlayer& p) { p.AnswerError(kMetadata, "org.example.Broken"); },
     kPlayingNoTrack},
    {"MetadataNoReplyFromThePlayer",
     [](FakePlayer& p) { p.AnswerError(kMetadata, "org.freedesktop.DBus.Error.NoReply"); },
     kPlayingNoTrack},
    {"MetadataOfStrings",
     [](FakePlayer& p) {
       p.Answer(kMetadata, StringDict({{"xesam:title", "Song"}, {"xesam:album", "Album"}}));
     },
     kPlayingNoTrack},
    {"MetadataNotADictionary", [](FakePlayer& p) { p.Answer(kMetadata, String("Song")); },
     kPlayingNoTrack},
    {"MetadataWithoutKeys", [](FakePlayer& p) { p.Answer(kMetadata, Dict({})); }, kPlayingNoTrack},
    {"MetadataOfWrongTypes",
     [](FakePlayer& p) {
       p.Answer(kMetadata, Dict({{"xesam:artist", Int32(7)},
                                 {"xesam:album", ObjectPath("/album")},
                                 {"xesam:title", Variant(String("Song"))}}));
     },
     kPlayingNoTrack},
    {"ArtistsJoined",
     [](FakePlayer& p) {
       p.Answer(kMetadata, Dict({{"xesam:artist", Strings({"One", "Two"})},
                                 {"xesam:album", String("Album")},
                                 {"xesam:title", String("Song")}}));
     },
     Playing({"One, Two", "Album", "Song"}, "bad")},
    {"ArtistAsString",
     [](FakePlayer& p) {
       p.Answer(kMetadata, Dict({{"xesam:artist", String("Artist")},
                                 {"xesam:album", String("Album")},
                                 {"xesam:title", String("Song")}}));
     },
     Playing(kSong, "bad")},
    {"HugeTitle",
     [](FakePlayer& p) {
       p.SetTrack({"Artist", "Album", kHugeTitle});
     },
     Playing({"Artist", "Album", kHugeTitle}, "bad")},
};

// GoogleTest finds this by argument type, so it must stay in the namespace of BadAnswer. Without
// it a failure would print the row as raw bytes.
void PrintTo(const BadAnswer& row, std::ostream* out) { *out << row.name; }

class BadAnswers : public testing::TestWithParam<BadAnswer> {};

TEST_P(BadAnswers, AreReadAsWellAsTheyCanBe) {
  TestBus bus;
  FakePlayer player(bus.address());
  player.SetStatus("Playing");
  player.SetTrack(kSong);
  // Comes after the good status and track so that it overrides them, and before the program starts
  // so that the start line already shows it.
  GetParam().answer(player);
  player.RequestName(MprisName("bad"));
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), GetParam().line);

  // The first change writes even an unchanged line, which proves that the program survived the bad
  // answer and reads it the same way again.
  player.EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadAnswers, testing::ValuesIn(kBadAnswers),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fakes
