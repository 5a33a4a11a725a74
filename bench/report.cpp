/*
 * Turns the results of one benchmark run into a Markdown report and a gnuplot chart. Report builds
 * the table first, by collecting Row values from the three Add functions, then lets the target
 * functions append their verdicts to the same stream, and closes with the notes. The table and the
 * verdicts work their figures out separately from the same results, so a change to a formula has
 * to be made in both. The chart goes its own way, through a data file and a script written side by
 * side.
 */
#include "report.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "report_parts.h"

namespace bench {
namespace {

// The targets, as ratios of figures taken in the same run.
constexpr double kEventVsPlayerctl = 1.0;  // event to line at N = 1
// It also sets the target curve in the plot data, while the curve's title in WritePlotScript
// spells out 1.3 as text; change both together.
constexpr double kEventOverFloor = 1.3;    // (tunetrail - bare) against pipelined Gets
// Compared after the division by 2N, so at N = 32 the limit of 5 stands for 320 Gets.
constexpr int kBurstRefreshes = 5;         // for a burst at N = 32
constexpr double kBurstOverFloor = 3.0;    // final line against pipelined Gets at N = 32
constexpr double kPeakRssVsPlayerctl = 0.6;
constexpr double kPssVsPlayerctl = 0.5;
constexpr int kEventTargetPlayers = 1;
constexpr int kBurstTargetPlayers = 32;
// Start-up against playerctl's, at most this ratio with that many players.
struct StartUpTarget {
  int players;
  double ratio;
};
// If playerctl takes 100 ms, tunetrail may take 20 ms with 8 players and 12 ms with 32. An entry
// whose player count was not measured is passed over.
constexpr StartUpTarget kStartUpTargets[] = {{8, 0.2}, {32, 0.12}};

constexpr char kReportFile[] = "results.md";
constexpr char kPlotData[] = "latency.dat";
constexpr char kPlotScript[] = "latency.gp";
constexpr char kPlotImage[] = "latency.png";

// One line of the table. Cells left empty do not apply.
struct Row {
  std::string measure;
  std::string players;
  // Rows are filled by position, so the order of these fields must match the braces in the Add
  // functions, and Table must write the cells in the order of its heading.
  std::string tunetrail, playerctl, bare, pipelined, sequential;
  std::string vsPlayerctl, overFloor;
};

struct Stats {
  double tunetrail, playerctl, bare;
};

// The table, the targets and the plot all take their event medians from here, so they agree on
// them.
Stats EventMedians(const CountResults& c) {
  return {Median(c.eventMs[kTunetrail]), Median(c.eventMs[kPlayerctl]),
          Median(c.eventMs[kBareReader])};
}

// Every refresh reads each of the N players' two properties.
double Refreshes(double gets, int players) { return gets / (2.0 * players); }

// The worst run counts, not the median: with 32 players, runs of 128, 192 and 320 Gets give 320 /
// 64 = 5.0 refreshes.
double MostRefreshes(const CountResults& c) {
  return Refreshes(Most(GetsServed(c.bursts[kTunetrail])), c.players);
}

// Shows the raw Gets beside the quotient, as in "5.0 (320 Gets)" for 32 players, since the
// quotient need not be a whole number.
std::string RefreshCell(const std::vector<BurstRun>& runs, int players) {
  const double gets = Most(GetsServed(runs));
  return Format("%.1f", Refreshes(gets, players)) + " (" + Whole(gets) + " Gets)";
}

// One loop per measure, not one per player count, so that the rows of a measure stand together in
// the table with N growing or falling as in the results.
void AddEventRows(const Results& r, std::vector<Row>& rows) {
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    // The last cell takes the bare reader's time off first: 2.0 ms for tunetrail, 0.5 ms bare and
    // 1.5 ms pipelined give 1.5 / 1.5 = 1.00.
    rows.push_back({"event to line, median (ms)", std::to_string(c.players), Ms(m.tunetrail),
                    Ms(m.playerctl), Ms(m.bare), Ms(floor), Ms(Median(c.sequentialMs)),
                    Ratio(m.tunetrail / m.playerctl), Ratio((m.tunetrail - m.bare) / floor)});
  }
  for (const CountResults& c : r.counts) {
    const double tunetrail = Percentile(c.eventMs[kTunetrail], 95);
    const double playerctl = Percentile(c.eventMs[kPlayerctl], 95);
    // No figure over the floor here; kNotes defines it for event medians and bursts only.
    rows.push_back({"event to line, p95 (ms)", std::to_string(c.players), Ms(tunetrail),
                    Ms(playerctl), Ms(Percentile(c.eventMs[kBareReader], 95)),
                    Ms(Percentile(c.pipelinedMs, 95)), Ms(Percentile(c.sequentialMs, 95)),
                    Ratio(tunetrail / playerctl), ""});
  }
}

void AddBurstAndStartUpRows(const Results& r, std::vector<Row>& rows) {
  for (const CountResults& c : r.counts) {
    const double tunetrail = Median(FinalLineMs(c.bursts[kTunetrail]));
    const double playerctl = Median(FinalLineMs(c.bursts[kPlayerctl]));
    const double floor = Median(c.pipelinedMs);
    // Unlike for events, nothing is taken off before dividing by the floor. The bare reader has no
    // burst figure in this row, so its cell stays empty.
    rows.push_back({"burst: last signal to final line, median (ms)", std::to_string(c.players),
                    Ms(tunetrail), Ms(playerctl), "", Ms(floor), "", Ratio(tunetrail / playerctl),
                    Ratio(tunetrail / floor)});
  }
  for (const CountResults& c : r.counts) {
    // A count rather than a time, so neither the floors nor the ratios apply and those cells stay
    // empty.
    rows.push_back({"burst: refreshes, most of the runs (Gets served / 2N)",
                    std::to_string(c.players), RefreshCell(c.bursts[kTunetrail], c.players),
                    RefreshCell(c.bursts[kPlayerctl], c.players), "", "", "", "", ""});
  }
  for (const CountResults& c : r.counts) {
    const double tunetrail = Median(c.startUpMs[kTunetrail]);
    const double playerctl = Median(c.startUpMs[kPlayerctl]);
    // The floors measure Gets alone, not a start, so their cells are empty; the bare reader does
    // have a start-up time.
    rows.push_back({"start-up to first line, median (ms)", std::to_string(c.players), Ms(tunetrail),
                    Ms(playerctl), Ms(Median(c.startUpMs[kBareReader])), "", "",
                    Ratio(tunetrail / playerctl), ""});
  }
}

// Both function pointers take one reader's figure at a time: the lambdas passed in capture nothing
// and so convert to the first, and Whole or Kb serves as the second.
void AddFootprintRow(const Results& r, std::vector<Row>& rows, const std::string& measure,
                     double (*figure)(const Footprint&), std::string (*format)(double)) {
  const double tunetrail = figure(r.footprints[kTunetrail]);
  const double playerctl = figure(r.footprints[kPlayerctl]);
  // The ratio is left out when playerctl's figure is 0, as idle CPU ticks can well be, since
  // dividing by it would print inf or nan.
  rows.push_back({measure, std::to_string(r.footprintPlayers), format(tunetrail), format(playerctl),
                  format(figure(r.footprints[kBareReader])), "", "",
                  playerctl > 0 ? Ratio(tunetrail / playerctl) : "", ""});
}

void AddFootprintRows(const Results& r, std::vector<Row>& rows) {
  const std::string idle = Whole(r.idleSeconds) + " s idle";
  AddFootprintRow(
      r, rows, "peak RSS, VmHWM (kB)",
      [](const Footprint& f) { return double(f.memory.peakRssKb); }, Whole);
  AddFootprintRow(
      r, rows, "RSS after " + idle + " (kB)",
      [](const Footprint& f) { return double(f.memory.rssKb); }, Whole);
  AddFootprintRow(
      r, rows, "PSS after " + idle + " (kB)",
      [](const Footprint& f) { return double(f.memory.pssKb); }, Whole);
  AddFootprintRow(
      r, rows, "USS (private) after " + idle + " (kB)",
      [](const Footprint& f) { return double(f.memory.ussKb); }, Whole);
  AddFootprintRow(
      r, rows, "CPU ticks (utime + stime) in " + idle,
      [](const Footprint& f) { return double(f.idleTicks); }, Whole);
  // Kb here and below, because these figures are in bytes; the memory figures above are in kB
  // already and go through Whole.
  AddFootprintRow(
      r, rows, "binary file (kB)", [](const Footprint& f) { return double(f.binaryBytes); }, Kb);
  AddFootprintRow(
      r, rows, "own code loaded, without debug info (kB)",
      [](const Footprint& f) { return double(f.ownLoadedBytes); }, Kb);
}

std::string Table(const Results& r) {
  std::vector<Row> rows;
  AddEventRows(r, rows);
  AddBurstAndStartUpRows(r, rows);
  AddFootprintRows(r, rows);
  std::string table =
      TableLine({"measure", "N", r.readerNames[kTunetrail], r.readerNames[kPlayerctl],
                 r.readerNames[kBareReader], "pipelined 2N Gets", "sequential 2N Gets",
                 "tunetrail / playerctl", "tunetrail over floor"});
  // Markdown needs this line right under the heading, with as many cells as it has: nine. The
  // "--:" cells align the numbers to the right.
  table += TableLine({"---", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:"});
  for (const Row& row : rows) {
    table += TableLine({row.measure, row.players, row.tunetrail, row.playerctl, row.bare,
                        row.pipelined, row.sequential, row.vsPlayerctl, row.overFloor});
  }
  return table;
}

// The pointer refers into r.counts, so it holds only while the results live unchanged. Null means
// that no run had that many players.
const CountResults* WithPlayers(const Results& r, int players) {
  for (const CountResults& c : r.counts) {
    if (c.players == players) return &c;
  }
  return nullptr;
}

// The ratio to playerctl is judged at one player count only, and its line is missing if that count
// was not run; the distance from the floor is judged at each count measured.
void EventTargets(const Results& r, std::ostringstream& out) {
  if (const CountResults* c = WithPlayers(r, kEventTargetPlayers)) {
    const Stats m = EventMedians(*c);
    const double ratio = m.tunetrail / m.playerctl;
    // The verdict uses the unrounded ratio while the text shows two decimals, so 1.004 reads as
    // 1.00 and still misses a limit of 1.0.
    out << "- Event to line, median, N = " << c->players << ": tunetrail " << Ms(m.tunetrail)
        << " ms, playerctl " << Ms(m.playerctl) << " ms, ratio " << Ratio(ratio) << " (at most "
        << Ratio(kEventVsPlayerctl) << "): " << Verdict(ratio <= kEventVsPlayerctl) << "\n";
  }
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    // The same formula as the last cell of the event median rows; with the limit of 1.3, a floor
    // of 1.5 ms allows 1.95 ms above the bare reader.
    const double ratio = (m.tunetrail - m.bare) / floor;
    out << "- Event to line above the bare event path, N = " << c.players << ": " << Ms(m.tunetrail)
        << " - " << Ms(m.bare) << " = " << Ms(m.tunetrail - m.bare) << " ms against pipelined Gets "
        << Ms(floor) << " ms, " << Ratio(ratio) << " x (at most " << Ratio(kEventOverFloor)
        << "): " << Verdict(ratio <= kEventOverFloor) << "\n";
  }
}

void BurstAndStartUpTargets(const Results& r, std::ostringstream& out) {
  // One line carries two verdicts, on the refreshes and on the final line, and either can fail
  // alone.
  if (const CountResults* c = WithPlayers(r, kBurstTargetPlayers)) {
    const double refreshes = MostRefreshes(*c);
    const double finalLine = Median(FinalLineMs(c->bursts[kTunetrail]));
    // Reported for information; the verdict below rests on the median.
    const double slowest = Most(FinalLineMs(c->bursts[kTunetrail]));
    const double floor = Median(c->pipelinedMs);
    const double ratio = finalLine / floor;
    out << "- Burst, N = " << c->players << ": at most " << Format("%.1f", refreshes)
        << " refreshes for " << r.burstSignals << " signals and the change after them (at most "
        << kBurstRefreshes << "): " << Verdict(refreshes <= kBurstRefreshes) << "; final line "
        << Ms(finalLine) << " ms after the last signal (slowest " << Ms(slowest)
        << " ms), pipelined Gets " << Ms(floor) << " ms, " << Ratio(ratio) << " x (at most "
        << Ratio(kBurstOverFloor) << "): " << Verdict(ratio <= kBurstOverFloor) << "\n";
  }
  for (const StartUpTarget& target : kStartUpTargets) {
    const CountResults* c = WithPlayers(r, target.players);
    if (!c) continue;
    const double tunetrail = Median(c->startUpMs[kTunetrail]);
    const double playerctl = Median(c->startUpMs[kPlayerctl]);
    // Judged by no target: it shows how much of a start goes into connecting and adding a match
    // rule alone.
    const double bare = Median(c->startUpMs[kBareReader]);
    const double ratio = tunetrail / playerctl;
    out << "- Start-up to first line, N = " << c->players << ": tunetrail " << Ms(tunetrail)
        << " ms, playerctl " << Ms(playerctl) << " ms, ratio " << Ratio(ratio) << " (at most "
        << Ratio(target.ratio) << "): " << Verdict(ratio <= target.ratio)
        << "; the bare event path, which only connects and adds its match rule, " << Ms(bare)
        << " ms, " << Ratio(bare / playerctl) << "\n";
  }
}

void FootprintTargets(const Results& r, std::ostringstream& out) {
  const Memory& tunetrail = r.footprints[kTunetrail].memory;
  const Memory& playerctl = r.footprints[kPlayerctl].memory;
  // Divided as doubles to keep the fraction: 3000 kB against 6000 kB is 0.50, which the limit of
  // 0.6 allows.
  const double peak = double(tunetrail.peakRssKb) / double(playerctl.peakRssKb);
  const double pss = double(tunetrail.pssKb) / double(playerctl.pssKb);
  const long ticks = r.footprints[kTunetrail].idleTicks;
  out << "- Peak RSS: tunetrail " << tunetrail.peakRssKb << " kB, playerctl " << playerctl.peakRssKb
      << " kB, ratio " << Ratio(peak) << " (at most " << Ratio(kPeakRssVsPlayerctl)
      << "): " << Verdict(peak <= kPeakRssVsPlayerctl) << "\n";
  out << "- PSS after " << Whole(r.idleSeconds) << " s idle: tunetrail " << tunetrail.pssKb
      << " kB, playerctl " << playerctl.pssKb << " kB, ratio " << Ratio(pss) << " (at most "
      << Ratio(kPssVsPlayerctl) << "): " << Verdict(pss <= kPssVsPlayerctl) << "\n";
  // The one target that is no ratio: a single tick of tunetrail's fails it, whatever playerctl
  // used. playerctl's figure is there for comparison.
  out << "- CPU ticks over " << Whole(r.idleSeconds) << " s idle: tunetrail " << ticks
      << " (playerctl " << r.footprints[kPlayerctl].idleTicks
      << "), none allowed: " << Verdict(ticks == 0) << "\n";
}

// Explains in words what the functions above compute, the division by 2N and the ratio over the
// floor among them, so it has to change along with them. The literals join into one string, in
// which each "\n" ends a list item.
constexpr char kNotes[] =
    "- *Event*: a new title or a new status of the playing player, announced by one "
    "PropertiesChanged that carries the new value. Its time runs from right before the player "
    "sends the signal until the reader's line that shows the new state is read from its stdout "
    "pipe (poll).\n"
    "- The readers run one at a time on the same private bus and take turns in batches "
    "(A B C A B C ...), the floors' batches between them.\n"
    "- *bare event path*: a reader that makes no call and writes a line per signal: what the "
    "signal's trip and the output pipe cost by themselves.\n"
    "- *pipelined 2N Gets*: a bare libdbus client sends the PlaybackStatus and Metadata Gets of "
    "all N players before it awaits the first reply; *sequential* awaits each before the next. "
    "Both with the readers' pauses between rounds.\n"
    "- *tunetrail over floor*: (tunetrail - bare) / pipelined for event medians, tunetrail / "
    "pipelined for bursts.\n"
    "- *Burst*: that many PropertiesChanged signals that announce no change, sent back to back, "
    "then one real change. Refreshes are the Gets the players served meanwhile, divided by 2N.\n"
    "- *Footprint*: the readers running side by side after start-up and a few events, read from "
    "/proc; USS is the private part of RSS.\n";

// Writes one line per player count. The script picks columns by number, so a new one belongs at
// the end unless the script is renumbered too.
void WritePlotData(const Results& r, const std::string& path) {
  std::ofstream data(path);
  data << "# N tunetrail playerctl bare pipelined tunetrail_p95 playerctl_p95 target\n";
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    // Column 8 is the target turned into a time: 0.5 ms bare and 1.5 ms pipelined give 0.5 + 1.3 *
    // 1.5 = 2.45 ms. The tunetrail median in column 2 meets the target where it lies on or below
    // that curve.
    data << c.players << ' ' << m.tunetrail << ' ' << m.playerctl << ' ' << m.bare << ' ' << floor
         << ' ' << Percentile(c.eventMs[kTunetrail], 95) << ' '
         << Percentile(c.eventMs[kPlayerctl], 95) << ' ' << m.bare + kEventOverFloor * floor
         << '\n';
  }
}

void WritePlotScript(const std::string& script, const std::string& data, const std::string& image) {
  std::ofstream out(script);
  // Both axes are logarithmic, so a value of 0 cannot be drawn. The x range and its marks are
  // fixed for 1, 8 and 32 players; points beyond 40 would fall outside the picture. In the plot
  // command, '' stands for the data file named before it, and the backslashes carry the command
  // over several lines.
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
         "  '' using 1:6 with linespoints dt 2 pt 6 lc rgb '#1f5fbf' title 'tunetrail, p95', \\\n"
         "  '' using 1:7 with linespoints dt 2 pt 4 lc rgb '#c0392b' "
         "title 'playerctl --follow, p95', \\\n"
         "  '' using 1:4 with linespoints lw 2 pt 9 lc rgb '#555555' title 'bare event path', \\\n"
         "  '' using 1:5 with linespoints lw 2 pt 11 lc rgb '#1e8449' "
         "title 'pipelined 2N Gets', \\\n"
         "  '' using 1:8 with lines dt 3 lw 2 lc rgb '#000000' "
         "title 'target: bare + 1.3 x pipelined'\n";
}

}  // namespace

// Returns the text instead of writing it, so that a caller can add further sections before
// WriteMarkdown stores the whole.
std::string Report(const Results& results) {
  std::ostringstream out;
  out << "# tunetrail against playerctl --follow\n\n"
      << results.setting << "; " << results.eventsPerReader << " events per reader and N.\n\n"
      << Table(results) << "\n## Targets\n\n";
  EventTargets(results, out);
  BurstAndStartUpTargets(results, out);
  FootprintTargets(results, out);
  out << "\n## What the columns mean\n\n" << kNotes;
  return out.str();
}

void WriteMarkdown(const std::string& markdown, const std::string& dir) {
  // The temporary stream closes at the end of the statement, which flushes the file. An earlier
  // results.md is replaced; the directory must exist, as ofstream creates none.
  std::ofstream(dir + "/" + kReportFile) << markdown;
}

std::string WriteLatencyPlot(const Results& results, const std::string& dir) {
  const std::string data = dir + "/" + kPlotData;
  const std::string script = dir + "/" + kPlotScript;
  // Both writers close their files on return, so gnuplot finds them complete when Plot starts it.
  // The data and the script stay in the directory beside the image.
  WritePlotData(results, data);
  WritePlotScript(script, data, dir + "/" + kPlotImage);
  return Plot(script);
}

}  // namespace bench
