// The load section's figures over time: .dat files and gnuplot images.
#pragma once

#include <string>

#include "load_results.h"

namespace bench {

inline constexpr char kLoadData[] = "load.dat";
inline constexpr char kSettledData[] = "settled.dat";
inline constexpr char kStallData[] = "stall.dat";
inline constexpr char kLoadImage[] = "load.png";
inline constexpr char kStallImage[] = "stall.png";

/// Writes the per-second samples and the settled states to .dat files in
/// `dir` and plots them into `dir`/load.png (memory, bytes held and settled
/// state to line) and `dir`/stall.png (the stalled bar). Returns a note on
/// what could not be made, or an empty string.
std::string WriteLoadPlots(const LoadResults& results, const std::string& dir);

}  // namespace bench
