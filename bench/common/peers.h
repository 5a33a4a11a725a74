#pragma once

// The test peers' libdbus owners and MPRIS names, as the benchmarks use
// them, and the fixed texts every benchmark's bus has.

#include "peer.h"

namespace bench {

using fakes::AppendContainer;
using fakes::AppendDict;
using fakes::AppendEntry;
using fakes::AppendString;
using fakes::AppendStrings;
using fakes::AppendVariant;
using fakes::Connect;
using fakes::ConnectionPtr;
using fakes::ConnectMonitor;
using fakes::ErrorSlot;
using fakes::kGet;
using fakes::kMetadata;
using fakes::kMprisPath;
using fakes::kPlaybackStatus;
using fakes::kPlayerInterface;
using fakes::kPropertiesChanged;
using fakes::kPropertiesInterface;
using fakes::MessagePtr;
using fakes::PendingCallPtr;

inline constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
inline constexpr char kPlaying[] = "Playing";
inline constexpr char kPaused[] = "Paused";

}  // namespace bench
