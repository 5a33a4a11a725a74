#pragma once

// The match rules tunetrail subscribes with: what the bus sends it besides
// the replies to its calls. Readers that are to be sent the same messages,
// as the benchmark's are, subscribe with these too.

namespace bus {

/// A bus name's owner changed: a player came, went, or was replaced.
inline constexpr char kOwnerChangeRule[] =
    "type='signal',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged'";
/// A player announced changed properties on the MPRIS object path.
inline constexpr char kPropertiesRule[] =
    "type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus.Properties'";

}  // namespace bus
