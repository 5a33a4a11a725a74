// The receiver's slices: the thread that starts and ends it, and the spans
// in which it was on the bus.
#include "receiver_slices.h"

namespace bench {

// Alternates a child process between running and absent, one slice each, and records when it ran.
// The first start happens in the constructor, before the thread exists, and can block for up to
// `patience`; from then on Run alone calls Come and Go until Stop has joined it. The mutex guards
// what Now reads and is not held while a receiver starts or is killed.
ReceiverSlices::ReceiverSlices(std::string program, const fakes::Environment& env,
                               Clock::duration slice, Clock::duration patience,
                               Clock::time_point origin)
    : program_(std::move(program)), env_(env), slice_(slice), patience_(patience), origin_(origin) {
  Come();
  thread_ = std::thread([this] { Run(); });
}

ReceiverSlices::~ReceiverSlices() { Stop(); }

Beside ReceiverSlices::Now() {
  std::lock_guard lock(mutex_);
  return {receiver_ ? receiver_->pid() : -1, changes_};
}

std::vector<Span> ReceiverSlices::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Only after the join, so that no Come can still be running. On a second Stop there is no
  // receiver left and this does nothing.
  Go();
  std::lock_guard lock(mutex_);
  return spans_;
}

std::string ReceiverSlices::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void ReceiverSlices::Run() {
  for (Clock::time_point next = Clock::now() + slice_;; next += slice_) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    if (Now().receiver < 0) {
      Come();
    } else {
      Go();
    }
  }
}

double ReceiverSlices::Seconds() const {
  return std::chrono::duration<double>(Clock::now() - origin_).count();
}

// It counts as there from its start until it is gone, subscribing included.
void ReceiverSlices::Come() {
  const double from = Seconds();
  auto receiver = std::make_unique<Bar>(program_, env_);
  const bool subscribed = receiver->NextLine(Clock::now() + patience_).has_value();
  std::lock_guard lock(mutex_);
  if (!subscribed && failure_.empty()) failure_ = "the bare receiver did not subscribe in time";
  if (receiver->Exit() && failure_.empty()) failure_ = "the bare receiver ended";
  receiver_ = std::move(receiver);
  // Zero length until Go sets its end.
  spans_.push_back({from, from});
  ++changes_;
}

void ReceiverSlices::Go() {
  std::unique_ptr<Bar> leaving;
  {
    std::lock_guard lock(mutex_);
    if (!receiver_) return;
    // Moved out under the lock, so that Now reports -1 while the kill goes on outside it.
    leaving = std::move(receiver_);
    ++changes_;
  }
  leaving.reset();  // killed and reaped
  std::lock_guard lock(mutex_);
  spans_.back().to = Seconds();
}

}  // namespace bench
