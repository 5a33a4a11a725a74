// The bare event path: a reader that makes no call and writes a line for
// each properties-change signal, what a signal's trip and the pipe cost alone.
#include <dbus/dbus.h>

#include "bus_daemon.h"
#include "peer.h"
#include "reader_main.h"

namespace {

constexpr char kReadyLine[] = "ready\n";
constexpr char kSignalLine[] = "changed\n";

bool IsPropertiesChange(DBusMessage* message) {
  return dbus_message_is_signal(message, fakes::kPropertiesInterface, fakes::kPropertiesChanged);
}

}  // namespace

int main() {
  return bench::ReaderMain("bare_reader", [](const char* address) {
    // The rule tunetrail subscribes with for the players' changes, so that
    // the bus does the same work for them.
    fakes::ConnectionPtr conn = bench::Subscribed(address, {bus::PropertiesRule()});
    bench::WriteLine(kReadyLine);
    bench::FollowBus(conn.get(), [](DBusMessage* message) {
      if (IsPropertiesChange(message)) bench::WriteLine(kSignalLine);
    });
  });
}
