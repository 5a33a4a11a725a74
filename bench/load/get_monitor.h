// tunetrail's reads of the players, and its markers, as the bus daemon
// routes them, and the reads that tunetrail gave up on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "peer.h"
#include "reads.h"
#include "statistics.h"

namespace bench {

/// A call of tunetrail's as the monitor saw it go out and its answer come
/// back: when, and in which place among all the messages the monitor took
/// in, so that two that came in the same read keep their order.
struct SeenCall {
  Clock::time_point sent;
  std::uint64_t sentPlace = 0;
  Clock::time_point answered = Clock::time_point::max();  // max: no answer seen
  std::uint64_t answeredPlace = UINT64_MAX;

  bool isAnswered() const { return answeredPlace != UINT64_MAX; }
};

/// Everything the monitor saw, each kind in the order sent.
struct SeenCalls {
  std::vector<SeenCall> gets;     // the reads: Properties.Get to a player
  std::vector<SeenCall> markers;  // Peer.Ping to the daemon
};

/// What the reads tell of tunetrail's waits, counted by its own rule (see
/// CountWaits).
struct ReadWaits {
  long gets = 0;
  long rounds = 0;             // bursts of Gets: each starts when none before it is still awaited
  long overdue = 0;            // unanswered kReadPatience after their own Get
  long markers = 0;            // Pings that tunetrail sent to the daemon
  long givenUp = 0;            // overdue, and unanswered when the marker after it was answered
  long unsettled = 0;          // unanswered when the monitor stopped, too soon to tell
  double slowestMs = -1;       // the longest round trip of one Get
  double longestRoundMs = -1;  // from a round's first Get to its last answer
};

/// A monitor connection (BecomeMonitor) whose rules match only the Gets and
/// the Pings that one connection, tunetrail's, sends, and the replies and
/// errors sent to it; each answer is matched to its call by serial. The
/// monitor sees a message when the daemon passes it on: an answer that the
/// daemon still holds for tunetrail reaches tunetrail later.
class GetMonitor {
 public:
  /// Connects to the bus at `address` and becomes a monitor of the calls of
  /// the connection `readerName`; watches on a thread of its own until
  /// Stop. Throws std::runtime_error when the daemon refuses.
  GetMonitor(const std::string& address, const std::string& readerName);
  GetMonitor(const GetMonitor&) = delete;
  GetMonitor& operator=(const GetMonitor&) = delete;
  ~GetMonitor();

  /// Stops watching; returns every call seen.
  SeenCalls Stop();

 private:
  void Run();
  void Note(DBusMessage* message, Clock::time_point now);

  std::string readerName_;
  fakes::ConnectionPtr conn_;
  // The monitor thread's alone: by serial, the calls awaiting an answer.
  std::unordered_map<dbus_uint32_t, std::pair<std::vector<SeenCall>*, std::size_t>> bySerial_;
  std::uint64_t place_ = 0;
  SeenCalls seen_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

/// Counts the reads that tunetrail gave up on, by its rule (kReadPatience,
/// src/reads.h): a read still unanswered kReadPatience after it was sent
/// is overdue; tunetrail then sends a marker, a Ping that the daemon answers
/// itself, and gives the read up if it is still unanswered once the marker
/// is answered. The daemon passes messages on in the order it takes them,
/// so a read is counted as given up on when its answer had not passed the
/// monitor before the answer to the first marker sent kReadPatience or more
/// after the read did. Both are timed from when the daemon passed the call
/// on, a little after tunetrail sent it. `end` is when the monitor stopped.
ReadWaits CountWaits(const SeenCalls& seen, Clock::time_point end);

}  // namespace bench
