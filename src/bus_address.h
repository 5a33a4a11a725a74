// Where the session bus is: its address, from the environment, the user's
// runtime directory or the output of dbus-launch.
#pragma once

#include <string>

#include "bus_result.h"

namespace bus {

/// Where the session bus is, the first source that gives an address winning:
/// DBUS_SESSION_BUS_ADDRESS (unless empty or exactly "autolaunch:"), the
/// "bus" socket in the user's runtime directory, the "dbus-session" file
/// there, and last the output of "dbus-launch".
Result<std::string> FindSessionBusAddress();

/// The same search with the runtime directory given; an empty directory
/// skips the two runtime directory steps.
Result<std::string> FindSessionBusAddress(const std::string& runtimeDir);

/// The address in the output of "dbus-launch": the text between the first
/// "=" and the first line feed.
Result<std::string> AddressFromLaunchOutput(const std::string& output);

}  // namespace bus
