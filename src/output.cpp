// Status lines written to a terminal, a file, or a bar's pipe that may be
// full.
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace {

bool IsPipe(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Only on a pipe: the flag belongs to the open file, which a terminal
// shares with the shell that started us.
bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

LineOutput::LineOutput(int fd) : fd_(fd), pipe_(IsPipe(fd) && SetNonBlocking(fd)) {}

void LineOutput::Write(const std::string& text) {
  std::string line = text + '\n';
  if (!pipe_) return WriteAll(line);
  // A line not yet begun is stale once a newer one comes; a line begun is
  // finished first, so the bar never reads part of one.
  if (written_ == 0) {
    current_ = std::move(line);  // the old buffer goes, however large
  } else {
    next_ = std::move(line);
  }
  Flush();
}

// Failures other than a full pipe drop the line, as a failed write does
// elsewhere; a pipe whose reader has gone ends the program by SIGPIPE.
void LineOutput::Flush() {
  while (!current_.empty()) {
    const ssize_t n = write(fd_, current_.data() + written_, current_.size() - written_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n >= 0) written_ += static_cast<std::size_t>(n);
    if (n < 0 || written_ == current_.size()) {
      current_ = next_ ? std::move(*next_) : std::string();
      next_.reset();
      written_ = 0;
    }
  }
}

void LineOutput::Finish() {
  Flush();
  while (holding()) {
    pollfd room = {fd_, POLLOUT, 0};
    if (poll(&room, 1, -1) < 0 && errno != EINTR) return;
    Flush();
  }
}

// The whole line in one write where the descriptor allows it, unbuffered,
// so the bar reads each line as soon as it is complete.
void LineOutput::WriteAll(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = write(fd_, rest.data(), rest.size());
    if (written >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR) {
      return;
    }
  }
}
