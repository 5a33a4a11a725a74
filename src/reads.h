// Reading players: a round sends every player's two reads together and
// waits for each no longer than the patience; what a round gave up on is
// owed by the player, and applied when its answer comes.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "bus.h"
#include "player.h"

/// How long a refresh waits for each of a player's reads, counted from
/// when that read is sent. A read still unanswered then is given up on once
/// the bus daemon has answered a marker sent behind it (see
/// PendingCall::AwaitInTime), so a reply that was only held up on our side
/// counts as in time. A player that answers within half a second, even on a
/// busy machine, is always shown as it answered; one that has stopped
/// answering (a process stopped with Ctrl-Z, under a debugger, hung) holds
/// back the line for the others no longer than this and one round trip to
/// the daemon, and with the pacing and the refresh itself every change of a
/// player that answers still shows within 1 s.
inline constexpr std::chrono::milliseconds kReadPatience{700};

/// One player's reads in a round. A read it still owes from an earlier
/// round is not sent again, and a player that owes its status read, or
/// has gone, is not read at all.
struct Reads {
  std::optional<bus::PendingCall> status;
  std::optional<bus::PendingCall> metadata;
  std::chrono::steady_clock::time_point sent;
};

/// The reads of some players, all sent before the first reply is awaited,
/// so that reading them costs about one round trip to the slowest.
struct ReadRound {
  std::vector<Player*> players;
  std::vector<Reads> reads;  // one for each of the players
};

/// Sends a round of reads to `players`. An owed read that has been answered
/// meanwhile is applied first.
ReadRound SendRound(std::vector<Player*> players);

/// Waits for each read of the round as long as its patience allows, in
/// order. An answer sets its part of the player; a read not answered by
/// then is owed, and its part stays as it was.
void Settle(ReadRound& round);

/// Sends a round to `players` and settles it.
void ReadAll(std::vector<Player*> players);

/// Applies the answers to the player's owed reads that have come. Returns
/// whether the player took in an answer.
bool ApplyOwedAnswers(Player& player);
