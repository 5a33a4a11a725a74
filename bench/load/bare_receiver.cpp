// The bare receiver: a reader that subscribes as tunetrail does and drops
// every message, what taking the load in costs by itself.
#include <dbus/dbus.h>

#include "bus_daemon.h"
#include "reader_main.h"

namespace {

constexpr char kReadyLine[] = "ready\n";

}  // namespace

int main() {
  return bench::ReaderMain("bare_receiver", [](const char* address) {
    // tunetrail's two rules, so that the bus sends it the same messages.
    fakes::ConnectionPtr conn =
        bench::Subscribed(address, {bus::OwnerChangeRule(), bus::PropertiesRule()});
    bench::WriteLine(kReadyLine);
    bench::FollowBus(conn.get(), [](DBusMessage*) {});
  });
}
