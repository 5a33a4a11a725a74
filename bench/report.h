#pragma once

// The benchmark's report: one Markdown table of both readers beside the
// floors, the targets met or not, and a plot of latency against N.

#include <string>

#include "results.h"

namespace bench {

/// The whole report as Markdown: table, targets and what the columns mean.
std::string Report(const Results& results);

/// Writes `markdown`, the whole report with any further sections, to
/// `dir`/results.md.
void WriteMarkdown(const std::string& markdown, const std::string& dir);

/// Plots event to line against N into `dir`/latency.png with gnuplot.
/// Returns a note on what could not be made, or an empty string.
std::string WriteLatencyPlot(const Results& results, const std::string& dir);

}  // namespace bench
