// The load benchmark's part of the report: what ran, what it cost tunetrail,
// the receiver beside it and the bus, and the targets met or not.
#pragma once

#include <string>

#include "benchmark.h"
#include "load_results.h"

namespace bench {

/// tunetrail's CPU under the load against the bare receiver's, both summed
/// over the seconds in which both were sampled; 0 without the receiver.
double CpuOverReceiver(const LoadRun& run);

/// The RSS that a memory target allows tunetrail, in kB, as the report
/// holds it and the plots draw it, around the sample it is taken from.
struct RssBounds {
  long fromKb = -1;  // that sample; -1: there is none
  double lowKb = 0;
  double highKb = 0;

  bool known() const { return fromKb > 0; }
};

/// Under load: within kMostRssChangeKb of the RSS first sampled after warm-up.
RssBounds LoadRssBounds(const LoadRun& run);
/// The stalled bar: at most kMostStallGrowthKb above the RSS when the stall began.
RssBounds StallRssBounds(const StallRun& run);

/// The section as Markdown, with its plots and their data written to `dir`.
Section LoadSection(const LoadResults& results, const std::string& dir);

}  // namespace bench
