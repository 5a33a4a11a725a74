// The bare receiver beside tunetrail in slices: on the bus for one, away
// for the next.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bar.h"
#include "sampler.h"

namespace bench {

/// A stretch of a run, in seconds since it began.
struct Span {
  double from = 0;
  double to = 0;
};

/// Over and over, so that one minute holds seconds of tunetrail alone and
/// seconds of both, taking turns. The receiver's presence makes the daemon
/// do a fifth more work, which tunetrail's own figures would otherwise carry.
class ReceiverSlices {
 public:
  /// Starts `program` on the bus of `env` now, and ends and starts it again
  /// every `slice`, on a thread of its own; `env` must outlive it.
  ReceiverSlices(std::string program, const fakes::Environment& env, Clock::duration slice,
                 Clock::duration patience, Clock::time_point origin);
  ReceiverSlices(const ReceiverSlices&) = delete;
  ReceiverSlices& operator=(const ReceiverSlices&) = delete;
  ~ReceiverSlices();

  /// Who is beside tunetrail now; may be called on any thread.
  Beside Now();
  /// Ends the slices and the receiver; returns the spans it was there.
  std::vector<Span> Stop();
  /// Why the receiver could not be started, or empty.
  std::string failure();

 private:
  void Run();
  void Come();
  void Go();
  double Seconds() const;

  std::string program_;
  const fakes::Environment& env_;
  Clock::duration slice_;
  Clock::duration patience_;
  Clock::time_point origin_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<Bar> receiver_;  // under mutex_
  long changes_ = 0;               // under mutex_
  std::vector<Span> spans_;        // under mutex_
  std::string failure_;            // under mutex_
  bool stopping_ = false;          // under mutex_
  std::thread thread_;
};

}  // namespace bench
