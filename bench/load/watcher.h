// The bar during the load: a thread that takes each of tunetrail's lines
// as it comes and notes what it shows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bar.h"

namespace bench {

/// What the load looks for in a line.
struct SeenLine {
  Clock::time_point read;
  bool playing = false;  // the class says so
  int settled = -1;      // the settled state whose title it shows, if any
  bool empty = false;    // "{}": no player
};

/// The title that marks settled state `index`; fixed width, so that no such
/// title is part of another.
std::string SettledTitle(int index);

/// Whether a line of tunetrail's shows a playing player.
bool ShowsPlaying(const std::string& line);

/// Reads every line as soon as it comes, so that the pipe never holds
/// tunetrail back and each line's time is the time it arrived.
class Watcher {
 public:
  /// Reads `bar` on a thread of its own until Stop.
  explicit Watcher(Bar& bar);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  long lines() const { return count_; }
  /// Waits until a "{}" read at or after `since` has come; when it was
  /// read, or nothing once `deadline` has passed or the bar's stdout ended.
  std::optional<Clock::time_point> AwaitEmpty(Clock::time_point since, Clock::time_point deadline);
  /// Stops reading; returns the lines seen.
  std::vector<SeenLine> Stop();

 private:
  void Run();

  Bar& bar_;
  std::atomic<long> count_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SeenLine> seen_;  // under mutex_
  bool ended_ = false;          // under mutex_
  std::thread thread_;
};

}  // namespace bench
