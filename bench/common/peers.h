// The texts that the bench's players, readers and buses share.
#pragma once

namespace bench {

/// Where a reader finds the bench's private bus, as it finds a session bus.
inline constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
/// The two PlaybackStatus values that the bench's players take.
inline constexpr char kPlaying[] = "Playing";
inline constexpr char kPaused[] = "Paused";

}  // namespace bench
