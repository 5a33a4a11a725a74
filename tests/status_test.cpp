// The status record byte for byte: the example records, the order, the
// separator and the symbol, missing fields, and the JSON escapes.
#include "status.h"

#include <gtest/gtest.h>

namespace {

const std::string kPlay = "\xE2\x96\xB6";   // U+25B6
const std::string kPause = "\xEF\xA3\xA3";  // U+F8E3

// "C" by "A" from "B", on the player "Noson". The fields are copied from
// strings: GCC 12 takes a literal stored into a new player's field for an
// overlapping copy (-Wrestrict) in optimised builds.
Player Example(bool playing) {
  const std::string name = "Noson", title = "C", artist = "A", album = "B";
  Player player;
  player.name = name;
  player.title = title;
  player.artist = artist;
  player.album = album;
  player.playing = playing;
  player.statusAnswered = player.metadataAnswered = true;
  return player;
}

std::string Record(const std::string& cls, const std::string& text, const std::string& tooltip) {
  return "{\"class\":\"" + cls + "\",\"text\":\"" + text + "\",\"tooltip\":\"" + tooltip + "\"}";
}

const std::string kExampleTooltip = "C\\nby A\\nfrom B\\n(Noson)";

TEST(StatusTest, ExampleRecordsAreByteExact) {
  const std::string playing = JSON(Example(true), Settings{});
  EXPECT_EQ(playing, Record("playing", kPause + " A - B - C ", kExampleTooltip));
  EXPECT_EQ(playing.size(), 80u);
  const std::string paused = JSON(Example(false), Settings{});
  EXPECT_EQ(paused, Record("paused", kPlay + " A - B - C ", kExampleTooltip));
  EXPECT_EQ(paused.size(), 79u);
}

// The "text" member for the example player under changed settings.
struct TextCase {
  const char* what;
  bool playing;
  Settings settings;
  std::string text;  // as encoded; empty means the record is "{}"
};

Settings With(std::string order, std::string sep = " - ", std::string play = kPlay,
              std::string pause = kPause) {
  return Settings{play, pause, sep, order};
}

TEST(StatusTest, OrderSeparatorAndSymbol) {
  const std::string defaultOrder = "SYMBOL:ARTIST:ALBUM:TITLE";
  const TextCase cases[] = {
      {"empty order shows nothing", false, With(""), ""},
      {"empty order shows nothing when playing", true, With(""), ""},
      {"unknown and misspelt tokens pick nothing", false, With("title: TITLE:FOO:ALBUM"), "B "},
      {"empty tokens pick nothing", false, With("SYMBOL::TITLE:"), kPlay + " C "},
      {"symbol twice", false, With("SYMBOL:SYMBOL"), kPlay + " " + kPlay + " "},
      {"artist twice", false, With("ARTIST:ARTIST"), "A - A "},
      {"symbol in the middle stands apart by spaces", false, With("TITLE:SYMBOL:ARTIST"),
       "C " + kPlay + " A "},
      {"empty separator", false, With(defaultOrder, ""), kPlay + " ABC "},
      {"markup in the separator is escaped", false, With(defaultOrder, " & "),
       kPlay + " A \\u0026 B \\u0026 C "},
      {"empty pause symbol is still an item", true, With(defaultOrder, " - ", kPlay, ""),
       " A - B - C "},
      {"an item equal to the symbol is joined like it", true, With(defaultOrder, " - ", kPlay, "B"),
       "B A B C "},
  };
  for (const TextCase& c : cases) {
    Player player = Example(c.playing);
    const std::string record = JSON(player, c.settings);
    if (c.text.empty()) {
      EXPECT_EQ(record, "{}") << c.what;
    } else {
      EXPECT_EQ(record, Record(c.playing ? "playing" : "paused", c.text, kExampleTooltip))
          << c.what;
    }
  }
}

TEST(StatusTest, MissingFieldsShapeTextAndTooltip) {
  Player noAlbum = Example(true);
  noAlbum.album.clear();
  EXPECT_EQ(JSON(noAlbum, Settings{}), Record("playing", kPause + " A - C ", "C\\nby A\\n(Noson)"));

  Player noTitle = Example(false);
  noTitle.title.clear();
  EXPECT_EQ(JSON(noTitle, Settings{}),
            Record("paused", kPlay + " A - B ", "\\nby A\\nfrom B\\n(Noson)"));

  Player nothing = Example(false);
  nothing.title = nothing.artist = nothing.album = "";
  EXPECT_EQ(JSON(nothing, Settings{}), Record("paused", kPlay + " ", "\\nby \\n(Noson)"));

  // Only the symbol could be shown, and the order leaves it out.
  EXPECT_EQ(JSON(nothing, With("ARTIST")), "{}");
}

TEST(StatusTest, StoppedIsShownLikePaused) {
  Player stopped = Example(false);
  stopped.stopped = true;
  EXPECT_EQ(JSON(stopped, Settings{}), JSON(Example(false), Settings{}));
}

// The first player is shown, unless it has not yet answered both its
// reads: then the first that has, and "{}" when none has.
TEST(StatusTest, ListShowsTheFirstPlayerThatAnswered) {
  PlayerList players;
  EXPECT_EQ(JSON(players, Settings{}), "{}");
  players.list.push_back(std::make_unique<Player>(Example(true)));
  players.list.push_back(std::make_unique<Player>(Example(false)));
  EXPECT_EQ(JSON(players, Settings{}), JSON(Example(true), Settings{}));

  players.list[0]->metadataAnswered = false;
  EXPECT_EQ(JSON(players, Settings{}), JSON(Example(false), Settings{}));
  players.list[1]->statusAnswered = false;
  EXPECT_EQ(JSON(players, Settings{}), "{}");
}

TEST(StatusTest, FieldsAreEscapedInTextAndTooltip) {
  Player player = Example(false);
  player.title = "t\t\"\\\x01\x7F";
  player.album.clear();
  EXPECT_EQ(JSON(player, Settings{}), Record("paused", kPlay + " A - t\\t\\\"\\\\\\u0001\x7F ",
                                             "t\\t\\\"\\\\\\u0001\x7F\\nby A\\n(Noson)"));
}

TEST(StatusTest, InvalidBytesInSettingsBecomeReplacementCharacters) {
  Player player = Example(false);
  const std::string record = JSON(player, With("SYMBOL:ARTIST:ALBUM", "\xE2\x96", "\xFF"));
  EXPECT_EQ(record, Record("paused", "\\ufffd A\\ufffd\\ufffdB ", kExampleTooltip));
}

struct EncodeCase {
  std::string input;
  std::string output;  // without the quotes
};

TEST(JSONStringTest, EscapingTable) {
  const EncodeCase cases[] = {
      {"plain / text ~\x7F", "plain / text ~\x7F"},
      {"\"\\", "\\\"\\\\"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\x00\x08\x0c\x1b\x1f", 5), "\\u0000\\u0008\\u000c\\u001b\\u001f"},
      {"&<>", "\\u0026\\u003c\\u003e"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      // Valid multi-byte sequences pass through, private use and U+FFFD included.
      {"\xC3\xA9\xEF\xA3\xA3\xEF\xBF\xBD\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF",
       "\xC3\xA9\xEF\xA3\xA3\xEF\xBF\xBD\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF"},
      // Each byte at which no valid sequence starts is one replacement.
      {"\xFF", "\\ufffd"},
      {"\x80\xBF", "\\ufffd\\ufffd"},
      {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong, lead never valid
      {"\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},             // overlong three-byte form
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xF5\x80", "\\ufffd\\ufffd"},
      {"\xE2\x96", "\\ufffd\\ufffd"},       // cut short by the end
      {"\xE2\x96x", "\\ufffd\\ufffdx"},     // cut short by ASCII
      {"\xE2\xC3\xA9", "\\ufffd\xC3\xA9"},  // cut short by a new lead
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(EncodeJSONString(c.input), "\"" + c.output + "\"") << c.input;
  }
}

}  // namespace
