#pragma once

// The MPRIS players on the bus: what each one is doing, read over D-Bus, and
// the ranked list of them.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus.h"

/// The text that every MPRIS player's bus name holds.
inline constexpr std::string_view kPlayerNamePrefix = "org.mpris.MediaPlayer2";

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

using Metadata = std::map<std::string, bus::Value>;

/// Reads of a player that a wait gave up on. Each stays outstanding until
/// the player answers it, since the daemon holds it for us meanwhile: it is
/// not sent again, and the part of the player it reads keeps its last
/// answer. A status read owed keeps every read from being sent.
struct OwedReads {
  std::optional<bus::PendingCall> status;
  std::optional<bus::PendingCall> metadata;
  std::chrono::steady_clock::time_point since;  // when the oldest of them was sent

  bool any() const { return status || metadata; }
};

/// One tracked player, as its latest answers say: the status as the last
/// answered status read left it, the track as the last answered metadata
/// read left it. A read that has not been answered changes nothing.
struct Player {
  bus::Proxy player;
  // Its two reads, built once: every refresh sends them again.
  bus::Request statusRead;
  bus::Request metadataRead;
  std::string fullName;  // the bus name as found
  std::string name;      // shown in the tooltip
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  bool stopped = false;     // neither playing nor paused
  bool unreadable = false;  // the last status answer was a failure: no track is shown
  // Whether each read has been answered since the name got its owner. Until
  // both have, the player is tracked and ranked but not shown.
  bool statusAnswered = false;
  bool metadataAnswered = false;
  Metadata metadata;
  bus::Connection* conn = nullptr;  // not owned
  OwedReads owed;

  bool answered() const { return statusAnswered && metadataAnswered; }
};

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
  /// Asks the bus daemon for the names now on the bus.
  bus::PendingCall ListNames();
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
  /// Start-up: adds every MPRIS player among the names the daemon listed
  /// and reads each (Reload), ranks them on those reads (Sort) and reads
  /// them all again (Refresh), in one round trip: each player's second reads
  /// are sent right behind its first. Returns the error of ListNames.
  std::optional<bus::Error> ReloadSortRefresh(bus::PendingCall listedNames);
  /// Puts playing players first, keeping the order among the others.
  void Sort();
  /// The first player with that full name, or null.
  Player* Find(const std::string& busName);
};

// The pure rules behind the operations above, testable without a bus.

/// The name shown for a bus name.
std::string DisplayName(const std::string& busName);

/// Whether a bus name found at start belongs to an MPRIS player.
bool IsPlayerName(const std::string& busName);

struct PlaybackState {
  bool playing = false;
  bool stopped = false;
};
/// The state that a PlaybackStatus value says.
PlaybackState DecodePlaybackStatus(const bus::Value& status);

/// The entries of a Metadata value; fails unless it is an a{sv} dictionary.
bus::Result<Metadata> DecodeMetadata(const bus::Value& metadata);

/// Sets `playing` and `stopped` from the answer to a PlaybackStatus read. An
/// error reply, or a reply that holds no single value, makes the player
/// unreadable: not playing, not stopped, no track.
std::optional<bus::Error> ApplyStatus(Player& player, const bus::Result<bus::Value>& status);

/// Sets the track and `metadata` from the answer to a Metadata read; an
/// error reply or a value that is not an a{sv} dictionary leaves no track.
/// An unreadable player shows no track, whatever its metadata says.
std::optional<bus::Error> ApplyMetadata(Player& player, const bus::Result<bus::Value>& metadata);

/// A value written out for matching words in it, every string in double
/// quotes: how a PlaybackStatus that is not a plain string is read.
std::string Render(const bus::Value& value);
