// The status record: the one JSON object per line that the bar reads.
#pragma once

#include <string>
#include <string_view>

#include "players.h"
#include "settings.h"

/// The record for one player: {"class":..,"text":..,"tooltip":..}, or "{}"
/// when the order shows nothing.
std::string JSON(const Player& player, const Settings& settings);

/// The record of the first player that has answered both its reads, or
/// "{}" when there is none: a player not heard from yet is not shown.
std::string JSON(const PlayerList& players, const Settings& settings);

/// A JSON string literal for arbitrary bytes: quoted, escaped, markup
/// characters and U+2028/U+2029 as \u escapes, each byte that starts no
/// valid UTF-8 sequence as \ufffd.
std::string EncodeJSONString(std::string_view bytes);
