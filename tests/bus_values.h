// Decoded bus values built by hand, as the unit tests feed them to the rules
// that read replies and properties.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bus_value.h"

namespace bus_values {

inline bus::Value Str(std::string text, std::string signature = "s") {
  bus::Value value;
  value.signature = std::move(signature);
  value.text = std::move(text);
  return value;
}

inline bus::Value Int32(std::int64_t n) {
  bus::Value value;
  value.signature = "i";
  value.number = n;
  return value;
}

inline bus::Value Uint32(std::uint64_t n) {
  bus::Value value;
  value.signature = "u";
  value.number = n;
  return value;
}

inline bus::Value Variant(bus::Value inner) {
  bus::Value value;
  value.signature = "v";
  value.items.push_back(std::move(inner));
  return value;
}

inline bus::Value Array(std::string signature, std::vector<bus::Value> items) {
  bus::Value value;
  value.signature = std::move(signature);
  value.items = std::move(items);
  return value;
}

inline bus::Value Strings(std::vector<std::string> texts) {
  std::vector<bus::Value> items;
  for (auto& text : texts) items.push_back(Str(std::move(text)));
  return Array("as", std::move(items));
}

// An a{sv} dictionary, the shape a Metadata value has on the bus.
inline bus::Value Dict(std::vector<std::pair<std::string, bus::Value>> entries) {
  std::vector<bus::Value> items;
  for (auto& [key, inner] : entries) {
    bus::Value entry;
    entry.signature = "{sv}";
    entry.items = {Str(key), Variant(std::move(inner))};
    items.push_back(std::move(entry));
  }
  return Array("a{sv}", std::move(items));
}

}  // namespace bus_values
