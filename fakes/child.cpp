// Starting programs for the tests with a chosen environment and
// descriptors, and reading a child's output within bounded waits.
#include "child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fakes {
namespace {

// Variables through which libdbus would find a bus that is not the test's.
constexpr const char* kBusVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
                                         "DBUS_STARTER_BUS_TYPE"};

// Where the child moves the descriptors it is given before putting them in
// place, so that no source number collides with a target number.
constexpr int kFirstSpareFd = 100;
// A fixed bound, because the forked child keeps its copies in a plain array and must not allocate.
// Child takes two of the places for stdout and stderr, which leaves six to its caller.
constexpr std::size_t kMaxHandedFds = 8;

// Output quoted in a failure message is cut to this length.
constexpr std::size_t kQuoteLimit = 400;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// null at the end is how execve finds the end of the list.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Two cases are enough: the waitpid calls here do not ask for stopped children, so a status means
// an exit or a death by signal.
ExitStatus StatusOf(int waitStatus) {
  return WIFSIGNALED(waitStatus) ? KilledBy(WTERMSIG(waitStatus)) : Exited(WEXITSTATUS(waitStatus));
}

std::string Quote(const std::string& text) {
  if (text.size() <= kQuoteLimit) return "\"" + text + "\"";
  const std::string head = text.substr(0, kQuoteLimit);
  return "\"" + head + "\"... (" + std::to_string(text.size()) + " bytes)";
}

// Reports errno on `errorFd` and ends the forked child.
[[noreturn]] void FailInChild(int errorFd) {
  // Saved first, since write may change errno itself.
  int error = errno;
  (void)!write(errorFd, &error, sizeof error);
  // Not exit(), which would run the test process's exit handlers and flush its copied stdio
  // buffers a second time.
  _exit(127);
}

// Runs in the forked child until exec: only async-signal-safe calls. Writes
// errno to `errorFd` when something fails.
[[noreturn]] void BecomeProgram(const char* path, char** argv, char** envp,
                                const SpawnOptions& options, int devNull, int errorFd,
                                pid_t parent) {
  // The death signal covers a parent that dies from now on. One that died between fork and prctl
  // sends nothing, but then getppid no longer gives the old pid.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  // Out of the way first, so that no descriptor lands on a number that is
  // still to be read from.
  errorFd = fcntl(errorFd, F_DUPFD_CLOEXEC, kFirstSpareFd);
  if (errorFd < 0) _exit(127);
  int moved[kMaxHandedFds];
  std::size_t count = options.fds.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The copies are close-on-exec, so the spare numbers vanish at exec. Say 5 is to become 6 and
    // 6 to become 5: done directly, the first dup2 would overwrite the second source.
    moved[i] = fcntl(options.fds[i].first, F_DUPFD_CLOEXEC, kFirstSpareFd);
    if (moved[i] < 0) FailInChild(errorFd);
  }
  if (dup2(devNull, STDIN_FILENO) < 0) FailInChild(errorFd);
  int highest = STDIN_FILENO;
  for (std::size_t i = 0; i < count; ++i) {
    // dup2 leaves close-on-exec off on the target number, which is what lets it survive the exec.
    if (dup2(moved[i], options.fds[i].second) < 0) FailInChild(errorFd);
    if (options.fds[i].second > highest) highest = options.fds[i].second;
  }
  // Whatever the test process inherited without close-on-exec ends here.
  close_range(static_cast<unsigned>(highest) + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  // An ignored signal stays ignored across exec, so without this the program would inherit
  // whatever the test process does with SIGPIPE.
  struct sigaction action = {};
  action.sa_handler = options.sigpipeIgnored ? SIG_IGN : SIG_DFL;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) FailInChild(errorFd);
  // The signal mask survives exec as well; a signal blocked in the forking thread would stay
  // blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) FailInChild(errorFd);
  execve(path, argv, envp);
  // Reached when execve has failed, as it does not return otherwise. The error pipe still works
  // here, because close_range above marked it for closing at exec and did not close it.
  FailInChild(errorFd);
}

constexpr char kTimeFactorVariable[] = "TUNETRAIL_TEST_TIME_FACTOR";

double ReadTimeFactor() {
  const char* text = std::getenv(kTimeFactorVariable);
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(factor) || factor <= 0) {
    std::fprintf(stderr, "%s must be a positive number, not \"%s\"\n", kTimeFactorVariable, text);
    std::exit(2);
  }
  return factor;
}

}  // namespace

double TimeFactor() {
  static const double factor = ReadTimeFactor();
  return factor;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::ceil(wait.count() * TimeFactor())));
}

std::optional<std::string> FindOnPath(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and then keep -1.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close, or the destructor after it, do nothing; the number may by then belong to
  // another file.
  fd_ = -1;
}

Pipe Pipe::Make() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

Environment::Environment() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Splits at the first '=', so "A=b=c" sets A to "b=c".
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    vars_[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const char* name : kBusVariables) vars_.erase(name);
}

Environment& Environment::Set(const std::string& name, const std::string& value) {
  vars_[name] = value;
  return *this;
}

Environment& Environment::Unset(const std::string& name) {
  vars_.erase(name);
  return *this;
}

// An unset variable and one set to nothing both give an empty string.
std::string Environment::Get(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

std::vector<std::string> Environment::Entries() const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars_) entries.push_back(name + "=" + value);
  return entries;
}

pid_t Spawn(const std::vector<std::string>& argv, const Environment& env,
            const SpawnOptions& options) {
  if (options.fds.size() > kMaxHandedFds) throw std::runtime_error("Spawn: too many descriptors");
  const std::string pathVariable = env.Get("PATH");
  const std::optional<std::string> found = FindOnPath(argv.at(0), pathVariable);
  if (!found) throw std::runtime_error("cannot find " + argv.at(0) + " on PATH " + pathVariable);
  const std::string& path = *found;
  std::vector<std::string> args = argv;
  std::vector<std::string> entries = env.Entries();
  std::vector<char*> argPointers = PointersTo(args);
  std::vector<char*> envPointers = PointersTo(entries);
  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull.valid()) throw SystemError("open /dev/null");
  Pipe errors = Pipe::Make();
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) throw SystemError("fork");
  if (pid == 0) {
    BecomeProgram(path.c_str(), argPointers.data(), envPointers.data(), options, devNull.get(),
                  errors.write.get(), parent);
  }
  errors.write.Close();
  int error = 0;
  ssize_t n;
  do {
    n = read(errors.read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    errno = error;
    throw SystemError("cannot start " + path);
  }
  return pid;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signaled) {
    return out << "killed by signal " << status.code << " (" << strsignal(status.code) << ")";
  }
  return out << "exit status " << status.code;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const Environment& env, const SpawnOptions& options)
    : program_(program) {
  // Our write ends close when the constructor returns. From then on stdout and stderr end as soon
  // as the child's side has closed them.
  Pipe out = Pipe::Make();
  Pipe err = Pipe::Make();
  SpawnOptions spawn = options;
  spawn.fds.push_back({out.write.get(), STDOUT_FILENO});
  spawn.fds.push_back({err.write.get(), STDERR_FILENO});
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, env, spawn);
  out_.fd = std::move(out.read);
  err_.fd = std::move(err.read);
  // Lets Pump read until a pipe is empty without blocking. The child's write end is a separate
  // open file and still blocks when the pipe is full.
  fcntl(out_.fd.get(), F_SETFL, O_NONBLOCK);
  fcntl(err_.fd.get(), F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // After the wait the system may give the pid to another process, which a late kill would hit.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// True means "look again", not that data came: an interrupted poll gives true as well. False also
// comes when both streams have ended.
bool Child::Pump(Clock::time_point deadline) {
  std::vector<pollfd> fds;
  std::vector<Stream*> streams;
  for (Stream* stream : {&out_, &err_}) {
    if (stream->ended) continue;
    fds.push_back({stream->fd.get(), POLLIN, 0});
    streams.push_back(stream);
  }
  if (fds.empty()) return false;
  // Rounded up, so that a remaining 0.4 ms is waited as 1 ms and not cut to 0, which would give up
  // early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
  if (ready < 0 && errno != EINTR) throw SystemError("poll");
  if (ready <= 0) return ready < 0;
  char chunk[65536];
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // A closed pipe shows up here too, since poll reports a hang-up unasked; the read then returns
    // 0 and ends the stream.
    if (fds[i].revents == 0) continue;
    Stream& stream = *streams[i];
    for (;;) {
      ssize_t n = read(stream.fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        stream.buffer.append(chunk, static_cast<std::size_t>(n));
        stream.read += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) {
        stream.ended = true;
        stream.fd.Close();
      } else if (errno != EAGAIN && errno != EINTR) {
        throw SystemError("read from " + program_);
      }
      break;
    }
  }
  return true;
}

std::runtime_error Child::Failure(const Caller& caller, const std::string& what) const {
  std::string file = caller.file_name();
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  file = file.substr(file.rfind('/') + 1);
  return std::runtime_error(file + ":" + std::to_string(caller.line()) + ": " + program_ + ": " +
                            what + "; stdout not yet taken: " + Quote(out_.buffer) +
                            "; stderr: " + Quote(err_.buffer));
}

std::string Child::NextLine(std::chrono::milliseconds timeout, Caller caller) {
  if (auto line = NextLineBefore(Clock::now() + timeout)) return *std::move(line);
  if (out_.ended) throw Failure(caller, "stdout ended before a complete line");
  throw Failure(caller, "no line on stdout within " + std::to_string(timeout.count()) + " ms");
}

std::optional<std::string> Child::NextLineBefore(Clock::time_point deadline) {
  for (;;) {
    // The buffer comes before the deadline, so a line already read is returned even when time is
    // up. From "a\nb" this takes "a" and leaves "b", which waits for its line feed or for
    // RestOfStdout.
    std::size_t end = out_.buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = out_.buffer.substr(0, end);
      out_.buffer.erase(0, end + 1);
      return line;
    }
    if (out_.ended || !Pump(deadline)) return std::nullopt;
  }
}

std::string Child::RestOfStdout(std::chrono::milliseconds timeout, Caller caller) {
  auto deadline = Clock::now() + timeout;
  while (!out_.ended) {
    if (!Pump(deadline)) throw Failure(caller, "stdout still open");
  }
  return std::exchange(out_.buffer, {});
}

std::string Child::Stderr(std::chrono::milliseconds timeout, Caller caller) {
  auto deadline = Clock::now() + timeout;
  while (!err_.ended) {
    if (!Pump(deadline)) throw Failure(caller, "stderr still open");
  }
  // A copy, unlike RestOfStdout, which empties its buffer: later calls return the same text and
  // Failure can still quote it.
  return err_.buffer;
}

ExitStatus Child::WaitForExit(std::chrono::milliseconds timeout, Caller caller) {
  if (!reaped_) {
    // Through syscall(): glibc 2.36's <sys/pidfd.h> is not usable from C++.
    Fd process(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (!process.valid()) throw SystemError("pidfd_open");
    pollfd exited = {process.get(), POLLIN, 0};
    int ready;
    do {
      ready = poll(&exited, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      throw Failure(caller, "still running after " + std::to_string(timeout.count()) + " ms");
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) throw SystemError("waitpid");
    // The status can be collected once; later calls, and Ended, answer from exit_.
    reaped_ = true;
    exit_ = StatusOf(status);
  }
  return exit_;
}

std::optional<ExitStatus> Child::Ended() {
  int status = 0;
  if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    exit_ = StatusOf(status);
  }
  return reaped_ ? std::optional(exit_) : std::nullopt;
}

void Child::WaitUntilStdoutIsFull(std::chrono::milliseconds timeout, Caller caller) {
  const std::uint64_t capacity = StdoutCapacity();
  auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::uint64_t waiting = StdoutUnread();
    // A closed stdout has capacity 0 and never counts as full, so the wait runs into its timeout.
    if (capacity > 0 && waiting >= capacity) return;
    if (Clock::now() > deadline) {
      throw Failure(caller, "stdout pipe holds " + std::to_string(waiting) + " of " +
                                std::to_string(capacity) + " bytes after " +
                                std::to_string(timeout.count()) + " ms");
    }
    // Nothing tells when a pipe fills up; look again soon.
    std::this_thread::sleep_for(1ms);
  }
}

std::uint64_t Child::StdoutUnread() const {
  if (!out_.fd.valid()) return 0;
  int waiting = 0;
  if (ioctl(out_.fd.get(), FIONREAD, &waiting) != 0) throw SystemError("FIONREAD");
  return static_cast<std::uint64_t>(waiting);
}

std::uint64_t Child::StdoutCapacity() const {
  if (!out_.fd.valid()) return 0;
  const int capacity = fcntl(out_.fd.get(), F_GETPIPE_SZ);
  if (capacity < 0) throw SystemError("F_GETPIPE_SZ");
  return static_cast<std::uint64_t>(capacity);
}

long Child::MemoryKiB(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon and the match at position 0 keep a field from matching a longer name. In "VmRSS:
    // 1234 kB" stol skips the blanks and stops before the unit, giving 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

void Child::CloseStdout() {
  out_.fd.Close();
  // Marks the stream as ended so that Pump leaves the closed descriptor out and waits for a line
  // return at once.
  out_.ended = true;
  out_.buffer.clear();
}

}  // namespace fakes
