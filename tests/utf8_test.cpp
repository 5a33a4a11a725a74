// UTF-8 sequences as the program tells them: which bytes begin a
// well-formed one and how long it is, and the character it stands for.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SequenceCase {
  std::string bytes;
  std::size_t length;  // of the sequence at the first byte; 0 when none starts there
  char32_t character;  // when there is one
};

TEST(Utf8Test, SequencesAndTheirCharacters) {
  const SequenceCase cases[] = {
      {"A", 1, U'A'},
      {std::string(1, '\0'), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC3\xA9", 2, U'é'},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x96\xB6", 3, 0x25B6},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEF\xA3\xA3", 3, 0xF8E3},
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xE2\x96\xB6tail", 3, 0x25B6},
      // Bytes at which no well-formed sequence begins.
      {"\x80", 0, 0},
      {"\xBF", 0, 0},
      {"\xC0\xAF", 0, 0},          // overlong, a lead that is never valid
      {"\xC1\xBF", 0, 0},          // the same
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0},      // a UTF-16 surrogate
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xE2\x96", 0, 0},      // cut short by the end
      {"\xE2\x96x", 0, 0},     // cut short by ASCII
      {"\xE2\xC3\xA9", 0, 0},  // cut short by a new lead
      {"", 0, 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ASSERT_EQ(utf8::SequenceLength(c.bytes), c.length);
    if (c.length == 0) continue;
    EXPECT_EQ(utf8::Decode(c.bytes.substr(0, c.length)), c.character);
    std::string encoded;
    utf8::Append(encoded, c.character);
    EXPECT_EQ(encoded, c.bytes.substr(0, c.length)) << "encoding gives the same bytes back";
  }
}

TEST(Utf8Test, SequenceLengthLooksAtTheGivenByte) {
  const std::string text = "a\xE2\x96\xB6\xFF";
  EXPECT_EQ(utf8::SequenceLength(text, 1), 3u);
  EXPECT_EQ(utf8::SequenceLength(text, 2), 0u) << "a continuation byte starts nothing";
  EXPECT_EQ(utf8::SequenceLength(text, 4), 0u);
  EXPECT_EQ(utf8::SequenceLength(text, 5), 0u) << "past the end";
}

TEST(Utf8Test, HexDigitsAreLowerCaseAndPadded) {
  std::string out;
  utf8::AppendHex(out, 0x1b, 2);
  utf8::AppendHex(out, 0xF8E3, 4);
  utf8::AppendHex(out, 0x26, 4);
  EXPECT_EQ(out, "1bf8e30026");
}

}  // namespace
