#include "latency_report.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "report.h"

namespace bench {
namespace {

// The targets, as ratios of figures taken in the same run.
constexpr double kEventVsPlayerctl = 1.0;  // event to line at N = 1, batch against batch
// Where playerctl is faster than the floor reader, no conforming reader can
// meet the target above; it is then set against the floor reader instead.
constexpr double kEventOverFloorReader = 1.3;
constexpr double kEventOverFloor = 1.3;  // (tunetrail - bare) against pipelined Gets
constexpr int kBurstRefreshes = 5;       // for a burst at N = 32
constexpr double kBurstOverFloor = 3.0;  // final line against pipelined Gets at N = 32
constexpr double kPeakRssVsPlayerctl = 0.6;
constexpr double kPssVsPlayerctl = 0.5;
constexpr int kEventTargetPlayers = 1;
constexpr int kBurstTargetPlayers = 32;
// Start-up against the floor reader's, which makes only the calls every
// start must make, at most this ratio with these numbers of players.
constexpr double kStartUpOverFloorReader = 1.3;
constexpr int kStartUpTargetPlayers[] = {8, 32};

constexpr char kPlotData[] = "latency.dat";
constexpr char kPlotScript[] = "latency.gp";
constexpr char kPlotImage[] = "latency.png";

// One line of the table. Cells left empty do not apply.
struct Row {
  std::string measure;
  std::string players;
  std::string tunetrail, playerctl, bare, floorReader, pipelined, sequential;
  std::string vsPlayerctl, overFloor;
};

struct Stats {
  double tunetrail, playerctl, bare, floorReader;
};

Stats EventMedians(const CountResults& c) {
  return {Median(c.eventMs[kTunetrail]), Median(c.eventMs[kPlayerctl]),
          Median(c.eventMs[kBareReader]), Median(c.eventMs[kFloorReader])};
}

std::vector<double> FinalLineMs(const std::vector<BurstRun>& runs) {
  std::vector<double> values;
  for (const BurstRun& run : runs) values.push_back(run.finalLineMs);
  return values;
}

std::vector<double> GetsServed(const std::vector<BurstRun>& runs) {
  std::vector<double> values;
  for (const BurstRun& run : runs) values.push_back(run.getsServed);
  return values;
}

// The median of each batch of `reader` against that of the batch of `other`
// in the same round: the readers' batches take turns, so each pair was
// measured in the same few seconds.
std::vector<double> BatchRatios(const CountResults& c, ReaderId reader, ReaderId other) {
  std::vector<double> ratios;
  const auto batch = static_cast<std::size_t>(c.eventsPerBatch);
  const std::vector<double>& a = c.eventMs[reader];
  const std::vector<double>& b = c.eventMs[other];
  for (std::size_t at = 0; batch > 0 && at + batch <= std::min(a.size(), b.size()); at += batch) {
    const double below = Median({b.begin() + at, b.begin() + at + batch});
    if (below > 0) ratios.push_back(Median({a.begin() + at, a.begin() + at + batch}) / below);
  }
  return ratios;
}

// Batch `round` of `values`, each batch `batch` long; empty past the end.
std::vector<double> Batch(const std::vector<double>& values, int round, int batch) {
  const auto from = static_cast<std::size_t>(round) * static_cast<std::size_t>(batch);
  if (batch <= 0 || from + static_cast<std::size_t>(batch) > values.size()) return {};
  return {values.begin() + static_cast<std::ptrdiff_t>(from),
          values.begin() + static_cast<std::ptrdiff_t>(from) + batch};
}

// (tunetrail - bare) / pipelined from the medians of each round's batches.
std::vector<double> OverFloorByRound(const CountResults& c) {
  std::vector<double> ratios;
  for (int round = 0;; ++round) {
    const std::vector<double> tunetrail = Batch(c.eventMs[kTunetrail], round, c.eventsPerBatch);
    const std::vector<double> bare = Batch(c.eventMs[kBareReader], round, c.eventsPerBatch);
    const std::vector<double> floor = Batch(c.pipelinedMs, round, c.floorRoundsPerBatch);
    if (tunetrail.empty() || bare.empty() || floor.empty()) return ratios;
    ratios.push_back((Median(tunetrail) - Median(bare)) / Median(floor));
  }
}

// Each start of tunetrail's against the floor reader's right beside it.
std::vector<double> StartUpPairRatios(const CountResults& c) {
  std::vector<double> ratios;
  const std::vector<double>& tunetrail = c.startUpMs[kTunetrail];
  const std::vector<double>& floor = c.startUpMs[kFloorReader];
  for (std::size_t i = 0; i < std::min(tunetrail.size(), floor.size()); ++i) {
    if (floor[i] > 0) ratios.push_back(tunetrail[i] / floor[i]);
  }
  return ratios;
}

// "1.23 (1.10-1.40 over 6 rounds)"
std::string RatioSpread(const std::vector<double>& ratios, const char* what = "rounds") {
  return Ratio(Median(ratios)) + " (" + Ratio(Least(ratios)) + "-" + Ratio(Most(ratios)) +
         " over " + std::to_string(ratios.size()) + " " + what + ")";
}

// Every refresh reads each of the N players' two properties.
double Refreshes(double gets, int players) { return gets / (2.0 * players); }

double MostRefreshes(const CountResults& c) {
  return Refreshes(Most(GetsServed(c.bursts[kTunetrail])), c.players);
}

std::string RefreshCell(const std::vector<BurstRun>& runs, int players) {
  const double gets = Most(GetsServed(runs));
  return Format("%.1f", Refreshes(gets, players)) + " (" + Whole(gets) + " Gets)";
}

void AddEventRows(const Results& r, std::vector<Row>& rows) {
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    rows.push_back({"event to line, median (ms)", std::to_string(c.players), Ms(m.tunetrail),
                    Ms(m.playerctl), Ms(m.bare), Ms(m.floorReader), Ms(floor),
                    Ms(Median(c.sequentialMs)), Ratio(m.tunetrail / m.playerctl),
                    Ratio((m.tunetrail - m.bare) / floor)});
  }
  for (const CountResults& c : r.counts) {
    const double tunetrail = Percentile(c.eventMs[kTunetrail], 95);
    const double playerctl = Percentile(c.eventMs[kPlayerctl], 95);
    rows.push_back({"event to line, p95 (ms)", std::to_string(c.players), Ms(tunetrail),
                    Ms(playerctl), Ms(Percentile(c.eventMs[kBareReader], 95)),
                    Ms(Percentile(c.eventMs[kFloorReader], 95)), Ms(Percentile(c.pipelinedMs, 95)),
                    Ms(Percentile(c.sequentialMs, 95)), Ratio(tunetrail / playerctl), ""});
  }
}

void AddBurstAndStartUpRows(const Results& r, std::vector<Row>& rows) {
  for (const CountResults& c : r.counts) {
    const double tunetrail = Median(FinalLineMs(c.bursts[kTunetrail]));
    const double playerctl = Median(FinalLineMs(c.bursts[kPlayerctl]));
    const double floor = Median(c.pipelinedMs);
    rows.push_back({"burst: last signal to final line, median (ms)", std::to_string(c.players),
                    Ms(tunetrail), Ms(playerctl), "", "", Ms(floor), "",
                    Ratio(tunetrail / playerctl), Ratio(tunetrail / floor)});
  }
  for (const CountResults& c : r.counts) {
    rows.push_back({"burst: refreshes, most of the runs (Gets served / 2N)",
                    std::to_string(c.players), RefreshCell(c.bursts[kTunetrail], c.players),
                    RefreshCell(c.bursts[kPlayerctl], c.players), "", "", "", "", "", ""});
  }
  for (const CountResults& c : r.counts) {
    const double tunetrail = Median(c.startUpMs[kTunetrail]);
    const double playerctl = Median(c.startUpMs[kPlayerctl]);
    const double floorReader = Median(c.startUpMs[kFloorReader]);
    rows.push_back({"start-up to first line, median (ms)", std::to_string(c.players), Ms(tunetrail),
                    Ms(playerctl), Ms(Median(c.startUpMs[kBareReader])), Ms(floorReader), "", "",
                    Ratio(tunetrail / playerctl), Ratio(tunetrail / floorReader)});
  }
}

void AddFootprintRow(const Results& r, std::vector<Row>& rows, const std::string& measure,
                     double (*figure)(const Footprint&), std::string (*format)(double)) {
  const double tunetrail = figure(r.footprints[kTunetrail]);
  const double playerctl = figure(r.footprints[kPlayerctl]);
  rows.push_back({measure, std::to_string(r.footprintPlayers), format(tunetrail), format(playerctl),
                  format(figure(r.footprints[kBareReader])),
                  format(figure(r.footprints[kFloorReader])), "", "",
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
                 r.readerNames[kBareReader], r.readerNames[kFloorReader], "pipelined 2N Gets",
                 "sequential 2N Gets", "tunetrail / playerctl", "tunetrail over floor"});
  table += TableLine({"---", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:", "--:"});
  for (const Row& row : rows) {
    table +=
        TableLine({row.measure, row.players, row.tunetrail, row.playerctl, row.bare,
                   row.floorReader, row.pipelined, row.sequential, row.vsPlayerctl, row.overFloor});
  }
  return table;
}

const CountResults* WithPlayers(const Results& r, int players) {
  for (const CountResults& c : r.counts) {
    if (c.players == players) return &c;
  }
  return nullptr;
}

// Against playerctl, batch by batch; and, since playerctl takes the new
// values from the signal while a conforming reader reads every player again,
// whether the floor reader can meet that at all.
void EventTargets(const Results& r, std::ostringstream& out) {
  if (const CountResults* c = WithPlayers(r, kEventTargetPlayers)) {
    const Stats m = EventMedians(*c);
    const std::vector<double> ratios = BatchRatios(*c, kTunetrail, kPlayerctl);
    const double ratio = Median(ratios);
    out << "- Event to line, N = " << c->players << ": tunetrail " << Ms(m.tunetrail)
        << " ms, playerctl " << Ms(m.playerctl) << " ms (medians); batch against batch "
        << RatioSpread(ratios) << " (at most " << Ratio(kEventVsPlayerctl)
        << "): " << Verdict(ratio <= kEventVsPlayerctl) << "\n";
    const std::vector<double> floorRatios = BatchRatios(*c, kFloorReader, kPlayerctl);
    const double floorRatio = Median(floorRatios);
    const bool reachable = floorRatio <= kEventVsPlayerctl;
    out << "  - the floor reader, which only reads every player again, " << Ms(m.floorReader)
        << " ms: " << RatioSpread(floorRatios) << " of playerctl, so the target is "
        << (reachable ? "within reach of a conforming reader\n"
                      : "out of reach of any conforming reader; against that floor instead:\n");
    if (!reachable) {
      const std::vector<double> overFloor = BatchRatios(*c, kTunetrail, kFloorReader);
      out << "  - Event to line over the floor reader, N = " << c->players << ": "
          << RatioSpread(overFloor) << " (at most " << Ratio(kEventOverFloorReader)
          << "): " << Verdict(Median(overFloor) <= kEventOverFloorReader) << "\n";
    }
  }
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    const std::vector<double> ratios = OverFloorByRound(c);
    out << "- Event to line above the bare event path, N = " << c.players << ": " << Ms(m.tunetrail)
        << " - " << Ms(m.bare) << " = " << Ms(m.tunetrail - m.bare) << " ms against pipelined Gets "
        << Ms(floor) << " ms (medians); round by round " << RatioSpread(ratios) << " (at most "
        << Ratio(kEventOverFloor) << "): " << Verdict(Median(ratios) <= kEventOverFloor) << "\n";
  }
}

void BurstAndStartUpTargets(const Results& r, std::ostringstream& out) {
  if (const CountResults* c = WithPlayers(r, kBurstTargetPlayers)) {
    const double refreshes = MostRefreshes(*c);
    const double finalLine = Median(FinalLineMs(c->bursts[kTunetrail]));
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
  for (int players : kStartUpTargetPlayers) {
    const CountResults* c = WithPlayers(r, players);
    if (!c) continue;
    const double tunetrail = Median(c->startUpMs[kTunetrail]);
    const double floorReader = Median(c->startUpMs[kFloorReader]);
    const double playerctl = Median(c->startUpMs[kPlayerctl]);
    const std::vector<double> ratios = StartUpPairRatios(*c);
    out << "- Start-up to first line, N = " << c->players << ": tunetrail " << Ms(tunetrail)
        << " ms, the floor reader " << Ms(floorReader) << " ms (medians); start by start "
        << RatioSpread(ratios, "pairs") << " (at most " << Ratio(kStartUpOverFloorReader)
        << "): " << Verdict(Median(ratios) <= kStartUpOverFloorReader) << "; no target: playerctl "
        << Ms(playerctl) << " ms, tunetrail " << Ratio(tunetrail / playerctl) << " of it\n";
  }
}

void FootprintTargets(const Results& r, std::ostringstream& out) {
  const Memory& tunetrail = r.footprints[kTunetrail].memory;
  const Memory& playerctl = r.footprints[kPlayerctl].memory;
  const double peak = double(tunetrail.peakRssKb) / double(playerctl.peakRssKb);
  const double pss = double(tunetrail.pssKb) / double(playerctl.pssKb);
  const long ticks = r.footprints[kTunetrail].idleTicks;
  out << "- Peak RSS: tunetrail " << tunetrail.peakRssKb << " kB, playerctl " << playerctl.peakRssKb
      << " kB, ratio " << Ratio(peak) << " (at most " << Ratio(kPeakRssVsPlayerctl)
      << "): " << Verdict(peak <= kPeakRssVsPlayerctl) << "\n";
  out << "- PSS after " << Whole(r.idleSeconds) << " s idle: tunetrail " << tunetrail.pssKb
      << " kB, playerctl " << playerctl.pssKb << " kB, ratio " << Ratio(pss) << " (at most "
      << Ratio(kPssVsPlayerctl) << "): " << Verdict(pss <= kPssVsPlayerctl) << "\n";
  out << "- CPU ticks over " << Whole(r.idleSeconds) << " s idle: tunetrail " << ticks
      << " (playerctl " << r.footprints[kPlayerctl].idleTicks
      << "), none allowed: " << Verdict(ticks == 0) << "\n";
}

constexpr char kNotes[] =
    "- *Event*: a new title or a new status of the playing player, announced by one "
    "PropertiesChanged that carries the new value. Its time runs from right before the player "
    "sends the signal until the reader's line that shows the new state is read from its stdout "
    "pipe (poll).\n"
    "- The readers run one at a time on the same private bus and take turns in batches "
    "(A B C D A B C D ...), the floors' batches between them; a ratio *batch against batch* is "
    "the median of the ratios of the two readers' batches in each round, *round by round* the "
    "same for (tunetrail - bare) / pipelined, *start by start* the median of the ratios of two "
    "starts made one right after the other.\n"
    "- *bare event path*: a reader that makes no call and writes a line per signal: what the "
    "signal's trip and the output pipe cost by themselves.\n"
    "- *floor reader*: the calls every conforming reader must make and nothing else, each sent "
    "as early as it can be: at start Hello, both match rules and ListNames in one go, then the "
    "PlaybackStatus and Metadata Gets of every player twice, all sent before the first reply is "
    "awaited; on each change both Gets of every player, pipelined. It writes a fixed line.\n"
    "- *pipelined 2N Gets*: a bare libdbus client sends the PlaybackStatus and Metadata Gets of "
    "all N players before it awaits the first reply; *sequential* awaits each before the next. "
    "Both with the readers' pauses between rounds.\n"
    "- *tunetrail over floor*: (tunetrail - bare) / pipelined for event medians, tunetrail / "
    "pipelined for bursts, tunetrail / floor reader for start-up.\n"
    "- *Burst*: that many PropertiesChanged signals that announce no change, sent back to back, "
    "then one real change. Refreshes are the Gets the players served meanwhile, divided by 2N.\n"
    "- *Footprint*: the readers running side by side after start-up and a few events, read from "
    "/proc; USS is the private part of RSS.\n";

void WritePlotData(const Results& r, const std::string& path) {
  std::ofstream data(path);
  data
      << "# N tunetrail playerctl bare pipelined tunetrail_p95 playerctl_p95 target floor_reader\n";
  for (const CountResults& c : r.counts) {
    const Stats m = EventMedians(c);
    const double floor = Median(c.pipelinedMs);
    data << c.players << ' ' << m.tunetrail << ' ' << m.playerctl << ' ' << m.bare << ' ' << floor
         << ' ' << Percentile(c.eventMs[kTunetrail], 95) << ' '
         << Percentile(c.eventMs[kPlayerctl], 95) << ' ' << m.bare + kEventOverFloor * floor << ' '
         << m.floorReader << '\n';
  }
}

void WritePlotScript(const std::string& script, const std::string& data, const std::string& image) {
  std::ofstream out(script);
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
         "  '' using 1:9 with linespoints lw 2 pt 13 lc rgb '#8e44ad' "
         "title 'floor reader, median', \\\n"
         "  '' using 1:8 with lines dt 3 lw 2 lc rgb '#000000' "
         "title 'target: bare + 1.3 x pipelined'\n";
}

}  // namespace

Section LatencySection(const Results& results, const std::string& dir) {
  std::ostringstream out;
  out << "## Latency: tunetrail against playerctl --follow\n\n"
      << results.eventsPerReader << " events per reader and N.\n\n"
      << Table(results) << "\n### Targets\n\n";
  EventTargets(results, out);
  BurstAndStartUpTargets(results, out);
  FootprintTargets(results, out);
  out << "\n### What the columns mean\n\n" << kNotes;
  const std::string data = dir + "/" + kPlotData;
  const std::string script = dir + "/" + kPlotScript;
  WritePlotData(results, data);
  WritePlotScript(script, data, dir + "/" + kPlotImage);
  return {out.str(), {dir + "/" + kPlotImage}, Plot(script)};
}

}  // namespace bench
