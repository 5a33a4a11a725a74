// The main loop: start-up, then the bus followed and a status line written
// at start and whenever it changes, until the connection ends.
#pragma once

#include <optional>

#include "bus.h"
#include "settings.h"

/// Tracks the players on the connection and writes a status line at start
/// and whenever it changes. Returns when the connection has ended and every
/// signal received before has been handled, or at once, with the reason and
/// before writing anything, when authentication or Hello failed.
std::optional<bus::Error> Run(bus::Connection& conn, const Settings& settings);
