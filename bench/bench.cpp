// `make bench`: tunetrail's benchmarks, each in a folder of its own, with
// what they share in common/. The table below names them.
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "benchmark.h"
#include "child.h"
#include "latency.h"
#include "load.h"
#include "report.h"

namespace {

using bench::Options;
using bench::Section;

// One row ties a benchmark's name on the command line and in the usage text to the function that
// runs it, so the table is the only list that option matching, usage and main go through.
struct Benchmark {
  const char* name;
  const char* description;
  Section (*run)(const Options&);
};

// The order here is the order in which main runs them and in which their sections appear in the
// report. Only hands out pointers into this array, and main compares addresses with them, so the
// rows must stay in this one array.
constexpr Benchmark kBenchmarks[] = {
    {"latency",
     "tunetrail beside playerctl --follow and the floors on a quiet bus with 1, 8 and 32 players: "
     "event to line, start-up, bursts, footprint (about a minute)",
     bench::RunLatency},
    {"load",
     "tunetrail and a bare receiver side by side under churn and a flood of signals, then a bar "
     "that stops reading (about 2 minutes)",
     bench::RunLoad},
};

constexpr char kUsage[] =
    "usage: bench --tunetrail PATH --playerctl PATH --out DIR [--NAME-only] [--short-load]\n"
    "             [--no-receiver] [--no-monitor]\n"
    "\n"
    "Runs the benchmarks below on private D-Bus daemons with fake players, prints a\n"
    "Markdown report and writes it to DIR/results.md, with plots and their data in DIR.\n"
    "\n"
    "  --NAME-only    only the benchmark NAME of those below\n"
    "  --short-load   a few seconds of each load run, for trying the benchmark itself\n"
    "  --no-receiver  the load without the bare receiver, to see what its presence changes\n"
    "  --no-monitor   the load without the Get monitor, to see what it costs\n"
    "\n"
    "Benchmarks:\n";

constexpr char kTitle[] = "# tunetrail's benchmarks\n\n";
// The figures, the targets and how they are measured are explained once, there.
constexpr char kExplained[] =
    "What each figure and target means: HACKING.md, where it describes `make bench`.\n\n";
constexpr char kOnlyPrefix[] = "--";
constexpr char kOnlySuffix[] = "-only";

// The benchmark that "--NAME-only" names, or none.
const Benchmark* Only(std::string_view option) {
  if (!option.starts_with(kOnlyPrefix) || !option.ends_with(kOnlySuffix)) return nullptr;
  option.remove_prefix(std::string_view(kOnlyPrefix).size());
  option.remove_suffix(std::string_view(kOnlySuffix).size());
  for (const Benchmark& benchmark : kBenchmarks) {
    // The pointer stays valid for the whole run, since the table is static.
    if (option == benchmark.name) return &benchmark;
  }
  return nullptr;
}

// Fills `options` and `only` as it goes, so both may be half filled when it returns false; main
// then prints the usage and uses neither. Options not given keep the defaults set in Options, and
// `only` stays null, which means every benchmark.
bool ReadArguments(int argc, char** argv, Options& options, const Benchmark*& only) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (const Benchmark* named = Only(option)) {
      // When several such options are given, the last one wins.
      only = named;
    } else if (option == "--short-load") {
      options.shortLoad = true;
    } else if (option == "--no-receiver") {
      options.receiver = false;
    } else if (option == "--no-monitor") {
      options.monitor = false;
    } else if (i + 1 == argc) {
      // Every option that stands alone has been tried above, so a last argument that gets here is
      // unknown or lacks its value. Returning now also keeps each argv[++i] below inside the
      // array.
      return false;
    } else if (option == "--tunetrail") {
      // The extra step skips the value, so the loop does not read it as an option, even if it
      // starts with dashes.
      options.tunetrail = argv[++i];
    } else if (option == "--playerctl") {
      options.playerctl = argv[++i];
    } else if (option == "--out") {
      options.out = argv[++i];
    } else {
      return false;
    }
  }
  // The three paths are required, and one given as an empty string counts as missing.
  return !options.tunetrail.empty() && !options.playerctl.empty() && !options.out.empty();
}

void PrintUsage() {
  std::fputs(kUsage, stderr);
  for (const Benchmark& benchmark : kBenchmarks) {
    std::fprintf(stderr, "  %-8s %s\n", benchmark.name, benchmark.description);
  }
}

// The date, the machine, its load and the playerctl version, for the
// report's first line: the machine is shared, so its load belongs with the figures.
std::string Setting(const std::string& playerctl) {
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
  utsname system{};
  uname(&system);
  double load[1] = {0};
  // Asks for one sample, the average over the last minute, taken before any benchmark adds its own
  // load.
  getloadavg(load, 1);
  char loadText[16];
  std::snprintf(loadText, sizeof loadText, "%.2f", load[0]);
  // Runs the very playerctl that will be measured, so the version in the report belongs to the
  // figures.
  fakes::Child version(playerctl, {"--version"}, fakes::Environment());
  return std::string("Run ") + date + " on " + std::to_string(std::thread::hardware_concurrency()) +
         " cores (load average " + loadText + " at the start), Linux " + system.release +
         ", playerctl " + version.NextLine() + ".\n\n";
}

}  // namespace

// Exit status 0 means the run went through, 1 that an exception ended it, and 2 that the arguments
// were wrong.
int main(int argc, char** argv) {
  Options options;
  const Benchmark* only = nullptr;
  if (!ReadArguments(argc, argv, options, only)) {
    PrintUsage();
    return 2;
  }
  try {
    // Done before the first benchmark, since the benchmarks get the same folder in `options`. A
    // folder that already exists is no error.
    std::filesystem::create_directories(options.out);
    std::string report = kTitle + Setting(options.playerctl) + kExplained;
    // The list of paths for the closing line on stderr: the report first, then each section's
    // files after a comma.
    std::string written = options.out + "/results.md";
    for (const Benchmark& benchmark : kBenchmarks) {
      if (only && only != &benchmark) continue;
      const Section section = benchmark.run(options);
      // The report is gathered in memory and printed only after the last benchmark, so if one
      // throws, nothing of it reaches stdout or results.md.
      report += bench::Render(section) + "\n";
      for (const std::string& file : section.files) written += ", " + file;
      if (!section.note.empty()) std::fprintf(stderr, "bench: %s\n", section.note.c_str());
    }
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);  // the report first, then what follows on stderr
    bench::WriteFile(options.out + "/results.md", report);
    std::fprintf(stderr, "bench: wrote %s\n", written.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
