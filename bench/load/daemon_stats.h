// What the bus daemon tells of one of its connections through its
// Debug.Stats interface, asked on a connection of the benchmark's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "peer.h"

namespace bench {

/// The bytes the daemon holds for a connection: queued to be sent to it.
struct Queued {
  long bytes = 0;
  long peakBytes = -1;  // the most ever queued, when the daemon reports it
};

class DaemonStats {
 public:
  /// Connects to the bus at `address`; throws std::runtime_error when it cannot.
  explicit DaemonStats(const std::string& address);

  /// The unique name of the connection that process `pid` holds, found with
  /// ListNames and GetConnectionUnixProcessID; nothing if it has none.
  std::optional<std::string> UniqueNameOf(pid_t pid);

  /// The daemon's own process, as it tells it; -1 when it does not.
  pid_t DaemonPid();

  /// What the daemon holds for `uniqueName`; nothing when it does not answer
  /// within `timeout` or does not know the name.
  std::optional<Queued> QueuedFor(const std::string& uniqueName, std::chrono::milliseconds timeout);

 private:
  fakes::MessagePtr Call(const char* interface, const char* member, const char* arg, int timeoutMs);

  fakes::ConnectionPtr conn_;
};

/// The unique name of process `pid`'s connection, asked again until it is
/// there or `patience` has passed: a program that has just started may not
/// have said Hello yet.
std::optional<std::string> AwaitUniqueName(DaemonStats& stats, pid_t pid,
                                           std::chrono::milliseconds patience);

}  // namespace bench
