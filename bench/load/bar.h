// tunetrail run as a status bar runs it: its stdout on a pipe that the bar
// reads line by line, or stops reading for a while, as a bar that hangs does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "child.h"
#include "statistics.h"

namespace bench {

/// A line as the bar read it.
struct BarLine {
  std::string text;         // without its line feed
  Clock::time_point read;   // when the bar took it
  std::uint64_t start = 0;  // its first byte's place in all that stdout carried
};

class Bar {
 public:
  /// Starts `program` with stdout on the bar's pipe. Throws
  /// std::runtime_error when it cannot be started. The program is killed
  /// with the bar if it still runs.
  Bar(const std::string& program, const fakes::Environment& env) : child_(program, {}, env) {}

  /// The next complete line; nothing once `deadline` has passed or stdout
  /// has ended.
  std::optional<BarLine> NextLine(Clock::time_point deadline);

  /// Bytes written into the pipe that the bar has not read yet.
  std::uint64_t Unread() const { return child_.StdoutUnread(); }
  /// What the pipe holds at most before the writer must wait.
  std::uint64_t Capacity() const { return child_.StdoutCapacity(); }
  /// All that stdout carried until now: what the bar took and what waits in the pipe.
  std::uint64_t Written() const { return child_.StdoutRead() + Unread(); }
  /// All that NextLine has returned until now, line feeds included.
  std::uint64_t Returned() const { return returned_; }

  /// Whether stdout has ended: the program closed it or died.
  bool ended() const { return child_.stdoutEnded(); }
  /// How the program ended, once it has; nothing while it runs.
  std::optional<fakes::ExitStatus> Exit() { return child_.Ended(); }
  pid_t pid() const { return child_.pid(); }

 private:
  fakes::Child child_;
  std::uint64_t returned_ = 0;  // bytes returned as lines, line feeds included
};

}  // namespace bench
