#pragma once

// The loop's queue of what the bus has told it: signals go in as they
// arrive, and the loop takes out everything at once, as one batch of work.

#include <string>
#include <unordered_set>
#include <vector>

#include "bus.h"

/// What the signals received since the loop last looked ask of it.
struct Batch {
  /// Player names whose owner changed, each once, in the order in which
  /// their first change arrived.
  std::vector<std::string> ownerChanges;
  /// A player's properties changed: every player is to be read again.
  bool refresh = false;

  bool empty() const { return ownerChanges.empty() && !refresh; }
};

/// Compresses as it fills: a properties change that finds a refresh due
/// already adds nothing, and a name whose owner change is waiting is not
/// added again, since the owner is asked when the batch is handled. So it
/// holds at most one entry per player name however many signals arrive.
class EventQueue {
 public:
  /// Takes in one received signal; signals that ask nothing are dropped.
  void Add(const bus::Signal& signal);
  /// Everything added since the last Take, leaving the queue empty.
  Batch Take();
  bool empty() const { return pending_.empty(); }

 private:
  Batch pending_;
  std::unordered_set<std::string> names_;  // those in pending_.ownerChanges
};
