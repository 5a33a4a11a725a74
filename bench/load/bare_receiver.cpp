// The bare receiver: a reader that subscribes to what tunetrail subscribes
// to and drops every message it gets, so that what taking a load in costs
// by itself can be set beside what tunetrail pays for following it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bus_daemon.h"
#include "peers.h"

namespace {

constexpr char kReadyLine[] = "ready\n";

void DropEverything(DBusConnection* conn) {
  // One blocking wait for the bus, as tunetrail has.
  while (dbus_connection_read_write(conn, -1)) {
    while (fakes::MessagePtr message{dbus_connection_pop_message(conn)}) {
    }
  }
}

}  // namespace

int main() {
  const char* address = std::getenv(bench::kAddressVariable);
  if (!address) {
    std::fprintf(stderr, "bare_receiver: %s is not set\n", bench::kAddressVariable);
    return 2;
  }
  try {
    fakes::ConnectionPtr conn = fakes::Connect(address, "bare_receiver");
    // tunetrail's two rules, so that the bus sends it the same messages.
    for (const std::string& rule : {bus::OwnerChangeRule(), bus::PropertiesRule()}) {
      fakes::ErrorSlot error;
      dbus_bus_add_match(conn.get(), rule.c_str(), error.get());
      if (error.set()) {
        std::fprintf(stderr, "bare_receiver: cannot subscribe: %s\n", error.ToError().text.c_str());
        return 2;
      }
    }
    (void)!write(STDOUT_FILENO, kReadyLine, sizeof kReadyLine - 1);
    DropEverything(conn.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_receiver: %s\n", e.what());
    return 2;
  }
  return 0;
}
