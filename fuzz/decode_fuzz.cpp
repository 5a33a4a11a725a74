// Random bytes read as a D-Bus message, its first argument then decoded as a
// PlaybackStatus and as a Metadata value: never a crash or a leak.

#include <cstdint>
#include <string>

#include "bus.h"
#include "player.h"
#include "status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = bus::DecodeMessage(std::string(reinterpret_cast<const char*>(data), size));
  if (!args.ok() || args.value().empty()) return 0;
  const bus::Value& first = args.value().front();
  // A Get reply carries its value in a variant; try the value both ways.
  const bus::Value& inner = first.signature == "v" ? first.items.front() : first;

  Player player;
  player.name = "fuzz";
  ApplyStatus(player, inner);
  ApplyMetadata(player, inner);
  JSON(player, Settings{});
  return 0;
}
