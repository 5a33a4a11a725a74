// The scan of the argument vector, its messages and the usage text, with
// the quoting in which the usage text shows each default.
#include "cli.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "utf8.h"

namespace {

// The four options, each bound to the setting it overwrites. The defaults the
// usage text shows are read from a default-constructed Settings, so the
// built-in values live in settings.h alone.
struct Option {
  std::string_view name;
  std::string Settings::*setting;
  std::string_view help;
};

constexpr std::array<Option, 4> kOptions = {{
    {"play", &Settings::PLAY, "Play symbol/text to use."},
    {"pause", &Settings::PAUSE, "Pause symbol/text to use."},
    {"separator", &Settings::SEP, "Separator string to use between artist, album, and title."},
    {"order", &Settings::ORDER, "Element order."},
}};

constexpr std::string_view kUsageHeaderStart = "Usage of ";
constexpr std::string_view kUsageHeaderEnd = ":\n";
constexpr std::string_view kOptionIndent = "      --";
constexpr std::string_view kTypeWord = " string";
constexpr std::string_view kHelpGap = "   ";
constexpr std::string_view kDefaultStart = " (default ";
constexpr std::string_view kDefaultEnd = ")\n";

constexpr std::string_view kHelpNotice = "tunetrail: help requested\n";
constexpr std::string_view kBadFlagSyntax = "bad flag syntax: ";
constexpr std::string_view kUnknownFlag = "unknown flag: --";
constexpr std::string_view kFlagNeedsArgument = "flag needs an argument: ";
constexpr std::string_view kUnknownShorthandFlag = "unknown shorthand flag: ";
constexpr std::string_view kUnknownShorthandIn = " in -";

// Test harnesses pass switches of their own ("-test.v"); they are not ours to
// reject, so they are skipped.
constexpr std::string_view kIgnoredShorthandPrefix = "test.";
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kEndOfOptions = "--";

constexpr int kExitUsage = 2;

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// --- Quoted form, as used for defaults ("\uf8e3") and shorthand bytes ('p').

void AppendEscape(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  utf8::AppendHex(out, value, digits);
}

// Not a full Unicode table: it knows what the quoted texts can hold, which is
// Latin-1 (a shorthand byte) and our built-in defaults. Everything else beyond
// ASCII is taken as printable.
bool IsPrintableBeyondAscii(char32_t c) {
  const bool latin1ControlOrNoBreakSpace = c >= 0x80 && c <= 0xA0;
  const bool softHyphen = c == 0xAD;
  const bool privateUse = c >= 0xE000 && c <= 0xF8FF;
  return !latin1ControlOrNoBreakSpace && !softHyphen && !privateUse;
}

std::optional<char> ShortEscape(char32_t c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return std::nullopt;
  }
}

// Appends one character as it stands between `quote` marks.
void AppendQuotedCharacter(std::string& out, char32_t c, char quote) {
  if (c == static_cast<char32_t>(quote) || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (auto letter = ShortEscape(c)) {
    out += '\\';
    out += *letter;
  } else if (c < 0x80) {
    AppendEscape(out, "\\x", c, 2);
  } else if (IsPrintableBeyondAscii(c)) {
    utf8::Append(out, c);
  } else {
    AppendEscape(out, "\\u", c, 4);  // every character taken as not printable is below U+10000
  }
}

// A text in double quotes, as the usage text shows a default.
std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    if (size_t length = utf8::SequenceLength(text)) {
      AppendQuotedCharacter(out, utf8::Decode(text.substr(0, length)), '"');
      text.remove_prefix(length);
    } else {
      AppendEscape(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
    }
  }
  return out + '"';
}

// One byte in single quotes, read as the Latin-1 character of its value: the
// first byte of "é" shows as 'Ã'.
std::string QuoteByte(char byte) {
  std::string out = "'";
  AppendQuotedCharacter(out, static_cast<unsigned char>(byte), '\'');
  return out + '\'';
}

// --- The scan.

std::string LeftPart(const Option& option) {
  return Concat({kOptionIndent, option.name, kTypeWord});
}

const Option* FindOption(std::string_view name) {
  auto found = std::ranges::find(kOptions, name, &Option::name);
  return found == kOptions.end() ? nullptr : &*found;
}

Scan Help() {
  Scan scan;
  scan.outcome = Scan::Outcome::Help;
  return scan;
}

Scan Failure(std::string message) {
  Scan scan;
  scan.outcome = Scan::Outcome::Failure;
  scan.message = std::move(message);
  return scan;
}

bool IsNonOptionArgument(std::string_view arg) {
  return arg.empty() || arg == "-" || arg.front() != '-';
}

// `arg` is "-S" with S not empty. Returns the outcome that ends the scan, if
// any. No option has a one-letter form, so nothing here sets a value.
std::optional<Scan> ScanShorthand(std::string_view arg) {
  const std::string_view text = arg.substr(1);
  if (text.starts_with(kIgnoredShorthandPrefix)) return std::nullopt;
  if (text.front() == 'h') return Help();
  return Failure(
      Concat({kUnknownShorthandFlag, QuoteByte(text.front()), kUnknownShorthandIn, text}));
}

// `args[next - 1]` is "--N" with N not empty. Stores a value into `settings`
// and advances `next` past a consumed value; returns the outcome that ends the
// scan, if any.
std::optional<Scan> ScanLongOption(const std::vector<std::string_view>& args, size_t& next,
                                   Settings& settings) {
  const std::string_view arg = args[next - 1];
  const std::string_view text = arg.substr(2);
  if (text.front() == '-' || text.front() == '=') {
    return Failure(Concat({kBadFlagSyntax, arg}));
  }
  const size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const Option* option = FindOption(name);
  if (option == nullptr) {
    if (name == kHelpName) return Help();
    return Failure(Concat({kUnknownFlag, name}));
  }
  std::string_view value;
  if (equals != std::string_view::npos) {
    value = text.substr(equals + 1);
  } else if (next < args.size()) {
    // The next argument is the value whatever it holds, even "--" or an option.
    value = args[next++];
  } else {
    return Failure(Concat({kFlagNeedsArgument, arg}));
  }
  settings.*option->setting = value;
  return std::nullopt;
}

[[noreturn]] void EndProgram(std::string_view toStderr, std::string_view toStdout) {
  std::fwrite(toStderr.data(), 1, toStderr.size(), stderr);
  std::fwrite(toStdout.data(), 1, toStdout.size(), stdout);
  std::fflush(stderr);
  std::fflush(stdout);
  // Status 2 for help as well: the program did not do its job, and whoever
  // started it must not take the run for a working one.
  std::exit(kExitUsage);
}

}  // namespace

Scan ScanArguments(const std::vector<std::string_view>& args) {
  Scan scan;
  size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next++];
    if (IsNonOptionArgument(arg)) continue;
    if (arg == kEndOfOptions) break;
    std::optional<Scan> end =
        arg.starts_with("--") ? ScanLongOption(args, next, scan.settings) : ScanShorthand(arg);
    if (end) return *end;
  }
  return scan;
}

std::string UsageText(std::string_view program) {
  std::array<Option, kOptions.size()> byName = kOptions;
  std::ranges::sort(byName, {}, &Option::name);
  size_t width = 0;
  for (const Option& option : byName) width = std::max(width, LeftPart(option).size());

  const Settings defaults;
  std::string text = Concat({kUsageHeaderStart, program, kUsageHeaderEnd});
  for (const Option& option : byName) {
    std::string left = LeftPart(option);
    left.resize(width, ' ');
    text += Concat({left, kHelpGap, option.help, kDefaultStart, QuoteText(defaults.*option.setting),
                    kDefaultEnd});
  }
  return text;
}

Settings ReadCommandLine(int argc, char** argv) {
  // Without even a program path, there are no arguments and the path is empty.
  const std::string_view program = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  Scan scan = ScanArguments(args);
  switch (scan.outcome) {
    case Scan::Outcome::Ok:
      return std::move(scan.settings);
    case Scan::Outcome::Help:
      EndProgram(UsageText(program), kHelpNotice);
    case Scan::Outcome::Failure: {
      const std::string line = scan.message + '\n';
      EndProgram(line + UsageText(program), line);
    }
  }
  std::abort();  // unreachable: every outcome is handled above
}
