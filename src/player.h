// One tracked player: what its latest answers say it is doing and playing,
// and the pure rules that set that from an answer, testable without a bus.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bus.h"
#include "bus_result.h"
#include "bus_value.h"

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
  // The bus daemon answered a read for it: the name's owner has gone. It is
  // not read again, and stays as it last said until its owner change is
  // handled; a new owner of the name is a new player.
  bool gone = false;
  Metadata metadata;
  bus::Connection* conn = nullptr;  // not owned
  OwedReads owed;

  bool answered() const { return statusAnswered && metadataAnswered; }
};

/// A player for a bus name on `conn`, with its reads built; nothing is read
/// yet.
std::unique_ptr<Player> MakePlayer(bus::Connection& conn, const std::string& busName);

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
/// unreadable: not playing, not stopped, no track. The bus daemon's answer
/// that the player has gone is no answer of the player's: it changes nothing
/// but `gone`.
std::optional<bus::Error> ApplyStatus(Player& player, const bus::Result<bus::Value>& status);

/// Sets the track and `metadata` from the answer to a Metadata read; an
/// error reply or a value that is not an a{sv} dictionary leaves no track.
/// An unreadable player shows no track, whatever its metadata says. The
/// daemon's answer that the player has gone changes nothing but `gone`.
std::optional<bus::Error> ApplyMetadata(Player& player, const bus::Result<bus::Value>& metadata);

/// A value written out for matching words in it, every string in double
/// quotes: how a PlaybackStatus that is not a plain string is read.
std::string Render(const bus::Value& value);
