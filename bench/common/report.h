#pragma once

// How every benchmark writes its part of the report: numbers written the
// same way, Markdown table lines, verdicts and the plotter.

#include <string>
#include <vector>

namespace bench {

inline constexpr double kKiB = 1024;

/// One number through a printf format.
std::string Format(const char* format, double value);
std::string Ms(double ms);        // 3 decimals
std::string Ratio(double ratio);  // 2 decimals
std::string Tenths(double value);
std::string Whole(double number);
std::string Kb(double bytes);  // whole kB

/// "| a | b |" and a line feed.
std::string TableLine(const std::vector<std::string>& cells);

/// How a target reads in the report.
std::string Verdict(bool met);

/// Runs gnuplot on `script`; returns a note when the plot could not be made.
std::string Plot(const std::string& script);

/// Writes `text` to the file at `path`, replacing what it held.
void WriteFile(const std::string& path, const std::string& text);

/// Joins two notes on what could not be made.
std::string JoinNotes(const std::string& first, const std::string& second);

}  // namespace bench
