#pragma once

// What the entry point gives every benchmark and what it gets back.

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

/// What one benchmark hands back: its part of the report and what it wrote
/// beside it.
struct Section {
  std::string markdown;            // from its "## " heading on
  std::vector<std::string> files;  // the plots, as paths
  std::string note;                // what could not be made, or empty
};

}  // namespace bench
