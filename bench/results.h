#pragma once

// What one benchmark run measured, as plain numbers, and the statistics the
// report takes from them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "process_stats.h"

namespace bench {

/// The readers, in the order of the table's columns.
enum ReaderId { kTunetrail, kPlayerctl, kBareReader, kReaderCount };

struct BurstRun {
  double finalLineMs = 0;  // from the last signal until the final line was read
  int getsServed = 0;      // by all players, from the first signal until all was quiet
};

/// Everything measured with one number of players on the bus.
struct CountResults {
  int players = 0;
  std::array<std::vector<double>, kReaderCount> eventMs;    // event to line
  std::array<std::vector<double>, kReaderCount> startUpMs;  // process start to first line
  std::array<std::vector<BurstRun>, kReaderCount> bursts;   // none for the bare reader
  std::vector<double> pipelinedMs;                          // 2N Gets sent before any wait
  std::vector<double> sequentialMs;                         // 2N Gets one after another
};

struct Footprint {
  Memory memory;  // after start, a few events and the idle time
  long idleTicks = 0;
  std::uintmax_t binaryBytes = 0;     // the program file as installed or built
  std::uintmax_t ownLoadedBytes = 0;  // its loaded code and data, own libraries included
};

struct Results {
  std::string setting;  // when, on what machine, against which playerctl
  std::array<std::string, kReaderCount> readerNames;
  int eventsPerReader = 0;
  std::vector<CountResults> counts;  // in increasing number of players
  int burstSignals = 0;
  int footprintPlayers = 0;
  double idleSeconds = 0;
  std::array<Footprint, kReaderCount> footprints;
};

double Median(std::vector<double> values);
/// The value below which `percent` of the values lie (nearest rank).
double Percentile(std::vector<double> values, double percent);
double Most(const std::vector<double>& values);

std::vector<double> FinalLineMs(const std::vector<BurstRun>& runs);
std::vector<double> GetsServed(const std::vector<BurstRun>& runs);

}  // namespace bench
