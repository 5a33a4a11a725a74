// Random player fields and settings: the record must be "{}" or one line of
// JSON with exactly "class", "text" and "tooltip", and where every input is
// valid UTF-8 the decoded tooltip must say exactly what the fields say.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/record_reader.h"
#include "status.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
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

  const record_reader::Line line = record_reader::Read(record);
  Require(line.wellFormed);
  const std::string& cls = line.record.cls;
  const std::string& text = line.record.text;
  const std::string& tooltip = line.record.tooltip;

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
