// The fleet player: a media player for the benchmarks, built on the fake
// players' peer.
#pragma once

#include <atomic>
#include <future>
#include <string>

#include "peers.h"
#include "player_peer.h"
#include "statistics.h"

namespace bench {

/// What a player reports: its PlaybackStatus and the track in its Metadata.
struct PlayerState {
  std::string status;  // kPlaying or kPaused
  std::string artist;
  std::string album;
  std::string title;
};

/// Which property a change announces: the status, the track, or both at once.
enum class Changed { Status, Track, Both };

/// Counts kept across many players, those that have left included.
struct Tally {
  std::atomic<long> getsServed{0};
  std::atomic<long> chatterSent{0};  // signals sent by Chatter
};

/// A real D-Bus peer on its own connection, served by a thread of its own
/// that answers every call at once. Unlike the test fakes it also answers
/// GetAll, without which playerctl drops a player, and it sends a burst of
/// signals in one go instead of one hand-over per signal, or chatter that
/// answers calls between its signals. Each send is timed on the serving
/// thread right before the message leaves, so an event's clock starts when
/// the signal does.
class BenchPlayer : fakes::PlayerCalls {
 public:
  /// Connects to the bus at `address` and takes `busName`. Throws
  /// std::runtime_error when it cannot. A `tally`, when given, counts this
  /// player's Gets and chatter too; it must outlive the player.
  BenchPlayer(const std::string& address, const std::string& busName, PlayerState state,
              Tally* tally = nullptr);
  BenchPlayer(const BenchPlayer&) = delete;
  BenchPlayer& operator=(const BenchPlayer&) = delete;
  /// Leaves the bus once every command given so far has run and its
  /// signals have gone out, so a player can leave right after a change.
  ~BenchPlayer() = default;

  /// Takes the new state and announces it with one PropertiesChanged that
  /// carries the changed property's new value, as players do. The future
  /// holds the time right before the signal was sent.
  std::future<Clock::time_point> Change(PlayerState state, Changed what);

  /// Sends `count` PropertiesChanged signals back to back that announce the
  /// unchanged status: the chatter some players make. Later calls of Change
  /// go out after the whole burst.
  void Burst(int count);

  /// Sends `count` PropertiesChanged signals that announce the unchanged
  /// Metadata, answering calls between them as a busy player would, so that
  /// the chatter changes nothing but the load.
  void Chatter(int count);

  /// The Properties.Get calls answered so far.
  int getsServed() const { return gets_.load(); }

 private:
  void Get(DBusMessage* call) override;
  bool GetAll(DBusMessage* call) override;
  fakes::MessagePtr PropertiesChanged(Changed what) const;
  void SendWhileServing(DBusMessage* message);

  PlayerState state_;  // touched by the serving thread only, once it runs
  std::atomic<int> gets_{0};
  Tally* tally_;
  // Last, so that it has stopped serving before the rest goes.
  fakes::PlayerPeer peer_;
};

}  // namespace bench
