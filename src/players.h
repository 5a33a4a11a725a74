// The list of tracked players in rank order, the first being the one shown:
// found at start, changed as names change owner, read again on changes,
// and ranked so that a playing player comes first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "player.h"

using List = std::vector<std::unique_ptr<Player>>;

/// Whether a player name has an owner, as the bus daemon said after the
/// name's owner changed.
struct OwnerChange {
  std::string busName;
  bool owned = false;
};

/// The tracked players in rank order; the first is the one shown.
struct PlayerList {
  List list;
  bus::Connection* conn = nullptr;    // not owned
  std::uint64_t lateRepliesSeen = 0;  // the connection's count, when the list last looked

  /// Stops tracking a bus name. Returns whether it was tracked.
  bool Remove(const std::string& busName);
  /// Applies owner changes in their order, each name at most once: an owned
  /// name is added at the end, or read again when it is tracked already, so
  /// a name that passes from one owner to another stays one entry, read as
  /// a new player is, whatever its old owner still owes; a name without
  /// owner is removed. The list is ranked after each, as if they came one
  /// at a time, and the players to read are read in one round trip first.
  /// Returns whether the list changed.
  bool Apply(const std::vector<OwnerChange>& changes);
  /// Reads every player again, except for the reads it still owes, whose
  /// parts keep their last answers.
  void Refresh();
  /// What the answers to owed reads did.
  struct LateAnswers {
    bool changed = false;  // a player took in an answer
    /// When the oldest of the reads was sent whose players now owe
    /// nothing: a properties change that came after it may not be in
    /// their answers.
    std::optional<std::chrono::steady_clock::time_point> answeredReadsSent;
  };
  /// Sets each player whose owed reads have been answered since the last
  /// call as the answers say, as a refresh would have; a read still owed
  /// changes nothing. Nobody is read for it, and with no new late reply on
  /// the connection nothing is looked at.
  LateAnswers ApplyLateAnswers();
  /// Start-up: adds every MPRIS player among the names in the daemon's
  /// answer to ListNames and reads each (Reload), ranks them on those reads
  /// (Sort) and reads them all again (Refresh), in one round trip: each
  /// player's second reads are sent right behind its first. Returns the
  /// error of ListNames.
  std::optional<bus::Error> ReloadSortRefresh(bus::PendingCall listedNames);
  /// Puts playing players first, keeping the order among the others.
  void Sort();
  /// The first player with that full name, or null.
  Player* Find(const std::string& busName);
};
