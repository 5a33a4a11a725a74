// The bare event path: a reader that makes no call at all and writes one
// line for each properties-change signal, so that what a signal's trip and
// the output pipe cost by themselves can be set beside the real readers.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bus_daemon.h"
#include "peers.h"

namespace {

constexpr char kReadyLine[] = "ready\n";
constexpr char kSignalLine[] = "changed\n";

// Unbuffered, so each line is in the pipe as soon as it is written.
void WriteLine(const char* line) { (void)!write(STDOUT_FILENO, line, std::strlen(line)); }

bool IsPropertiesChange(DBusMessage* message) {
  return dbus_message_is_signal(message, fakes::kPropertiesInterface, fakes::kPropertiesChanged);
}

void Follow(DBusConnection* conn) {
  // One blocking wait for the bus, as the readers under test have.
  while (dbus_connection_read_write(conn, -1)) {
    while (fakes::MessagePtr message{dbus_connection_pop_message(conn)}) {
      if (IsPropertiesChange(message.get())) WriteLine(kSignalLine);
    }
  }
}

}  // namespace

int main() {
  const char* address = std::getenv(bench::kAddressVariable);
  if (!address) {
    std::fprintf(stderr, "bare_reader: %s is not set\n", bench::kAddressVariable);
    return 2;
  }
  try {
    fakes::ConnectionPtr conn = fakes::Connect(address, "bare_reader");
    fakes::ErrorSlot error;
    // The rule tunetrail subscribes with, so that the bus does the same work.
    dbus_bus_add_match(conn.get(), bus::PropertiesRule().c_str(), error.get());
    if (error.set()) {
      std::fprintf(stderr, "bare_reader: cannot subscribe: %s\n", error.ToError().text.c_str());
      return 2;
    }
    WriteLine(kReadyLine);
    Follow(conn.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare_reader: %s\n", e.what());
    return 2;
  }
  return 0;
}
