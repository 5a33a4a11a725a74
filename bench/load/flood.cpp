// The flood's pacing: what each tick gives the players, and how it holds
// back when they fall behind.
#include "flood.h"

#include <algorithm>
#include <limits>

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 5ms;
// Signals given to the players and not yet sent, beyond which a tick gives
// them no more: a bus that cannot take the flood gets a smaller one instead
// of a backlog without end in the benchmark.
constexpr long kMostBehind = 4000;
constexpr auto kDrainPatience = 5s;
constexpr double kBurstShare = 0.5;

}  // namespace

Flood::Flood(std::vector<BenchPlayer*> players, const Tally& tally, FloodPlan plan)
    : players_(std::move(players)), tally_(tally), sentBefore_(tally.chatterSent), plan_(plan) {
  thread_ = std::thread([this] { Run(); });
}

Flood::~Flood() { Stop(); }

long Flood::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  const Clock::time_point deadline = Clock::now() + kDrainPatience;
  while (tally_.chatterSent - sentBefore_ < posted_ && Clock::now() < deadline) {
    std::this_thread::sleep_for(kTick);
  }
  return tally_.chatterSent - sentBefore_;
}

void Flood::Run() {
  const Clock::time_point start = Clock::now();
  for (Clock::time_point next = start + kTick;; next += kTick) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    Tick(std::chrono::duration<double>(Clock::now() - start).count());
    if (plan_.limit >= 0 && posted_ >= plan_.limit) return;
  }
}

// Gives the players the signals that are due by now: bursts whenever a
// whole one is due, single signals in turn to the next players.
void Flood::Tick(double elapsedSeconds) {
  if (players_.empty()) return;
  const double due = plan_.perSecond * elapsedSeconds;
  long burstsDue = static_cast<long>(due * kBurstShare) - bursts_;
  long singlesDue = static_cast<long>(due * (1 - kBurstShare)) - singles_;
  if (FarBehind()) {
    // Left out, not owed: the flood goes on at its rate once they catch up.
    bursts_ += std::max(0L, burstsDue);
    singles_ += std::max(0L, singlesDue);
    return;
  }
  long budget = plan_.limit >= 0 ? plan_.limit - posted_ : std::numeric_limits<long>::max();
  for (; burstsDue >= plan_.burst && budget >= plan_.burst; burstsDue -= plan_.burst) {
    players_[nextPlayer_++ % players_.size()]->Chatter(plan_.burst);
    bursts_ += plan_.burst;
    posted_ += plan_.burst;
    budget -= plan_.burst;
  }
  for (; singlesDue > 0 && budget > 0; --singlesDue, --budget) {
    players_[nextPlayer_++ % players_.size()]->Chatter(1);
    ++singles_;
    ++posted_;
  }
}

bool Flood::FarBehind() const { return posted_ - (tally_.chatterSent - sentBefore_) > kMostBehind; }

}  // namespace bench
