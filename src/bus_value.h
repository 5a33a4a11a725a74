// What the program sends and receives over D-Bus, as plain C++ values that
// the rest of the program reads without libdbus: the values of a message,
// the arguments of a reply, and a method call to send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus_result.h"

struct DBusMessage;

namespace bus {

/// One value of a message, decoded. `signature` is its full D-Bus type
/// ("s", "as", "a{sv}", "v" ...). Strings, object paths and signatures are
/// held in `text`; numbers and booleans in `number`; the elements of an
/// array, the fields of a struct, the key and value of a dictionary entry and
/// the content of a variant in `items`.
struct Value {
  std::string signature;
  std::string text;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double> number;
  std::vector<Value> items;

  bool IsString() const { return signature == "s"; }
};

/// The arguments of a reply, or why there are none.
using Reply = Result<std::vector<Value>>;

/// A method call whose arguments are all strings (every call this program makes).
struct MethodCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  std::vector<std::string> args;
};

/// The value of a Properties.Get reply: the content of its one variant. Fails
/// on a failed call and on a reply that does not carry exactly one variant.
Result<Value> PropertyValue(Result<std::vector<Value>> reply);

/// The arguments of a received message, decoded.
std::vector<Value> DecodeArguments(DBusMessage* message);

/// Its first argument alone, or nothing when it has none.
std::optional<Value> DecodeFirstArgument(DBusMessage* message);

}  // namespace bus
