#pragma once

// What every section of the benchmark's report is made of: numbers written
// the same way, Markdown table lines, verdicts, and the plotter.

#include <string>
#include <vector>

namespace bench {

/// One number through a printf format.
std::string Format(const char* format, double value);
std::string Ms(double ms);        // 3 decimals
std::string Ratio(double ratio);  // 2 decimals
std::string Whole(double number);
std::string Kb(double bytes);  // whole kB

/// "| a | b |" and a line feed.
std::string TableLine(const std::vector<std::string>& cells);

/// How a target reads in the report.
std::string Verdict(bool met);

/// Runs gnuplot on `script`; returns a note when the plot could not be made.
std::string Plot(const std::string& script);

}  // namespace bench
