// When the refresh that reads every player again may run. Signals that
// bring news are read at once; a player that keeps announcing what it
// already said is read at a bounded rate, so the cost of following the bus
// follows what changes, not the traffic.
#pragma once

#include <chrono>

/// Decides, from when properties changes arrive and what the refreshes they
/// asked for found, when the next refresh runs:
/// - A change that comes after a refresh that changed the line, or once
///   kChatterGap has passed since the last refresh began, is read at once:
///   news comes in quick successions.
/// - After a refresh that changed nothing, the next one starts no sooner
///   than kChatterGap after it began: signals that keep coming and change
///   nothing are a player's chatter, not news.
/// - A refresh that waits for its gap runs as soon as the signals pause for
///   a quiet spell, so the last of a burst is shown at once. The spell is
///   twice the longest pause seen since the signals began to come, at least
///   kShortestQuiet and at most the gap: a flood that comes in clumps is not
///   taken for one that stopped at every clump.
/// It knows nothing of the clock: every time is given.
class RefreshPacing {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kChatterGap = std::chrono::milliseconds(60);
  static constexpr Clock::duration kShortestQuiet = std::chrono::milliseconds(2);

  /// A properties change arrived at `at`: a refresh is due.
  void Signalled(Clock::time_point at);
  /// Whether a refresh is due, now or later.
  bool due() const { return due_; }
  /// When the due refresh may run; in the past when it may run now.
  Clock::time_point RunAt() const;
  /// The due refresh began at `at`; signals from now on ask for another.
  void Started(Clock::time_point at);
  /// The refresh that began last has ended; `news` says whether the line
  /// changed.
  void Finished(bool news);

 private:
  Clock::duration Quiet() const;

  bool due_ = false;
  bool chatter_ = false;  // a refresh has run, and changed nothing
  bool signalled_ = false;
  Clock::time_point lastSignal_;
  Clock::time_point lastStart_;
  Clock::duration longestPause_{};  // between signals, since they began to come
};
