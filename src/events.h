// The loop's queue of what the bus has told it: signals go in as they
// arrive, and the loop takes out what is due as one batch of work.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "bus.h"
#include "pacing.h"

/// What the signals received since the loop last looked ask of it now.
struct Batch {
  /// Player names whose owner changed, each once, in the order in which
  /// their first change arrived.
  std::vector<std::string> ownerChanges;
  /// A player's properties changed: every player is to be read again.
  bool refresh = false;
};

/// Compresses as it fills: a properties change that finds a refresh due
/// already adds nothing, and a name whose owner change is waiting is not
/// added again, since the owner is asked when the batch is handled. So it
/// holds at most one entry per player name however many signals arrive.
/// Owner changes are due at once; the refresh when its pacing says.
class EventQueue {
 public:
  using Clock = RefreshPacing::Clock;

  /// Takes in one signal received at `at`; signals that ask nothing are dropped.
  void Add(const bus::Signal& signal, Clock::time_point at);
  /// Whether anything is due at `now`.
  bool Ready(Clock::time_point now) const;
  /// When something queued falls due; nothing when nothing is queued.
  std::optional<Clock::time_point> ReadyAt() const;
  /// What is due at `now`, leaving the rest queued.
  Batch Take(Clock::time_point now);
  /// Everything queued, the refresh whatever its pacing: for the end, when
  /// there is nothing more to wait for.
  Batch TakeAll(Clock::time_point now);
  /// The owner changes queued, leaving a refresh queued as it is.
  Batch TakeOwnerChanges();
  /// The refresh last taken has been made; `news` says whether the line changed.
  void Refreshed(bool news) { pacing_.Finished(news); }
  /// Whether a properties change has arrived after `at`.
  bool ChangedSince(Clock::time_point at) const { return lastChange_ > at; }
  /// A refresh is due, as after a properties change at `at`.
  void RefreshAgain(Clock::time_point at) { pacing_.Signalled(at); }
  bool empty() const { return ownerChanges_.empty() && !pacing_.due(); }

 private:
  bool RefreshDue(Clock::time_point now) const;

  std::vector<std::string> ownerChanges_;
  std::unordered_set<std::string> names_;  // those in ownerChanges_
  RefreshPacing pacing_;
  Clock::time_point lastChange_;  // of the properties changes that asked for a refresh
};
