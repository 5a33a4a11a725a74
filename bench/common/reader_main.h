// The start of main that the bench's reader programs share, and how they
// take in the bus and write their lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "peer.h"
#include "peers.h"

// All inline: each reader program carries only what it uses, and the floor
// reader, linked without its unused sections, stays as small as it can be.
namespace bench {

/// What a reader program's main does first: takes the bus address from
/// kAddressVariable and hands it to `run`. Returns main's exit status: 0
/// once `run` returns; 2 when the address is not set or `run` throws, and
/// then `program` and why on stderr.
template <typename Run>
int ReaderMain(const char* program, Run run) {
  const char* address = std::getenv(kAddressVariable);
  if (!address) {
    std::fprintf(stderr, "%s: %s is not set\n", program, kAddressVariable);
    return 2;
  }
  try {
    run(address);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 2;
  }
  return 0;
}

/// A private connection to the bus at `address`, registered with Hello and
/// subscribed with each of `rules`: tunetrail's own (src/bus_daemon.h), or
/// some of them, so that the daemon sends the reader what it sends
/// tunetrail. Throws std::runtime_error when it cannot.
inline fakes::ConnectionPtr Subscribed(const char* address,
                                       std::initializer_list<std::string> rules) {
  fakes::ConnectionPtr conn = fakes::Connect(address, "the reader");
  for (const std::string& rule : rules) {
    fakes::ErrorSlot error;
    dbus_bus_add_match(conn.get(), rule.c_str(), error.get());
    if (error.set()) throw std::runtime_error("cannot subscribe: " + error.ToError().text);
  }
  return conn;
}

/// Writes `line` to stdout in one write, unbuffered, so that it is in the
/// pipe as soon as it is written.
inline void WriteLine(const char* line) { (void)!write(STDOUT_FILENO, line, std::strlen(line)); }

/// Hands `take` every message the bus sends, with one blocking wait for the
/// bus, as the readers under test have; returns once the bus is gone.
template <typename Take>
void FollowBus(DBusConnection* conn, Take take) {
  while (dbus_connection_read_write(conn, -1)) {
    while (fakes::MessagePtr message{dbus_connection_pop_message(conn)}) take(message.get());
  }
}

}  // namespace bench
