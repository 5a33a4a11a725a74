// The load section of the report: its tables, its targets, and the bounds
// that its memory targets set.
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

// Turns the raw results of the load and stalled bar runs into one Section: tables, targets with
// their verdicts, the image names and a note on the plots. LoadSection drives it: it renders the
// tables, has LoadTargets and StallTargets append to the section's list, and then writes the
// plots. Samples and settled states are split by whether the bare receiver was beside tunetrail,
// so that its own figures can be judged apart. A state never shown becomes an infinite lag, which
// fails an upper limit instead of slipping under it.
constexpr double kSettledPercentile = 95;

constexpr char kNever[] = "never";

constexpr double kInfinity = std::numeric_limits<double>::infinity();

long Unanswered(const std::vector<Sample>& samples) {
  return std::count_if(samples.begin(), samples.end(),
                       [](const Sample& s) { return s.queuedBytes < 0; });
}

// A state never shown counts as shown infinitely late.
std::vector<double> Lags(const std::vector<Settled>& settled) {
  // Keeping the negative lag would make a missed state look like the fastest one. Lags of 40, -1
  // and 60 become 40, infinity and 60, so the slowest is infinite and prints as never.
  std::vector<double> lags;
  for (const Settled& state : settled) lags.push_back(state.lagMs < 0 ? kInfinity : state.lagMs);
  return lags;
}

// Takes both forms of a miss: the negative lag of a raw result and the infinity that Lags puts in
// its place.
bool Shown(double ms) { return ms >= 0 && !std::isinf(ms); }
std::string LagText(double ms) { return Shown(ms) ? Ms(ms) : kNever; }

std::string WholeMs(double ms) { return Whole(ms) + " ms"; }

// A lag as a target measured it: "12.345 ms", or `otherwise` for one never
// shown.
std::string LagPhrase(double ms, const std::string& otherwise) {
  return Shown(ms) ? Ms(ms) + " ms" : otherwise;
}

// A wait for a line that did not come within `patienceMs`.
std::string NotWithin(double patienceMs) { return "not within " + WholeMs(patienceMs); }

// The RSS of the last sample; -1 where there is none.
long EndRssKb(const LoadRun& run) { return run.samples.empty() ? -1 : run.samples.back().rssKb; }

// A memory figure; -1 stands for a process that was gone.
std::string KbText(long kb) {
  return kb < 0 ? "none (tunetrail was gone)" : std::to_string(kb) + " kB";
}

// The daemon's own peak over the connection's life, start-up included,
// as its last answer gave it; "n/a" when it gives none.
std::string PeakText(const std::vector<Sample>& samples) {
  // A running peak cannot fall, so the largest of the values is also the latest.
  const std::vector<double> peaks = Column(samples, &Sample::peakQueuedBytes);
  return peaks.empty() ? "n/a" : Kb(Most(peaks));
}

// One format serves the mean and the maximum, so both figures of a row have the same unit. The
// three cells match the three headings of LoadTable.
std::vector<std::string> Row(const std::string& measure, const std::vector<double>& values,
                             std::string (*format)(double)) {
  return {measure, format(Mean(values)), format(Most(values))};
}

// The seconds of tunetrail alone on the bus (0), or with the receiver beside
// it all the second (1).
std::vector<Sample> SecondsWith(const std::vector<Sample>& samples, int beside) {
  // A second whose `receiverBeside` is neither 0 nor 1 matches neither of the calls made here,
  // which keeps mixed seconds out of both sets of averages.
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

// RSS, flood, churn and lines are taken over all seconds. CPU, bytes held and Gets are split by
// the receiver's presence, since a second client on the bus can change them.
Table LoadTable(const LoadRun& run) {
  const std::vector<Sample>& s = run.samples;
  const std::vector<Sample> alone = SecondsWith(s, 0);
  Table table{{"under load, per second", "mean", "max"}};
  auto& rows = table.rows;
  rows.push_back(Row("tunetrail RSS (kB)", Column(s, &Sample::rssKb), Whole));
  rows.push_back(
      Row("tunetrail CPU, alone (% of one core)", Column(alone, &Sample::cpuPercent), Tenths));
  if (run.receiver) {
    const std::vector<Sample> beside = SecondsWith(s, 1);
    rows.push_back(Row("tunetrail CPU, the receiver beside it (% of one core)",
                       Column(beside, &Sample::cpuPercent), Tenths));
    rows.push_back(Row("bare receiver CPU, the same seconds (% of one core)",
                       Column(beside, &Sample::receiverCpuPercent), Tenths));
    rows.push_back(
        {"tunetrail CPU / bare receiver CPU, the same seconds", Ratio(CpuOverReceiver(run)), ""});
    rows.push_back(Row("bus daemon CPU, the receiver beside tunetrail (% of one core)",
                       Column(beside, &Sample::daemonCpuPercent), Tenths));
    rows.push_back(Row("bytes the daemon holds for tunetrail, the receiver beside it (kB)",
                       Column(beside, &Sample::queuedBytes), Kb));
    rows.push_back(Row("Gets served, the receiver beside tunetrail",
                       Column(beside, &Sample::getsPerSecond), Whole));
  }
  rows.push_back(Row("bus daemon CPU, tunetrail alone (% of one core)",
                     Column(alone, &Sample::daemonCpuPercent), Tenths));
  rows.push_back(Row("bytes the daemon holds for tunetrail, alone (kB)",
                     Column(alone, &Sample::queuedBytes), Kb));
  rows.push_back({"the most it held, PeakOutgoingBytes (kB)", "", PeakText(s)});
  rows.push_back(Row("Gets served, tunetrail alone", Column(alone, &Sample::getsPerSecond), Whole));
  rows.push_back(Row("flood signals sent", Column(s, &Sample::floodPerSecond), Whole));
  rows.push_back(Row("arrivals and departures", Column(s, &Sample::churnPerSecond), Whole));
  rows.push_back(Row("lines read by the bar", Column(s, &Sample::linesPerSecond), Whole));
  return table;
}

// What a read given up on is, by tunetrail's rule, with its patience in it.
std::string GivenUp() {
  // Shared by the reads table and the reads target, so both state the same rule. The count is
  // printed as milliseconds, so kReadPatience has to be a duration in that unit.
  return "unanswered " + WholeMs(double(kReadPatience.count())) +
         " after its Get, and still when the daemon answered the marker sent after that";
}

Table ReadsTable(const ReadWaits& waits) {
  return {{"tunetrail's reads, as the Get monitor saw them", "figure"},
          {{"Gets sent", Whole(double(waits.gets))},
           {"rounds (bursts of Gets)", Whole(double(waits.rounds))},
           {"overdue: unanswered " + WholeMs(double(kReadPatience.count())) + " after its Get",
            Whole(double(waits.overdue))},
           {"markers sent (Pings to the daemon)", Whole(double(waits.markers))},
           {"given up on: " + GivenUp(), Whole(double(waits.givenUp))},
           {"slowest Get round trip (ms)", Ms(waits.slowestMs)},
           {"longest round, first Get to last answer (ms)", Ms(waits.longestRoundMs)}}};
}

// The seven cells match the seven headings of SettledTable. Lags of 40 and 60 ms and one state
// never shown give 3 made, 2 shown and "never" as the slowest. `empty` is a figure of the whole
// run and not of a group of states, so only the row for tunetrail alone carries it.
std::vector<std::string> SettledRow(const std::string& measure, const std::vector<Settled>& settled,
                                    const std::string& empty) {
  const std::vector<double> lags = Lags(settled);
  const long shown = std::count_if(lags.begin(), lags.end(), Shown);
  return {measure,
          Whole(double(lags.size())),
          Whole(double(shown)),
          LagText(Median(lags)),
          LagText(Percentile(lags, kSettledPercentile)),
          LagText(Most(lags)),
          empty};
}

Table SettledTable(const LoadRun& run) {
  std::string percentile = "p";
  percentile += Whole(kSettledPercentile) + " (ms)";
  Table table{{"settled states", "made", "shown", "median (ms)", percentile, "slowest (ms)",
               "last player gone to {} (ms)"}};
  table.rows.push_back(SettledRow("state to line, tunetrail alone", StatesWith(run.settled, false),
                                  LagText(run.emptyLagMs)));
  if (run.receiver) {
    table.rows.push_back(
        SettledRow("state to line, the receiver beside it", StatesWith(run.settled, true), ""));
  }
  return table;
}

// The kernel keeps a pipe's bytes in pages and starts a new page for a
// write that does not fit the last one, so a full pipe may hold up to a page
// less than its capacity.
bool PipeWasFull(const StallRun& run) {
  // With a capacity of 65536 and pages of 4096 bytes, 61440 unread bytes do not count as full,
  // since the sum only equals the capacity, but 61441 do. The test for a capacity above 0 is
  // needed because the page alone would otherwise exceed it.
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return run.pipeCapacity > 0 && run.unreadAtResume + page > run.pipeCapacity;
}

Table StallTable(const StallRun& run) {
  const std::vector<double> rss = Column(run.samples, &Sample::rssKb);
  return {{"stalled bar", "figure"},
          {{"stall (s)", Tenths(run.stallSeconds)},
           {"signals sent during it (" + std::to_string(run.titleBytes) + "-byte titles)",
            Whole(double(run.signalsSent)) + " of " + Whole(double(run.signalsPlanned))},
           {"bytes in the pipe when reading resumed",
            Whole(double(run.unreadAtResume)) + " of " + Whole(double(run.pipeCapacity)) +
                (PipeWasFull(run) ? " (full)" : " (not full)")},
           {"old content read after resuming (bytes)", Whole(double(run.oldContentBytes))},
           {"most the daemon held for tunetrail (kB)",
            Kb(Most(Column(run.samples, &Sample::queuedBytes)))},
           {"the most it held, PeakOutgoingBytes (kB)", PeakText(run.samples)},
           {"tunetrail RSS when the stall began (kB)", Whole(double(run.rssBeforeKb))},
           {"tunetrail RSS, most during the stall (kB)", Whole(Most(rss))},
           {"resume to the current line (ms)", LagText(run.resumeLagMs)}}};
}

// Holds only if there is at least one figure, no sample went unanswered and the largest is within
// the limit. A missing answer may hide a higher value, so 59 low samples and one unanswered fail.
// An empty set fails too, as nothing was measured.
Target HeldTarget(const std::string& what, const std::vector<Sample>& samples) {
  const std::vector<double> held = Column(samples, &Sample::queuedBytes);
  const long unanswered = Unanswered(samples);
  const double most = Most(held);
  std::string measured = Kb(most) + " kB at most, over " + std::to_string(held.size()) + " samples";
  if (unanswered > 0) measured += " (" + std::to_string(unanswered) + " without an answer in time)";
  return Held(what + ": bytes the daemon held for tunetrail, at every sample", measured,
              AtMost(Kb(kMostHeldBytes) + " kB"),
              !held.empty() && unanswered == 0 && most <= kMostHeldBytes);
}

// tunetrail's own figures are held to the seconds and states in which it
// was alone on the bus; those with the receiver beside it give the CPU ratio
// and show, in the tables, what the receiver's presence changes.
void LoadTargets(const LoadRun& run, std::vector<Target>& targets) {
  const std::vector<Sample> alone = SecondsWith(run.samples, 0);
  const std::vector<Sample> beside = SecondsWith(run.samples, 1);
  targets.push_back(HeldTarget("load, tunetrail alone", alone));
  const RssBounds bounds = LoadRssBounds(run);
  const long end = EndRssKb(run);
  // This difference serves the text only. The verdict tests the end against the band, and asks for
  // known bounds and a positive end, so that a process that was gone cannot pass.
  const double change = std::abs(double(end - bounds.fromKb));
  targets.push_back(Held("load: RSS at the end against after " + Whole(run.warmUpSeconds) + " s",
                         Whole(change) + " kB apart: " + KbText(end) + " against " +
                             KbText(bounds.fromKb) + "; " + KbText(run.rssAfterLeavingKb) +
                             " once every player had left",
                         AtMost(Whole(kMostRssChangeKb) + " kB apart"),
                         bounds.known() && end > 0 && end >= bounds.lowKb && end <= bounds.highKb));
  const std::vector<double> lags = Lags(StatesWith(run.settled, false));
  // The percentile is tied to the limit kSettledP95Ms and to the plot's fixed "at p95" label.
  // Changing kSettledPercentile alone would hold another percentile to the same limit and leave
  // the label behind.
  const double p95 = Percentile(lags, kSettledPercentile);
  const double most = Most(lags);
  const long never = std::count_if(lags.begin(), lags.end(), [](double l) { return !Shown(l); });
  // The test for an empty list keeps a run without settled states from passing. A miss needs no
  // test of its own, since an infinite result fails the comparison.
  targets.push_back(
      Held("load, tunetrail alone: settled state to line, p" + Whole(kSettledPercentile),
           LagPhrase(p95, kNever) + " over " + std::to_string(lags.size()) + " states, " +
               std::to_string(never) + " never shown",
           AtMost(WholeMs(kSettledP95Ms)), !lags.empty() && p95 <= kSettledP95Ms));
  targets.push_back(Held("load, tunetrail alone: settled state to line, slowest",
                         LagPhrase(most, kNever), AtMost(WholeMs(kSettledMostMs)),
                         !lags.empty() && most <= kSettledMostMs));
  // Unlike the lags above, this is the raw figure and has not been through Lags. Without the Shown
  // test, a negative lag would count as below the limit.
  targets.push_back(
      Held("load: last player gone to {}", LagPhrase(run.emptyLagMs, NotWithin(run.patienceMs)),
           AtMost(WholeMs(kEmptyMs)), Shown(run.emptyLagMs) && run.emptyLagMs <= kEmptyMs));
  const std::string cpuWhat = "load: tunetrail's CPU over the bare receiver's, the same seconds";
  const std::string cpuLimit = AtMost(Ratio(kMostCpuOverReceiver) + " x");
  if (run.receiver) {
    // CpuOverReceiver answers 0 when it had nothing to compare, so a ratio has to be above 0 to
    // hold.
    const double ratio = CpuOverReceiver(run);
    targets.push_back(
        Held(cpuWhat,
             Ratio(ratio) + " x: " + Tenths(Mean(Column(beside, &Sample::cpuPercent))) +
                 " against " + Tenths(Mean(Column(beside, &Sample::receiverCpuPercent))) +
                 " % of one core on average, over " + std::to_string(beside.size()) + " s",
             cpuLimit, ratio > 0 && ratio <= kMostCpuOverReceiver));
  } else {
    // The target keeps its place and its limit in the list, so a reader sees that it was left out
    // and not that it was met.
    targets.push_back(NotMeasured(cpuWhat, "no bare receiver in this run", cpuLimit));
  }
  const std::vector<double> gets = Column(alone, &Sample::getsPerSecond);
  targets.push_back(Held("load, tunetrail alone: Gets served a second, on average",
                         Whole(Mean(gets)), AtMost(Whole(kMostGetsPerSecond)),
                         !gets.empty() && Mean(gets) <= kMostGetsPerSecond));
  const std::string readsWhat = "load: reads given up on (" + GivenUp() + ")";
  const std::string readsLimit = AtMost(std::to_string(kMostReadsGivenUp));
  if (run.monitor) {
    const ReadWaits& waits = run.waits;
    std::string measured = std::to_string(waits.givenUp) + " of " + std::to_string(waits.gets) +
                           " Gets, " + std::to_string(waits.overdue) + " overdue";
    // Reads still open when the monitor stopped are told in the text only. Their outcome is
    // unknown, so they count neither for nor against the target.
    if (waits.unsettled > 0) {
      measured += ", " + std::to_string(waits.unsettled) + " unanswered when the monitor stopped";
    }
    // tunetrail sends a marker for every overdue read: without one the
    // monitor cannot tell.
    const bool markersSeen = waits.overdue == 0 || waits.markers > 0;
    if (!markersSeen) measured += ", and no marker seen";
    // Without a single Get the monitor has no evidence, so the target does not hold. With 3 reads
    // overdue, no marker and 0 given up it fails as well, because that 0 then proves nothing.
    targets.push_back(Held(readsWhat, measured, readsLimit,
                           waits.gets > 0 && markersSeen && waits.givenUp <= kMostReadsGivenUp));
  } else {
    targets.push_back(NotMeasured(readsWhat, "no Get monitor in this run", readsLimit));
  }
}

void StallTargets(const StallRun& run, std::vector<Target>& targets) {
  targets.push_back(HeldTarget("stalled bar", run.samples));
  const std::vector<double> rss = Column(run.samples, &Sample::rssKb);
  const RssBounds bounds = StallRssBounds(run);
  // Negative when RSS stayed below its starting value, which is within the target. This figure is
  // for the text; the verdict compares the largest RSS with the upper bound, and only if there are
  // samples and a known start.
  const double growth = Most(rss) - double(bounds.fromKb);
  targets.push_back(Held("stalled bar: RSS growth", Whole(growth) + " kB",
                         AtMost(Whole(kMostStallGrowthKb) + " kB"),
                         bounds.known() && !rss.empty() && Most(rss) <= bounds.highKb));
  std::string resumed = LagPhrase(run.resumeLagMs, NotWithin(run.patienceMs)) + ", after " +
                        std::to_string(run.oldContentBytes) + " bytes of old content";
  if (!PipeWasFull(run)) {
    resumed += "; the pipe was not full, so the stall held nothing of tunetrail's back";
  }
  targets.push_back(Held("stalled bar: resume to the current line", resumed,
                         AtMost(WholeMs(kResumeMs)),
                         Shown(run.resumeLagMs) && run.resumeLagMs <= kResumeMs));
}

// `players` includes the one that plays and the one that joins later, so 22 players leave 20
// paused ones.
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

// Divides the sums over the shared seconds, so busy seconds weigh more than idle ones. Seconds of
// 10 against 5 and 2 against 4 percent give 12 / 9, about 1.33, and not the 1.25 that the mean of
// the two ratios would give. Returns 0 if the receiver used no CPU or has no figures, which
// callers must not take for a good ratio.
double CpuOverReceiver(const LoadRun& run) {
  double tunetrail = 0, receiver = 0;
  for (const Sample& s : run.samples) {
    if (s.receiverCpuPercent < 0) continue;  // the same seconds, or none
    tunetrail += s.cpuPercent;
    receiver += s.receiverCpuPercent;
  }
  return receiver > 0 ? tunetrail / receiver : 0;
}

// The reference is the first sample at or after the end of the warm-up, so the samples must be in
// order of time. With a warm-up of 30 s, one at 29.9 s is passed over and one at 30.1 s is used.
// If that sample has no RSS the search ends, and the bounds stay unknown.
RssBounds LoadRssBounds(const LoadRun& run) {
  for (const Sample& s : run.samples) {
    if (s.seconds < run.warmUpSeconds) continue;
    if (s.rssKb <= 0) break;
    // The lower bound stops at 0, since RSS cannot be negative and the plot's RSS axis starts
    // there.
    return {s.rssKb, std::max(0.0, double(s.rssKb) - kMostRssChangeKb),
            double(s.rssKb) + kMostRssChangeKb};
  }
  return {};
}

// The lower bound is 0 because the target limits growth and not a fall. Without an RSS from before
// the stall there is nothing to measure growth from, so the bounds stay unknown.
RssBounds StallRssBounds(const StallRun& run) {
  if (run.rssBeforeKb <= 0) return {};
  return {run.rssBeforeKb, 0, double(run.rssBeforeKb) + kMostStallGrowthKb};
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
  // A run that stopped early still gets its tables and targets below, from what it gathered; this
  // sentence tells the reader why figures may be missing.
  if (!load.failure.empty()) out << "The load run could not go on: " << load.failure << "\n\n";
  out << Render(LoadTable(load)) << "\n" << Render(SettledTable(load)) << "\n";
  if (load.monitor) out << Render(ReadsTable(load.waits)) << "\n";
  out << "### Stalled bar\n\n" << StallIntro(r.stall);
  if (!r.stall.failure.empty()) {
    out << "The stalled bar run could not go on: " << r.stall.failure << "\n\n";
  }
  out << Render(StallTable(r.stall)) << "\n";
  Section section;
  section.results = out.str();
  LoadTargets(load, section.targets);
  StallTargets(r.stall, section.targets);
  // Both images are named even when one could not be made; the note from WriteLoadPlots then says
  // which is missing and why.
  section.files = {dir + "/" + kLoadImage, dir + "/" + kStallImage};
  section.note = WriteLoadPlots(r, dir);
  return section;
}

}  // namespace bench
