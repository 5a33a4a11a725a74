// Starting a private dbus-daemon with a configuration of the test's own,
// and ending it.
#include "test_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "child.h"

namespace fakes {
namespace {

// Starts a dbus-daemon in a fresh temporary directory and ends it with the test. The constructor
// writes the configuration, spawns the daemon with a pipe on a fixed descriptor, and blocks until
// the address arrives there, which is also the sign that clients can connect. Stop, Kill and the
// destructor share End, which signals the daemon and reaps it. The directory outlives the daemon
// because members are destroyed after the destructor's body has run.
constexpr char kDaemon[] = "dbus-daemon";
// The descriptor on which the daemon prints its address once it listens.
constexpr int kAddressFd = 3;

// Both values go into the XML as they are, so they must already be valid as element text.
std::string Config(const std::string& listen, const std::string& auth) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>" +
         listen +
         "</listen>\n"
         "  <auth>" +
         auth +
         "</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// The first line the daemon prints on `fd`, read within kPatience.
std::string ReadAddress(int fd) {
  // Fixed once, so output that trickles in cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string text;
  for (;;) {
    std::size_t end = text.find('\n');
    // The line may come in several reads; the newline is left out, and so is whatever follows it.
    if (end != std::string::npos) return text.substr(0, end);
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable = {fd, POLLIN, 0};
    // With no time left, poll is skipped and 0 stands for a timeout.
    int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("dbus-daemon printed no address in time");
    char chunk[512];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("dbus-daemon ended before printing its address");
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tunetrail-test.XXXXXX";
  // mkdtemp replaces the six X's in place, so `pattern` holds the real path only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports failure without throwing, as a destructor must.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content,
                           unsigned mode) const {
  std::string file = File(name);
  // The temporary stream is flushed and closed at the end of this statement, before the mode
  // changes.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  // Sets the mode exactly, whatever the umask took away when the file was created.
  if (chmod(file.c_str(), mode) != 0) {
    throw std::runtime_error("chmod " + file + ": " + std::strerror(errno));
  }
  return file;
}

TestBus::TestBus(const BusOptions& options) {
  std::string listen = options.listen.empty() ? "unix:path=" + dir_.File("bus") : options.listen;
  std::string config = dir_.Write("bus.conf", Config(listen, options.auth));
  Environment env;
  if (!options.home.empty()) env.Set("HOME", options.home);
  Pipe address = Pipe::Make();
  // Its complaints (a root daemon warns about fd limits) go to a log, so
  // they do not clutter the test output; a failed start quotes them.
  std::string log = dir_.File("daemon.log");
  Fd logFd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // With --nofork the spawned process stays the daemon itself, so pid_ is the one to signal and
  // reap.
  pid_ = Spawn({kDaemon, "--nofork", "--print-address=" + std::to_string(kAddressFd),
                "--config-file=" + config},
               env, {.fds = {{address.write.get(), kAddressFd}, {logFd.get(), STDERR_FILENO}}});
  // While this copy of the write end is open, a daemon that dies early gives no end of file, and
  // ReadAddress would wait out its whole deadline.
  address.write.Close();
  try {
    address_ = ReadAddress(address.read.get());
  } catch (const std::exception& e) {
    // A constructor that throws gets no destructor call, so the daemon is ended here; its log is
    // then complete, and is read before dir_ is removed.
    End(SIGKILL);
    std::ifstream logFile(log);
    std::string complaints((std::istreambuf_iterator<char>(logFile)), {});
    throw std::runtime_error(std::string(e.what()) + ": " + complaints);
  }
}

TestBus::~TestBus() { End(SIGKILL); }

void TestBus::Stop() { End(SIGTERM); }

void TestBus::Kill() { End(SIGKILL); }

void TestBus::End(int signal) {
  // Makes a second call harmless, as when the destructor follows Stop: a reaped pid may already
  // belong to another process.
  if (pid_ < 0) return;
  kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace fakes
