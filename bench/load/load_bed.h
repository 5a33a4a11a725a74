// The bus of the load and its players, which churn, settle and flood.
#pragma once

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_player.h"
#include "flood.h"
#include "sampler.h"
#include "test_bus.h"

namespace bench {

struct BedPlan {
  int leads = 0;       // steady players that take turns at being the one that plays
  int chatterers = 0;  // steady paused players with long titles; the flood comes from them
  int churnPlayers = 0;
  double churnPerSecond = 0;  // arrivals and departures of all churn players together
  int titleBytesMin = 0;      // of the chatterers' titles and of some churn players'
  int titleBytesMax = 0;
};

/// A title of about `bytes` bytes, none of whose words is part of another
/// title unless `tag` is.
std::string LongTitle(const std::string& tag, int bytes);

/// A private bus with steady players, a few of which take turns at being
/// the one that plays; churn players that keep joining and leaving, some of
/// them playing; and the flood of chatter, which changes nothing shown.
class LoadBed {
 public:
  /// Starts a private bus with the leads and chatterers on it, all paused.
  explicit LoadBed(const BedPlan& plan);
  LoadBed(const LoadBed&) = delete;
  LoadBed& operator=(const LoadBed&) = delete;
  ~LoadBed();

  const fakes::Environment& env() const { return env_; }
  const std::string& address() const { return bus_.address(); }
  /// The totals so far; may be called on any thread.
  Counts Totals() const;

  void StartFlood(const FloodPlan& plan);
  /// Ends the flood once the players have sent what they were given;
  /// returns the signals sent.
  long StopFlood();

  /// Churn players join and leave until `until`.
  void Churn(Clock::time_point until);
  /// The churn stops with the players it has; those of them that play pause,
  /// and lead `lead` plays `title`, the only player that plays. Returns when
  /// the last of these changes, the lead's, was made.
  Clock::time_point Settle(int lead, const std::string& title);
  /// The lead that plays pauses, and the churn goes on where it stopped.
  void Unsettle();

  /// Lead `lead` takes `state` and announces `what`; returns once its signal left.
  void ChangeLead(int lead, const PlayerState& state, Changed what);
  /// A new steady player joins with `state`.
  void Join(const PlayerState& state);

  /// Every player leaves; returns the time right before the last one left.
  Clock::time_point LeaveAll();

 private:
  struct ChurnSlot;
  ChurnSlot* NextAction(Clock::time_point& at);
  void Act(ChurnSlot& slot);
  void Arrive(ChurnSlot& slot);
  void ChangeChurn(ChurnSlot& slot);
  void Depart(ChurnSlot& slot);
  Clock::duration Stay();
  std::string ChurnTitle(const ChurnSlot& slot);

  BedPlan plan_;
  fakes::TestBus bus_;
  fakes::Environment env_;
  Tally tally_;
  std::atomic<long> churned_{0};
  std::vector<std::unique_ptr<BenchPlayer>> leads_;
  std::vector<PlayerState> leadStates_;
  std::vector<std::unique_ptr<BenchPlayer>> steady_;  // chatterers and those that joined
  std::vector<std::unique_ptr<ChurnSlot>> churn_;
  std::unique_ptr<Flood> flood_;
  std::mt19937 random_;
  Clock::time_point pausedAt_;
  int playingLead_ = -1;
};

}  // namespace bench
