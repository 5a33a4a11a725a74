// The benchmark: tunetrail and playerctl --follow on a private bus with 1, 8
// and 32 players, beside the floors that no such reader can beat, measured
// in one run with their batches interleaved.

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "child.h"
#include "measure.h"
#include "report.h"

namespace {

constexpr char kUsage[] =
    "usage: bench --tunetrail PATH --playerctl PATH --out DIR\n"
    "\n"
    "Measures tunetrail against playerctl --follow on a private D-Bus daemon with fake\n"
    "players, prints a Markdown table of the results and writes it to DIR/results.md,\n"
    "with a plot of event-to-line latency against the number of players in DIR/latency.png.\n";

// The closest playerctl comes to tunetrail's line: it follows the player
// that changed last and prints status, artist, album and title.
constexpr char kPlayerctlFormat[] = "{{status}} {{artist}} {{album}} {{title}}";

struct Arguments {
  std::string tunetrail;
  std::string playerctl;
  std::string out;
};

bool ReadArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--tunetrail") {
      args.tunetrail = argv[i + 1];
    } else if (option == "--playerctl") {
      args.playerctl = argv[i + 1];
    } else if (option == "--out") {
      args.out = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !args.tunetrail.empty() && !args.playerctl.empty() && !args.out.empty();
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

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!ReadArguments(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    std::filesystem::create_directories(args.out);
    const bench::Results results = Measure(ReadersUnderTest(args), bench::Plan{});
    std::fputs(bench::Report(results).c_str(), stdout);
    std::fflush(stdout);  // the table first, then what follows on stderr
    const std::string note = bench::WriteReport(results, args.out);
    if (!note.empty()) std::fprintf(stderr, "bench: %s\n", note.c_str());
    std::fprintf(stderr, "bench: wrote %s/results.md and %s/latency.png\n", args.out.c_str(),
                 args.out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
