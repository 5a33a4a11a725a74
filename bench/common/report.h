// How every benchmark writes its part of the report: numbers written the
// same way, tables and the targets' table rendered alike, and the plotter.
#pragma once

#include <string>
#include <vector>

#include "benchmark.h"

namespace bench {

inline constexpr double kKiB = 1024;

/// One number through a printf format.
std::string Format(const char* format, double value);
std::string Ms(double ms);        // 3 decimals
std::string Ratio(double ratio);  // 2 decimals
std::string Tenths(double value);
std::string Whole(double number);
std::string Kb(double bytes);  // whole kB

/// "at most " and the bound, for a target's limit.
std::string AtMost(const std::string& bound);

/// A target met or not as `met` says.
Target Held(std::string what, std::string measured, std::string limit, bool met);
/// A figure, held to no limit.
Target Figure(std::string what, std::string measured);
/// A target that this run left out, and why.
Target NotMeasured(std::string what, std::string why, std::string limit);

/// A table of the report. Its first `textColumns` columns are text, left
/// aligned; the others hold figures, aligned right. A row may leave its
/// last cells out.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows = {};
  std::size_t textColumns = 1;
};

/// The table in Markdown, each column padded to its widest cell, so that it
/// reads as well on a terminal as rendered.
std::string Render(const Table& table);

/// A section as the report shows it: its results, then a table of its
/// targets, one line each: what, measured, limit, verdict.
std::string Render(const Section& section);

/// Runs gnuplot on `script`; returns a note when the plot could not be made.
std::string Plot(const std::string& script);

/// Writes `text` to the file at `path`, replacing what it held.
void WriteFile(const std::string& path, const std::string& text);

/// Joins two notes on what could not be made.
std::string JoinNotes(const std::string& first, const std::string& second);

}  // namespace bench
