// The desktop beside the readers during the footprint: a stand-in for a
// status bar written in C++ and for the desktop's other programs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "process_stats.h"

namespace {

constexpr char kReadyLine[] = "ready\n";

// The files that process `pid` maps but its program and its own libraries:
// the shared libraries (the C++ runtime, GLib, libdbus and the rest) and
// the data files that a desktop's other programs map too.
void SharedFilesOf(const std::string& pid, std::set<std::string>& files) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/" + pid + "/exe");
  std::ifstream maps("/proc/" + pid + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::filesystem::path file = line.substr(slash);
    if (file == program ||
        bench::IsOwnLibrary(file.filename().string(), program.filename().string())) {
      continue;
    }
    files.insert(file.string());
  }
}

// Maps `file` and reads a byte of every page of it, so that each page of it
// that a reader has resident is shared with one more process; the mapping
// stays until the process ends. Returns how many pages that was.
long Touch(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;  // a file deleted since, say
  struct stat status {};
  long pages = 0;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      const auto* bytes = static_cast<const volatile char*>(mapped);
      for (std::size_t at = 0; at < size; at += page, ++pages) (void)bytes[at];
    }
  }
  close(fd);
  return pages;
}

}  // namespace

// Such a bar maps the shared C++ runtime, and the desktop's other programs
// map GLib, libdbus and the rest, each having used much of them: this one
// maps every file that the readers whose pids it is given map, but their
// own, and touches all of it. It writes one line and waits to be ended.
int main(int argc, char** argv) {
  std::set<std::string> files;
  try {
    for (int i = 1; i < argc; ++i) SharedFilesOf(argv[i], files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "desktop: %s\n", e.what());
    return 1;
  }
  long pages = 0;
  for (const std::string& file : files) pages += Touch(file);
  if (pages == 0) {
    std::fputs("desktop: no file of the readers' could be mapped\n", stderr);
    return 1;
  }
  (void)!write(STDOUT_FILENO, kReadyLine, sizeof kReadyLine - 1);
  for (;;) pause();
}
