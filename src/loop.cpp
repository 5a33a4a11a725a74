#include "loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
constexpr std::string_view kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr char kProcessIdUnknown[] = "org.freedesktop.DBus.Error.UnixProcessIdUnknown";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bus::MethodCall DaemonCall(const char* member, const std::string& arg) {
  return bus::MethodCall{kDaemon, kDaemonPath, kDaemon, member, {arg}};
}

// Whether a bus name has an owner right now. The daemon answers the
// process-ID question only for a name that has one; on a TCP bus it cannot
// tell the process and answers 0 or an error of its own, and the name is
// owned all the same.
bool HasOwner(bus::Connection& conn, const std::string& busName) {
  auto reply = conn.Call(DaemonCall("GetConnectionUnixProcessID", busName));
  return reply.ok() || reply.error().name == kProcessIdUnknown;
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

bool HasStringSubject(const bus::Signal& signal) {
  return signal.firstArg && signal.firstArg->IsString();
}

bool IsOwnerChange(const bus::Signal& signal) {
  return Contains(signal.name, kOwnerChanged) && HasStringSubject(signal);
}

// Only the player interface counts: changes of the root or track-list
// interfaces do not touch what is shown.
bool IsPlayerPropertiesChange(const bus::Signal& signal) {
  return !Contains(signal.name, kOwnerChanged) && Contains(signal.name, kPropertiesChanged) &&
         HasStringSubject(signal) && Contains(signal.firstArg->text, kPlayerInterface);
}

// Standard output when it is a pipe, whose closing means the bar is gone;
// -1 for a file or a terminal, which are never watched.
int OutputPipe() {
  struct stat info;
  return fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode) ? STDOUT_FILENO : -1;
}

// The bar has gone: end now, as the next write would have, rather than
// linger until something changes.
void EndAsByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
}

class Loop {
 public:
  Loop(bus::Connection& conn, const Settings& settings)
      : conn_(conn), settings_(settings), outputPipe_(OutputPipe()) {
    players_.conn = &conn;
  }

  void Start() {
    // Subscribing before discovery means a player that appears while we
    // look around is not missed: its owner change waits in the connection.
    // The daemon takes our messages in order, so the rules are in place
    // before it answers the discovery; their replies can wait till then.
    auto ownerRule = conn_.Send(DaemonCall("AddMatch", kOwnerChangeRule));
    auto propertiesRule = conn_.Send(DaemonCall("AddMatch", kPropertiesRule));
    players_.Reload();
    ownerRule.Await();
    propertiesRule.Await();
    players_.Sort();
    players_.Refresh();
    WriteLine(JSON(players_, settings_));
  }

  /// Handles one signal; a properties change also answers those queued
  /// right behind it, since one refresh reads the state they all announce.
  void Handle(const bus::Signal& signal) {
    if (IsOwnerChange(signal)) {
      OwnerChanged(signal.firstArg->text);
    } else if (IsPlayerPropertiesChange(signal)) {
      TakeQueuedPropertiesChanges();
      players_.Refresh();
      ShowIfChanged();
    }
  }

  /// The next signal to handle: one held back while coalescing comes first.
  std::optional<bus::Signal> Next() {
    if (held_) return std::exchange(held_, std::nullopt);
    return conn_.NextSignal(outputPipe_, EndAsByBrokenPipe);
  }

 private:
  // Owner changes keep their place: the first one met ends the batch and is
  // handled next, after this batch's refresh.
  void TakeQueuedPropertiesChanges() {
    while (auto next = conn_.NextQueuedSignal()) {
      if (IsOwnerChange(*next)) {
        held_ = std::move(next);
        return;
      }
    }
  }

  void OwnerChanged(const std::string& busName) {
    if (!Contains(busName, kPlayerNamePrefix)) return;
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
    lastLine_.swap(line);  // the old buffer goes with `line`, however large
  }

  bus::Connection& conn_;
  const Settings& settings_;
  const int outputPipe_;
  PlayerList players_;
  std::string lastLine_;  // the last line the loop wrote; the start line is not kept
  std::optional<bus::Signal> held_;
};

}  // namespace

void Run(bus::Connection& conn, const Settings& settings) {
  Loop loop(conn, settings);
  loop.Start();
  while (auto signal = loop.Next()) loop.Handle(*signal);
}
