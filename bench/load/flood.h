// The flood of the load: chatter from many players at a steady rate, paced
// on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_player.h"

namespace bench {

struct FloodPlan {
  double perSecond = 0;
  int burst = 0;    // signals in one burst
  long limit = -1;  // signals in all; -1: no end but Stop
};

/// Half of the flood goes in bursts to one player at a time, half in single
/// signals spread over all of them.
class Flood {
 public:
  /// Starts flooding through `players`, whose chatter `tally` counts; both
  /// must outlive the flood.
  Flood(std::vector<BenchPlayer*> players, const Tally& tally, FloodPlan plan);
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood();

  /// Ends the flood and waits, for a bounded time, until the players have
  /// sent what they were given. Returns the signals sent.
  long Stop();

 private:
  void Run();
  void Tick(double elapsedSeconds);
  bool FarBehind() const;

  std::vector<BenchPlayer*> players_;
  const Tally& tally_;
  const long sentBefore_;
  FloodPlan plan_;
  long posted_ = 0;
  long bursts_ = 0;   // signals posted in bursts
  long singles_ = 0;  // signals posted one by one
  std::size_t nextPlayer_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under mutex_
  std::thread thread_;
};

}  // namespace bench
