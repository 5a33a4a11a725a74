#pragma once

// Owners of the libdbus resources that the test and benchmark peers use,
// and the one way they connect.

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace fakes {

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

// The names an MPRIS player is reached by.
inline constexpr char kMprisPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
inline constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
inline constexpr char kTrackListInterface[] = "org.mpris.MediaPlayer2.TrackList";
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
inline constexpr char kPlaybackStatus[] = "PlaybackStatus";
inline constexpr char kMetadata[] = "Metadata";

/// A private connection to the bus at `address`, registered with Hello.
/// Throws std::runtime_error, naming `who`, when it cannot be made.
ConnectionPtr Connect(const std::string& address, const std::string& who);

}  // namespace fakes
