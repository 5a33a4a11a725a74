#include "bar.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

constexpr std::size_t kChunk = 65536;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

fakes::ExitStatus StatusOf(int status) {
  return WIFSIGNALED(status) ? fakes::KilledBy(WTERMSIG(status))
                             : fakes::Exited(WEXITSTATUS(status));
}

}  // namespace

Bar::Bar(const std::string& program, const fakes::Environment& env) {
  fakes::Pipe out = fakes::Pipe::Make();
  // The program's complaints would fill a pipe nobody reads; how it ended
  // is what the benchmark reports.
  fakes::Fd discard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!discard.valid()) throw SystemError("open /dev/null");
  pid_ = fakes::Spawn({program}, env,
                      {.fds = {{out.write.get(), STDOUT_FILENO}, {discard.get(), STDERR_FILENO}}});
  out_ = std::move(out.read);
  fcntl(out_.get(), F_SETFL, O_NONBLOCK);
}

Bar::~Bar() {
  if (exit_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::optional<BarLine> Bar::NextLine(Clock::time_point deadline) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', head_);
    if (end != std::string::npos) {
      BarLine line{buffer_.substr(head_, end - head_), Clock::now(), returned_};
      returned_ += end + 1 - head_;
      head_ = end + 1;
      return line;
    }
    // What was returned goes before more is read, so the buffer stays small.
    buffer_.erase(0, head_);
    head_ = 0;
    if (ended_ || !Pump(deadline)) return std::nullopt;
  }
}

// Reads what the pipe holds, waiting until the deadline for something to
// arrive. Returns false when nothing came in time or stdout has ended.
bool Bar::Pump(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd readable = {out_.get(), POLLIN, 0};
  const int ready = poll(&readable, 1, static_cast<int>(left.count()));
  if (ready < 0 && errno != EINTR) throw SystemError("poll");
  if (ready <= 0) return ready < 0;
  char chunk[kChunk];
  for (;;) {
    const ssize_t n = read(out_.get(), chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      taken_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) {
      ended_ = true;
      out_.Close();
      return false;
    }
    if (errno == EAGAIN) return true;
    if (errno != EINTR) throw SystemError("read from the program");
  }
}

std::uint64_t Bar::Unread() const {
  int bytes = 0;
  if (!out_.valid() || ioctl(out_.get(), FIONREAD, &bytes) != 0) return 0;
  return static_cast<std::uint64_t>(bytes);
}

std::uint64_t Bar::Capacity() const {
  const int bytes = out_.valid() ? fcntl(out_.get(), F_GETPIPE_SZ) : -1;
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

std::optional<fakes::ExitStatus> Bar::Exit() {
  if (!exit_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exit_ = StatusOf(status);
  }
  return exit_;
}

}  // namespace bench
