// tunetrail: follows the MPRIS players on the session bus and writes one JSON
// status line for the top player at start and whenever that line changes.

#include <malloc.h>

#include <csignal>
#include <cstdio>

#include "bus.h"
#include "cli.h"
#include "loop.h"

namespace {

// The failing step's own text already says what went wrong and where (no
// address found, dbus-launch failing, no transport reachable, the bus
// refusing us), so that one line is all the bar's log gets.
int CannotConnect(const bus::Error& error) {
  std::fprintf(stderr, "%s\n", error.text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // When the bar goes away, writing to it is pointless: let the next write
  // end the program, even if whoever started us left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);

  // Hours of running see the odd huge value (a player may send megabytes of
  // metadata). A fixed threshold keeps such buffers in their own mappings,
  // handed back when freed, instead of growing the heap for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  const Settings settings = ReadCommandLine(argc, argv);

  // Connecting fails here when no address can be found or reached, and in
  // Run when the bus refuses us; either way nothing has been written yet.
  auto conn = bus::Connection::OpenSession();
  if (!conn.ok()) return CannotConnect(conn.error());
  if (auto failed = Run(conn.value(), settings)) return CannotConnect(*failed);
  return 0;
}
