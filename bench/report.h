#pragma once

// The benchmark's report: one Markdown table of both readers beside the
// floors, the targets met or not, and a plot of latency against N.

#include <string>

#include "results.h"

namespace bench {

/// The whole report as Markdown: table, targets and what the columns mean.
std::string Report(const Results& results);

/// Writes the report to `dir`/results.md and plots event to line against N
/// into `dir`/latency.png with gnuplot. Returns a note on what could not be
/// written, or an empty string.
std::string WriteReport(const Results& results, const std::string& dir);

}  // namespace bench
