// The latency section of the report: the ratios it holds, its results
// table, its targets and the script of its plot.
#include "latency_report.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "latency_targets.h"
#include "report.h"

namespace bench {
namespace {

// Turns measured numbers into one report section: a table of the readers beside the floors, a list
// of targets and figures, and a plot. LatencySection drives it: it renders the table, lets four
// functions append to one shared target list, then writes a data file and a script and passes the
// script to Plot. Table cells divide overall medians or percentiles, while the event and start-up
// verdicts rest on ratios of batches or starts paired by position. Table rows and plot columns are
// matched by position too, so a change of order in one place must be made in its counterpart.
constexpr double kTail = 95;  // the percentile of the tail rows

constexpr char kPlotData[] = "latency.dat";
constexpr char kPlotScript[] = "latency.gp";
constexpr char kPlotImage[] = "latency.png";

// Milliseconds, one median per reader over all its batches at one number of players.
struct Stats {
  double tunetrail, playerctl, bare, floorReader;
};

// The values are filled in by position, so the members of Stats must keep this order.
Stats EventMedians(const CountResults& c) {
  return {Median(c.eventMs[kTunetrail]), Median(c.eventMs[kPlayerctl]),
          Median(c.eventMs[kBareReader]), Median(c.eventMs[kFloorReader])};
}

// The median of each batch of `reader` against that of the batch of `other`
// in the same round: the readers' batches take turns, so each pair was
// measured in the same few seconds.
std::vector<double> BatchRatios(const CountResults& c, ReaderId reader, ReaderId other) {
  std::vector<double> ratios;
  const auto batch = static_cast<std::size_t>(c.eventsPerBatch);
  const std::vector<double>& a = c.eventMs[reader];
  const std::vector<double>& b = c.eventMs[other];
  // Only whole batches that both readers have are paired. With batches of 50 and 300 against 270
  // samples, the pairs start at 0, 50, 100, 150 and 200 and the last 20 samples are left out. A
  // batch size of 0 must not enter the loop, since the step would never advance.
  for (std::size_t at = 0; batch > 0 && at + batch <= std::min(a.size(), b.size()); at += batch) {
    const double below = Median({b.begin() + at, b.begin() + at + batch});
    // A pair whose lower median is 0 is dropped rather than divided by, so there may be fewer
    // ratios than rounds.
    if (below > 0) ratios.push_back(Median({a.begin() + at, a.begin() + at + batch}) / below);
  }
  return ratios;
}

// Batch `round` of `values`, each batch `batch` long; empty past the end.
std::vector<double> Batch(const std::vector<double>& values, int round, int batch) {
  // Round 2 of batches of 50 covers the samples 100 to 149 and needs at least 150 values; a batch
  // that is only partly there counts as missing.
  const auto from = static_cast<std::size_t>(round) * static_cast<std::size_t>(batch);
  if (batch <= 0 || from + static_cast<std::size_t>(batch) > values.size()) return {};
  return {values.begin() + static_cast<std::ptrdiff_t>(from),
          values.begin() + static_cast<std::ptrdiff_t>(from) + batch};
}

// (tunetrail - bare) / pipelined from the medians of each round's batches.
std::vector<double> OverFloorByRound(const CountResults& c) {
  std::vector<double> ratios;
  // The loop has no bound of its own: it ends when Batch returns nothing for the shortest of the
  // three series. Events and floor rounds have separate batch sizes, so the round number, not a
  // sample's position, ties them together. A batch size of 0 ends it at round 0 with no ratios.
  for (int round = 0;; ++round) {
    const std::vector<double> tunetrail = Batch(c.eventMs[kTunetrail], round, c.eventsPerBatch);
    const std::vector<double> bare = Batch(c.eventMs[kBareReader], round, c.eventsPerBatch);
    const std::vector<double> floor = Batch(c.pipelinedMs, round, c.floorRoundsPerBatch);
    if (tunetrail.empty() || bare.empty() || floor.empty()) return ratios;
    // Medians of 0.9 for tunetrail, 0.3 for bare and 0.5 for the floor give 1.2. The value is
    // negative when tunetrail's batch was faster than the bare reader's.
    ratios.push_back((Median(tunetrail) - Median(bare)) / Median(floor));
  }
}

// Each start of tunetrail's against the floor reader's right beside it.
std::vector<double> StartUpPairRatios(const CountResults& c) {
  std::vector<double> ratios;
  const std::vector<double>& tunetrail = c.startUpMs[kTunetrail];
  const std::vector<double>& floor = c.startUpMs[kFloorReader];
  // Start i of one reader is paired with start i of the other, so both lists must be filled in the
  // same order. Starts without a partner are ignored.
  for (std::size_t i = 0; i < std::min(tunetrail.size(), floor.size()); ++i) {
    if (floor[i] > 0) ratios.push_back(tunetrail[i] / floor[i]);
  }
  return ratios;
}

// "1.23 (1.10-1.40 over 6 rounds)"
std::string RatioSpread(const std::vector<double>& ratios, const char* what = "rounds") {
  // The count is of the ratios that were kept, not of the rounds run, and the range shows how far
  // single rounds strayed from the median.
  return Ratio(Median(ratios)) + " (" + Ratio(Least(ratios)) + "-" + Ratio(Most(ratios)) +
         " over " + std::to_string(ratios.size()) + " " + what + ")";
}

// "0.511 against 0.444 ms"
std::string Against(double ms, double other) { return Ms(ms) + " against " + Ms(other) + " ms"; }

// Every refresh reads each of the N players' two properties.
double Refreshes(double gets, int players) { return gets / (2.0 * players); }

// Takes the run that served the most Gets, as the burst target does, so one bad run is not hidden
// by the others. With 32 players a refresh is 64 Gets, so 320 Gets are 5 refreshes.
std::string RefreshCell(const std::vector<BurstRun>& runs, int players) {
  const double gets = Most(Column(runs, &BurstRun::getsServed));
  return Tenths(Refreshes(gets, players)) + " (" + Whole(gets) + " Gets)";
}

std::string Players(int players) { return std::to_string(players); }

// Goes through the counts twice, so that the medians for every N stand together in the table,
// followed by the tail rows for every N.
void AddEventRows(const Results& r, Table& table) {
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    // The ten cells follow the headings in ResultsTable one for one.
    table.rows.push_back({"event to line, median (ms)", Players(c.players), Ms(m.tunetrail),
                          Ms(m.playerctl), Ms(m.bare), Ms(m.floorReader), Ms(floor),
                          Ms(Median(c.sequentialMs)), Ratio(m.tunetrail / m.playerctl),
                          Ratio((m.tunetrail - m.bare) / floor)});
  }
  for (const CountResults& c : r.counts) {
    const double tunetrail = Percentile(c.eventMs[kTunetrail], kTail);
    const double playerctl = Percentile(c.eventMs[kPlayerctl], kTail);
    // This row stops at the ratio to playerctl: no ratio over the floor is given for the tail.
    table.rows.push_back(
        {"event to line, p" + Whole(kTail) + " (ms)", Players(c.players), Ms(tunetrail),
         Ms(playerctl), Ms(Percentile(c.eventMs[kBareReader], kTail)),
         Ms(Percentile(c.eventMs[kFloorReader], kTail)), Ms(Percentile(c.pipelinedMs, kTail)),
         Ms(Percentile(c.sequentialMs, kTail)), Ratio(tunetrail / playerctl)});
  }
}

// The last column, "tunetrail over floor", has another denominator in each kind of row: the event
// rows divide tunetrail less bare by the pipelined Gets, the burst rows divide the whole time by
// the pipelined Gets, and the start-up rows divide by the floor reader's start-up.
void AddBurstAndStartUpRows(const Results& r, Table& table) {
  for (const CountResults& c : r.counts) {
    const double tunetrail = Median(Column(c.bursts[kTunetrail], &BurstRun::finalLineMs));
    const double playerctl = Median(Column(c.bursts[kPlayerctl], &BurstRun::finalLineMs));
    const double floor = Median(c.pipelinedMs);
    // The empty cells hold the places of the bare reader, the floor reader and the sequential
    // Gets, so that the floor and the two ratios land under their headings.
    table.rows.push_back({"burst: last signal to final line, median (ms)", Players(c.players),
                          Ms(tunetrail), Ms(playerctl), "", "", Ms(floor), "",
                          Ratio(tunetrail / playerctl), Ratio(tunetrail / floor)});
  }
  for (const CountResults& c : r.counts) {
    table.rows.push_back({"burst: refreshes, most of the runs (Gets served / 2N)",
                          Players(c.players), RefreshCell(c.bursts[kTunetrail], c.players),
                          RefreshCell(c.bursts[kPlayerctl], c.players)});
  }
  for (const CountResults& c : r.counts) {
    const double tunetrail = Median(c.startUpMs[kTunetrail]);
    const double playerctl = Median(c.startUpMs[kPlayerctl]);
    const double floorReader = Median(c.startUpMs[kFloorReader]);
    table.rows.push_back({"start-up to first line, median (ms)", Players(c.players), Ms(tunetrail),
                          Ms(playerctl), Ms(Median(c.startUpMs[kBareReader])), Ms(floorReader), "",
                          "", Ratio(tunetrail / playerctl), Ratio(tunetrail / floorReader)});
  }
}

// One figure of a reader's footprint: a row of the table.
struct FootprintFigure {
  std::string measure;
  double value;  // negative: not known
  // A plain function pointer, so that figures held in bytes can go through Kb and those already in
  // kB through Whole. It is called only for values that are not negative.
  std::string (*format)(double);
};

// The entries have the same order and number for every reader. AddFootprintRows relies on this, as
// it joins the readers' lists by index.
std::vector<FootprintFigure> FootprintFigures(const Footprint& f, const std::string& idle) {
  const Memory& m = f.memory;
  // The -1 of a figure that is not known survives the conversion to double and becomes "n/a" in
  // FigureText. The byte counts are unsigned, so they can never be shown that way.
  return {
      {"peak RSS, VmHWM (kB)", double(m.peakRssKb), Whole},
      {"RSS after " + idle + " (kB)", double(m.rssKb), Whole},
      {"of which the shared C++ runtime (kB)", double(m.runtimeRssKb), Whole},
      {"PSS after " + idle + " (kB)", double(m.pssKb), Whole},
      {"PSS with the desktop beside it (kB)", double(f.pssBesideDesktopKb), Whole},
      {"USS (private) after " + idle + " (kB)", double(m.ussKb), Whole},
      {"USS with the desktop beside it (kB)", double(f.ussBesideDesktopKb), Whole},
      {"CPU ticks (utime + stime) in " + idle, double(f.idleTicks), Whole},
      {"binary file (kB)", double(f.binaryBytes), Kb},
      {"own code loaded, without debug info (kB)", double(f.ownLoadedBytes), Kb},
  };
}

// Zero is a real reading, such as no CPU ticks while idle, and is printed as a number.
std::string FigureText(const FootprintFigure& figure) {
  return figure.value < 0 ? "n/a" : figure.format(figure.value);
}

void AddFootprintRows(const Results& r, Table& table) {
  const std::string idle = Whole(r.idleSeconds) + " s idle";
  // One list per reader, which is one column of the table. The loop below turns them into rows.
  std::array<std::vector<FootprintFigure>, kReaderCount> figures;
  for (int id = 0; id < kReaderCount; ++id) figures[id] = FootprintFigures(r.footprints[id], idle);
  for (std::size_t row = 0; row < figures[kTunetrail].size(); ++row) {
    std::vector<std::string> cells{figures[kTunetrail][row].measure, Players(r.footprintPlayers)};
    // The array is in the order of ReaderId, which is also the order of the reader columns.
    for (const auto& reader : figures) cells.push_back(FigureText(reader[row]));
    const double tunetrail = figures[kTunetrail][row].value;
    const double playerctl = figures[kPlayerctl][row].value;
    // The two blanks stand under the pipelined and sequential Gets. The ratio stays blank when
    // either figure is unknown or playerctl's is 0, as its idle ticks may be.
    cells.insert(cells.end(),
                 {"", "", playerctl > 0 && tunetrail >= 0 ? Ratio(tunetrail / playerctl) : ""});
    table.rows.push_back(std::move(cells));
  }
}

// These headings fix the meaning of each position in the rows. A new column has to be added in all
// the functions that fill the table.
Table ResultsTable(const Results& r) {
  Table table{{"measure", "N", r.readerNames[kTunetrail], r.readerNames[kPlayerctl],
               r.readerNames[kBareReader], r.readerNames[kFloorReader], "pipelined 2N Gets",
               "sequential 2N Gets", "tunetrail / playerctl", "tunetrail over floor"}};
  AddEventRows(r, table);
  AddBurstAndStartUpRows(r, table);
  AddFootprintRows(r, table);
  return table;
}

// The pointer leads into `r.counts`, so it holds only while the results live unchanged. It is null
// when the plan did not measure that number of players, and the callers then leave those targets
// out.
const CountResults* WithPlayers(const Results& r, int players) {
  for (const CountResults& c : r.counts) {
    if (c.players == players) return &c;
  }
  return nullptr;
}

std::string AtN(const std::string& what, int players) {
  return what + ", N = " + std::to_string(players);
}

// playerctl takes the new values from the signal, while a conforming reader
// reads every player again: against playerctl a figure, the floor reader's
// beside it, and the target against the floor reader.
void EventTargets(const Results& r, std::vector<Target>& targets) {
  if (const CountResults* c = WithPlayers(r, kEventTargetPlayers)) {
    const Stats m = EventMedians(*c);
    // A Figure is reported without a verdict, while Held takes the condition to be met as its last
    // argument.
    targets.push_back(
        Figure(AtN("event to line against playerctl, batch against batch", c->players),
               RatioSpread(BatchRatios(*c, kTunetrail, kPlayerctl)) + ": " +
                   Against(m.tunetrail, m.playerctl)));
    targets.push_back(Figure(AtN("the floor reader's against playerctl", c->players),
                             RatioSpread(BatchRatios(*c, kFloorReader, kPlayerctl)) + ": " +
                                 Against(m.floorReader, m.playerctl)));
    const std::vector<double> overFloor = BatchRatios(*c, kTunetrail, kFloorReader);
    // Without any ratio the target counts as missed. The verdict uses the median before rounding,
    // so 1.304 misses a limit of 1.3 even where the text shows 1.30.
    targets.push_back(
        Held(AtN("event to line over the floor reader, batch against batch", c->players),
             RatioSpread(overFloor) + ": " + Against(m.tunetrail, m.floorReader),
             AtMost(Ratio(kEventOverFloorReader)),
             !overFloor.empty() && Median(overFloor) <= kEventOverFloorReader));
  }
  // Unlike the targets above, this one is held at every number of players that was measured.
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const std::vector<double> ratios = OverFloorByRound(c);
    // The numbers after the colon are medians over all batches, whereas the ratio is the median of
    // the rounds' ratios, so dividing the shown times may give a slightly different result.
    targets.push_back(Held(AtN("event to line above the bare event path over pipelined Gets, "
                               "round by round",
                               c.players),
                           RatioSpread(ratios) + ": " + Ms(m.tunetrail) + " - " + Ms(m.bare) +
                               " = " + Against(m.tunetrail - m.bare, Median(c.pipelinedMs)),
                           AtMost(Ratio(kEventOverFloor)),
                           !ratios.empty() && Median(ratios) <= kEventOverFloor));
  }
}

void BurstAndStartUpTargets(const Results& r, std::vector<Target>& targets) {
  if (const CountResults* c = WithPlayers(r, kBurstTargetPlayers)) {
    const std::vector<double> finalLine = Column(c->bursts[kTunetrail], &BurstRun::finalLineMs);
    // The refreshes are judged by the worst run, the final line below by the median run.
    const double refreshes =
        Refreshes(Most(Column(c->bursts[kTunetrail], &BurstRun::getsServed)), c->players);
    const double floor = Median(c->pipelinedMs);
    const double ratio = Median(finalLine) / floor;
    // The count is compared as a fraction: 321 Gets at N = 32 are about 5.02 refreshes and miss a
    // limit of 5, although the text shows tenths only.
    targets.push_back(Held(AtN("burst: refreshes for " + std::to_string(r.burstSignals) +
                                   " signals and the change after them, most of the runs",
                               c->players),
                           Tenths(refreshes), AtMost(std::to_string(kBurstRefreshes)),
                           refreshes <= kBurstRefreshes));
    // With a median final line of 12 ms and a floor of 5 ms the ratio is 2.4, within the limit of
    // 3. The slowest run is shown but does not affect the verdict.
    targets.push_back(Held(AtN("burst: last signal to final line over pipelined Gets", c->players),
                           Ratio(ratio) + " x: " + Against(Median(finalLine), floor) +
                               " (slowest " + Ms(Most(finalLine)) + " ms)",
                           AtMost(Ratio(kBurstOverFloor) + " x"), ratio <= kBurstOverFloor));
  }
  for (int players : kStartUpTargetPlayers) {
    const CountResults* c = WithPlayers(r, players);
    if (!c) continue;
    const double tunetrail = Median(c->startUpMs[kTunetrail]);
    const double playerctl = Median(c->startUpMs[kPlayerctl]);
    const std::vector<double> ratios = StartUpPairRatios(*c);
    // Judged by the median of the paired starts, while the times beside it are medians over all
    // starts.
    targets.push_back(Held(AtN("start-up over the floor reader, start by start", c->players),
                           RatioSpread(ratios, "pairs") + ": " +
                               Against(tunetrail, Median(c->startUpMs[kFloorReader])),
                           AtMost(Ratio(kStartUpOverFloorReader)),
                           !ratios.empty() && Median(ratios) <= kStartUpOverFloorReader));
    // No pairs are built against playerctl, so this ratio is that of the two overall medians.
    targets.push_back(Figure(AtN("start-up against playerctl", c->players),
                             Ratio(tunetrail / playerctl) + ": " + Against(tunetrail, playerctl)));
  }
}

// "0.53: 3368 against 6300 kB"
std::string KbRatio(long kb, long other) {
  // Both operands become double first; in integer division 3368 / 6300 would be 0.
  return Ratio(double(kb) / double(other)) + ": " + std::to_string(kb) + " against " +
         std::to_string(other) + " kB";
}

// The memory target on private memory beside the desktop, and RSS and PSS
// against playerctl's as figures beside it.
void MemoryTargets(const Results& r, std::vector<Target>& targets) {
  const Footprint& tunetrail = r.footprints[kTunetrail];
  const Footprint& playerctl = r.footprints[kPlayerctl];
  const std::string ussTarget = "USS (private) beside the desktop against playerctl's";
  const std::string ussLimit = AtMost(Ratio(kUssVsPlayerctl));
  const long uss = tunetrail.ussBesideDesktopKb;
  const long playerctlUss = playerctl.ussBesideDesktopKb;
  // A negative size means not known. For playerctl 0 is excluded as well, since it is the
  // denominator.
  if (uss < 0 || playerctlUss <= 0) {
    const std::string why = r.footprintNote.empty() ? "no USS beside the desktop" : r.footprintNote;
    targets.push_back(NotMeasured(ussTarget, why, ussLimit));
  } else {
    // Against 6300 kB, 3100 kB is 0.492 and holds, while 3200 kB is 0.508 and misses the limit of
    // 0.5.
    targets.push_back(Held(ussTarget, KbRatio(uss, playerctlUss), ussLimit,
                           double(uss) / double(playerctlUss) <= kUssVsPlayerctl));
  }
  std::string peak = KbRatio(tunetrail.memory.peakRssKb, playerctl.memory.peakRssKb);
  // The runtime's share is named only when it is above 0.
  if (tunetrail.memory.runtimeRssKb > 0) {
    peak +=
        " (" + std::to_string(tunetrail.memory.runtimeRssKb) + " kB of it the shared C++ runtime)";
  }
  targets.push_back(Figure("peak RSS against playerctl's", peak));
  // PSS is a figure without a verdict, so it is left out when unknown, where the USS target is
  // still listed as not measured.
  if (tunetrail.pssBesideDesktopKb >= 0 && playerctl.pssBesideDesktopKb > 0) {
    targets.push_back(Figure("PSS beside the desktop against playerctl's",
                             KbRatio(tunetrail.pssBesideDesktopKb, playerctl.pssBesideDesktopKb)));
  }
}

void IdleTarget(const Results& r, std::vector<Target>& targets) {
  const Footprint& tunetrail = r.footprints[kTunetrail];
  const Footprint& playerctl = r.footprints[kPlayerctl];
  // The limit is 0 ticks, so a single tick misses it. Playerctl's ticks are shown for comparison
  // and take no part in the verdict.
  targets.push_back(Held("CPU ticks in " + Whole(r.idleSeconds) + " s idle",
                         std::to_string(tunetrail.idleTicks) + " (playerctl " +
                             std::to_string(playerctl.idleTicks) + ")",
                         AtMost(std::to_string(kMostIdleTicks)),
                         tunetrail.idleTicks <= kMostIdleTicks));
}

void WritePlotData(const Results& r, const std::string& path) {
  // The stream is closed when the function returns, so the data is out of its buffer before Plot
  // is called.
  std::ofstream data(path);
  data
      << "# N tunetrail playerctl bare pipelined tunetrail_p95 playerctl_p95 target floor_reader\n";
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    // The nine columns are picked by number in the script. Column 8 draws the target as a time:
    // bare 0.3 and pipelined 0.5 give 0.3 + 1.3 x 0.5 = 0.95. It comes from overall medians, so a
    // point close to the line may not agree with the round by round verdict.
    data << c.players << ' ' << m.tunetrail << ' ' << m.playerctl << ' ' << m.bare << ' ' << floor
         << ' ' << Percentile(c.eventMs[kTunetrail], kTail) << ' '
         << Percentile(c.eventMs[kPlayerctl], kTail) << ' ' << m.bare + kEventOverFloor * floor
         << ' ' << m.floorReader << '\n';
  }
}

void WritePlotScript(const std::string& script, const std::string& data, const std::string& image) {
  std::string tail = "p";
  tail += Whole(kTail);
  std::ofstream out(script);
  // The x range and ticks suit the default counts 1, 8 and 32 and have to follow if the plan's
  // counts change. In gnuplot an empty file name after `plot` means the same data file again, and
  // the trailing backslashes keep all the curves in one command.
  out << "set terminal pngcairo size 960,600 font 'sans,11'\n"
         "set output '"
      << image
      << "'\n"
         "set title 'Event to line against the number of players'\n"
         "set xlabel 'players on the bus (N)'\n"
         "set ylabel 'ms (log scale)'\n"
         "set logscale xy\n"
         "set xrange [0.8:40]\n"
         "set xtics (1, 8, 32)\n"
         "set grid\n"
         "set key top left box opaque\n"
         "plot '"
      << data
      << "' using 1:2 with linespoints lw 2 pt 7 lc rgb '#1f5fbf' "
         "title 'tunetrail, median', \\\n"
         "  '' using 1:3 with linespoints lw 2 pt 5 lc rgb '#c0392b' "
         "title 'playerctl --follow, median', \\\n"
         "  '' using 1:6 with linespoints dt 2 pt 6 lc rgb '#1f5fbf' title 'tunetrail, "
      << tail
      << "', \\\n"
         "  '' using 1:7 with linespoints dt 2 pt 4 lc rgb '#c0392b' "
         "title 'playerctl --follow, "
      << tail
      << "', \\\n"
         "  '' using 1:4 with linespoints lw 2 pt 9 lc rgb '#555555' title 'bare event path', \\\n"
         "  '' using 1:5 with linespoints lw 2 pt 11 lc rgb '#1e8449' "
         "title 'pipelined 2N Gets', \\\n"
         "  '' using 1:9 with linespoints lw 2 pt 13 lc rgb '#8e44ad' "
         "title 'floor reader, median', \\\n"
         "  '' using 1:8 with lines dt 3 lw 2 lc rgb '#000000' "
         "title 'target: bare + "
      << Tenths(kEventOverFloor) << " x pipelined'\n";
}

}  // namespace

Section LatencySection(const Results& results, const std::string& dir) {
  Section section;
  section.results = "## Latency: tunetrail against playerctl --follow\n\n" +
                    std::to_string(results.eventsPerReader) + " events per reader and N.\n\n" +
                    Render(ResultsTable(results)) + "\n";
  // The order of these calls is the order of the targets in the section.
  EventTargets(results, section.targets);
  BurstAndStartUpTargets(results, section.targets);
  MemoryTargets(results, section.targets);
  IdleTarget(results, section.targets);
  const std::string data = dir + "/" + kPlotData;
  const std::string script = dir + "/" + kPlotScript;
  // Both files must be written before Plot gets the script, as the script reads the data by its
  // path.
  WritePlotData(results, data);
  WritePlotScript(script, data, dir + "/" + kPlotImage);
  section.files = {dir + "/" + kPlotImage};
  // What Plot returns is joined to the note on the footprints, so both reach the reader of the
  // report.
  section.note = JoinNotes(results.footprintNote, Plot(script));
  return section;
}

}  // namespace bench
