// The latency benchmark's part of the report: its table, its targets and
// its plot.
#pragma once

#include <string>

#include "benchmark.h"
#include "latency_results.h"

namespace bench {

/// The section as Markdown: one table of the readers beside the floors and
/// the targets met or not, with its plot of latency against N written to
/// `dir`/latency.png.
Section LatencySection(const Results& results, const std::string& dir);

}  // namespace bench
