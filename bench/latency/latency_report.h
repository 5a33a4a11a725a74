#pragma once

// The latency benchmark's part of the report: one Markdown table of the
// readers beside the floors, the targets met or not, and a plot of latency
// against N.

#include <string>

#include "benchmark.h"
#include "latency_results.h"

namespace bench {

/// The section as Markdown, with its plot written to `dir`/latency.png.
Section LatencySection(const Results& results, const std::string& dir);

}  // namespace bench
