// A strict reader of status lines, for checks that the bytes tunetrail wrote
// are what a JSON reader gets back: "{}" or exactly the members "class",
// "text" and "tooltip", in that order, with no spaces and only the escapes
// the writer uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace record_reader {

struct Record {
  std::string cls;
  std::string text;
  std::string tooltip;
};

struct Line {
  bool wellFormed = false;
  bool empty = false;  // the line is "{}"
  Record record;
};

inline void AppendUtf8(std::string& out, unsigned code) {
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

inline std::optional<unsigned> HexQuad(std::string_view digits) {
  if (digits.size() != 4) return std::nullopt;
  unsigned code = 0;
  for (char c : digits) {
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) return std::nullopt;  // the writer uses lower case only
    code = code * 16 + static_cast<unsigned>(value);
  }
  return code;
}

// Reads the JSON string whose opening quote is at `at`; leaves `at` past its
// closing quote.
inline std::optional<std::string> ReadString(std::string_view json, std::size_t& at) {
  if (at >= json.size() || json[at++] != '"') return std::nullopt;
  std::string value;
  while (at < json.size()) {
    const char c = json[at++];
    if (c == '"') return value;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;  // no raw control bytes
    if (c != '\\') {
      value += c;
      continue;
    }
    if (at >= json.size()) return std::nullopt;
    switch (const char escape = json[at++]) {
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
        const auto code = HexQuad(json.substr(at, 4));
        if (!code || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
        AppendUtf8(value, *code);
        at += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

inline std::optional<std::string> ReadMember(std::string_view json, std::size_t& at,
                                             std::string_view key) {
  const auto name = ReadString(json, at);
  if (!name || *name != key || at >= json.size() || json[at++] != ':') return std::nullopt;
  return ReadString(json, at);
}

inline Line Read(std::string_view json) {
  Line line;
  if (json == "{}") {
    line.wellFormed = line.empty = true;
    return line;
  }
  std::size_t at = 0;
  if (json.empty() || json[at++] != '{') return line;
  auto cls = ReadMember(json, at, "class");
  if (!cls || at >= json.size() || json[at++] != ',') return line;
  auto text = ReadMember(json, at, "text");
  if (!text || at >= json.size() || json[at++] != ',') return line;
  auto tooltip = ReadMember(json, at, "tooltip");
  if (!tooltip || at + 1 != json.size() || json[at] != '}') return line;
  line.wellFormed = true;
  line.record = Record{*cls, *text, *tooltip};
  return line;
}

}  // namespace record_reader
