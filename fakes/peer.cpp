// Connecting a test peer to a bus, as a peer or as a monitor.
#include "peer.h"

#include <stdexcept>

#include "child.h"

namespace fakes {
namespace {

constexpr char kBecomeMonitor[] = "BecomeMonitor";

}  // namespace

ConnectionPtr Connect(const std::string& address, const std::string& who) {
  ErrorSlot error;
  ConnectionPtr conn(dbus_connection_open_private(address.c_str(), error.get()));
  if (!conn) {
    throw std::runtime_error(who + " cannot connect to " + address + ": " + error.ToError().text);
  }
  // Losing the bus ends a measurement with an error, not the whole process.
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
  // Registering sends Hello and blocks for the reply, which brings the unique name; a peer must do
  // this before it sends anything else.
  if (!dbus_bus_register(conn.get(), error.get())) {
    throw std::runtime_error(who + " cannot register on the bus: " + error.ToError().text);
  }
  return conn;
}

ConnectionPtr ConnectMonitor(const std::string& address, const std::string& who,
                             const std::vector<std::string>& rules) {
  ConnectionPtr conn = Connect(address, who);
  MessagePtr call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                               DBUS_INTERFACE_MONITORING, kBecomeMonitor));
  DBusMessageIter args;
  dbus_message_iter_init_append(call.get(), &args);
  AppendStrings(&args, rules);
  const dbus_uint32_t flags = 0;
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags);
  ErrorSlot error;
  // The daemon answers at once; the patience bounds only a daemon that is stuck.
  MessagePtr reply(dbus_connection_send_with_reply_and_block(
      conn.get(), call.get(), static_cast<int>(kPatience.count()), error.get()));
  if (!reply) throw std::runtime_error(who + " cannot become a monitor: " + error.ToError().text);
  return conn;
}

}  // namespace fakes
