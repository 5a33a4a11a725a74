#pragma once

// tunetrail run as a status bar runs it: its stdout on a pipe that the bar
// reads line by line, or stops reading for a while, as a bar that hangs does.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bench_player.h"
#include "child.h"

namespace bench {

/// A line as the bar read it.
struct BarLine {
  std::string text;         // without its line feed
  Clock::time_point read;   // when the bar took it
  std::uint64_t start = 0;  // its first byte's place in all that stdout carried
};

class Bar {
 public:
  /// Starts `program` with stdout on the bar's pipe and stderr discarded.
  /// Throws std::runtime_error when it cannot be started.
  Bar(const std::string& program, const fakes::Environment& env);
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  /// Kills the program if it still runs.
  ~Bar();

  /// The next complete line; nothing once `deadline` has passed or stdout
  /// has ended.
  std::optional<BarLine> NextLine(Clock::time_point deadline);

  /// Bytes written into the pipe that the bar has not read yet.
  std::uint64_t Unread() const;
  /// What the pipe holds at most before the writer must wait.
  std::uint64_t Capacity() const;
  /// All that stdout carried until now: what the bar took and what waits in the pipe.
  std::uint64_t Written() const { return taken_ + Unread(); }
  /// All that NextLine has returned until now, line feeds included.
  std::uint64_t Returned() const { return returned_; }

  /// Whether stdout has ended: the program closed it or died.
  bool ended() const { return ended_; }
  /// How the program ended, once it has; nothing while it runs.
  std::optional<fakes::ExitStatus> Exit();
  pid_t pid() const { return pid_; }

 private:
  bool Pump(Clock::time_point deadline);

  pid_t pid_ = -1;
  std::optional<fakes::ExitStatus> exit_;
  fakes::Fd out_;
  std::string buffer_;  // read from the pipe; lines are returned from head_ on
  std::size_t head_ = 0;
  std::uint64_t taken_ = 0;     // bytes read from the pipe so far
  std::uint64_t returned_ = 0;  // bytes returned as lines, line feeds included
  bool ended_ = false;
};

}  // namespace bench
