// The search for the session bus address, step by step, and dbus-launch
// run when nothing else gives one.
#include "bus_address.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace bus {
namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kAutolaunchOnly[] = "autolaunch:";
constexpr char kRuntimeDirRoot[] = "/run/user/";
constexpr char kBusSocket[] = "/bus";
constexpr char kSessionFile[] = "/dbus-session";
constexpr char kSessionFilePrefix[] = "DBUS_SESSION_BUS_ADDRESS=";
constexpr char kLaunchTool[] = "dbus-launch";
constexpr char kNoAddress[] = "dbus: couldn't determine address of session bus";

// Anything but a plain "does not exist" counts as there: a socket we may not
// stat is still the bus, and connecting to it will say what is wrong.
bool EntryExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::optional<std::string> AddressFromEnvironment() {
  const char* value = std::getenv(kAddressVariable);
  // Only the bare "autolaunch:" counts as unset; a longer value that starts that way is returned
  // as it stands.
  if (!value || !*value || std::strcmp(value, kAutolaunchOnly) == 0) return std::nullopt;
  return value;
}

std::optional<std::string> AddressFromSessionFile(const std::string& path) {
  if (!EntryExists(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  // Searching from position 0 can match only at the start, so this is a prefix test.
  if (text.rfind(kSessionFilePrefix, 0) != 0) return std::nullopt;
  text.erase(0, std::strlen(kSessionFilePrefix));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Owns one descriptor and closes it once, which is why it cannot be copied; a negative value means
// it holds none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended abnormally";
}

// Runs the tool with its standard output and error on one pipe, without a
// shell, and returns all it wrote, or why it could not be had.
Result<std::string> RunLaunchTool() {
  int ends[2];
  // Close-on-exec keeps both pipe ends out of the tool; the copies made by dup2 below lack the
  // flag and stay open there.
  if (pipe2(ends, O_CLOEXEC) != 0) return Error{std::string(kLaunchTool) + ": " + strerror(errno)};
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  char* argv[] = {const_cast<char*>(kLaunchTool), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, kLaunchTool, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) return Error{std::string(kLaunchTool) + ": " + strerror(spawned)};
  // While our own write end is open, the read below would never see end of file.
  writeEnd.reset();

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  // Reaped only after the pipe is drained: a tool blocked on a full pipe would never exit.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error{std::string(kLaunchTool) + ": " + ExitText(status)};
  }
  return output;
}

}  // namespace

// Takes what lies between the first "=" and the first line end: "A=unix:path=/x\nB=7\n" gives
// "unix:path=/x", later equals signs included. A first line without "=" is an error.
Result<std::string> AddressFromLaunchOutput(const std::string& output) {
  const auto equals = output.find('=');
  const auto lineEnd = output.find('\n');
  if (equals == std::string::npos || lineEnd == std::string::npos || equals > lineEnd) {
    return Error{kNoAddress};
  }
  return output.substr(equals + 1, lineEnd - equals - 1);
}

Result<std::string> FindSessionBusAddress(const std::string& runtimeDir) {
  if (auto address = AddressFromEnvironment()) return *address;
  if (!runtimeDir.empty()) {
    const std::string socket = runtimeDir + kBusSocket;
    if (EntryExists(socket)) return "unix:path=" + socket;
    if (auto address = AddressFromSessionFile(runtimeDir + kSessionFile)) return *address;
  }
  auto output = RunLaunchTool();
  if (!output.ok()) return output.error();
  return AddressFromLaunchOutput(output.value());
}

// For user 1000 the directory searched is /run/user/1000.
Result<std::string> FindSessionBusAddress() {
  return FindSessionBusAddress(kRuntimeDirRoot + std::to_string(getuid()));
}

}  // namespace bus
