// The load's plots: the samples and settled states as .dat files, and the
// gnuplot scripts that draw them.
#include "load_plot.h"

#include <algorithm>
#include <fstream>

#include "load_report.h"
#include "load_targets.h"
#include "report.h"

namespace bench {
namespace {

// Turns the results of the load and stalled bar runs into data files, then into gnuplot scripts
// that draw them. The data goes first, because a script names its .dat file by path and picks
// columns by number; the writers' column order and the scripts must therefore change together. The
// RSS target lines come from LoadRssBounds and StallRssBounds, which the report's verdicts use
// too, so picture and verdict share their limits. A run without samples still gets its data file,
// but no image.
constexpr char kLoadScript[] = "load.gp";
constexpr char kStallScript[] = "stall.gp";
constexpr char kMissing[] = "NaN";  // gnuplot leaves such a point out
// Where a settled state that was never shown is marked, above all lags and targets.
constexpr double kNotShownFloorMs = 2000;

// A negative count means that there was no figure. Zero is a real reading and is written as 0.0.
std::string KbOrMissing(long bytes) { return bytes < 0 ? kMissing : Format("%.1f", bytes / kKiB); }

std::string CpuOrMissing(double percent) {
  return percent < 0 ? kMissing : Format("%.1f", percent);
}

// Writes load.dat and stall.dat in the same columns, which lets HeldPlot serve both: it reads
// column 1 as seconds, 2 as RSS and 4 as the bytes held. A new column belongs at the end, or those
// numbers have to follow.
void WriteSamples(const std::vector<Sample>& samples, const std::string& path) {
  std::ofstream data(path);
  data << "# seconds rss_kB cpu_percent held_kB peak_held_kB gets_per_s flood_per_s "
          "churn_per_s lines_per_s receiver_cpu_percent daemon_cpu_percent\n";
  for (const Sample& s : samples) {
    data << Format("%.2f", s.seconds) << ' ' << (s.rssKb < 0 ? kMissing : std::to_string(s.rssKb))
         << ' ' << Format("%.1f", s.cpuPercent) << ' ' << KbOrMissing(s.queuedBytes) << ' '
         << KbOrMissing(s.peakQueuedBytes) << ' ' << Whole(s.getsPerSecond) << ' '
         << Whole(s.floodPerSecond) << ' ' << Whole(s.churnPerSecond) << ' '
         << Whole(s.linesPerSecond) << ' ' << CpuOrMissing(s.receiverCpuPercent) << ' '
         << CpuOrMissing(s.daemonCpuPercent) << '\n';
  }
}

// Twice the slowest lag, but at least the floor: lags of 400 and 1500 ms give 3000, lags of 400
// and 900 give 2000. A state never shown has a negative lag, which cannot raise the mark.
double NotShownMarkMs(const std::vector<Settled>& settled) {
  double mark = kNotShownFloorMs;
  for (const Settled& state : settled) mark = std::max(mark, 2 * state.lagMs);
  return mark;
}

// In each row exactly one of the three columns after the time is a number, so gnuplot can draw
// each kind of state in its own style from one file. A lag with the receiver beside it gives NaN,
// NaN and the lag; a state never shown gives NaN, the mark and NaN, whether or not the receiver
// was there.
void WriteSettled(const std::vector<Settled>& settled, const std::string& path) {
  const double mark = NotShownMarkMs(settled);
  std::ofstream data(path);
  data << "# seconds lag_ms_alone not_shown_mark lag_ms_receiver_beside\n";
  for (const Settled& state : settled) {
    const bool shown = state.lagMs >= 0;
    const std::string lag = shown ? Ms(state.lagMs) : kMissing;
    data << Format("%.2f", state.seconds) << ' ' << (state.receiverBeside ? kMissing : lag) << ' '
         << (shown ? kMissing : Whole(mark)) << ' ' << (state.receiverBeside ? lag : kMissing)
         << '\n';
  }
}

// Memory and bytes held on two axes; the held bytes on a log scale, since
// they may be nothing or a hundred megabytes. Room above the lines for the key.
constexpr char kHeldAxes[] =
    "set grid\n"
    "set key top left box opaque\n"
    "set ytics nomirror\n"
    "set y2tics\n"
    "set logscale y2\n"
    "set yrange [0:*]\n"
    "set y2range [1:*]\n"
    "set offsets 0, 0, graph 0.4, 0\n"
    "set ylabel 'tunetrail RSS (MiB)'\n"
    "set y2label 'held by the daemon for tunetrail (kB, log scale)'\n";

// `rssLimits` are further plot elements: the RSS targets' lines.
std::string HeldPlot(const std::string& data, const std::string& rssLimits) {
  // Held bytes below 1 kB are drawn at 1, since zero has no place on a log axis. The element
  // before `rssLimits` ends in a comma and a continuation, so `rssLimits` must hold at least one
  // plot element or the command is left unfinished.
  return "plot '" + data +
         "' using 1:($2/1024) with linespoints lw 2 pt 7 lc rgb '#1f5fbf' "
         "title 'tunetrail RSS', \\\n"
         "  '' using 1:($4 < 1 ? 1 : $4) axes x1y2 with linespoints lw 2 pt 5 lc rgb '#c0392b' "
         "title 'held by the daemon (at least 1 kB shown)', \\\n"
         "  " +
         Kb(kMostHeldBytes) +
         " axes x1y2 with lines dt 3 lw 2 lc rgb '#000000' "
         "title 'target: at most " +
         Kb(kMostHeldBytes) + " kB held', \\\n" + rssLimits + "\n";
}

// "1 MiB", for a bound in kB.
std::string Mib(double kb) { return Format("%g", kb / kKiB) + " MiB"; }

// Converts to the MiB of the RSS axis. The title goes between single quotes, so it must hold none
// itself.
std::string RssLine(double kb, const std::string& title) {
  return "  " + Format("%.3f", kb / kKiB) + " with lines dt 2 lw 2 lc rgb '#1e8449' " +
         (title.empty() ? "notitle" : "title '" + title + "'");
}

// The band of the load's RSS target, if known.
std::string LoadRssLimits(const LoadRun& run) {
  // Unknown bounds still give a line, at 0, because HeldPlot needs an element here. Of the band's
  // two lines only the upper has a title, so the key names the target once.
  const RssBounds bounds = LoadRssBounds(run);
  if (!bounds.known()) return RssLine(0, "no RSS after warm-up");
  return RssLine(bounds.highKb,
                 "target: RSS within " + Mib(kMostRssChangeKb) + " of its value after warm-up") +
         ", \\\n" + RssLine(bounds.lowKb, "");
}

std::string StallRssLimit(const StallRun& run) {
  const RssBounds bounds = StallRssBounds(run);
  if (!bounds.known()) return RssLine(0, "no RSS when the stall began");
  return RssLine(bounds.highKb, "target: RSS at most " + Mib(kMostStallGrowthKb) +
                                    " above its value when the stall began");
}

// gnuplot keeps settings from the first panel to the second, so the second y axis, its log scale,
// the range and the room for the key are undone before the lower plot. The x range stays, which
// makes both panels cover the same seconds.
void WriteLoadScript(const std::string& script, const std::string& dir,
                     const LoadResults& results) {
  const LoadRun& run = results.load;
  std::ofstream out(script);
  out << "set terminal pngcairo size 960,900 font 'sans,11'\n"
         "set output '"
      << dir << "/" << kLoadImage
      << "'\n"
         "set multiplot layout 2,1\n"
         "set xrange [0:"
      << Whole(run.seconds)
      << "]\n"
         "set xlabel 'seconds into the load'\n"
         "set title 'Under load: memory and the bytes the daemon holds for tunetrail; its CPU "
      << (run.receiver ? Ratio(CpuOverReceiver(run)) + " x that of a bare receiver beside it'\n"
                       : std::string("(no bare receiver in this run)'\n"))
      << kHeldAxes << HeldPlot(dir + "/" + kLoadData, LoadRssLimits(run))
      << "unset y2tics\n"
         "unset y2label\n"
         "unset logscale y2\n"
         "set ytics mirror\n"
         "set yrange [*:*]\n"
         "set offsets 0, 0, 0, 0\n"
         "set title 'Under load: each settled state to the line that shows it'\n"
         "set key top left box opaque\n"
         "set ylabel 'ms (log scale)'\n"
         "set logscale y\n"
         "plot '"
      << dir << "/" << kSettledData
      << "' using 1:2 with points pt 7 ps 1.3 lc rgb '#1f5fbf' "
         "title 'settled state to line, tunetrail alone', \\\n"
         "  '' using 1:4 with points pt 6 ps 1.3 lc rgb '#8e44ad' "
         "title 'the same, the bare receiver beside it (no target)', \\\n"
         "  '' using 1:3 with points pt 2 ps 1.6 lw 2 lc rgb '#c0392b' title 'never shown', \\\n"
      << "  " << Whole(kSettledP95Ms)
      << " with lines dt 3 lw 2 lc rgb '#000000' title 'target: " << Whole(kSettledP95Ms)
      << " ms at p95', \\\n"
      << "  " << Whole(kSettledMostMs)
      << " with lines dt 2 lw 2 lc rgb '#555555' title 'target: " << Whole(kSettledMostMs)
      << " ms at most'\n"
         "unset multiplot\n";
}

void WriteStallScript(const std::string& script, const std::string& dir, const StallRun& run) {
  std::ofstream out(script);
  out << "set terminal pngcairo size 960,600 font 'sans,11'\n"
         "set output '"
      << dir << "/" << kStallImage
      << "'\n"
         "set title 'Stalled bar: memory and the bytes the daemon holds while the bar reads "
         "nothing'\n"
         "set xlabel 'seconds into the stall'\n"
      << kHeldAxes << HeldPlot(dir + "/" + kStallData, StallRssLimit(run));
}

}  // namespace

// Each writer's stream closes when the writer returns, so data and script are complete before Plot
// gets the script. The runs are handled apart: if one has no samples, the other is still plotted,
// and JoinNotes puts both notes together.
std::string WriteLoadPlots(const LoadResults& results, const std::string& dir) {
  WriteSamples(results.load.samples, dir + "/" + kLoadData);
  WriteSettled(results.load.settled, dir + "/" + kSettledData);
  WriteSamples(results.stall.samples, dir + "/" + kStallData);
  // gnuplot fails on a plot without points: a run that stopped early has none.
  std::string notes;
  if (results.load.samples.empty()) {
    notes = std::string("no ") + kLoadImage + ": the load run has no samples";
  } else {
    const std::string script = dir + "/" + kLoadScript;
    WriteLoadScript(script, dir, results);
    notes = Plot(script);
  }
  std::string stallNote;
  if (results.stall.samples.empty()) {
    stallNote = std::string("no ") + kStallImage + ": the stalled bar run has no samples";
  } else {
    const std::string script = dir + "/" + kStallScript;
    WriteStallScript(script, dir, results.stall);
    stallNote = Plot(script);
  }
  return JoinNotes(notes, stallNote);
}

}  // namespace bench
