#pragma once

#include "bus.h"
#include "settings.h"

/// Tracks the players on the connection and writes a status line at start
/// and whenever it changes. Returns when the connection has ended and every
/// signal received before has been handled.
void Run(bus::Connection& conn, const Settings& settings);
