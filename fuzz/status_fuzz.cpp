// Random player fields and settings: the record must be "{}" or one line of
// JSON with exactly "class", "text" and "tooltip", and where every input is
// valid UTF-8 the decoded tooltip must say exactly what the fields say.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads one JSON string at `at` (just past its opening quote), as a strict
// reader would; the encoder writes only these escapes.
std::optional<std::string> ReadString(std::string_view json, std::size_t& at) {
  std::string value;
  while (at < json.size()) {
    const char c = json[at++];
    if (c == '"') return value;
    Require(static_cast<unsigned char>(c) >= 0x20);  // no raw control bytes
    if (c != '\\') {
      value += c;
      continue;
    }
    Require(at < json.size());
    const char escape = json[at++];
    switch (escape) {
      case '"':
      case '\\':
        value += escape;
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        Require(at + 4 <= json.size());
        const unsigned code = std::stoul(std::string(json.substr(at, 4)), nullptr, 16);
        Require(code < 0xD800 || code > 0xDFFF);
        AppendUtf8(value, code);
        at += 4;
        break;
      }
      default:
        Require(false);
    }
  }
  return std::nullopt;
}

std::string ReadMember(std::string_view json, std::size_t& at, std::string_view key) {
  Require(json.substr(at, key.size() + 4) == "\"" + std::string(key) + "\":\"");
  at += key.size() + 4;
  const auto value = ReadString(json, at);
  Require(value.has_value());
  return *value;
}

// Well-formed UTF-8, checked by decoding code points: a second opinion on
// the encoder's own table-driven test.
bool IsValidUtf8(std::string_view text) {
  static constexpr unsigned kSmallest[] = {0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    unsigned code = lead;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        more = 1, code = lead & 0x1F;
      } else if ((lead & 0xF0) == 0xE0) {
        more = 2, code = lead & 0x0F;
      } else if ((lead & 0xF8) == 0xF0) {
        more = 3, code = lead & 0x07;
      } else {
        return false;
      }
    }
    if (i + more >= text.size() && more > 0) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Player player;
  player.playing = input.ConsumeBool();
  player.title = input.ConsumeRandomLengthString(64);
  player.artist = input.ConsumeRandomLengthString(64);
  player.album = input.ConsumeRandomLengthString(64);
  player.name = input.ConsumeRandomLengthString(32);
  Settings settings;
  settings.PLAY = input.ConsumeRandomLengthString(8);
  settings.PAUSE = input.ConsumeRandomLengthString(8);
  settings.SEP = input.ConsumeRandomLengthString(8);
  settings.ORDER = input.ConsumeRemainingBytesAsString();

  const std::string record = JSON(player, settings);
  Require(record == JSON(player, settings));
  // One line, safe for a bar that reads it as JavaScript or as markup.
  for (const char* raw : {"\n", "\xE2\x80\xA8", "\xE2\x80\xA9", "&", "<", ">"}) {
    Require(record.find(raw) == std::string::npos);
  }
  if (record == "{}") return 0;

  std::size_t at = 1;
  Require(record[0] == '{');
  const std::string cls = ReadMember(record, at, "class");
  Require(record[at++] == ',');
  const std::string text = ReadMember(record, at, "text");
  Require(record[at++] == ',');
  const std::string tooltip = ReadMember(record, at, "tooltip");
  Require(at + 1 == record.size() && record[at] == '}');

  Require(cls == (player.playing ? "playing" : "paused"));
  Require(!text.empty() && text.back() == ' ');
  const std::string expected = player.title + "\nby " + player.artist + "\n" +
                               (player.album.empty() ? "" : "from " + player.album + "\n") + "(" +
                               player.name + ")";
  const bool allValid = IsValidUtf8(player.title) && IsValidUtf8(player.artist) &&
                        IsValidUtf8(player.album) && IsValidUtf8(player.name);
  if (allValid) Require(tooltip == expected);
  Require(IsValidUtf8(text) && IsValidUtf8(tooltip));
  return 0;
}
