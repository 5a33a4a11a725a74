// What Linux tells of a running reader's memory and CPU time, and of the
// size of its program files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Memory {
  long peakRssKb = 0;     // VmHWM: the most that was ever resident
  long rssKb = 0;         // resident now
  long pssKb = 0;         // resident now, shared pages split among their users
  long ussKb = 0;         // resident now and used by this process alone
  long runtimeRssKb = 0;  // of rssKb, the pages of the shared C++ runtime
};

/// /proc/PID/status, /proc/PID/smaps_rollup and /proc/PID/smaps. Throws
/// std::runtime_error when the process is gone.
Memory ReadMemory(pid_t pid);

/// Whether a mapped file, by its name, is the shared C++ runtime: libstdc++
/// or the libgcc_s it brings.
inline bool IsCxxRuntime(std::string_view fileName) {
  return fileName.starts_with("libstdc++.so") || fileName.starts_with("libgcc_s.so");
}

/// Whether a mapped file, by its name, is one of a program's own libraries,
/// named after it ("libNAME..."): the program's own code outside its binary.
inline bool IsOwnLibrary(std::string_view fileName, std::string_view programName) {
  return fileName.starts_with("lib") && fileName.substr(3).starts_with(programName);
}

/// VmRSS of /proc/PID/status: what is resident now, read more cheaply than
/// ReadMemory does. Throws std::runtime_error when the process is gone.
long ResidentKb(pid_t pid);

/// The same, or -1 when the process is gone.
long ResidentKbIfRunning(pid_t pid);

/// The user and system CPU time used so far, in clock ticks (/proc/PID/stat).
long CpuTicks(pid_t pid);

/// The bytes of an ELF file that are loaded when it runs: the program
/// without its debug information. 0 for a file that is no 64-bit ELF.
std::uintmax_t LoadedBytes(const std::string& path);

/// The shared libraries a process has mapped that are named after its
/// program ("libNAME..."): the program's own code outside its binary.
std::vector<std::string> OwnLibraries(pid_t pid, const std::string& programPath);

/// The path of a program as the shell would find it on PATH.
std::string FindOnPath(const std::string& program);

}  // namespace bench
