// Status lines on standard output, one whole line per write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

/// Writes status lines to a descriptor. A terminal or a file is written as
/// the line comes, waiting as long as a write takes. A pipe, which is how a
/// bar reads us, is written without waiting: while the bar does not read,
/// the line begun is kept to be finished first, and of the lines not yet
/// begun only the newest, so the bar never reads a broken or stale line and
/// the program never stops following the bus.
class LineOutput {
 public:
  explicit LineOutput(int fd);
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  /// Writes `text` and a line feed, or as much as the pipe takes now.
  void Write(const std::string& text);
  /// Writes on what a full pipe held back, as much as it takes now.
  void Flush();
  /// Writes everything held back, waiting for the pipe as long as it takes.
  void Finish();

  /// The pipe to watch: for room while something is held back, and for its
  /// reader going away. -1 when the output is no pipe.
  int pipe() const { return pipe_ ? fd_ : -1; }
  /// Something waits for room in the pipe.
  bool holding() const { return !current_.empty(); }

 private:
  void WriteAll(const std::string& line);

  int fd_;
  bool pipe_;
  std::string current_;      // the line being written, with its line feed
  std::size_t written_ = 0;  // how much of it the pipe has taken
  std::optional<std::string> next_;
};
