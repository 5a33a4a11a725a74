// The pacing's rules, applied to the times of signals and refreshes given
// to it.
#include "pacing.h"

#include <algorithm>

void RefreshPacing::Signalled(Clock::time_point at) {
  // A pause as long as the gap ends what came before: the next signals are
  // judged afresh.
  const bool coming = signalled_ && at - lastSignal_ < kChatterGap;
  longestPause_ = coming ? std::max(longestPause_, at - lastSignal_) : Clock::duration{};
  lastSignal_ = at;
  signalled_ = true;
  due_ = true;
}

RefreshPacing::Clock::time_point RefreshPacing::RunAt() const {
  if (!chatter_) return lastSignal_;
  return std::min(lastStart_ + kChatterGap, lastSignal_ + Quiet());
}

void RefreshPacing::Started(Clock::time_point at) {
  lastStart_ = at;
  due_ = false;
}

void RefreshPacing::Finished(bool news) { chatter_ = !news; }

RefreshPacing::Clock::duration RefreshPacing::Quiet() const {
  return std::clamp(2 * longestPause_, kShortestQuiet, kChatterGap);
}
