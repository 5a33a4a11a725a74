// The latency benchmark: tunetrail beside playerctl --follow and the floors
// on a quiet private bus with N players, and what each run measures.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "benchmark.h"
#include "latency_results.h"

namespace bench {

/// How a reader under test is started and how its lines are read.
struct Reader {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  /// The bare reader writes one line per signal, whatever the state.
  bool anyLineCounts = false;
};

using Readers = std::array<Reader, kReaderCount>;

/// How much of everything to measure.
struct Plan {
  std::vector<int> playerCounts{1, 8, 32};
  int rounds = 6;  // the readers' batches take turns this often
  int eventsPerBatch = 50;
  int floorRoundsPerBatch = 50;
  int startUps = 31;  // start-up varies more than the rest, so more of them
  int burstSignals = 1000;
  int burstRepeats = 3;
  int footprintPlayers = 8;
  int footprintEvents = 20;
  std::chrono::seconds idle{5};
};

/// Event to line, the floors, start-up and bursts with `players` players,
/// the readers started on the bus one at a time, every reader's batches
/// interleaved with the others'.
CountResults MeasureCount(int players, const Readers& readers, const Plan& plan);

/// Memory and idle CPU of the readers running side by side, then their
/// memory once the desktop runs beside them, and the size of their
/// programs. What could not be measured goes to `note`.
std::array<Footprint, kReaderCount> MeasureFootprints(const Readers& readers, const Plan& plan,
                                                      std::string& note);

/// The whole benchmark: every count, the footprints, the report section and
/// its plot in `options.out`.
Section RunLatency(const Options& options);

}  // namespace bench
