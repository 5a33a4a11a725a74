// Programs run as child processes of a test: the tunetrail binary with its
// output on pipes, and the helpers that start any program (the bus daemon
// too) with an environment of the test's choosing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

using namespace std::chrono_literals;

/// The factor by which every wait of the tests is scaled, for a machine
/// slower than a developer's (a loaded build daemon, an emulator): the
/// environment variable TUNETRAIL_TEST_TIME_FACTOR, a positive number, 1 when
/// it is unset or empty. The program's own constants are not scaled. A value
/// that is not a positive number ends the test program with a message.
double TimeFactor();
/// A wait of the tests, scaled by TimeFactor() (rounded up to the millisecond).
std::chrono::milliseconds Scaled(std::chrono::milliseconds wait);

/// How long a test waits for something that should happen soon. Generous,
/// since a loaded machine can be slow; a passing test never waits it out.
inline const std::chrono::milliseconds kPatience = Scaled(10s);

/// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

/// Both ends of a pipe, each closed on exec.
struct Pipe {
  Fd read;
  Fd write;
  static Pipe Make();
};

/// The environment of a child. Starts as a copy of ours without any session
/// bus address, so that no test reaches the developer's session bus.
class Environment {
 public:
  Environment();
  Environment& Set(const std::string& name, const std::string& value);
  Environment& Unset(const std::string& name);
  std::string Get(const std::string& name) const;
  std::vector<std::string> Entries() const;  // "NAME=value"

 private:
  std::map<std::string, std::string> vars_;
};

struct SpawnOptions {
  /// Descriptors to hand over: {ours, the number it gets in the child}.
  std::vector<std::pair<int, int>> fds;
  /// Start with SIGPIPE ignored, as some launchers do; otherwise it has its
  /// default action.
  bool sigpipeIgnored = false;
};

/// Where a program is found on `path` (a PATH's value), as Spawn finds it;
/// nothing when it is not there.
std::optional<std::string> FindOnPath(const std::string& program, const std::string& path);

/// Starts a program (looked up on the environment's PATH unless it holds a
/// slash) with standard input from /dev/null. The child is killed when the
/// test process dies, so a crashed test leaves no daemon behind. Throws
/// std::runtime_error when the program cannot be found.
pid_t Spawn(const std::vector<std::string>& argv, const Environment& env,
            const SpawnOptions& options = {});

/// How a child ended.
struct ExitStatus {
  bool signaled = false;
  int code = 0;  // exit status, or the signal number when signaled

  bool operator==(const ExitStatus&) const = default;
};
inline ExitStatus Exited(int code) { return {false, code}; }
inline ExitStatus KilledBy(int signal) { return {true, signal}; }
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

/// A program running as a child of the test, stdout and stderr on pipes.
/// Every wait is bounded: a wait that runs out, or output that ends early,
/// throws std::runtime_error naming the caller's line and quoting what the
/// child had said so far, which fails the test with that message.
class Child {
 public:
  using Caller = std::source_location;
  using Clock = std::chrono::steady_clock;

  Child(const std::string& program, const std::vector<std::string>& args, const Environment& env,
        const SpawnOptions& options = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// Kills the child if it still runs.
  ~Child();

  /// The next complete line on stdout, without its line feed.
  std::string NextLine(std::chrono::milliseconds timeout = kPatience,
                       Caller caller = Caller::current());
  /// The same, or nothing once `deadline` has passed or stdout has ended.
  std::optional<std::string> NextLineBefore(Clock::time_point deadline);
  /// Everything stdout still carries until the child closes it.
  std::string RestOfStdout(std::chrono::milliseconds timeout = kPatience,
                           Caller caller = Caller::current());
  /// Everything on stderr until the child closes it.
  std::string Stderr(std::chrono::milliseconds timeout = kPatience,
                     Caller caller = Caller::current());
  /// Waits for the child to end.
  ExitStatus WaitForExit(std::chrono::milliseconds timeout = kPatience,
                         Caller caller = Caller::current());
  /// How the child ended, once it has; nothing while it runs.
  std::optional<ExitStatus> Ended();
  /// Closes our end of stdout, as a status bar that goes away does.
  void CloseStdout();
  /// Waits until the child's stdout pipe holds as much as it can take,
  /// while the test reads nothing: a bar that has stopped reading.
  void WaitUntilStdoutIsFull(std::chrono::milliseconds timeout = kPatience,
                             Caller caller = Caller::current());

  /// Whether stdout has ended: the child closed it or died.
  bool stdoutEnded() const { return out_.ended; }
  /// The bytes read from stdout so far, taken as lines or not.
  std::uint64_t StdoutRead() const { return out_.read; }
  /// The bytes the child has written to stdout that are not read yet, and
  /// what the pipe holds at most before the child must wait; 0 once closed.
  std::uint64_t StdoutUnread() const;
  std::uint64_t StdoutCapacity() const;

  /// A memory figure of the child from /proc/PID/status in KiB, such as
  /// "VmRSS" (resident now) or "VmHWM" (the most ever resident); -1 when
  /// there is none.
  long MemoryKiB(const std::string& field) const;

  pid_t pid() const { return pid_; }

 private:
  struct Stream {
    Fd fd;
    std::string buffer;  // read, not yet taken
    std::uint64_t read = 0;
    bool ended = false;
  };
  /// Reads what is available on the open pipes, waiting until the deadline
  /// for something to arrive. Returns false when the deadline has passed.
  bool Pump(Clock::time_point deadline);
  std::runtime_error Failure(const Caller& caller, const std::string& what) const;

  std::string program_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus exit_;
  Stream out_;
  Stream err_;
};

}  // namespace fakes
