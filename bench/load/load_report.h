#pragma once

// The load benchmark's part of the report: what ran, what it cost tunetrail,
// the receiver beside it and the bus, and the targets met or not.

#include <string>

#include "benchmark.h"
#include "load_results.h"

namespace bench {

/// tunetrail's CPU under the load against the bare receiver's, both summed
/// over the seconds in which both were sampled; 0 without the receiver.
double CpuOverReceiver(const LoadRun& run);

/// The section as Markdown, with its plots and their data written to `dir`.
Section LoadSection(const LoadResults& results, const std::string& dir);

}  // namespace bench
