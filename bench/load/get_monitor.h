#pragma once

// tunetrail's reads of the players as the bus daemon routes them: a monitor
// connection that is sent only the Gets that tunetrail makes and the
// replies and errors addressed to it, and notes when each came. From these
// it counts the reads that tunetrail would have given up on.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "peer.h"
#include "statistics.h"

namespace bench {

/// tunetrail's wait for player reads: a refresh gives up on a read still
/// unanswered this long after it began, shows that player as unreadable,
/// and takes the late answer when it comes.
inline constexpr std::chrono::milliseconds kReadWait{700};

/// One Get as the monitor saw it go out and come back.
struct GetRead {
  Clock::time_point sent;
  Clock::time_point answered = Clock::time_point::max();  // max: no answer seen
};

/// What the reads tell of tunetrail's waits.
struct ReadWaits {
  long gets = 0;
  long rounds = 0;             // bursts of Gets: each starts when none before it is still awaited
  long givenUp = 0;            // answered more than kReadWait after its round began, or never
  long unsettled = 0;          // unanswered when the monitor stopped, sent too late to tell
  double slowestMs = -1;       // the longest round trip of one Get
  double longestRoundMs = -1;  // from a round's first Get to its last answer
};

class GetMonitor {
 public:
  /// Connects to the bus at `address` and becomes a monitor of the Gets of
  /// the connection `readerName`; watches on a thread of its own until
  /// Stop. Throws std::runtime_error when the daemon refuses.
  GetMonitor(const std::string& address, const std::string& readerName);
  GetMonitor(const GetMonitor&) = delete;
  GetMonitor& operator=(const GetMonitor&) = delete;
  ~GetMonitor();

  /// Stops watching; returns every Get seen, in the order sent.
  std::vector<GetRead> Stop();

 private:
  void Run();
  void Note(DBusMessage* message, Clock::time_point now);

  std::string readerName_;
  fakes::ConnectionPtr conn_;
  std::unordered_map<dbus_uint32_t, std::size_t> bySerial_;  // the monitor thread's alone
  std::vector<GetRead> reads_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

/// Groups `reads`, in the order sent, into rounds and counts those given up
/// on, when the monitor stopped at `end`.
ReadWaits CountWaits(const std::vector<GetRead>& reads, Clock::time_point end);

}  // namespace bench
