// Once a second, what a run costs tunetrail and the bus, read from /proc
// and from the daemon.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_player.h"
#include "daemon_stats.h"

namespace bench {

/// Running totals of a run, which samples turn into rates.
struct Counts {
  long gets = 0;   // Properties.Get calls the players served
  long flood = 0;  // signals of the flood
  long churn = 0;  // arrivals and departures of players
  long lines = 0;  // lines the bar read
};

/// Who is beside tunetrail at a moment: the bare receiver's process, -1
/// while it is away, and how often it has come or gone so far.
struct Beside {
  pid_t receiver = -1;
  long changes = 0;
};

/// The processes a sampler reads; -1 for one that is not there.
struct Sampled {
  pid_t reader = -1;       // tunetrail
  std::string readerName;  // its unique name on the bus
  std::function<Beside()> beside;
  pid_t daemon = -1;
};

/// One second of a run, sampled at its end.
struct Sample {
  double seconds = 0;              // since the run began
  long rssKb = -1;                 // VmRSS; -1 once the process is gone
  double cpuPercent = 0;           // user and system time over the second, in % of one core
  double receiverCpuPercent = -1;  // the same for the bare receiver; -1: none
  int receiverBeside = 0;          // 1: all the second; 0: none of it; -1: it came or went
  double daemonCpuPercent = -1;    // the same for the bus daemon; -1: not known
  long queuedBytes = -1;  // what the daemon holds for it; -1 when it did not answer in time
  long peakQueuedBytes = -1;
  double getsPerSecond = 0;
  double floodPerSecond = 0;
  double churnPerSecond = 0;
  double linesPerSecond = 0;
};

/// Samples tunetrail's memory and CPU time, the CPU time of the bare
/// receiver beside it and of the bus daemon, all read at the same moment,
/// the bytes the daemon holds for tunetrail, and the rates of the load.
class Sampler {
 public:
  /// Samples `sampled` every second from now on, on a thread of its own,
  /// which alone uses `stats` and calls `counts` until Stop.
  Sampler(Sampled sampled, DaemonStats& stats, std::function<Counts()> counts,
          Clock::time_point origin);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  ~Sampler();

  /// Ends the sampling; returns the samples taken.
  std::vector<Sample> Stop();

 private:
  void Run();
  Sample Take(Clock::time_point now);

  /// A process's CPU time since the last look, in % of one core over `seconds`.
  struct CpuTime {
    explicit CpuTime(pid_t pid);
    double PercentOver(double seconds);  // -1 without the process
    pid_t pid;
    long lastTicks;
  };

  Sampled sampled_;
  DaemonStats& stats_;
  std::function<Counts()> counts_;
  Clock::time_point origin_;
  Clock::time_point last_;
  CpuTime reader_, receiver_, daemon_;
  long receiverChanges_ = 0;
  Counts lastCounts_;
  std::vector<Sample> samples_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace bench
