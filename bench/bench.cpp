// The benchmark: tunetrail and playerctl --follow on a private bus with 1, 8
// and 32 players, beside the floors that no such reader can beat, measured
// in one run with their batches interleaved; then tunetrail alone under load.

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "child.h"
#include "load.h"
#include "load_plot.h"
#include "load_report.h"
#include "measure.h"
#include "report.h"

namespace {

constexpr char kUsage[] =
    "usage: bench --tunetrail PATH --playerctl PATH --out DIR [--load-only] [--short-load]\n"
    "\n"
    "Measures tunetrail against playerctl --follow on a private D-Bus daemon with fake\n"
    "players, prints a Markdown table of the results and writes it to DIR/results.md,\n"
    "with a plot of event-to-line latency against the number of players in DIR/latency.png.\n"
    "Then measures tunetrail alone under load (churn, a flood of signals, a stalled bar),\n"
    "and a bare receiver under the same load, and adds a Load section, with plots in\n"
    "DIR/load.png and DIR/stall.png.\n"
    "\n"
    "  --load-only   only the load section (about 3 minutes)\n"
    "  --short-load  a few seconds of each load run, for trying the benchmark itself\n";

// The report's title when the comparison with playerctl is left out.
constexpr char kLoadOnlyTitle[] = "# tunetrail under load\n\n";

// The closest playerctl comes to tunetrail's line: it follows the player
// that changed last and prints status, artist, album and title.
constexpr char kPlayerctlFormat[] = "{{status}} {{artist}} {{album}} {{title}}";

struct Arguments {
  std::string tunetrail;
  std::string playerctl;
  std::string out;
  bool loadOnly = false;
  bool shortLoad = false;
};

bool ReadArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--load-only") {
      args.loadOnly = true;
      continue;
    }
    if (option == "--short-load") {
      args.shortLoad = true;
      continue;
    }
    if (i + 1 == argc) return false;
    const char* value = argv[++i];
    if (option == "--tunetrail") {
      args.tunetrail = value;
    } else if (option == "--playerctl") {
      args.playerctl = value;
    } else if (option == "--out") {
      args.out = value;
    } else {
      return false;
    }
  }
  return !args.tunetrail.empty() && !args.playerctl.empty() && !args.out.empty();
}

bench::Readers ReadersUnderTest(const Arguments& args) {
  bench::Readers readers;
  readers[bench::kTunetrail] = {"tunetrail", args.tunetrail, {}};
  readers[bench::kPlayerctl] = {
      "playerctl", args.playerctl, {"--follow", "metadata", "--format", kPlayerctlFormat}};
  readers[bench::kBareReader] = {"bare event path", BENCH_BARE_READER, {}, true};
  return readers;
}

// The date, the machine and the playerctl version, for the report's first line.
std::string Setting(const std::string& playerctl) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
  utsname system{};
  uname(&system);
  fakes::Child version(playerctl, {"--version"}, fakes::Environment());
  return std::string("Run ") + date + " on " + std::to_string(std::thread::hardware_concurrency()) +
         " cores, Linux " + system.release + ", playerctl " + version.NextLine();
}

bench::Results Measure(const bench::Readers& readers, const bench::Plan& plan) {
  bench::Results results;
  results.setting = Setting(readers[bench::kPlayerctl].program);
  results.eventsPerReader = plan.rounds * plan.eventsPerBatch;
  for (int id = 0; id < bench::kReaderCount; ++id) results.readerNames[id] = readers[id].name;
  for (int players : plan.playerCounts) {
    results.counts.push_back(bench::MeasureCount(players, readers, plan));
  }
  results.burstSignals = plan.burstSignals;
  results.footprintPlayers = plan.footprintPlayers;
  results.idleSeconds = static_cast<double>(plan.idle.count());
  results.footprints = bench::MeasureFootprints(readers, plan);
  return results;
}

// The comparison with playerctl, or only the setting when it was left out.
std::string Heading(const Arguments& args, const bench::Results& results) {
  return args.loadOnly ? kLoadOnlyTitle + Setting(args.playerctl) + ".\n" : bench::Report(results);
}

void Note(const std::string& note) {
  if (!note.empty()) std::fprintf(stderr, "bench: %s\n", note.c_str());
}

void WriteFiles(const std::string& report, const bench::Results& results,
                const bench::LoadResults& load, const Arguments& args) {
  bench::WriteMarkdown(report, args.out);
  std::string written = args.out + "/results.md";
  if (!args.loadOnly) {
    Note(bench::WriteLatencyPlot(results, args.out));
    written += ", " + args.out + "/latency.png";
  }
  Note(bench::WriteLoadPlots(load, args.out));
  written +=
      ", " + args.out + "/" + bench::kLoadImage + " and " + args.out + "/" + bench::kStallImage;
  std::fprintf(stderr, "bench: wrote %s\n", written.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!ReadArguments(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    std::filesystem::create_directories(args.out);
    const bench::Results results =
        args.loadOnly ? bench::Results{} : Measure(ReadersUnderTest(args), bench::Plan{});
    const bench::LoadResults load =
        bench::MeasureLoad(args.tunetrail, BENCH_BARE_RECEIVER,
                           args.shortLoad ? bench::LoadPlan::Short() : bench::LoadPlan{});
    const std::string report = Heading(args, results) + bench::LoadReport(load);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);  // the tables first, then what follows on stderr
    WriteFiles(report, results, load, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
