// The latency benchmark's targets, which its report checks and its plot
// draws.
#pragma once

namespace bench {

// Each is a ratio of figures taken in the same run, with the numbers of
// players it is held at.

// Event to line over the floor reader's, batch against batch. Against
// playerctl's it is a figure: playerctl takes the new values from the
// signal, while a conforming reader reads every player again, and the floor
// reader, which does no more than that, is as far from playerctl.
inline constexpr double kEventOverFloorReader = 1.3;
inline constexpr int kEventTargetPlayers = 1;
// (tunetrail - bare event path) against pipelined Gets, round by round, at
// every number of players.
inline constexpr double kEventOverFloor = 1.3;
// A burst: the most refreshes, and the final line against pipelined Gets.
inline constexpr int kBurstRefreshes = 5;
inline constexpr double kBurstOverFloor = 3.0;
inline constexpr int kBurstTargetPlayers = 32;
// Start-up over the floor reader's, start by start.
inline constexpr double kStartUpOverFloorReader = 1.3;
inline constexpr int kStartUpTargetPlayers[] = {8, 32};
// Memory against playerctl's is held on private memory (USS), both taken
// with the desktop beside the readers: RSS and PSS count the pages of
// shared libraries, which a desktop shares with the bar and other programs,
// so they move with whatever else runs, and against playerctl's they are
// figures. USS counts a library's page too while no other process maps it;
// beside the desktop, no page of a shared library is a reader's alone.
inline constexpr double kUssVsPlayerctl = 0.5;
// CPU time while idle.
inline constexpr long kMostIdleTicks = 0;

}  // namespace bench
