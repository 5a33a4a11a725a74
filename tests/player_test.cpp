// The rules of one player, without a bus: display names, which names are
// players, and how each answer sets its part of the player.
#include "player.h"

#include <gtest/gtest.h>

#include <utility>

#include "bus_values.h"

namespace {

using bus::Value;
using namespace bus_values;

// Every occurrence of the prefix goes, together with the dot after it, wherever it stands:
// "a.org.mpris.MediaPlayer2.b" loses its middle and leaves "a.b". The bare prefix has no dot after
// it and stays whole. The friendly names need just a part of the bus name to match, so "nosonapp"
// and "com.example.noson.org.mpris.MediaPlayer2" both show as "Noson".
TEST(PlayerTest, DisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"org.mpris.MediaPlayer2.radio", "radio"},
      {"org.mpris.MediaPlayer2.radio.instance42", "radio.instance42"},
      {"org.mpris.MediaPlayer2.plasma-browser-integration", "Browser"},
      {"org.mpris.MediaPlayer2.nosonapp", "Noson"},
      {"com.example.noson.org.mpris.MediaPlayer2", "Noson"},
      {"org.mpris.MediaPlayer2", "org.mpris.MediaPlayer2"},
      {"org.mpris.MediaPlayer2.org.mpris.MediaPlayer2.x", "x"},
      {"a.org.mpris.MediaPlayer2.b", "a.b"},
  };
  for (const auto& [busName, shown] : cases) EXPECT_EQ(DisplayName(busName), shown) << busName;
}

// The name has to begin with the prefix, but no dot needs to follow, so "org.mpris.MediaPlayer2x"
// counts. A name that merely contains the prefix is refused here, although DisplayName can shorten
// one.
TEST(PlayerTest, PlayerNamesAreThoseWithThePrefix) {
  EXPECT_TRUE(IsPlayerName("org.mpris.MediaPlayer2.radio"));
  EXPECT_TRUE(IsPlayerName("org.mpris.MediaPlayer2x"));
  EXPECT_TRUE(IsPlayerName("org.mpris.MediaPlayer2"));
  EXPECT_FALSE(IsPlayerName(":1.42"));
  EXPECT_FALSE(IsPlayerName("org.freedesktop.Notifications"));
  EXPECT_FALSE(IsPlayerName("com.example.org.mpris.MediaPlayer2"));
}

// The status is searched for words, with case mattering. "Playing" wins even where "Paused" stands
// before it, as in "PausedPlaying"; a text with neither word, such as "playing" or the empty one,
// means stopped.
TEST(PlayerTest, PlaybackStatusTexts) {
  // Paused has no flag of its own: it is the state where both flags are false.
  struct Case {
    Value status;
    bool playing;
    bool stopped;
  };
  const Case cases[] = {
      {Str("Playing"), true, false},
      {Str("Paused"), false, false},
      {Str("Stopped"), false, true},
      {Str(""), false, true},
      {Str("NowPlayingLoud"), true, false},
      {Str("playing"), false, true},
      {Str("PausedPlaying"), true, false},
      // Values that are not strings are read through their written form.
      {Variant(Str("Playing")), true, false},
      {Strings({"x", "Paused"}), false, false},
      {Dict({{"state", Str("Playing")}}), true, false},
      {Int32(1), false, true},
  };
  for (const Case& c : cases) {
    const PlaybackState state = DecodePlaybackStatus(c.status);
    EXPECT_EQ(state.playing, c.playing) << Render(c.status);
    EXPECT_EQ(state.stopped, c.stopped) << Render(c.status);
  }
}

// DecodePlaybackStatus finds its words in this form when a status is not a string, so the list row
// above is searched as ["x", "Paused"]. Dictionary values are variants and get angle brackets.
TEST(PlayerTest, RenderQuotesEveryString) {
  EXPECT_EQ(Render(Dict({{"k", Strings({"a", "b"})}, {"n", Int32(-3)}})),
            "{\"k\": <[\"a\", \"b\"]>, \"n\": <-3>}");
}

// Applies both answers in order. The apply functions return an error if there was one, so metadata
// is skipped after a failed status. The "stale" texts make an expected empty field prove that it
// was cleared, not that it was never set.
Player Read(const bus::Result<Value>& status, const bus::Result<Value>& metadata) {
  Player player;
  player.title = player.artist = player.album = "stale";
  if (!ApplyStatus(player, status)) ApplyMetadata(player, metadata);
  return player;
}

// A value of an unusable type leaves its own field empty. Artists may be a list, joined with ", ",
// or a single string. A title inside a second variant is not unwrapped, whereas a status is.
TEST(PlayerTest, MetadataValueTypes) {
  struct Case {
    const char* what;
    Value metadata;
    std::string title, artist, album;
  };
  const Case cases[] = {
      {"all three as strings",
       Dict({{"xesam:title", Str("C")},
             {"xesam:artist", Strings({"A"})},
             {"xesam:album", Str("B")}}),
       "C", "A", "B"},
      {"two artists", Dict({{"xesam:artist", Strings({"A1", "A2"})}}), "", "A1, A2", ""},
      {"empty artist list", Dict({{"xesam:artist", Strings({})}}), "", "", ""},
      {"artist as one string", Dict({{"xesam:artist", Str("Solo")}}), "", "Solo", ""},
      {"artist as a number", Dict({{"xesam:artist", Int32(7)}}), "", "", ""},
      {"artists of another array type", Dict({{"xesam:artist", Array("ai", {Int32(1)})}}), "", "",
       ""},
      {"title as a number", Dict({{"xesam:title", Int32(7)}}), "", "", ""},
      {"title as an object path", Dict({{"xesam:title", Str("/x", "o")}}), "", "", ""},
      {"title in a nested variant", Dict({{"xesam:title", Variant(Str("C"))}}), "", "", ""},
      {"none of the keys", Dict({{"mpris:length", Int32(5)}}), "", "", ""},
      {"not a dictionary of variants", Array("a{ss}", {}), "", "", ""},
      {"not a dictionary at all", Str("C"), "", "", ""},
  };
  for (const Case& c : cases) {
    const Player player = Read(Str("Playing"), c.metadata);
    // Unusable metadata costs the track, never the status read before it.
    EXPECT_TRUE(player.playing) << c.what;
    EXPECT_EQ(player.title, c.title) << c.what;
    EXPECT_EQ(player.artist, c.artist) << c.what;
    EXPECT_EQ(player.album, c.album) << c.what;
  }
}

TEST(PlayerTest, FailedReads) {
  // This error names no sender, so it counts as the player's own answer, even with NoReply as its
  // name.
  const bus::Error failure{"no reply", "org.freedesktop.DBus.Error.NoReply"};
  const Value track = Dict({{"xesam:title", Str("C")}});

  Player player;
  // Filled by hand first, so that the empty check below shows that the failed status dropped it.
  player.metadata = DecodeMetadata(track).value();
  EXPECT_TRUE(ApplyStatus(player, failure).has_value());
  EXPECT_FALSE(player.playing);
  // A failed status is not taken for stopped, unlike a status text that is not recognised.
  EXPECT_FALSE(player.stopped);
  EXPECT_TRUE(player.metadata.empty());

  const Player unreadable = Read(failure, track);
  EXPECT_EQ(unreadable.title, "");

  const Player noTrack = Read(Str("Playing"), failure);
  EXPECT_TRUE(noTrack.playing);
  EXPECT_EQ(noTrack.title, "");
  EXPECT_TRUE(noTrack.metadata.empty());

  Player wrongType;
  wrongType.metadata = DecodeMetadata(track).value();
  // An answer of the wrong type is reported as an error even when the array is empty, and it drops
  // the earlier metadata too.
  EXPECT_TRUE(ApplyMetadata(wrongType, Array("a{ss}", {})).has_value());
  EXPECT_TRUE(wrongType.metadata.empty());
}

// Each answer sets its own part of the player: the status, or the track.
// A read that was not answered is simply not applied, so its part keeps the
// last answer. A player is shown once it has answered both reads.
TEST(PlayerTest, AnswersSetTheirPartOnly) {
  // The fields after the answer are the state expected once it is applied. One player goes through
  // the whole table, so each row builds on those before it and their order matters.
  struct Step {
    const char* what;
    void (*answer)(Player&);
    bool answered, playing, unreadable;
    const char* title;
  };
  // Static, because the lambdas below must capture nothing to convert to plain function pointers.
  static const bus::Error failure{"fake player says no", "org.example.Broken"};
  static const Value song = Dict({{"xesam:title", Str("C")}});
  static const Value other = Dict({{"xesam:title", Str("D")}});
  const Step timeline[] = {
      {"status alone: not shown yet", [](Player& p) { ApplyStatus(p, Str("Playing")); }, false,
       true, false, ""},
      {"then its track: shown", [](Player& p) { ApplyMetadata(p, song); }, true, true, false, "C"},
      {"a new status, its track unanswered", [](Player& p) { ApplyStatus(p, Str("Paused")); }, true,
       false, false, "C"},
      {"a new track, its status unanswered", [](Player& p) { ApplyMetadata(p, other); }, true,
       false, false, "D"},
      {"a status error: unreadable, no track", [](Player& p) { ApplyStatus(p, failure); }, true,
       false, true, ""},
      {"a track while unreadable is not shown", [](Player& p) { ApplyMetadata(p, song); }, true,
       false, true, ""},
      {"readable again: the track comes with the next answer",
       [](Player& p) { ApplyStatus(p, Str("Playing")); }, true, true, false, ""},
      {"and is shown", [](Player& p) { ApplyMetadata(p, song); }, true, true, false, "C"},
      {"a metadata error leaves no track", [](Player& p) { ApplyMetadata(p, failure); }, true, true,
       false, ""},
  };
  Player player;
  EXPECT_FALSE(player.answered());
  for (const Step& step : timeline) {
    step.answer(player);
    EXPECT_EQ(player.answered(), step.answered) << step.what;
    EXPECT_EQ(player.playing, step.playing) << step.what;
    EXPECT_EQ(player.unreadable, step.unreadable) << step.what;
    EXPECT_EQ(player.title, step.title) << step.what;
  }
}

// A player that quits while it is read leaves its reads to the bus daemon,
// which answers them itself. That is no answer of the player's: its state
// stays as it last said, and a player not heard from is still not shown.
// The same errors sent by the player itself are its answer.
TEST(PlayerTest, DaemonsWordThatThePlayerHasGoneChangesNothing) {
  const Value song = Dict({{"xesam:title", Str("C")}});
  // The third field is the sender. The daemon's own name there is what marks the player as gone.
  const bus::Error noOwner{"no owner", "org.freedesktop.DBus.Error.ServiceUnknown",
                           "org.freedesktop.DBus"};
  const bus::Error leftUnanswered{"disconnected", "org.freedesktop.DBus.Error.NoReply",
                                  "org.freedesktop.DBus"};

  Player shown;
  ApplyStatus(shown, Str("Playing"));
  ApplyMetadata(shown, song);
  // The error is still returned although nothing in the shown state changes, so a caller that
  // tests the result sees a failed read.
  EXPECT_TRUE(ApplyStatus(shown, noOwner).has_value());
  EXPECT_TRUE(ApplyMetadata(shown, leftUnanswered).has_value());
  EXPECT_TRUE(shown.gone);
  EXPECT_TRUE(shown.answered());
  EXPECT_TRUE(shown.playing);
  EXPECT_FALSE(shown.unreadable);
  EXPECT_EQ(shown.title, "C");

  // Errors from the daemon do not count as answers, so this player stays unanswered even after
  // both reads.
  Player neverHeard;
  ApplyStatus(neverHeard, noOwner);
  ApplyMetadata(neverHeard, noOwner);
  EXPECT_TRUE(neverHeard.gone);
  EXPECT_FALSE(neverHeard.answered()) << "never shown";

  Player saysItself;
  ApplyStatus(saysItself, Str("Playing"));
  ApplyMetadata(saysItself, song);
  // Same text and error name as before, with just the sender changed to a connection's unique
  // name: now the status is unreadable and the track is cleared.
  ApplyStatus(saysItself, bus::Error{noOwner.text, noOwner.name, ":1.7"});
  EXPECT_FALSE(saysItself.gone);
  EXPECT_TRUE(saysItself.unreadable);
  EXPECT_EQ(saysItself.title, "");
}

}  // namespace
