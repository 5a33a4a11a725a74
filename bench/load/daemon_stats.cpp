// The calls to the bus daemon behind DaemonStats, and the reading of their
// answers.
#include "daemon_stats.h"

#include <cstring>
#include <thread>
#include <vector>

namespace bench {
namespace {

// Asks the bus daemon, over a connection of its own, which process owns which name and how many
// bytes wait for a connection. The questions go through Call, which blocks up to a time limit, and
// a request that fails comes back as an empty optional or -1. QueuedFor needs a unique name, which
// UniqueNameOf finds from a process id; AwaitUniqueName repeats that search while the process may
// still be connecting.
constexpr char kDaemon[] = "org.freedesktop.DBus";
constexpr char kDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kDaemonInterface[] = "org.freedesktop.DBus";
// A daemon can be built without this interface. It then answers with an error, and QueuedFor
// returns nothing.
constexpr char kStatsInterface[] = "org.freedesktop.DBus.Debug.Stats";
constexpr char kListNames[] = "ListNames";
constexpr char kProcessId[] = "GetConnectionUnixProcessID";
constexpr char kConnectionStats[] = "GetConnectionStats";
constexpr char kOutgoingBytes[] = "OutgoingBytes";
constexpr char kPeakOutgoingBytes[] = "PeakOutgoingBytes";
constexpr int kLookUpTimeoutMs = 2000;
constexpr std::chrono::milliseconds kLookAgain{50};

// The bus gives each connection a name such as ":1.42", and well-known names may not begin with a
// colon. ListNames returns both kinds.
bool IsUniqueName(const char* name) { return name[0] == ':'; }

// A reply that does not begin with an array gives an empty list, the same as an array without
// strings.
std::vector<std::string> Strings(DBusMessage* reply) {
  std::vector<std::string> strings;
  DBusMessageIter args, array;
  if (!dbus_message_iter_init(reply, &args) ||
      dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
    return strings;
  }
  dbus_message_iter_recurse(&args, &array);
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(&array, &text);
    // libdbus hands out a pointer into the message, so the text is copied before the reply is
    // released.
    strings.push_back(text);
    dbus_message_iter_next(&array);
  }
  return strings;
}

// The number in a variant of an unsigned type, or -1.
long Number(DBusMessageIter* variant) {
  DBusMessageIter inner;
  dbus_message_iter_recurse(variant, &inner);
  switch (dbus_message_iter_get_arg_type(&inner)) {
    case DBUS_TYPE_UINT32: {
      dbus_uint32_t n = 0;
      dbus_message_iter_get_basic(&inner, &n);
      return static_cast<long>(n);
    }
    case DBUS_TYPE_UINT64: {
      dbus_uint64_t n = 0;
      dbus_message_iter_get_basic(&inner, &n);
      return static_cast<long>(n);
    }
    default:
      return -1;
  }
}

// The OutgoingBytes and PeakOutgoingBytes of an a{sv} of statistics.
std::optional<Queued> ReadQueued(DBusMessage* reply) {
  DBusMessageIter args, dict;
  if (!dbus_message_iter_init(reply, &args) ||
      dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  // The entries may come in any order, so the peak is kept aside until the loop has ended. Without
  // OutgoingBytes the result is empty even if a peak was found; without a peak, peakBytes is -1.
  std::optional<Queued> queued;
  long peak = -1;
  dbus_message_iter_recurse(&args, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&dict)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // Moves from the key to its variant, which Number then opens. The key's text belongs to the
    // message and stays valid.
    dbus_message_iter_next(&entry);
    if (std::strcmp(key, kOutgoingBytes) == 0) queued = Queued{Number(&entry)};
    if (std::strcmp(key, kPeakOutgoingBytes) == 0) peak = Number(&entry);
  }
  if (queued) queued->peakBytes = peak;
  return queued;
}

}  // namespace

DaemonStats::DaemonStats(const std::string& address) {
  dbus_threads_init_default();  // it may be asked from another thread than the one that made it
  conn_ = fakes::Connect(address, "statistics client");
}

fakes::MessagePtr DaemonStats::Call(const char* interface, const char* member, const char* arg,
                                    int timeoutMs) {
  // A reply that came after its call had given up waits in the queue; it
  // goes now, so that slow answers do not pile up.
  while (fakes::MessagePtr late{dbus_connection_pop_message(conn_.get())}) {
  }
  fakes::MessagePtr call(dbus_message_new_method_call(kDaemon, kDaemonPath, interface, member));
  if (arg) dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID);
  fakes::ErrorSlot error;
  // Returns null on an error reply as well as on a timeout. The error is dropped here, so callers
  // cannot tell the two apart.
  return fakes::MessagePtr(
      dbus_connection_send_with_reply_and_block(conn_.get(), call.get(), timeoutMs, error.get()));
}

// Asks for the process behind the daemon's own bus name, which is the daemon itself.
pid_t DaemonStats::DaemonPid() {
  fakes::MessagePtr reply = Call(kDaemonInterface, kProcessId, kDaemon, kLookUpTimeoutMs);
  dbus_uint32_t pid = 0;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
    return -1;
  }
  return static_cast<pid_t>(pid);
}

// Sends one request per unique name, one after another, each with its own time limit, so the
// search takes longer the more connections there are. If the process has several, the first one
// listed is returned.
std::optional<std::string> DaemonStats::UniqueNameOf(pid_t pid) {
  fakes::MessagePtr names = Call(kDaemonInterface, kListNames, nullptr, kLookUpTimeoutMs);
  if (!names) return std::nullopt;
  for (const std::string& name : Strings(names.get())) {
    if (!IsUniqueName(name.c_str())) continue;
    fakes::MessagePtr reply = Call(kDaemonInterface, kProcessId, name.c_str(), kLookUpTimeoutMs);
    dbus_uint32_t owner = 0;
    // A connection may leave the bus after the names were listed. Its request then fails, and the
    // search goes on with the next name.
    if (reply &&
        dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &owner, DBUS_TYPE_INVALID) &&
        static_cast<pid_t>(owner) == pid) {
      return name;
    }
  }
  return std::nullopt;
}

std::optional<Queued> DaemonStats::QueuedFor(const std::string& uniqueName,
                                             std::chrono::milliseconds timeout) {
  fakes::MessagePtr reply = Call(kStatsInterface, kConnectionStats, uniqueName.c_str(),
                                 static_cast<int>(timeout.count()));
  if (!reply) return std::nullopt;
  return ReadQueued(reply.get());
}

std::optional<std::string> AwaitUniqueName(DaemonStats& stats, pid_t pid,
                                           std::chrono::milliseconds patience) {
  // The deadline is checked after a look, so there is at least one even with no patience, and the
  // last one may run past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (auto name = stats.UniqueNameOf(pid)) return name;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kLookAgain);
  }
}

}  // namespace bench
