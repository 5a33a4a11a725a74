// What the load section measured, as plain numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "get_monitor.h"
#include "sampler.h"

namespace bench {

/// A settled state: when the last change that made it was sent, and how
/// long after that the bar read the line that shows it.
struct Settled {
  double seconds = 0;           // since the load began
  double lagMs = -1;            // -1: never shown
  bool receiverBeside = false;  // the bare receiver was on the bus meanwhile
};

/// The load run: many players that churn, under a flood, settling now and then.
struct LoadRun {
  int leads = 0, chatterers = 0, churnPlayers = 0;
  int titleBytesMin = 0, titleBytesMax = 0;
  double churnPerSecond = 0;  // planned, while churning
  double floodPerSecond = 0;  // planned
  int floodBurst = 0;
  double seconds = 0;        // of load
  double warmUpSeconds = 0;  // RSS is compared with its sample after this
  double holdMs = 0;         // how long each settled state lasts
  double patienceMs = 0;     // the longest wait for the last line
  bool receiver = false;     // the bare receiver ran beside tunetrail, in slices of:
  double receiverSliceSeconds = 0;
  bool monitor = false;         // the Get monitor watched tunetrail's reads
  std::vector<Sample> samples;  // one a second
  std::vector<Settled> settled;
  ReadWaits waits;
  double emptyLagMs = -1;  // from the last player leaving to "{}"; -1: not in time
  long rssAfterLeavingKb = -1;
  std::string failure;  // what went wrong, when the run could not go on
};

/// The stalled bar: the reader stops reading while the load goes on.
struct StallRun {
  int players = 0;
  double stallSeconds = 0;
  long signalsPlanned = 0;
  long signalsSent = 0;
  int titleBytes = 0;
  int fillLines = 0;  // lines of long titles at the start, more than the pipe holds
  int fillTitleBytes = 0;
  long rssBeforeKb = -1;        // when the stall began
  std::vector<Sample> samples;  // during the stall
  std::uint64_t pipeCapacity = 0;
  std::uint64_t unreadAtResume = 0;   // what the pipe held when reading resumed
  std::uint64_t oldContentBytes = 0;  // that and the rest of a line partly written
  double resumeLagMs = -1;            // from resuming to the current line; -1: not in time
  double patienceMs = 0;
  std::string failure;
};

struct LoadResults {
  LoadRun load;
  StallRun stall;
};

}  // namespace bench
