// The command line: four string options that set the display settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

struct Scan {
  enum class Outcome { Ok, Help, Failure };
  Outcome outcome = Outcome::Ok;
  Settings settings;    // final when the outcome is Ok
  std::string message;  // the failure's message line, without line feed
};

/// Scans the arguments after the program path.
Scan ScanArguments(const std::vector<std::string_view>& args);

/// The usage text, header with the program path as given.
std::string UsageText(std::string_view program);

/// Reads the command line (argv[0] is the program path). On help or a
/// failure, writes what is due to stdout and stderr and exits with status 2;
/// otherwise returns the settings.
Settings ReadCommandLine(int argc, char** argv);
