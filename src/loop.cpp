#include "loop.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "players.h"
#include "status.h"

namespace {

constexpr char kDaemon[] = "org.freedesktop.DBus";
constexpr char kDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kOwnerChangeRule[] =
    "type='signal',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged'";
constexpr char kPropertiesRule[] =
    "type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus.Properties'";
constexpr std::string_view kOwnerChanged = "NameOwnerChanged";
constexpr std::string_view kPropertiesChanged = "PropertiesChanged";
constexpr std::string_view kPlayerName = "org.mpris.MediaPlayer2";
constexpr std::string_view kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr char kProcessIdUnknown[] = "org.freedesktop.DBus.Error.UnixProcessIdUnknown";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bus::Result<std::vector<bus::Value>> CallDaemon(bus::Connection& conn, const char* member,
                                                const std::string& arg) {
  return conn.Call(bus::MethodCall{kDaemon, kDaemonPath, kDaemon, member, {arg}});
}

// Whether a bus name has an owner right now. The daemon answers the
// process-ID question with an error when the name has none; an owner whose
// process it cannot tell (a TCP bus) is still an owner.
bool HasOwner(bus::Connection& conn, const std::string& busName) {
  auto reply = CallDaemon(conn, "GetConnectionUnixProcessID", busName);
  if (!reply.ok()) return reply.error().name == kProcessIdUnknown;
  const auto& values = reply.value();
  if (values.size() != 1 || values[0].signature != "u") return false;
  return std::get<std::uint64_t>(values[0].number) != 0;
}

// The whole line in one write where the pipe allows it, unbuffered, so the
// bar reads each line as soon as it is complete. Failures are not fatal: a
// closed pipe ends the program through SIGPIPE.
void WriteLine(const std::string& text) {
  const std::string line = text + '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = write(STDOUT_FILENO, rest.data(), rest.size());
    if (written >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR) {
      return;
    }
  }
}

class Loop {
 public:
  Loop(bus::Connection& conn, const Settings& settings) : conn_(conn), settings_(settings) {
    players_.conn = &conn;
  }

  void Start() {
    // Subscribing before discovery means a player that appears while we
    // look around is not missed: its owner change waits in the connection.
    CallDaemon(conn_, "AddMatch", kOwnerChangeRule);
    CallDaemon(conn_, "AddMatch", kPropertiesRule);
    players_.Reload();
    players_.Sort();
    players_.Refresh();
    WriteLine(JSON(players_, settings_));
  }

  void Handle(const bus::Signal& signal) {
    if (!signal.firstArg || !signal.firstArg->IsString()) return;
    const std::string& subject = signal.firstArg->text;
    if (Contains(signal.name, kOwnerChanged)) {
      OwnerChanged(subject);
    } else if (Contains(signal.name, kPropertiesChanged) && Contains(subject, kPlayerInterface)) {
      players_.Refresh();
      ShowIfChanged();
    }
  }

 private:
  void OwnerChanged(const std::string& busName) {
    if (!Contains(busName, kPlayerName)) return;
    if (HasOwner(conn_, busName)) {
      players_.New(busName);
    } else if (!players_.Remove(busName)) {
      return;
    }
    ShowIfChanged();
  }

  void ShowIfChanged() {
    players_.Sort();
    std::string line = JSON(players_, settings_);
    if (line == lastLine_) return;
    WriteLine(line);
    lastLine_ = std::move(line);
  }

  bus::Connection& conn_;
  const Settings& settings_;
  PlayerList players_;
  std::string lastLine_;  // the last line the loop wrote; the start line is not kept
};

}  // namespace

void Run(bus::Connection& conn, const Settings& settings) {
  Loop loop(conn, settings);
  loop.Start();
  while (auto signal = conn.NextSignal()) loop.Handle(*signal);
}
