// The load benchmark's targets, which its report checks and its plots draw.
#pragma once

#include "report.h"

namespace bench {

inline constexpr double kMostHeldBytes = 1024 * kKiB;  // by the daemon for tunetrail, at any sample
inline constexpr double kMostRssChangeKb = 1024;       // end of the load against after warm-up
inline constexpr double kSettledP95Ms = 100;
inline constexpr double kSettledMostMs = 250;
inline constexpr double kMostCpuOverReceiver = 1.5;  // against the receiver's, the same seconds
inline constexpr double kMostGetsPerSecond = 3000;   // on average
inline constexpr long kMostReadsGivenUp = 0;         // every player answers under this load
inline constexpr double kEmptyMs = 100;
inline constexpr double kMostStallGrowthKb = 8 * 1024;
inline constexpr double kResumeMs = 100;

}  // namespace bench
