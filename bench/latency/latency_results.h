// What the latency benchmark measured, as plain numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "process_stats.h"
#include "statistics.h"

namespace bench {

/// The readers, in the order of the table's columns.
enum ReaderId { kTunetrail, kPlayerctl, kBareReader, kFloorReader, kReaderCount };

struct BurstRun {
  double finalLineMs = 0;  // from the last signal until the final line was read
  int getsServed = 0;      // by all players, from the first signal until all was quiet
};

/// Everything measured with one number of players on the bus.
struct CountResults {
  int players = 0;
  int eventsPerBatch = 0;
  int floorRoundsPerBatch = 0;
  std::array<std::vector<double>, kReaderCount> eventMs;    // event to line, batch after batch
  std::array<std::vector<double>, kReaderCount> startUpMs;  // process start to first line
  std::array<std::vector<BurstRun>, kReaderCount> bursts;   // none for the bare reader
  std::vector<double> pipelinedMs;                          // 2N Gets sent before any wait
  std::vector<double> sequentialMs;                         // 2N Gets one after another
};

struct Footprint {
  Memory memory;                 // after start, a few events and the idle time
  long pssBesideDesktopKb = -1;  // then, with the desktop beside it; -1: not known
  long ussBesideDesktopKb = -1;  // the same
  long idleTicks = 0;
  std::uintmax_t binaryBytes = 0;     // the program file as installed or built
  std::uintmax_t ownLoadedBytes = 0;  // its loaded code and data, own libraries included
};

struct Results {
  std::array<std::string, kReaderCount> readerNames;
  int eventsPerReader = 0;
  std::vector<CountResults> counts;  // in increasing number of players
  int burstSignals = 0;
  int footprintPlayers = 0;
  double idleSeconds = 0;
  std::array<Footprint, kReaderCount> footprints;
  std::string footprintNote;  // what could not be measured, or empty
};

}  // namespace bench
