#pragma once

// The load section of the benchmark's report: what ran, what it cost
// tunetrail and the bus, and the targets met or not.

#include <string>

#include "load_results.h"

namespace bench {

/// tunetrail's mean CPU under the load against the bare receiver's under
/// the same load; 0 without both.
double CpuOverReceiver(const LoadResults& results);

/// The section as Markdown.
std::string LoadReport(const LoadResults& results);

}  // namespace bench
