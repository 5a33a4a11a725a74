// The C++ bar: a stand-in for a status bar written in C++, beside the
// readers during the footprint.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "process_stats.h"

namespace {

constexpr char kReadyLine[] = "ready\n";

// Such a bar maps the shared C++ runtime and has used much of it; this one
// reads a byte of every page of each readable mapping of the runtime, so
// that each page of it that a reader has resident is shared with one more
// process. Returns how many pages that was.
long TouchRuntime() {
  const long page = sysconf(_SC_PAGESIZE);
  std::ifstream maps("/proc/self/maps");
  long pages = 0;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    const std::size_t name = line.rfind('/');
    if (slash == std::string::npos || !bench::IsCxxRuntime(line.substr(name + 1))) continue;
    unsigned long from = 0, to = 0;
    char readable = '-';
    if (std::sscanf(line.c_str(), "%lx-%lx %c", &from, &to, &readable) != 3 || readable != 'r') {
      continue;
    }
    for (unsigned long at = from; at < to; at += static_cast<unsigned long>(page), ++pages) {
      (void)*reinterpret_cast<const volatile char*>(at);
    }
  }
  return pages;
}

}  // namespace

// Touches the runtime, writes one line and waits to be ended. It maps
// nothing else that the readers use but the C library.
int main() {
  if (TouchRuntime() == 0) {
    std::fputs("cxx_bar: the shared C++ runtime is not mapped\n", stderr);
    return 1;
  }
  (void)!write(STDOUT_FILENO, kReadyLine, sizeof kReadyLine - 1);
  for (;;) pause();
}
