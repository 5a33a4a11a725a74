// Which signals ask the loop for something, and how the queue keeps them
// few.
#include "events.h"

#include <string_view>

#include "bus_daemon.h"
#include "mpris.h"

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool HasStringSubject(const bus::Signal& signal) {
  return signal.firstArg && signal.firstArg->IsString();
}

// A name whose owner changed may hold the prefix anywhere, unlike the names
// taken at start: only names that begin with it are found there.
bool IsPlayerOwnerChange(const bus::Signal& signal) {
  return Contains(signal.name, bus::kNameOwnerChanged) && HasStringSubject(signal) &&
         Contains(signal.firstArg->text, mpris::kNamePrefix);
}

// Only the player interface counts: changes of the root or track-list
// interfaces do not touch what is shown.
bool IsPlayerPropertiesChange(const bus::Signal& signal) {
  return !Contains(signal.name, bus::kNameOwnerChanged) &&
         Contains(signal.name, bus::kPropertiesChanged) && HasStringSubject(signal) &&
         Contains(signal.firstArg->text, mpris::kPlayerInterface);
}

}  // namespace

void EventQueue::Add(const bus::Signal& signal, Clock::time_point at) {
  if (IsPlayerOwnerChange(signal)) {
    const std::string& name = signal.firstArg->text;
    if (names_.insert(name).second) ownerChanges_.push_back(name);
  } else if (IsPlayerPropertiesChange(signal)) {
    pacing_.Signalled(at);
    lastChange_ = at;
  }
}

bool EventQueue::Ready(Clock::time_point now) const {
  return !ownerChanges_.empty() || RefreshDue(now);
}

bool EventQueue::RefreshDue(Clock::time_point now) const {
  return pacing_.due() && pacing_.RunAt() <= now;
}

std::optional<EventQueue::Clock::time_point> EventQueue::ReadyAt() const {
  if (!ownerChanges_.empty()) return Clock::time_point::min();
  if (pacing_.due()) return pacing_.RunAt();
  return std::nullopt;
}

Batch EventQueue::Take(Clock::time_point now) {
  if (RefreshDue(now)) return TakeAll(now);
  return TakeOwnerChanges();
}

Batch EventQueue::TakeAll(Clock::time_point now) {
  Batch batch = TakeOwnerChanges();
  batch.refresh = pacing_.due();
  if (batch.refresh) pacing_.Started(now);
  return batch;
}

Batch EventQueue::TakeOwnerChanges() {
  names_.clear();
  Batch batch;
  batch.ownerChanges.swap(ownerChanges_);
  return batch;
}
