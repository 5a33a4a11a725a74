// The load's players: their names and titles, and the churn that brings
// them and takes them away.
#include "load_bed.h"

#include <algorithm>
#include <future>
#include <thread>

namespace bench {
namespace {

// Each player adds a last part without a dot, which ChurnTitle cuts off again at the last dot.
constexpr char kBusNamePrefix[] = "org.mpris.MediaPlayer2.bench.";
// A fixed seed: every run meets the same sequence of joins, leaves and changes.
constexpr unsigned kSeed = 20261220;
// Of the churn players' arrivals, how many play, how many bring a long
// title, and what each visit does besides arriving and leaving.
constexpr double kArrivesPlaying = 0.4;
constexpr double kLongTitle = 0.3;
// One draw decides between this and the next share: below 0.3 changes midway, from 0.3 to below
// 0.6 changes then leaves, the rest is quiet.
constexpr double kChangesMidway = 0.3;
constexpr double kChangesThenLeaves = 0.3;  // leaves right after, maybe while being read
constexpr double kTitleChange = 0.5;        // otherwise the status flips

// Later than every real time, so std::min passes it over. Adding to it would overflow.
constexpr Clock::time_point kNever = Clock::time_point::max();

}  // namespace

// Appends whole repeats, so the title may run past `bytes`: "fill-0" grows by 29 at a time, and
// for 100 it ends at 122. A tag already long enough comes back as it is.
std::string LongTitle(const std::string& tag, int bytes) {
  std::string title = tag;
  while (static_cast<int>(title.size()) < bytes) title += " and a very long title " + tag;
  return title;
}

// Outlives its players: name and counters carry over from visit to visit, while each arrival makes
// a new BenchPlayer.
struct LoadBed::ChurnSlot {
  enum class Visit { Quiet, ChangesMidway, ChangesThenLeaves };

  std::string busName;
  std::unique_ptr<BenchPlayer> player;  // none while away
  PlayerState state;
  int visits = 0;
  int changes = 0;
  Visit visit = Visit::Quiet;
  Clock::time_point next;             // its next arrival or departure
  Clock::time_point change = kNever;  // a change while there
};

LoadBed::LoadBed(const BedPlan& plan) : plan_(plan), random_(kSeed) {
  env_.Set(kAddressVariable, bus_.address());
  for (int i = 0; i < plan.leads; ++i) {
    const std::string number = std::to_string(i);
    leadStates_.push_back({kPaused, "Lead artist " + number, "Lead album", "lead-" + number});
    leads_.push_back(std::make_unique<BenchPlayer>(
        bus_.address(), kBusNamePrefix + ("lead" + number), leadStates_.back(), &tally_));
  }
  std::uniform_int_distribution<int> length(plan.titleBytesMin, plan.titleBytesMax);
  for (int i = 0; i < plan.chatterers; ++i) {
    const std::string number = std::to_string(i);
    PlayerState state{kPaused, "Chatty artist " + number, "Chatty album",
                      LongTitle("chatter-" + number, length(random_))};
    steady_.push_back(std::make_unique<BenchPlayer>(
        bus_.address(), kBusNamePrefix + ("chatter" + number), std::move(state), &tally_));
  }
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < plan.churnPlayers; ++i) {
    auto slot = std::make_unique<ChurnSlot>();
    slot->busName = kBusNamePrefix + ("churn" + std::to_string(i));
    // No churn player is there yet; these first arrivals happen only once Churn runs, at once if
    // they are overdue by then.
    slot->next = now + Stay();
    churn_.push_back(std::move(slot));
  }
  pausedAt_ = now;
}

// The flood's thread uses plain pointers to the players and a reference to the tally, so it must
// end before any member goes.
LoadBed::~LoadBed() { flood_.reset(); }

Counts LoadBed::Totals() const {
  Counts counts;
  counts.gets = tally_.getsServed;
  counts.flood = tally_.chatterSent;
  // Arrivals and departures both count, so a full visit adds two; the departures of LeaveAll are
  // not in it.
  counts.churn = churned_;
  return counts;
}

void LoadBed::StartFlood(const FloodPlan& plan) {
  std::vector<BenchPlayer*> chatterers;
  // The chatterers are the first entries of steady_; players that Join appends later take no part
  // in the flood.
  for (int i = 0; i < plan_.chatterers; ++i) chatterers.push_back(steady_[i].get());
  flood_ = std::make_unique<Flood>(std::move(chatterers), tally_, plan);
}

long LoadBed::StopFlood() {
  if (!flood_) return 0;
  const long sent = flood_->Stop();
  flood_.reset();
  return sent;
}

// Each churn player stays and stays away for about the same time, so that
// all of them together arrive and depart at the planned rate.
Clock::duration LoadBed::Stay() {
  // One action per player every `mean` seconds: 24 players at 50 a second give 0.48 s, drawn
  // evenly from 0.24 to 0.72 s.
  const double mean = plan_.churnPlayers / plan_.churnPerSecond;
  std::uniform_real_distribution<double> seconds(0.5 * mean, 1.5 * mean);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds(random_)));
}

// The tag joins name, visit and change, as in "churn3-2-1", so callers must raise the counters
// first for a title not used before.
std::string LoadBed::ChurnTitle(const ChurnSlot& slot) {
  const std::string tag = slot.busName.substr(slot.busName.rfind('.') + 1) + "-" +
                          std::to_string(slot.visits) + "-" + std::to_string(slot.changes);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> length(plan_.titleBytesMin, plan_.titleBytesMax);
  return chance(random_) < kLongTitle ? LongTitle(tag, length(random_)) : tag;
}

LoadBed::ChurnSlot* LoadBed::NextAction(Clock::time_point& at) {
  ChurnSlot* first = nullptr;
  at = kNever;
  for (auto& slot : churn_) {
    const Clock::time_point due = std::min(slot->next, slot->change);
    if (due < at) {
      at = due;
      first = slot.get();
    }
  }
  return first;
}

void LoadBed::Churn(Clock::time_point until) {
  for (;;) {
    Clock::time_point at;
    ChurnSlot* slot = NextAction(at);
    // Compares the planned time, not the clock: a Churn that has fallen behind still does
    // everything due by `until`, and may return later than that. Actions due afterwards keep their
    // times for the next call.
    if (!slot || at > until) {
      std::this_thread::sleep_until(until);
      return;
    }
    std::this_thread::sleep_until(at);
    Act(*slot);
  }
}

void LoadBed::Act(ChurnSlot& slot) {
  if (!slot.player) {
    // On a tie the change goes first, while the player is still there.
    Arrive(slot);
  } else if (slot.change <= slot.next) {
    slot.change = kNever;
    ChangeChurn(slot);
  } else {
    if (slot.visit == ChurnSlot::Visit::ChangesThenLeaves) ChangeChurn(slot);
    Depart(slot);
  }
}

void LoadBed::Arrive(ChurnSlot& slot) {
  std::uniform_real_distribution<double> chance(0, 1);
  ++slot.visits;
  slot.changes = 0;
  // The braces evaluate in order, status before title, which keeps the seeded sequence of draws
  // the same.
  slot.state = {chance(random_) < kArrivesPlaying ? kPlaying : kPaused,
                "Churn artist " + std::to_string(slot.visits), "Churn album", ChurnTitle(slot)};
  slot.player = std::make_unique<BenchPlayer>(bus_.address(), slot.busName, slot.state, &tally_);
  ++churned_;
  // Taken after the player is made, so that the time it takes to join does not shorten its stay.
  const Clock::time_point now = Clock::now();
  slot.next = now + Stay();
  const double visit = chance(random_);
  slot.visit = visit < kChangesMidway                        ? ChurnSlot::Visit::ChangesMidway
               : visit < kChangesMidway + kChangesThenLeaves ? ChurnSlot::Visit::ChangesThenLeaves
                                                             : ChurnSlot::Visit::Quiet;
  slot.change =
      slot.visit == ChurnSlot::Visit::ChangesMidway ? now + (slot.next - now) / 2 : kNever;
}

void LoadBed::ChangeChurn(ChurnSlot& slot) {
  std::uniform_real_distribution<double> chance(0, 1);
  // Raised before ChurnTitle, so that the new title differs from the last.
  ++slot.changes;
  Changed what = Changed::Status;
  if (chance(random_) < kTitleChange) {
    slot.state.title = ChurnTitle(slot);
    what = Changed::Track;
  } else {
    slot.state.status = slot.state.status == kPlaying ? kPaused : kPlaying;
  }
  slot.player->Change(slot.state, what);
}

void LoadBed::Depart(ChurnSlot& slot) {
  slot.player.reset();
  ++churned_;
  slot.next = Clock::now() + Stay();
  // A change left over would come up in NextAction and bring the player back too early.
  slot.change = kNever;
}

// The churn players pause before the lead plays, so that the lead's change
// is the last one and no line can show its title before the state is made.
Clock::time_point LoadBed::Settle(int lead, const std::string& title) {
  pausedAt_ = Clock::now();
  std::vector<std::future<Clock::time_point>> paused;
  for (auto& slot : churn_) {
    if (!slot->player || slot->state.status != kPlaying) continue;
    slot->state.status = kPaused;
    // All pauses are asked for first and awaited together below, so that they need not wait for
    // one another.
    paused.push_back(slot->player->Change(slot->state, Changed::Status));
  }
  for (auto& sent : paused) sent.wait();
  playingLead_ = lead;
  leadStates_[lead].status = kPlaying;
  leadStates_[lead].title = title;
  return leads_[lead]->Change(leadStates_[lead], Changed::Both).get();
}

// Call once after each Settle: pausedAt_ is not moved on here, so a second call would shift the
// schedule again.
void LoadBed::Unsettle() {
  if (playingLead_ >= 0) {
    leadStates_[playingLead_].status = kPaused;
    leads_[playingLead_]->Change(leadStates_[playingLead_], Changed::Status).wait();
    playingLead_ = -1;
  }
  const Clock::duration paused = Clock::now() - pausedAt_;
  for (auto& slot : churn_) {
    // An action due 200 ms after the pause began is now due 200 ms from here; unshifted, those
    // that fell in the hold would all come at once.
    slot->next += paused;
    if (slot->change != kNever) slot->change += paused;
  }
}

void LoadBed::ChangeLead(int lead, const PlayerState& state, Changed what) {
  // Settle and Unsettle edit this copy and send it whole, so it must match what the player shows.
  leadStates_[lead] = state;
  leads_[lead]->Change(state, what).wait();
}

void LoadBed::Join(const PlayerState& state) {
  // steady_ only grows until LeaveAll, so the number is new each time: after three chatterers
  // comes "joined3".
  const std::string name = kBusNamePrefix + ("joined" + std::to_string(steady_.size()));
  steady_.push_back(std::make_unique<BenchPlayer>(bus_.address(), name, state, &tally_));
}

Clock::time_point LoadBed::LeaveAll() {
  // Must come first, as the flood still points to the players destroyed below.
  StopFlood();
  std::vector<std::unique_ptr<BenchPlayer>> everyone;
  for (auto& slot : churn_) {
    if (slot->player) everyone.push_back(std::move(slot->player));
  }
  for (auto& player : steady_) everyone.push_back(std::move(player));
  for (auto& player : leads_) everyone.push_back(std::move(player));
  steady_.clear();
  leads_.clear();
  Clock::time_point last = Clock::now();
  while (!everyone.empty()) {
    // Taken before the player goes, so the last value precedes the final departure and a wait
    // measured from it includes that departure. With nobody there, the time of the call is
    // returned.
    last = Clock::now();
    everyone.pop_back();
  }
  return last;
}

}  // namespace bench
