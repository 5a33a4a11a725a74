// How the D-Bus layer reports what went wrong: as values, since the program
// goes on after nearly every failure.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace bus {

/// A failure reported by the bus, the peer or the operating system.
struct Error {
  std::string text;
  std::string name = {};    // the D-Bus error name, when the failure came as one
  std::string sender = {};  // who sent it, when it came as an error reply
};

/// Either a value or the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace bus
