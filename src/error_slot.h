// A libdbus error with an owner, and the Error it becomes. Of the program
// only the D-Bus layer includes it; peers that speak libdbus themselves, as
// the test players do, use the same one.
#pragma once

#include <dbus/dbus.h>

#include <string>

#include "bus_result.h"

namespace bus {

/// A DBusError that frees itself.
class ErrorSlot {
 public:
  ErrorSlot() { dbus_error_init(&error_); }
  ~ErrorSlot() { dbus_error_free(&error_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_); }

  /// The error's message, or its name when it has none, and its name.
  Error ToError() const {
    std::string name = error_.name ? error_.name : "";
    std::string text = error_.message && *error_.message ? error_.message : name;
    if (text.empty()) text = "unknown D-Bus error";
    return Error{text, name};
  }

 private:
  DBusError error_;
};

}  // namespace bus
