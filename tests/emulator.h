// Whether the tests run under an emulator: in a cross build, qemu-user runs
// the other architecture's programs here. And the command that runs the
// binary under test: the binary itself, or the emulator with the binary.
#pragma once

#include <string>
#include <vector>

namespace under_test {

/// The emulator's command, as the build gives it in TUNETRAIL_EMULATOR
/// ({"/usr/bin/qemu-s390x-static", "-L", ...}); empty in a build for this
/// machine.
#ifdef TUNETRAIL_EMULATOR
inline const std::vector<std::string> kEmulator = TUNETRAIL_EMULATOR;
#else
inline const std::vector<std::string> kEmulator;
#endif
/// Whether the binary under test, and the tests themselves, run emulated.
inline const bool kEmulated = !kEmulator.empty();

#ifdef TUNETRAIL_BINARY
struct Command {
  std::string program;            // what is executed
  std::vector<std::string> argv;  // argv[0] included
};

/// The binary under test with `args`, seeing `argv0` as its argv[0]. Under
/// the emulator, qemu-user's -0 hands the binary that argv[0].
inline Command Binary(const std::vector<std::string>& args,
                      const std::string& argv0 = TUNETRAIL_BINARY) {
  if (!kEmulated) {
    std::vector<std::string> argv = {argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return {TUNETRAIL_BINARY, argv};
  }
  std::vector<std::string> argv = kEmulator;
  argv.insert(argv.end(), {"-0", argv0, TUNETRAIL_BINARY});
  argv.insert(argv.end(), args.begin(), args.end());
  return {kEmulator.front(), argv};
}
#endif

}  // namespace under_test
