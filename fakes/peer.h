// Owners of the libdbus resources that the test and benchmark peers use,
// the MPRIS names, the appending of values, and the ways a peer connects:
// as a peer, or as a monitor.
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string>
#include <vector>

#include "error_slot.h"

namespace fakes {

using bus::ErrorSlot;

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

// The names an MPRIS player is reached by.
inline constexpr char kMprisPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
inline constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
inline constexpr char kTrackListInterface[] = "org.mpris.MediaPlayer2.TrackList";
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
inline constexpr char kGet[] = "Get";
inline constexpr char kGetAll[] = "GetAll";
inline constexpr char kPropertiesChanged[] = "PropertiesChanged";
inline constexpr char kPlaybackStatus[] = "PlaybackStatus";
inline constexpr char kMetadata[] = "Metadata";

/// Appends a string, an object path or a signature.
inline void AppendString(DBusMessageIter* iter, int type, const std::string& text) {
  const char* data = text.c_str();
  dbus_message_iter_append_basic(iter, type, &data);
}

inline void AppendString(DBusMessageIter* iter, const std::string& text) {
  AppendString(iter, DBUS_TYPE_STRING, text);
}

/// Appends a container of `type` whose content `fill` appends.
template <typename Fill>
void AppendContainer(DBusMessageIter* iter, int type, const char* signature, Fill fill) {
  DBusMessageIter inner;
  dbus_message_iter_open_container(iter, type, signature, &inner);
  fill(&inner);
  dbus_message_iter_close_container(iter, &inner);
}

/// Appends an array of strings (as).
inline void AppendStrings(DBusMessageIter* iter, const std::vector<std::string>& items) {
  AppendContainer(iter, DBUS_TYPE_ARRAY, "s", [&](DBusMessageIter* array) {
    for (const std::string& item : items) AppendString(array, item);
  });
}

/// Appends a variant of `signature` whose value `fill` appends.
template <typename Fill>
void AppendVariant(DBusMessageIter* iter, const char* signature, Fill fill) {
  AppendContainer(iter, DBUS_TYPE_VARIANT, signature, fill);
}

/// Appends an a{sv} dictionary whose entries `fill` appends with AppendEntry.
template <typename Fill>
void AppendDict(DBusMessageIter* iter, Fill fill) {
  AppendContainer(iter, DBUS_TYPE_ARRAY, "{sv}", fill);
}

/// Appends one {sv} entry of an a{sv} dictionary: `key`, and a variant of
/// `signature` whose value `fill` appends.
template <typename Fill>
void AppendEntry(DBusMessageIter* dict, const std::string& key, const char* signature, Fill fill) {
  AppendContainer(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
    AppendString(entry, key);
    AppendVariant(entry, signature, fill);
  });
}

/// A private connection to the bus at `address`, registered with Hello.
/// Throws std::runtime_error, naming `who`, when it cannot be made.
ConnectionPtr Connect(const std::string& address, const std::string& who);

/// A connection that has become a monitor of the bus at `address`: from
/// its return on, the daemon copies it every message that matches one of
/// `rules`, whoever sends it to whom, and it may send nothing more. Throws
/// std::runtime_error, naming `who`, when the daemon refuses.
ConnectionPtr ConnectMonitor(const std::string& address, const std::string& who,
                             const std::vector<std::string>& rules);

}  // namespace fakes
