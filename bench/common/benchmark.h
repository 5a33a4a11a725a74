// What the entry point gives every benchmark and what it gets back.
#pragma once

#include <string>
#include <vector>

namespace bench {

/// The command line: the programs measured and what to leave out.
struct Options {
  std::string tunetrail;
  std::string playerctl;
  std::string out;  // the folder for the report, the plots and their data
  bool shortLoad = false;
  bool receiver = true;  // the bare receiver beside tunetrail under load
  bool monitor = true;   // the Get monitor under load
};

/// How a line of a benchmark's targets turned out. A figure is held to
/// nothing: a comparison with a program that is no floor for a conforming
/// reader, shown beside the target it explains.
enum class Outcome { kMet, kNotMet, kFigure, kNotMeasured };

/// One line of a benchmark's targets: what is held to a limit, the figure
/// measured, the limit (empty for a figure) and how it turned out.
struct Target {
  std::string what;
  std::string measured;
  std::string limit;
  Outcome outcome = Outcome::kFigure;
};

/// What one benchmark hands back: its results, its targets and what it
/// wrote beside them.
struct Section {
  std::string results;             // Markdown, from its "## " heading on
  std::vector<Target> targets;     // shown after the results
  std::vector<std::string> files;  // the plots, as paths
  std::string note;                // what could not be made, or empty
};

}  // namespace bench
