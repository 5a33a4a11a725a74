#include "peer.h"

#include <stdexcept>

namespace fakes {

ConnectionPtr Connect(const std::string& address, const std::string& who) {
  ErrorSlot error;
  ConnectionPtr conn(dbus_connection_open_private(address.c_str(), error.get()));
  if (!conn) {
    throw std::runtime_error(who + " cannot connect to " + address + ": " + error.ToError().text);
  }
  // Losing the bus ends a measurement with an error, not the whole process.
  dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
  if (!dbus_bus_register(conn.get(), error.get())) {
    throw std::runtime_error(who + " cannot register on the bus: " + error.ToError().text);
  }
  return conn;
}

}  // namespace fakes
