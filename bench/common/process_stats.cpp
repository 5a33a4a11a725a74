// Reading /proc and ELF headers: the fields of a process's status, smaps
// and stat, and how much of a program file is loaded.
#include "process_stats.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

// The fields of /proc/PID/stat after the command name, which may hold
// spaces and so ends at the last ')': utime and stime are fields 14 and 15,
// counting the pid as 1 and the state after it as 3.
constexpr int kFirstFieldAfterName = 3;
constexpr int kUserTimeField = 14;
constexpr int kSystemTimeField = 15;

std::string ProcFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// Reads to the end of the stream without asking for a size first, because files under /proc report
// a size of 0.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "Key:" in a "Key:   1234 kB" listing, or 0.
long KbField(const std::string& listing, const std::string& key) {
  // The newline ties the key to the start of a line, so "Pss" does not match the tail of
  // "SwapPss:".
  const std::string label = "\n" + key + ":";
  const std::size_t at = ("\n" + listing).find(label);
  if (at == std::string::npos) return 0;
  // The newline put before the listing shifts positions by one, so in the listing itself the key
  // starts at `at`. For "Rss:  12 kB" that is 0 + 3 + 1 = 4, just past the colon; strtol skips the
  // blanks and stops before "kB".
  return std::strtol(listing.c_str() + at + key.size() + 1, nullptr, 10);
}

// The resident kB of the mappings of the shared C++ runtime in a smaps
// listing, where each mapping's line ("from-to perms offset dev inode path")
// comes before its "Key: value kB" lines.
long RuntimeRssKb(const std::string& smaps) {
  std::istringstream lines(smaps);
  long kb = 0;
  bool runtime = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    // Only a mapping's line has a dash before its first space, in its address range.
    if (space != std::string::npos && line.find('-') < space) {
      const std::size_t slash = line.find('/');
      // A mapping without a path sets this back to false, so its Rss is not added to the library
      // before it.
      runtime = slash != std::string::npos &&
                IsCxxRuntime(std::filesystem::path(line.substr(slash)).filename().string());
    } else if (runtime && line.starts_with("Rss:")) {
      kb += KbField(line, "Rss");
    }
  }
  return kb;
}

}  // namespace

Memory ReadMemory(pid_t pid) {
  const std::string status = ReadWhole(ProcFile(pid, "status"));
  const std::string rollup = ReadWhole(ProcFile(pid, "smaps_rollup"));
  // The values must follow the order of Memory's fields. The three files are read one after
  // another, so the figures of a busy process may differ slightly in time.
  return Memory{KbField(status, "VmHWM"), KbField(rollup, "Rss"), KbField(rollup, "Pss"),
                KbField(rollup, "Private_Clean") + KbField(rollup, "Private_Dirty"),
                RuntimeRssKb(ReadWhole(ProcFile(pid, "smaps")))};
}

long ResidentKb(pid_t pid) { return KbField(ReadWhole(ProcFile(pid, "status")), "VmRSS"); }

// A process that has ended but was not yet waited for still has a status file, without VmRSS, and
// gives 0 rather than -1.
long ResidentKbIfRunning(pid_t pid) {
  try {
    return ResidentKb(pid);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

long CpuTicks(pid_t pid) {
  const std::string stat = ReadWhole(ProcFile(pid, "stat"));
  // Searching from the end copes with a name that holds a ')' itself: "7 (a) b) S 1" leaves "S 1",
  // so the first field read is the state.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  long ticks = 0;
  std::string field;
  for (int number = kFirstFieldAfterName; fields >> field && number <= kSystemTimeField; ++number) {
    if (number == kUserTimeField || number == kSystemTimeField) ticks += std::stol(field);
  }
  return ticks;
}

std::uintmax_t LoadedBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  // A file that is missing or shorter than the header fails the read and gives 0 as well.
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return 0;
  }
  std::uintmax_t loaded = 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return 0;
    // Counts the bytes taken from the file, not p_memsz, so zero-filled data adds nothing.
    if (segment.p_type == PT_LOAD) loaded += segment.p_filesz;
  }
  return loaded;
}

std::vector<std::string> OwnLibraries(pid_t pid, const std::string& programPath) {
  const std::string program = std::filesystem::path(programPath).filename().string();
  std::istringstream maps(ReadWhole(ProcFile(pid, "maps")));
  std::vector<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (!IsOwnLibrary(std::filesystem::path(file).filename().string(), program)) continue;
    if (std::find(libraries.begin(), libraries.end(), file) == libraries.end()) {
      libraries.push_back(file);
    }
  }
  return libraries;
}

std::string FindOnPath(const std::string& program) {
  // A name with a slash is a path already and is returned unchecked, as a shell does no search for
  // it.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry between two colons stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("cannot find " + program + " on PATH");
}

}  // namespace bench
