// The rules of the calls a connection makes: when a call may go out, when
// it fails for want of a reply, when a read is late, and what a call whose
// caller dropped it still holds. It knows nothing of libdbus or the clock:
// every time is given to it, and the connection sends what it says.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "bus_result.h"
#include "bus_value.h"

namespace bus {

/// Names a call for as long as it is outstanding.
using CallId = std::uint64_t;
/// What the connection numbered a sent call with; its reply names it.
using Serial = std::uint32_t;

/// One record per call, from when it is made until its reply is taken or
/// its caller forgets it, and the rules that move it along:
/// - The window. The bus daemon refuses a connection's calls once it holds
///   too many of them awaiting replies (128 on its built-in limits), so
///   calls go out while fewer than kMostInFlight are in flight, and the
///   rest wait their turn, in the order they were made. Every call in
///   flight counts, late ones included, since the daemon holds them for
///   peers that have not answered. Late calls cannot be called back, though,
///   and enough sleeping peers would fill the window with them and stop
///   every call: so whatever the late ones hold, a call also goes out while
///   fewer than kKeptForCallsAwaited calls that are not late are in flight.
///   Late calls are never sent again, so there are at most a few per
///   sleeping peer, and the daemon would refuse a call only once more than
///   96 of them are held.
/// - Calls to the daemon have no patience: one that has no reply
///   kCallTimeout after it was sent fails, and gives up its room.
/// - Reads of a peer have a patience: one still unanswered that long after
///   it was sent is overdue. A marker, a call that the daemon answers
///   itself, then goes out; once it is answered, the reads that were
///   overdue when it left are late. The daemon passes messages on in the
///   order it takes them, so by then any reply that the peer gave in time
///   has been read, however far behind a flood has left the reading. A
///   late read has no deadline: the daemon would not take the same call
///   again meanwhile without holding both, so it waits for its reply, which
///   is counted and kept for its caller.
/// - A forgotten call: one that had not left yet, or a call to the daemon,
///   is let go at once; a read in flight keeps its room, as late, until its
///   reply comes, which is then let go.
class CallTable {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMostInFlight = 64;
  // With the daemon's built-in limits, 24 sleeping players' four reads each
  // and this many awaited calls fill what it holds for us.
  static constexpr std::size_t kKeptForCallsAwaited = kMostInFlight / 2;
  // So that a daemon that stops answering cannot freeze the bar for good:
  // 25 s, as D-Bus clients usually wait.
  static constexpr Clock::duration kCallTimeout = std::chrono::seconds(25);

  /// A call made, to go out when there is room. A zero patience is a call
  /// to the daemon, which has the call timeout instead.
  CallId Add(Clock::duration patience = Clock::duration::zero());
  /// The call to send next, while the window has room for it.
  std::optional<CallId> NextToSend();
  /// The call returned by NextToSend left at `at`, numbered `serial`.
  void Sent(CallId id, Serial serial, Clock::time_point at);
  /// The call returned by NextToSend could not be sent: it fails so.
  void NotSent(CallId id, Error error);
  /// Whether a reply numbered `serial` would be kept for a caller: the
  /// marker's is not, nor that of a call forgotten or unknown.
  bool Wants(Serial serial) const;
  /// A reply numbered `serial` came; `reply` matters only if it is wanted.
  void Replied(Serial serial, Reply reply);
  /// The caller no longer wants the call.
  void Forget(CallId id);
  /// What is due by `now`: daemon calls past the call timeout fail, and
  /// reads past their patience become overdue.
  void Expire(Clock::time_point now);
  /// Whether a marker should go out now: a read is overdue, and no marker
  /// that left after it became overdue is on its way.
  bool MarkerWanted() const { return overdue_ > 0 && !marker_; }
  /// The marker left at `at`, numbered `serial`.
  void MarkerSent(Serial serial, Clock::time_point at);
  /// No marker could be sent: the patience alone decides, and every
  /// overdue read is late.
  void MarkerNotSent();
  /// No reply can come any more: every call not yet answered, sent or
  /// not, fails with `error`.
  void EndAll(const Error& error);

  /// The reply, or the failure, of a call, if it is there; the call is
  /// then done. A call the table does not know has failed with `unknown`.
  std::optional<Reply> TakeReply(CallId id, const Error& unknown);
  /// Whether the call is late: its caller waits no more.
  bool late(CallId id) const;
  /// When the next daemon call times out or read becomes overdue.
  std::optional<Clock::time_point> NextDeadline() const;
  /// How many replies have come to late calls that their callers still hold.
  std::uint64_t lateReplies() const { return lateReplies_; }
  std::size_t inFlight() const { return inFlight_.size(); }
  std::size_t lateInFlight() const { return lateInFlight_; }

 private:
  struct Call {
    CallId id = 0;
    Clock::duration patience{};
    std::optional<Serial> serial;                           // while it is in flight
    Clock::time_point deadline = Clock::time_point::max();  // max once overdue or late
    std::optional<Clock::time_point> overdueSince;
    bool late = false;
    bool forgotten = false;
    std::optional<Reply> reply;
  };

  bool RoomToSend() const;
  void Land(Call& call);
  void MakeLate(Call& call);
  void MarkerAnswered();

  CallId nextId_ = 1;
  std::unordered_map<CallId, Call> calls_;
  std::deque<CallId> unsent_;  // in the order they were made
  // By serial. An element of calls_ stays where it is while others come
  // and go, and a call leaves this map before it leaves calls_.
  std::unordered_map<Serial, Call*> inFlight_;
  std::size_t lateInFlight_ = 0;  // of those
  std::size_t overdue_ = 0;       // of those
  std::optional<Serial> marker_;  // the marker on its way
  Clock::time_point markerSent_;
  std::uint64_t lateReplies_ = 0;
};

}  // namespace bus
