// The load benchmark's runs: the minute under churn and flood, and the
// stalled bar.
#include "load.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "bar.h"
#include "daemon_stats.h"
#include "get_monitor.h"
#include "load_bed.h"
#include "load_report.h"
#include "process_stats.h"
#include "receiver_slices.h"
#include "watcher.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr char kStallStartTitle[] = "stall-start";
constexpr char kStallMiddleTitle[] = "stall-middle";
constexpr char kStallCurrentTitle[] = "stall-current";
constexpr unsigned kSeed = 7;
// Between two of the lines that fill the stalled bar's pipe, so that each is
// a change of its own and not one that the next makes moot.
constexpr auto kBetweenFillLines = 20ms;
// The stall's flood is spread over its time less this, so that it has been
// sent before reading resumes.
constexpr auto kStallFloodMargin = 3s;

void Progress(const std::string& what) { std::fprintf(stderr, "bench: load: %s\n", what.c_str()); }

std::string Described(const fakes::ExitStatus& status) {
  std::ostringstream text;
  text << status;
  return text.str();
}

// Why a run cannot go on once tunetrail's line or connection is missing.
std::string Missing(Bar& bar, const std::string& what) {
  const auto exit = bar.Exit();
  return what + (exit ? "; tunetrail ended: " + Described(*exit) : "");
}

bool Shows(const BarLine& line, const std::string& title) {
  return ShowsPlaying(line.text) && line.text.find(title) != std::string::npos;
}

// The first line that shows settled state `index`, read after it was made.
double LagMs(const std::vector<SeenLine>& lines, int index, Clock::time_point made) {
  for (const SeenLine& line : lines) {
    if (line.settled == index && line.playing && line.read >= made)
      return Milliseconds(line.read - made);
  }
  return -1;
}

std::vector<Settled> Lags(const std::vector<SeenLine>& lines,
                          const std::vector<Clock::time_point>& made, Clock::time_point origin) {
  std::vector<Settled> settled;
  for (std::size_t i = 0; i < made.size(); ++i) {
    settled.push_back(
        {Milliseconds(made[i] - origin) / 1000, LagMs(lines, static_cast<int>(i), made[i])});
  }
  return settled;
}

// Churn, then a settled state held for a while, over and over until `end`.
std::vector<Clock::time_point> Cycle(LoadBed& bed, const LoadPlan& plan, Clock::time_point end) {
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long> churnMs(plan.churnMin.count(), plan.churnMax.count());
  std::vector<Clock::time_point> made;
  while (Clock::now() + plan.churnMax + plan.hold < end) {
    bed.Churn(Clock::now() + std::chrono::milliseconds(churnMs(random)));
    const int index = static_cast<int>(made.size());
    made.push_back(bed.Settle(index % plan.leads, SettledTitle(index)));
    std::this_thread::sleep_until(made.back() + plan.hold);
    bed.Unsettle();
  }
  bed.Churn(end);
  return made;
}

BedPlan LoadBedPlan(const LoadPlan& plan) {
  return {plan.leads,          plan.chatterers,    plan.churnPlayers,
          plan.churnPerSecond, plan.titleBytesMin, plan.titleBytesMax};
}

// The reader's name on the bus, once it has written its first line; nothing,
// and why in `failure`, when it does not get that far.
std::optional<std::string> AwaitReader(Bar& bar, DaemonStats& stats, const LoadPlan& plan,
                                       std::string& failure) {
  if (!bar.NextLine(Clock::now() + plan.patience)) {
    failure = Missing(bar, "no first line in time");
    return std::nullopt;
  }
  auto name = AwaitUniqueName(stats, bar.pid(), plan.patience);
  if (!name) failure = Missing(bar, "the bus knows no connection of the reader's");
  return name;
}

// The bare receiver beside tunetrail in slices, from `origin` on; none when
// the plan leaves it out.
std::unique_ptr<ReceiverSlices> StartReceiver(const LoadPlan& plan, const LoadBed& bed,
                                              Clock::time_point origin) {
  if (!plan.receiver) return nullptr;
  return std::make_unique<ReceiverSlices>(BENCH_BARE_RECEIVER, bed.env(), plan.receiverSlice,
                                          plan.patience, origin);
}

// Whether the receiver was on the bus at any time from when each state was
// made until it was shown, or until the wait for it ended.
void MarkReceiverBeside(std::vector<Settled>& settled, const std::vector<Span>& spans,
                        double patienceMs) {
  for (Settled& state : settled) {
    const double until = state.seconds + (state.lagMs < 0 ? patienceMs : state.lagMs) / 1000;
    for (const Span& span : spans) {
      if (span.from <= until && state.seconds <= span.to) state.receiverBeside = true;
    }
  }
}

std::unique_ptr<GetMonitor> StartMonitor(const LoadPlan& plan, const LoadBed& bed,
                                         const std::string& reader) {
  return plan.monitor ? std::make_unique<GetMonitor>(bed.address(), reader) : nullptr;
}

// tunetrail under the load, and beside it on the same bus, each on its own
// connection, the bare receiver in slices and the Get monitor as the plan
// has them; the sampler reads all CPU times in the same moment each second.
void LoadMinute(const std::string& tunetrail, const LoadPlan& plan, LoadRun& run) {
  Progress(std::to_string(plan.leads + plan.chatterers) + " steady and " +
           std::to_string(plan.churnPlayers) + " churn players, tunetrail" +
           (plan.receiver ? " and the bare receiver in slices" : "") +
           (plan.monitor ? " watched by the Get monitor" : "") + " starting");
  LoadBed bed(LoadBedPlan(plan));
  Bar bar(tunetrail, bed.env());
  DaemonStats stats(bed.address());
  const auto name = AwaitReader(bar, stats, plan, run.failure);
  if (!name) return;
  std::unique_ptr<GetMonitor> monitor = StartMonitor(plan, bed, *name);
  run.monitor = monitor != nullptr;
  Watcher watcher(bar);
  const Clock::time_point origin = Clock::now();
  std::unique_ptr<ReceiverSlices> receiver = StartReceiver(plan, bed, origin);
  run.receiver = receiver != nullptr;
  run.receiverSliceSeconds = std::chrono::duration<double>(plan.receiverSlice).count();
  Sampler sampler(
      {bar.pid(), *name, [&] { return receiver ? receiver->Now() : Beside{}; }, stats.DaemonPid()},
      stats,
      [&] {
        Counts counts = bed.Totals();
        counts.lines = watcher.lines();
        return counts;
      },
      origin);
  Progress(std::to_string(plan.duration.count()) + " s of churn and flood, settling now and then");
  bed.StartFlood({plan.floodPerSecond, plan.floodBurst});
  const std::vector<Clock::time_point> made = Cycle(bed, plan, origin + plan.duration);
  run.samples = sampler.Stop();
  const std::vector<Span> spans = receiver ? receiver->Stop() : std::vector<Span>{};
  if (receiver && run.failure.empty()) run.failure = receiver->failure();

  Progress("every player leaves");
  const Clock::time_point left = bed.LeaveAll();
  if (auto empty = watcher.AwaitEmpty(left, left + plan.patience)) {
    run.emptyLagMs = Milliseconds(*empty - left);
  }
  if (monitor) run.waits = CountWaits(monitor->Stop(), Clock::now());
  run.rssAfterLeavingKb = ResidentKbIfRunning(bar.pid());
  run.settled = Lags(watcher.Stop(), made, origin);
  MarkReceiverBeside(run.settled, spans, run.patienceMs);
  if (auto exit = bar.Exit()) run.failure = "tunetrail ended during the load: " + Described(*exit);
}

// Reads until a line shows `title` playing; false when none does in time.
bool AwaitShown(Bar& bar, const std::string& title, Clock::time_point deadline) {
  while (auto line = bar.NextLine(deadline)) {
    if (Shows(*line, title)) return true;
  }
  return false;
}

// What the stalled bar finds once it reads again: the pipe's old content,
// then, some time later, the line that shows the current state.
void Resume(Bar& bar, const LoadPlan& plan, StallRun& run) {
  const Clock::time_point resumed = Clock::now();
  const std::uint64_t oldEnd = bar.Written();  // a line begun before this is old
  const std::uint64_t returned = bar.Returned();
  run.unreadAtResume = bar.Unread();
  run.pipeCapacity = bar.Capacity();
  run.oldContentBytes = oldEnd - returned;
  bool pastOld = false;
  while (auto line = bar.NextLine(resumed + plan.patience)) {
    if (line->start < oldEnd) continue;
    if (!pastOld) run.oldContentBytes = line->start - returned;
    pastOld = true;
    if (Shows(*line, kStallCurrentTitle)) {
      run.resumeLagMs = Milliseconds(line->read - resumed);
      return;
    }
  }
}

// While the bar reads nothing: lines of long titles fill its pipe, the
// flood comes, and the shown player changes its title, then pauses as
// another player joins and plays.
void Stall(LoadBed& bed, const LoadPlan& plan, PlayerState lead, Clock::time_point origin) {
  for (int i = 0; i < plan.fillChanges; ++i) {
    lead.title = LongTitle("fill-" + std::to_string(i), plan.fillTitleBytes);
    bed.ChangeLead(0, lead, Changed::Track);
    std::this_thread::sleep_for(kBetweenFillLines);
  }
  const double floodSeconds = std::chrono::duration<double>(plan.stall - kStallFloodMargin).count();
  bed.StartFlood({plan.stallSignals / floodSeconds, plan.floodBurst, plan.stallSignals});
  std::this_thread::sleep_until(origin + plan.stall / 3);
  lead.title = kStallMiddleTitle;
  bed.ChangeLead(0, lead, Changed::Track);
  std::this_thread::sleep_until(origin + 2 * plan.stall / 3);
  lead.status = kPaused;
  bed.ChangeLead(0, lead, Changed::Status);
  bed.Join({kPlaying, "Joined artist", "Joined album", kStallCurrentTitle});
  std::this_thread::sleep_until(origin + plan.stall);
}

void RunStall(const std::string& tunetrail, const LoadPlan& plan, StallRun& run) {
  Progress(std::to_string(1 + plan.stallChatterers) + " players, the bar stops reading for " +
           std::to_string(plan.stall.count()) + " s under " + std::to_string(plan.stallSignals) +
           " signals");
  LoadBed bed({1, plan.stallChatterers, 0, 1, plan.stallTitleBytes, plan.stallTitleBytes});
  const PlayerState lead{kPlaying, "Lead artist", "Lead album", kStallStartTitle};
  bed.ChangeLead(0, lead, Changed::Both);
  Bar bar(tunetrail, bed.env());
  if (!AwaitShown(bar, kStallStartTitle, Clock::now() + plan.patience)) {
    run.failure = Missing(bar, "no line showed the playing player in time");
    return;
  }
  DaemonStats stats(bed.address());
  const auto name = AwaitUniqueName(stats, bar.pid(), plan.patience);
  if (!name) {
    run.failure = Missing(bar, "the bus knows no connection of tunetrail's");
    return;
  }
  const Clock::time_point origin = Clock::now();
  run.rssBeforeKb = ResidentKbIfRunning(bar.pid());
  Sampler sampler(
      {bar.pid(), *name, [] { return Beside{}; }, stats.DaemonPid()}, stats,
      [&] { return bed.Totals(); }, origin);
  Stall(bed, plan, lead, origin);
  run.signalsSent = bed.StopFlood();
  run.samples = sampler.Stop();
  run.stallSeconds = std::chrono::duration<double>(Clock::now() - origin).count();
  Progress("the bar reads again");
  Resume(bar, plan, run);
  if (auto exit = bar.Exit()) run.failure = "tunetrail ended during the stall: " + Described(*exit);
}

}  // namespace

LoadPlan LoadPlan::Short() {
  LoadPlan plan;
  plan.duration = 15s;
  plan.warmUp = 5s;
  plan.stall = 10s;
  plan.stallSignals = 20000;
  return plan;
}

Section RunLoad(const Options& options) {
  LoadPlan plan = options.shortLoad ? LoadPlan::Short() : LoadPlan{};
  plan.receiver = options.receiver;
  plan.monitor = options.monitor;
  LoadResults results;
  LoadRun& load = results.load;
  load.leads = plan.leads;
  load.chatterers = plan.chatterers;
  load.churnPlayers = plan.churnPlayers;
  load.titleBytesMin = plan.titleBytesMin;
  load.titleBytesMax = plan.titleBytesMax;
  load.churnPerSecond = plan.churnPerSecond;
  load.floodPerSecond = plan.floodPerSecond;
  load.floodBurst = plan.floodBurst;
  load.seconds = static_cast<double>(plan.duration.count());
  load.warmUpSeconds = static_cast<double>(plan.warmUp.count());
  load.holdMs = Milliseconds(plan.hold);
  load.patienceMs = Milliseconds(plan.patience);
  try {
    LoadMinute(options.tunetrail, plan, load);
  } catch (const std::exception& e) {
    load.failure = e.what();
  }
  StallRun& stall = results.stall;
  stall.players = 1 + plan.stallChatterers + 1;
  stall.stallSeconds = static_cast<double>(plan.stall.count());
  stall.signalsPlanned = plan.stallSignals;
  stall.titleBytes = plan.stallTitleBytes;
  stall.fillLines = plan.fillChanges;
  stall.fillTitleBytes = plan.fillTitleBytes;
  stall.patienceMs = Milliseconds(plan.patience);
  try {
    RunStall(options.tunetrail, plan, stall);
  } catch (const std::exception& e) {
    stall.failure = e.what();
  }
  return LoadSection(results, options.out);
}

}  // namespace bench
