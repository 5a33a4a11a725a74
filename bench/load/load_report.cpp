#include "load_report.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>

#include "load_plot.h"
#include "load_targets.h"
#include "report.h"
#include "statistics.h"

namespace bench {
namespace {

constexpr double kSettledPercentile = 95;

constexpr char kNever[] = "never";

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One figure of every sample that has it.
template <typename Field>
std::vector<double> Column(const std::vector<Sample>& samples, Field field) {
  std::vector<double> values;
  for (const Sample& sample : samples) {
    const double value = field(sample);
    if (value >= 0) values.push_back(value);
  }
  return values;
}

std::vector<double> HeldBytes(const std::vector<Sample>& samples) {
  return Column(samples, [](const Sample& s) { return double(s.queuedBytes); });
}

std::vector<double> RssKb(const std::vector<Sample>& samples) {
  return Column(samples, [](const Sample& s) { return double(s.rssKb); });
}

long Unanswered(const std::vector<Sample>& samples) {
  return std::count_if(samples.begin(), samples.end(),
                       [](const Sample& s) { return s.queuedBytes < 0; });
}

// A state never shown counts as shown infinitely late.
std::vector<double> Lags(const std::vector<Settled>& settled) {
  std::vector<double> lags;
  for (const Settled& state : settled) lags.push_back(state.lagMs < 0 ? kInfinity : state.lagMs);
  return lags;
}

bool Shown(double ms) { return ms >= 0 && !std::isinf(ms); }
std::string LagText(double ms) { return Shown(ms) ? Ms(ms) : kNever; }

// A lag in a sentence: "12.345 ms", or that it did not come within `patienceMs`.
std::string LagPhrase(double ms, double patienceMs) {
  return Shown(ms) ? Ms(ms) + " ms" : "not within " + Whole(patienceMs) + " ms";
}

// The RSS of the first sample after warm-up, and of the last one; -1 where
// there is none.
long WarmRssKb(const LoadRun& run) {
  for (const Sample& s : run.samples) {
    if (s.seconds >= run.warmUpSeconds) return s.rssKb;
  }
  return -1;
}

long EndRssKb(const LoadRun& run) { return run.samples.empty() ? -1 : run.samples.back().rssKb; }

// A memory figure in a sentence; -1 stands for a process that was gone.
std::string KbText(long kb) {
  return kb < 0 ? "none (tunetrail was gone)" : std::to_string(kb) + " kB";
}

// The daemon's own peak over the connection's life, start-up included,
// as its last answer gave it; "n/a" when it gives none.
std::string PeakText(const std::vector<Sample>& samples) {
  const std::vector<double> peaks =
      Column(samples, [](const Sample& s) { return double(s.peakQueuedBytes); });
  return peaks.empty() ? "n/a" : Kb(Most(peaks));
}

std::string Row(const std::string& measure, const std::vector<double>& values,
                std::string (*format)(double)) {
  return TableLine({measure, format(Mean(values)), format(Most(values))});
}

std::string KbOfBytes(double bytes) { return Kb(bytes); }

std::vector<double> Cpu(const std::vector<Sample>& samples) {
  return Column(samples, [](const Sample& s) { return s.cpuPercent; });
}

std::vector<double> ReceiverCpu(const std::vector<Sample>& samples) {
  return Column(samples, [](const Sample& s) { return s.receiverCpuPercent; });
}

std::vector<double> DaemonCpu(const std::vector<Sample>& samples) {
  return Column(samples, [](const Sample& s) { return s.daemonCpuPercent; });
}

std::vector<double> Gets(const std::vector<Sample>& samples) {
  return Column(samples, [](const Sample& s) { return s.getsPerSecond; });
}

// The seconds of tunetrail alone on the bus (0), or with the receiver beside
// it all the second (1).
std::vector<Sample> SecondsWith(const std::vector<Sample>& samples, int beside) {
  std::vector<Sample> chosen;
  for (const Sample& s : samples) {
    if (s.receiverBeside == beside) chosen.push_back(s);
  }
  return chosen;
}

std::vector<Settled> StatesWith(const std::vector<Settled>& settled, bool beside) {
  std::vector<Settled> chosen;
  for (const Settled& state : settled) {
    if (state.receiverBeside == beside) chosen.push_back(state);
  }
  return chosen;
}

std::string LoadTable(const LoadRun& run) {
  const std::vector<Sample>& s = run.samples;
  const std::vector<Sample> alone = SecondsWith(s, 0);
  std::string table = TableLine({"under load, per second", "mean", "max"});
  table += TableLine({"---", "--:", "--:"});
  table += Row("tunetrail RSS (kB)", RssKb(s), Whole);
  table += Row("tunetrail CPU, alone (% of one core)", Cpu(alone), Tenths);
  if (run.receiver) {
    const std::vector<Sample> beside = SecondsWith(s, 1);
    table += Row("tunetrail CPU, the receiver beside it (% of one core)", Cpu(beside), Tenths);
    table +=
        Row("bare receiver CPU, the same seconds (% of one core)", ReceiverCpu(beside), Tenths);
    table += TableLine(
        {"tunetrail CPU / bare receiver CPU, the same seconds", Ratio(CpuOverReceiver(run)), ""});
    table += Row("bus daemon CPU, the receiver beside tunetrail (% of one core)", DaemonCpu(beside),
                 Tenths);
    table += Row("bytes the daemon holds for tunetrail, the receiver beside it (kB)",
                 HeldBytes(beside), KbOfBytes);
    table += Row("Gets served, the receiver beside tunetrail", Gets(beside), Whole);
  }
  table += Row("bus daemon CPU, tunetrail alone (% of one core)", DaemonCpu(alone), Tenths);
  table += Row("bytes the daemon holds for tunetrail, alone (kB)", HeldBytes(alone), KbOfBytes);
  table += TableLine({"the most it held, PeakOutgoingBytes (kB)", "", PeakText(s)});
  table += Row("Gets served, tunetrail alone", Gets(alone), Whole);
  table +=
      Row("flood signals sent", Column(s, [](const Sample& x) { return x.floodPerSecond; }), Whole);
  table += Row("arrivals and departures",
               Column(s, [](const Sample& x) { return x.churnPerSecond; }), Whole);
  table += Row("lines read by the bar", Column(s, [](const Sample& x) { return x.linesPerSecond; }),
               Whole);
  return table;
}

std::string ReadsTable(const ReadWaits& waits) {
  std::string table = TableLine({"tunetrail's reads, as the Get monitor saw them", "figure"});
  table += TableLine({"---", "--:"});
  table += TableLine({"Gets sent", Whole(double(waits.gets))});
  table += TableLine({"rounds (bursts of Gets)", Whole(double(waits.rounds))});
  table += TableLine({"given up on: answered over " + Whole(double(kReadWait.count())) +
                          " ms after the round began, or never",
                      Whole(double(waits.givenUp))});
  table += TableLine({"slowest Get round trip (ms)", Ms(waits.slowestMs)});
  table += TableLine({"longest round, first Get to last answer (ms)", Ms(waits.longestRoundMs)});
  return table;
}

std::string SettledRow(const std::string& measure, const std::vector<Settled>& settled,
                       const std::string& empty) {
  const std::vector<double> lags = Lags(settled);
  const long shown = std::count_if(lags.begin(), lags.end(), Shown);
  return TableLine({measure, Whole(double(lags.size())), Whole(double(shown)),
                    LagText(Median(lags)), LagText(Percentile(lags, kSettledPercentile)),
                    LagText(Most(lags)), empty});
}

std::string SettledTable(const LoadRun& run) {
  std::string table = TableLine({"settled states", "made", "shown", "median (ms)", "p95 (ms)",
                                 "slowest (ms)", "last player gone to {} (ms)"});
  table += TableLine({"---", "--:", "--:", "--:", "--:", "--:", "--:"});
  table += SettledRow("state to line, tunetrail alone", StatesWith(run.settled, false),
                      LagText(run.emptyLagMs));
  if (run.receiver) {
    table += SettledRow("state to line, the receiver beside it", StatesWith(run.settled, true), "");
  }
  return table;
}

// The kernel keeps a pipe's bytes in pages and starts a new page for a
// write that does not fit the last one, so a full pipe may hold up to a page
// less than its capacity.
bool PipeWasFull(const StallRun& run) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return run.pipeCapacity > 0 && run.unreadAtResume + page > run.pipeCapacity;
}

std::string StallTable(const StallRun& run) {
  const std::vector<double> rss = RssKb(run.samples);
  std::string table = TableLine({"stalled bar", "figure"});
  table += TableLine({"---", "--:"});
  table += TableLine({"stall (s)", Tenths(run.stallSeconds)});
  table += TableLine({"signals sent during it (" + std::to_string(run.titleBytes) + "-byte titles)",
                      Whole(double(run.signalsSent)) + " of " + Whole(double(run.signalsPlanned))});
  table += TableLine({"bytes in the pipe when reading resumed",
                      Whole(double(run.unreadAtResume)) + " of " + Whole(double(run.pipeCapacity)) +
                          (PipeWasFull(run) ? " (full)" : " (not full)")});
  table +=
      TableLine({"old content read after resuming (bytes)", Whole(double(run.oldContentBytes))});
  table += TableLine({"most the daemon held for tunetrail (kB)", Kb(Most(HeldBytes(run.samples)))});
  table += TableLine({"the most it held, PeakOutgoingBytes (kB)", PeakText(run.samples)});
  table += TableLine({"tunetrail RSS when the stall began (kB)", Whole(double(run.rssBeforeKb))});
  table += TableLine({"tunetrail RSS, most during the stall (kB)", Whole(Most(rss))});
  table += TableLine({"resume to the current line (ms)", LagText(run.resumeLagMs)});
  return table;
}

void HeldTarget(const std::string& what, const std::vector<Sample>& samples,
                std::ostringstream& out) {
  const std::vector<double> held = HeldBytes(samples);
  const long unanswered = Unanswered(samples);
  const double most = Most(held);
  out << "- " << what << ": the daemon held at most " << Kb(most) << " kB for tunetrail at "
      << held.size() << " samples";
  if (unanswered > 0) out << " (" << unanswered << " samples without an answer in time)";
  out << " (at most " << Kb(kMostHeldBytes) << " kB at every sample): "
      << Verdict(!held.empty() && unanswered == 0 && most <= kMostHeldBytes) << "\n";
}

// tunetrail's own figures are held to the seconds and states in which it
// was alone on the bus; those with the receiver beside it give the CPU ratio
// and show what the receiver's presence changes.
void LoadTargets(const LoadRun& run, std::ostringstream& out) {
  const std::vector<Sample> alone = SecondsWith(run.samples, 0);
  const std::vector<Sample> beside = SecondsWith(run.samples, 1);
  HeldTarget("Load, tunetrail alone", alone, out);
  const long warm = WarmRssKb(run);
  const long end = EndRssKb(run);
  const double change = std::abs(double(end - warm));
  out << "- Load: RSS at the end " << KbText(end) << " against " << KbText(warm) << " after "
      << Whole(run.warmUpSeconds) << " s, " << Whole(change) << " kB apart (at most "
      << Whole(kMostRssChangeKb)
      << " kB): " << Verdict(warm > 0 && end > 0 && change <= kMostRssChangeKb) << "; "
      << KbText(run.rssAfterLeavingKb) << " once every player had left\n";
  const std::vector<double> lags = Lags(StatesWith(run.settled, false));
  const double p95 = Percentile(lags, kSettledPercentile);
  const double most = Most(lags);
  const long never = std::count_if(lags.begin(), lags.end(), [](double l) { return !Shown(l); });
  out << "- Load, tunetrail alone: settled state to line over " << lags.size() << " states ("
      << never << " never shown), p95 " << (Shown(p95) ? Ms(p95) + " ms" : kNever) << " (at most "
      << Whole(kSettledP95Ms) << " ms): " << Verdict(!lags.empty() && p95 <= kSettledP95Ms)
      << "; slowest " << (Shown(most) ? Ms(most) + " ms" : kNever) << " (at most "
      << Whole(kSettledMostMs) << " ms): " << Verdict(!lags.empty() && most <= kSettledMostMs)
      << "\n";
  out << "- Load: last player gone to {} " << LagPhrase(run.emptyLagMs, run.patienceMs)
      << " (at most " << Whole(kEmptyMs)
      << " ms): " << Verdict(Shown(run.emptyLagMs) && run.emptyLagMs <= kEmptyMs) << "\n";
  if (run.receiver) {
    const double ratio = CpuOverReceiver(run);
    out << "- Load: tunetrail's CPU " << Tenths(Mean(Cpu(beside))) << " % of one core on average "
        << "and the bare receiver's " << Tenths(Mean(ReceiverCpu(beside))) << " % in the same "
        << beside.size() << " seconds, " << Ratio(ratio) << " x (at most "
        << Ratio(kMostCpuOverReceiver)
        << " x): " << Verdict(ratio > 0 && ratio <= kMostCpuOverReceiver) << "\n";
  } else {
    out << "- Load: no bare receiver in this run, so no CPU ratio\n";
  }
  const std::vector<double> gets = Gets(alone);
  out << "- Load, tunetrail alone: Gets served " << Whole(Mean(gets))
      << " per second on average (at most " << Whole(kMostGetsPerSecond)
      << "): " << Verdict(!gets.empty() && Mean(gets) <= kMostGetsPerSecond) << "\n";
  if (run.monitor) {
    const ReadWaits& waits = run.waits;
    out << "- Load: reads given up on " << waits.givenUp << " of " << waits.gets << " Gets in "
        << waits.rounds << " rounds (at most " << kMostReadsGivenUp
        << "; a read counts when its answer came over " << kReadWait.count()
        << " ms after the first Get of its round, or never): "
        << Verdict(waits.gets > 0 && waits.givenUp <= kMostReadsGivenUp)
        << "; slowest Get round trip " << Ms(waits.slowestMs) << " ms, longest round "
        << Ms(waits.longestRoundMs) << " ms";
    if (waits.unsettled > 0) {
      out << ", " << waits.unsettled << " unanswered when the monitor stopped";
    }
    out << "\n";
  } else {
    out << "- Load: no Get monitor in this run, so no count of reads given up on\n";
  }
  if (run.receiver) {
    const std::vector<double> besideLags = Lags(StatesWith(run.settled, true));
    out << "- Load, no target, what the receiver's presence changes: tunetrail's CPU "
        << Tenths(Mean(Cpu(alone))) << " % alone, " << Tenths(Mean(Cpu(beside)))
        << " % beside it; the daemon's " << Tenths(Mean(DaemonCpu(alone))) << " % and "
        << Tenths(Mean(DaemonCpu(beside))) << " %; Gets " << Whole(Mean(gets)) << " and "
        << Whole(Mean(Gets(beside))) << " a second; held at most " << Kb(Most(HeldBytes(alone)))
        << " and " << Kb(Most(HeldBytes(beside))) << " kB; settled p95 "
        << LagText(Percentile(lags, kSettledPercentile)) << " and "
        << LagText(Percentile(besideLags, kSettledPercentile)) << " ms\n";
  }
}

void StallTargets(const StallRun& run, std::ostringstream& out) {
  HeldTarget("Stalled bar", run.samples, out);
  const std::vector<double> rss = RssKb(run.samples);
  const double growth = Most(rss) - double(run.rssBeforeKb);
  out << "- Stalled bar: RSS grew by " << Whole(growth) << " kB (at most "
      << Whole(kMostStallGrowthKb)
      << " kB): " << Verdict(run.rssBeforeKb > 0 && !rss.empty() && growth <= kMostStallGrowthKb)
      << "\n";
  out << "- Stalled bar: the current line after " << run.oldContentBytes
      << " bytes of old content, " << LagPhrase(run.resumeLagMs, run.patienceMs)
      << " after resuming (at most " << Whole(kResumeMs)
      << " ms): " << Verdict(Shown(run.resumeLagMs) && run.resumeLagMs <= kResumeMs) << "\n";
  if (!PipeWasFull(run)) {
    out << "- Note: the pipe held " << run.unreadAtResume << " of " << run.pipeCapacity
        << " bytes when reading resumed: it was not full, so the stall did not hold tunetrail's "
           "output back\n";
  }
}

constexpr char kLoadNotes[] =
    "- *Settled state*: the churn stops with the players it has, those of them that play pause, "
    "and then one steady player plays a new title; its time runs from right before that last "
    "change is sent until the bar reads a line of class playing with that title. The flood "
    "goes on meanwhile: it only re-announces the paused players' unchanged Metadata.\n"
    "- *Bare receiver*: a reader that adds tunetrail's two match rules and drops every message "
    "it gets: what taking the load in costs by itself. It runs beside tunetrail on a connection "
    "of its own on the same bus, under the same load, in slices: on the bus for one slice, away "
    "for the next. Its presence makes the daemon work harder, which slows what tunetrail is "
    "sent, so tunetrail's targets are held to the seconds and states in which it was alone; "
    "the CPU ratio comes from the seconds in which both were there all the second, both CPU "
    "times read in the same moment, as the ratio of their sums.\n"
    "- *Get monitor*: a monitor connection (BecomeMonitor) whose rules match only tunetrail's "
    "Gets and the replies and errors sent to tunetrail; each reply is matched to its call by "
    "serial; it adds a few % to the daemon's CPU time. A round starts with a Get sent while none "
    "before it is awaited any more; a read "
    "whose answer came over 700 ms (tunetrail's wait for reads) after its round's first Get, or "
    "never, would have been given up on. The monitor sees a message when the daemon sends it on: "
    "an "
    "answer that the daemon still holds for tunetrail reaches tunetrail later.\n"
    "- *Held by the daemon*: OutgoingBytes of GetConnectionStats (Debug.Stats) for tunetrail's "
    "connection, asked once a second; RSS is VmRSS, CPU is utime + stime over the second.\n"
    "- *Stalled bar*: the reader stops reading; lines of long titles fill its pipe, then the "
    "flood, a new title, a pause and a new player that plays. *Old content* is what the pipe "
    "held when reading resumed and the rest of a line then partly written; the current line is "
    "the first line after it that shows the new player.\n"
    "- The private daemon keeps its built-in limits: it queues at most 127 MiB for one "
    "connection and rejects messages to it beyond that, so a figure near 130000 kB held means "
    "that messages for tunetrail were lost.\n";

std::string StallIntro(const StallRun& run) {
  std::ostringstream out;
  out << run.players << " players: one plays, " << run.players - 2 << " paused ones have "
      << run.titleBytes << "-byte titles whose Metadata the flood re-announces, and one joins "
      << "later. The bar stops reading for " << Whole(run.stallSeconds) << " s; at once "
      << run.fillLines << " lines of " << run.fillTitleBytes << "-byte titles fill its pipe, "
      << "then come " << run.signalsPlanned << " signals, a new title, a pause, and the new "
      << "player that plays. Per second in " << kStallData << ".\n\n";
  return out.str();
}

}  // namespace

double CpuOverReceiver(const LoadRun& run) {
  double tunetrail = 0, receiver = 0;
  for (const Sample& s : run.samples) {
    if (s.receiverCpuPercent < 0) continue;  // the same seconds, or none
    tunetrail += s.cpuPercent;
    receiver += s.receiverCpuPercent;
  }
  return receiver > 0 ? tunetrail / receiver : 0;
}

Section LoadSection(const LoadResults& r, const std::string& dir) {
  const LoadRun& load = r.load;
  std::ostringstream out;
  out << "## Load: tunetrail and a bare receiver side by side\n\n"
      << Whole(load.seconds) << " s on a private bus: " << load.leads + load.chatterers
      << " steady players (" << load.chatterers << " of them paused with titles of "
      << load.titleBytesMin << "-" << load.titleBytesMax << " bytes, whose unchanged Metadata a "
      << "flood of " << Whole(load.floodPerSecond) << " signals a second re-announces, half in "
      << "bursts of " << load.floodBurst << ") and " << load.churnPlayers
      << " churn players that join and leave, " << Whole(load.churnPerSecond)
      << " times a second while churning, some of them playing, some leaving right after a "
      << "change. Every few seconds the churn stops for a settled state, held "
      << Whole(load.holdMs) << " ms."
      << (load.receiver ? " The bare receiver takes the same load in beside tunetrail, in "
                          "slices of " +
                              Whole(load.receiverSliceSeconds) +
                              " s on the bus and "
                              "as long away."
                        : std::string(" This run leaves the bare receiver out."))
      << " Per second in " << kLoadData << ", settled states in " << kSettledData << ", plotted in "
      << kLoadImage << " and " << kStallImage << ".\n\n";
  if (!load.failure.empty()) out << "The load run could not go on: " << load.failure << "\n\n";
  out << LoadTable(load) << "\n" << SettledTable(load) << "\n";
  if (load.monitor) out << ReadsTable(load.waits) << "\n";
  out << "### Stalled bar\n\n" << StallIntro(r.stall);
  if (!r.stall.failure.empty()) {
    out << "The stalled bar run could not go on: " << r.stall.failure << "\n\n";
  }
  out << StallTable(r.stall) << "\n### Targets under load\n\n";
  LoadTargets(load, out);
  StallTargets(r.stall, out);
  out << "\n### What the load figures mean\n\n" << kLoadNotes;
  return {out.str(), {dir + "/" + kLoadImage, dir + "/" + kStallImage}, WriteLoadPlots(r, dir)};
}

}  // namespace bench
