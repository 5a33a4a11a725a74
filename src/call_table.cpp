// The call table's rules, applied to its records as times and replies are
// given to it.
#include "call_table.h"

#include <utility>

#include "bus_daemon.h"

namespace bus {

namespace {

constexpr char kNoReply[] = "no reply within the call timeout";

}  // namespace

CallId CallTable::Add(Clock::duration patience) {
  const CallId id = nextId_++;
  Call call;
  call.id = id;
  call.patience = patience;
  calls_.emplace(id, std::move(call));
  unsent_.push_back(id);
  return id;
}

bool CallTable::RoomToSend() const {
  // The second test lets the total pass kMostInFlight: with 64 in flight, 40 of them late, 24 are
  // awaited, which is below 32, so another may go, up to 72 in all.
  return inFlight_.size() < kMostInFlight ||
         inFlight_.size() - lateInFlight_ < kKeptForCallsAwaited;
}

std::optional<CallId> CallTable::NextToSend() {
  // Calls forgotten before they left are passed over here.
  while (!unsent_.empty() && !calls_.contains(unsent_.front())) unsent_.pop_front();
  if (unsent_.empty() || !RoomToSend()) return std::nullopt;
  // The id stays at the front, so asking again gives the same call until Sent or NotSent pops it.
  return unsent_.front();
}

// Each call's time runs from when it is sent, not from when it was made:
// waiting for room is nobody's fault.
void CallTable::Sent(CallId id, Serial serial, Clock::time_point at) {
  // The front is popped without being compared with id, so id must be the one NextToSend just
  // returned.
  unsent_.pop_front();
  Call& call = calls_.at(id);
  call.serial = serial;
  call.deadline = at + (call.patience > Clock::duration::zero() ? call.patience : kCallTimeout);
  inFlight_.emplace(serial, &call);
}

void CallTable::NotSent(CallId id, Error error) {
  unsent_.pop_front();
  calls_.at(id).reply = std::move(error);
}

// The call has left the daemon, whatever became of it: the next may go.
void CallTable::Land(Call& call) {
  inFlight_.erase(*call.serial);
  call.serial.reset();
  // The late flag itself stays set, because Replied still reads it after landing the call.
  if (call.late) --lateInFlight_;
  if (call.overdueSince) --overdue_;
  call.overdueSince.reset();
  call.deadline = Clock::time_point::max();
}

bool CallTable::Wants(Serial serial) const {
  if (serial == marker_) return false;
  const auto sent = inFlight_.find(serial);
  return sent != inFlight_.end() && !sent->second->forgotten;
}

void CallTable::Replied(Serial serial, Reply reply) {
  if (serial == marker_) return MarkerAnswered();
  const auto sent = inFlight_.find(serial);
  // A daemon call that timed out or was forgotten has already left inFlight_, so its tardy reply
  // ends here.
  if (sent == inFlight_.end()) return;
  Call& call = *sent->second;
  Land(call);
  if (call.forgotten) {
    calls_.erase(call.id);
    return;
  }
  if (call.late) ++lateReplies_;
  call.reply = std::move(reply);
}

void CallTable::Forget(CallId id) {
  const auto call = calls_.find(id);
  if (call == calls_.end()) return;
  const bool read = call->second.patience > Clock::duration::zero();
  if (call->second.serial && read) {
    // The daemon holds it until the peer answers.
    MakeLate(call->second);
    call->second.forgotten = true;
    return;
  }
  if (call->second.serial) Land(call->second);
  // An unsent call's id may remain in unsent_; NextToSend drops it there.
  calls_.erase(call);
}

void CallTable::Expire(Clock::time_point now) {
  for (auto sent = inFlight_.begin(); sent != inFlight_.end();) {
    Call& call = *sent->second;
    ++sent;  // Land below erases the entry
    if (call.deadline > now) continue;
    if (call.patience > Clock::duration::zero()) {
      call.deadline = Clock::time_point::max();
      call.overdueSince = now;
      ++overdue_;
      continue;
    }
    Land(call);
    call.reply = Error{kNoReply, kNoReplyError};
  }
}

void CallTable::MarkerSent(Serial serial, Clock::time_point at) {
  marker_ = serial;
  markerSent_ = at;
}

void CallTable::MarkerNotSent() {
  for (auto& [serial, call] : inFlight_) {
    if (call->overdueSince) MakeLate(*call);
  }
}

// The reads that were overdue when the marker left are late; those that
// became overdue since want a marker of their own.
void CallTable::MarkerAnswered() {
  marker_.reset();
  for (auto& [serial, call] : inFlight_) {
    // With a marker sent at 10 s, a read overdue since 10 s becomes late, while one overdue since
    // 11 s stays overdue and makes MarkerWanted true again.
    if (call->overdueSince && *call->overdueSince <= markerSent_) MakeLate(*call);
  }
}

void CallTable::MakeLate(Call& call) {
  call.deadline = Clock::time_point::max();
  if (call.overdueSince) --overdue_;
  call.overdueSince.reset();
  // A read that is already late can come here again through Forget and must not be counted twice.
  if (call.late) return;
  call.late = true;
  ++lateInFlight_;
}

void CallTable::EndAll(const Error& error) {
  for (auto call = calls_.begin(); call != calls_.end();) {
    if (call->second.forgotten) {
      call = calls_.erase(call);
      continue;
    }
    // A serial left behind would make a later Forget keep a read's record, waiting for a reply
    // that cannot come.
    call->second.serial.reset();
    call->second.overdueSince.reset();
    if (!call->second.reply) {
      call->second.reply = error;
      if (call->second.late) ++lateReplies_;
    }
    ++call;
  }
  unsent_.clear();
  inFlight_.clear();
  lateInFlight_ = overdue_ = 0;
  marker_.reset();
}

std::optional<Reply> CallTable::TakeReply(CallId id, const Error& unknown) {
  const auto call = calls_.find(id);
  if (call == calls_.end()) return Reply(unknown);
  // Nothing means the call is still pending, and its record stays.
  if (!call->second.reply) return std::nullopt;
  Reply reply = std::move(*call->second.reply);
  calls_.erase(call);
  return reply;
}

bool CallTable::late(CallId id) const {
  const auto call = calls_.find(id);
  return call != calls_.end() && call->second.late;
}

std::optional<CallTable::Clock::time_point> CallTable::NextDeadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [serial, call] : inFlight_) {
    const Clock::time_point deadline = call->deadline;
    if (deadline == Clock::time_point::max()) continue;  // overdue or late
    if (!earliest || deadline < *earliest) earliest = deadline;
  }
  return earliest;
}

}  // namespace bus
