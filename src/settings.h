// The display settings: what the shown text looks like.
#pragma once

#include <string>

/// Filled once by the command line, then only read by the status record.
struct Settings {
  std::string PLAY = "\xE2\x96\xB6";   // U+25B6, shown while paused or stopped
  std::string PAUSE = "\xEF\xA3\xA3";  // U+F8E3 (private use), shown while playing
  std::string SEP = " - ";
  std::string ORDER = "SYMBOL:ARTIST:ALBUM:TITLE";
};
