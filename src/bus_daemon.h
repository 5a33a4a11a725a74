// What the program asks the bus daemon, and what the daemon's answers mean:
// the questions as calls to send, the match rules, and the reading of the
// replies. The names of the daemon and of the standard D-Bus interfaces,
// which share its namespace, are defined here and nowhere else.
#pragma once

#include <string>
#include <vector>

#include "bus_result.h"
#include "bus_value.h"

namespace bus {

/// The daemon's bus name, which no peer can own; also the interface of its
/// methods and signals.
inline constexpr char kDaemon[] = "org.freedesktop.DBus";
inline constexpr char kDaemonPath[] = "/org/freedesktop/DBus";
/// The daemon's signal that a bus name changed owner: the name, the old
/// owner, the new owner.
inline constexpr char kNameOwnerChanged[] = "NameOwnerChanged";

/// Every object's properties: read with Get, announced by PropertiesChanged.
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
inline constexpr char kGet[] = "Get";
inline constexpr char kPropertiesChanged[] = "PropertiesChanged";

/// Every peer's Ping, the daemon's too.
inline constexpr char kPeerInterface[] = "org.freedesktop.DBus.Peer";

/// The error of a call that got no reply in time.
inline constexpr char kNoReplyError[] = "org.freedesktop.DBus.Error.NoReply";
/// The error for a method call to a peer that offers no such method.
inline constexpr char kUnknownMethodError[] = "org.freedesktop.DBus.Error.UnknownMethod";
/// The daemon's answers for a peer that is not there: no owner for the name
/// a call was sent to, or none any more.
inline constexpr char kServiceUnknownError[] = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr char kNameHasNoOwnerError[] = "org.freedesktop.DBus.Error.NameHasNoOwner";
/// The daemon's answer about the process of a name's owner that it cannot
/// tell, as on a TCP bus.
inline constexpr char kProcessIdUnknownError[] = "org.freedesktop.DBus.Error.UnixProcessIdUnknown";

// The questions, as calls to send to the daemon.

/// Registers the connection; the first message the daemon must get from us.
MethodCall Hello();
/// Every bus name now on the bus.
MethodCall ListNames();
/// Asks to be sent the signals that `rule` matches.
MethodCall AddMatch(const std::string& rule);
/// The process of a bus name's owner: the daemon's way of telling whether
/// the name has one when the question is answered.
MethodCall GetConnectionUnixProcessID(const std::string& busName);
/// A question the daemon answers itself at once. Sent behind other calls,
/// its answer tells that the daemon has passed on everything sent to us
/// before it.
MethodCall Ping();

// The match rules the program subscribes with: what the bus sends it
// besides the replies to its calls. Readers that are to be sent the same
// messages, as the benchmark's are, subscribe with these too.

/// Every bus name's owner changes: a player came, went, or was replaced.
std::string OwnerChangeRule();
/// Every properties change announced on the MPRIS object path.
std::string PropertiesRule();

// What the answers mean.

/// The unique name that the answer to Hello gives us.
Result<std::string> UniqueName(const Reply& hello);
/// The names that the answer to ListNames lists, in its order.
Result<std::vector<std::string>> Names(const Reply& listNames);
/// Whether a bus name had an owner, from the answer to
/// GetConnectionUnixProcessID.
bool HasOwner(const Reply& processId);
/// Whether an error reply to a call to a peer is the daemon's word that the
/// peer has gone: the name had no owner when the call came (ServiceUnknown,
/// NameHasNoOwner), or its owner left the bus without answering (NoReply).
/// That says nothing of the peer itself. It counts only when the daemon
/// sent it: no peer can own the daemon's name, and an error that a peer
/// sends of its own is its answer, whatever its name.
bool SaysPeerHasGone(const Error& error);

}  // namespace bus
