// The load benchmark: tunetrail on a busy bus beside a reader that only
// takes the load in, then a bar that stops reading.
#pragma once

#include <chrono>
#include <string>

#include "benchmark.h"
#include "load_results.h"

namespace bench {

struct LoadPlan {
  // The load run.
  std::chrono::seconds duration{60};
  std::chrono::seconds warmUp{10};
  int leads = 4;        // steady players that take turns at being the one that plays
  int chatterers = 28;  // the other steady players, paused, with long titles
  int churnPlayers = 24;
  // Arrivals and departures while churning; with the pauses of the settled
  // states, about 35 a second over the whole run.
  double churnPerSecond = 50;
  double floodPerSecond = 8000;
  int floodBurst = 200;
  int titleBytesMin = 3000;
  int titleBytesMax = 5000;
  std::chrono::milliseconds churnMin{2000};  // churn between two settled states
  std::chrono::milliseconds churnMax{3500};
  std::chrono::milliseconds hold{1500};  // how long a settled state lasts
  std::chrono::seconds patience{10};     // the longest wait for a line
  bool receiver = true;                  // the bare receiver beside tunetrail, in slices of this:
  std::chrono::seconds receiverSlice{5};
  bool monitor = true;  // the Get monitor on tunetrail's reads
  // The stalled bar.
  int stallChatterers = 3;
  std::chrono::seconds stall{30};
  long stallSignals = 100000;
  int stallTitleBytes = 4096;
  int fillChanges = 4;  // lines of fillTitleBytes titles, more than the pipe holds
  int fillTitleBytes = 24 * 1024;

  /// A few seconds of each, for working on the benchmark itself.
  static LoadPlan Short();
};

/// The load with tunetrail and the bare receiver side by side: players that
/// churn and a flood of signals, settling every few seconds. Then the
/// stalled bar: a bar that stops reading for a while under the same kind of
/// flood. The report section and its plots go to `options.out`. A run that
/// cannot go on says why in the report; every wait is bounded.
Section RunLoad(const Options& options);

}  // namespace bench
