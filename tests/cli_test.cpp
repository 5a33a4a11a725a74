// The scan of argument vectors, the messages of a malformed command line,
// and the usage text, byte for byte.
#include "cli.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using Args = std::vector<std::string_view>;
using Change = std::pair<std::string Settings::*, std::string>;

// The built-in settings with some of them changed.
Scan Accepted(std::initializer_list<Change> changes = {}) {
  // A change is a pointer to a member of Settings with its new value, so one loop can write to
  // whichever field a row names. Fields not named keep what a fresh Scan holds, and the outcome is
  // left untouched too.
  Scan scan;
  for (const auto& [setting, value] : changes) scan.settings.*setting = value;
  return scan;
}

// Wraps the bare settings that ReadCommandLine returns so they can go through Describe. The
// outcome stays as constructed, just as in Accepted, so a comparison of the two can differ in the
// settings alone.
Scan Returned(Settings settings) {
  Scan scan;
  scan.settings = std::move(settings);
  return scan;
}

// The settings are left at their defaults even for rows that set a value before asking for help;
// Describe leaves them out for this outcome.
Scan HelpRequested() {
  Scan scan;
  scan.outcome = Scan::Outcome::Help;
  return scan;
}

// The message is compared in full, so it must hold the exact wording with the offending flag,
// without the usage text.
Scan Failed(std::string message) {
  Scan scan;
  scan.outcome = Scan::Outcome::Failure;
  scan.message = std::move(message);
  return scan;
}

// What a scan means, in one comparable line; settings only count when the
// scan succeeded.
std::string Describe(const Scan& scan) {
  // There is no default label, so a compiler that checks enum switches can point at an outcome
  // added later without a line here.
  switch (scan.outcome) {
    case Scan::Outcome::Ok:
      // The brackets make empty values and outer spaces visible: an empty order reads ORDER=[],
      // and the default separator reads SEP=[ - ].
      return "ok PLAY=[" + scan.settings.PLAY + "] PAUSE=[" + scan.settings.PAUSE + "] SEP=[" +
             scan.settings.SEP + "] ORDER=[" + scan.settings.ORDER + "]";
    case Scan::Outcome::Help:
      return "help";
    case Scan::Outcome::Failure:
      return "failure: " + scan.message;
  }
  // Reached only if the outcome holds a value outside the three enumerators.
  return "?";
}

// Names the row in a failure. Each argument has its own brackets, so an empty one still shows: the
// vector "-", "" reads "args: [-] []".
std::string Describe(const Args& args) {
  std::string text = "args:";
  for (std::string_view arg : args) text += " [" + std::string(arg) + "]";
  return text;
}

// The arguments are views into string literals, which live as long as the program, so rows can be
// copied freely.
struct ScanCase {
  Args args;
  Scan expected;
};

// The rows come in three groups: accepted, help, failure. The first argument that decides the
// outcome wins, so "--help" before "--bogus" is help and the reverse is a failure. A value is
// split off at the first equals sign, so "--play=a=b" gives "a=b", and the last of several
// settings for one option counts.
TEST(CliScanTest, ArgumentVectors) {
  const ScanCase cases[] = {
      {{}, Accepted()},
      {{"--play", "X"}, Accepted({{&Settings::PLAY, "X"}})},
      {{"--play=X"}, Accepted({{&Settings::PLAY, "X"}})},
      {{"--pause", "P", "--separator=|", "--order", "TITLE"},
       Accepted({{&Settings::PAUSE, "P"}, {&Settings::SEP, "|"}, {&Settings::ORDER, "TITLE"}})},
      {{"--play", "X", "--play", "Y"}, Accepted({{&Settings::PLAY, "Y"}})},
      {{"--play", "X", "--play=Y"}, Accepted({{&Settings::PLAY, "Y"}})},
      {{"--order="}, Accepted({{&Settings::ORDER, ""}})},
      {{"--play", ""}, Accepted({{&Settings::PLAY, ""}})},
      {{"--play=a=b"}, Accepted({{&Settings::PLAY, "a=b"}})},
      {{"--play=\xff\xfe x "}, Accepted({{&Settings::PLAY, "\xff\xfe x "}})},
      // The value after a bare option is taken whatever it holds.
      {{"--separator", "--play"}, Accepted({{&Settings::SEP, "--play"}})},
      {{"--play", "--help"}, Accepted({{&Settings::PLAY, "--help"}})},
      {{"--play", "--", "--pause", "-"},
       Accepted({{&Settings::PLAY, "--"}, {&Settings::PAUSE, "-"}})},
      // Non-option arguments are set aside, and options may follow them.
      {{"foo", "--play", "X", "bar"}, Accepted({{&Settings::PLAY, "X"}})},
      {{"-", "", "--play", "X"}, Accepted({{&Settings::PLAY, "X"}})},
      {{"--", "--play", "X", "--bogus"}, Accepted()},
      {{"-test.v", "-test.run=X", "--play", "X"}, Accepted({{&Settings::PLAY, "X"}})},

      {{"--help"}, HelpRequested()},
      {{"--help=1"}, HelpRequested()},
      {{"-h"}, HelpRequested()},
      {{"-help"}, HelpRequested()},
      {{"-hx"}, HelpRequested()},
      {{"--play", "X", "--help"}, HelpRequested()},
      {{"--help", "--bogus"}, HelpRequested()},
      {{"-h", "--order"}, HelpRequested()},

      {{"--foo"}, Failed("unknown flag: --foo")},
      {{"--foo=bar"}, Failed("unknown flag: --foo")},
      {{"--Play", "X"}, Failed("unknown flag: --Play")},
      {{"--sep", "X"}, Failed("unknown flag: --sep")},
      {{"--no-play"}, Failed("unknown flag: --no-play")},
      {{"--h"}, Failed("unknown flag: --h")},
      {{"--HELP"}, Failed("unknown flag: --HELP")},
      {{"--play", "X", "--bogus"}, Failed("unknown flag: --bogus")},
      {{"--bogus", "--help"}, Failed("unknown flag: --bogus")},
      {{"---play"}, Failed("bad flag syntax: ---play")},
      {{"--=x"}, Failed("bad flag syntax: --=x")},
      {{"--order"}, Failed("flag needs an argument: --order")},
      {{"--play=X", "--separator"}, Failed("flag needs an argument: --separator")},
      {{"-play", "X"}, Failed("unknown shorthand flag: 'p' in -play")},
      {{"-test"}, Failed("unknown shorthand flag: 't' in -test")},
      {{"-x", "--help"}, Failed("unknown shorthand flag: 'x' in -x")},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    // Comparing the descriptions needs no equality operator on Scan, and a mismatch prints both
    // sides as readable text.
    EXPECT_EQ(Describe(ScanArguments(c.args)), Describe(c.expected));
  }
}

// The first byte of a rejected shorthand argument, shown as the Latin-1
// character of its value in single quotes.
TEST(CliScanTest, ShorthandFlagQuotesFirstByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"p", "'p'"},
      {" x", "' '"},
      {"~", "'~'"},
      {"\"", "'\"'"},
      {"'", "'\\''"},
      {"\\", "'\\\\'"},
      {"\a", "'\\a'"},
      {"\b", "'\\b'"},
      {"\f", "'\\f'"},
      {"\n", "'\\n'"},
      {"\r", "'\\r'"},
      {"\t", "'\\t'"},
      {"\v", "'\\v'"},
      {"\x01", "'\\x01'"},
      {"\x1b[", "'\\x1b'"},
      {"\x1f", "'\\x1f'"},
      {"\x7f", "'\\x7f'"},
      {"\x80", "'\\u0080'"},
      {"\x9f", "'\\u009f'"},
      {"\xa0", "'\\u00a0'"},
      {"\xad", "'\\u00ad'"},
      {"\xa1", "'\xc2\xa1'"},
      {"\xc3\xa9", "'\xc3\x83'"},  // "é": its first byte stands for "Ã"
      {"\xe2\x96\xb6", "'\xc3\xa2'"},
      {"\xff", "'\xc3\xbf'"},
  };
  for (const auto& [text, quoted] : cases) {
    // Kept in a named string because the scan is handed a view of it, and the expected message
    // needs it again below.
    std::string arg = "-";
    arg += text;
    SCOPED_TRACE(arg);
    const Scan scan = ScanArguments({arg});
    // The message ends with the whole argument, unescaped. For a newline the quotes hold a
    // backslash and an n, while the text after "in" holds a real line break.
    EXPECT_EQ(Describe(scan),
              "failure: unknown shorthand flag: " + std::string(quoted) + " in " + arg);
  }
}

TEST(CliUsageTest, CompleteText) {
  // Adjacent literals join, so the two pieces about the separator form a single line of output.
  // Column widths and the order of the options are part of what is compared.
  EXPECT_EQ(UsageText("./tunetrail"),
            "Usage of ./tunetrail:\n"
            "      --order string       Element order. (default \"SYMBOL:ARTIST:ALBUM:TITLE\")\n"
            "      --pause string       Pause symbol/text to use. (default \"\\uf8e3\")\n"
            "      --play string        Play symbol/text to use. (default \"\xe2\x96\xb6\")\n"
            "      --separator string   Separator string to use between artist, album, and "
            "title. (default \" - \")\n");
}

TEST(CliReadCommandLineTest, ScansOnlyWhatFollowsTheProgramPath) {
  // Were the path scanned as an argument, "--play" would take "--pause" as its value.
  char path[] = "--play";
  // With the path skipped, PAUSE becomes "P" and PLAY keeps its default. With the path scanned,
  // PLAY would be "--pause" and "P" would be set aside as a non-option argument, so the two
  // readings cannot be confused.
  char option[] = "--pause";
  char value[] = "P";
  // Laid out as main receives it: the count of 3 leaves out the closing null pointer. The elements
  // are writable arrays because a string literal does not convert to char*.
  char* argv[] = {path, option, value, nullptr};
  EXPECT_EQ(Describe(Returned(ReadCommandLine(3, argv))),
            Describe(Accepted({{&Settings::PAUSE, "P"}})));
}

// With a count of 0 the first element is already the closing null, so there is no program path to
// step over and nothing to read.
TEST(CliReadCommandLineTest, EmptyArgumentVectorKeepsDefaults) {
  char* argv[] = {nullptr};
  EXPECT_EQ(Describe(Returned(ReadCommandLine(0, argv))), Describe(Accepted()));
}

}  // namespace
