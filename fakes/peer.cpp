#include "peer.h"

#include <stdexcept>

namespace fakes {

std::string ErrorSlot::text() const {
  if (!set()) return "unknown D-Bus error";
  return std::string(error_.name) + ": " + (error_.message ? error_.message : "");
}

ConnectionPtr Connect(const std::string& address, const std::string& who) {
  ErrorSlot error;
  ConnectionPtr conn(dbus_connection_open_private(address.c_str(), error.get()));
  if (!conn) throw std::runtime_error(who + " cannot connect to " + address + ": " + error.text());
  // Losing the bus ends a measurement with an error, not the whole process.
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
  if (!dbus_bus_register(conn.get(), error.get())) {
    throw std::runtime_error(who + " cannot register on the bus: " + error.text());
  }
  return conn;
}

}  // namespace fakes
