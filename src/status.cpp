// The status record composed from a player and the settings, and written
// out as JSON byte for byte.
#include "status.h"

#include <vector>

#include "utf8.h"

namespace {

constexpr char kEmptyRecord[] = "{}";
constexpr char kPlayingClass[] = "playing";
constexpr char kPausedClass[] = "paused";
constexpr char kSpace[] = " ";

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

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  utf8::AppendHex(out, code, 4);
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
    const std::size_t length = utf8::SequenceLength(bytes, at);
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
