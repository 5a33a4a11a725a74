#pragma once

// Owners of the libdbus resources that the benchmark's own peers use (its
// players, its bare client and its bare reader), and the one way they connect.

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace bench {

struct CloseConnection {
  void operator()(DBusConnection* conn) const {
    dbus_connection_close(conn);  // a private connection must be closed before its last unref
    dbus_connection_unref(conn);
  }
};
using ConnectionPtr = std::unique_ptr<DBusConnection, CloseConnection>;

struct UnrefMessage {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, UnrefMessage>;

struct UnrefPendingCall {
  void operator()(DBusPendingCall* call) const { dbus_pending_call_unref(call); }
};
using PendingCallPtr = std::unique_ptr<DBusPendingCall, UnrefPendingCall>;

/// A DBusError that frees itself.
class ErrorSlot {
 public:
  ErrorSlot() { dbus_error_init(&error_); }
  ~ErrorSlot() { dbus_error_free(&error_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_); }
  std::string text() const;

 private:
  DBusError error_;
};

/// A private connection to the bus at `address`, registered with Hello.
/// Throws std::runtime_error, naming `who`, when it cannot be made.
ConnectionPtr Connect(const std::string& address, const std::string& who);

inline constexpr char kMprisPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
inline constexpr char kPlaybackStatus[] = "PlaybackStatus";
inline constexpr char kMetadata[] = "Metadata";

}  // namespace bench
