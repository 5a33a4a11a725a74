#pragma once

// The test peers' libdbus owners and MPRIS names, as the benchmark uses them.

#include "peer.h"

namespace bench {

using fakes::AppendContainer;
using fakes::AppendString;
using fakes::Connect;
using fakes::ConnectionPtr;
using fakes::ErrorSlot;
using fakes::kMetadata;
using fakes::kMprisPath;
using fakes::kPlaybackStatus;
using fakes::kPlayerInterface;
using fakes::kPropertiesInterface;
using fakes::MessagePtr;
using fakes::PendingCallPtr;

}  // namespace bench
