// Random argument vectors: the scan returns settings, a help request or a
// failure with its message, and never crashes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, as they are in /proc/PID/cmdline.
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(std::string_view(input).substr(start, end - start));
    start = end + 1;
  }

  const Scan scan = ScanArguments(args);
  if ((scan.outcome == Scan::Outcome::Failure) == scan.message.empty()) std::abort();
  if (UsageText(args.front()).find("Usage of ") != 0) std::abort();
  return 0;
}
