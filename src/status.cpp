#include "status.h"

#include <vector>

namespace {

constexpr char kEmptyRecord[] = "{}";
constexpr char kPlayingClass[] = "playing";
constexpr char kPausedClass[] = "paused";
constexpr char kSpace[] = " ";
constexpr char kHexDigits[] = "0123456789abcdef";

// The texts that ORDER picks, in its order. An unknown token picks nothing.
std::vector<std::string_view> Items(const Player& player, std::string_view symbol,
                                    std::string_view order) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto colon = order.find(':');
    const std::string_view token = order.substr(0, colon);
    if (token == "SYMBOL") {
      items.push_back(symbol);
    } else if (token == "ARTIST" && !player.artist.empty()) {
      items.push_back(player.artist);
    } else if (token == "ALBUM" && !player.album.empty()) {
      items.push_back(player.album);
    } else if (token == "TITLE" && !player.title.empty()) {
      items.push_back(player.title);
    }
    if (colon == std::string_view::npos) return items;
    order.remove_prefix(colon + 1);
  }
}

// The symbol stands apart by single spaces; SEP goes only between two items
// that are not the symbol. The text always ends in a space.
std::string Joined(const std::vector<std::string_view>& items, std::string_view symbol,
                   std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += items[i];
    const bool between = i + 1 < items.size();
    const bool separated = between && items[i] != symbol && items[i + 1] != symbol;
    text += separated ? separator : kSpace;
  }
  return text;
}

std::string Tooltip(const Player& player) {
  std::string tooltip = player.title + "\nby " + player.artist + "\n";
  if (!player.album.empty()) tooltip += "from " + player.album + "\n";
  return tooltip + "(" + player.name + ")";
}

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence (RFC 3629) that starts at
// `at`, or 0 when none does.
std::size_t SequenceLength(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned char {
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0;
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (!IsContinuation(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xF];
}

void AppendAsciiByte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '&':  // markup characters are escaped so a bar that reads the text as markup stays safe
    case '<':
    case '>':
      AppendUnicodeEscape(out, byte);
      return;
    default:
      if (byte < 0x20) {
        AppendUnicodeEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
  }
}

}  // namespace

std::string EncodeJSONString(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      AppendAsciiByte(out, byte);
      ++at;
      continue;
    }
    const std::size_t length = SequenceLength(bytes, at);
    const std::string_view sequence = bytes.substr(at, length);
    if (length == 0) {
      AppendUnicodeEscape(out, 0xFFFD);
      ++at;
      continue;
    }
    // Line and paragraph separators end a line in JavaScript, so they are
    // never written raw.
    if (sequence == "\xE2\x80\xA8") {
      AppendUnicodeEscape(out, 0x2028);
    } else if (sequence == "\xE2\x80\xA9") {
      AppendUnicodeEscape(out, 0x2029);
    } else {
      out += sequence;
    }
    at += length;
  }
  return out += '"';
}

std::string JSON(const Player& player, const Settings& settings) {
  const std::string& symbol = player.playing ? settings.PAUSE : settings.PLAY;
  const auto items = Items(player, symbol, settings.ORDER);
  if (items.empty()) return kEmptyRecord;
  // Members in byte order of their keys.
  return "{\"class\":" + EncodeJSONString(player.playing ? kPlayingClass : kPausedClass) +
         ",\"text\":" + EncodeJSONString(Joined(items, symbol, settings.SEP)) +
         ",\"tooltip\":" + EncodeJSONString(Tooltip(player)) + "}";
}

std::string JSON(const PlayerList& players, const Settings& settings) {
  for (const auto& player : players.list) {
    if (player->answered()) return JSON(*player, settings);
  }
  return kEmptyRecord;
}
