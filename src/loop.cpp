// The loop: start-up up to the first line, then what the bus brings, a
// batch at a time, and the line written whenever it changes.
#include "loop.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_daemon.h"
#include "events.h"
#include "output.h"
#include "players.h"
#include "status.h"

namespace {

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
      : conn_(conn), settings_(settings), output_(STDOUT_FILENO) {
    players_.conn = &conn;
    // Every signal goes into the queue as soon as it is read, also while a
    // call is awaited, so none is lost and none waits inside libdbus.
    conn_.OnSignal(
        [this](const bus::Signal& signal) { events_.Add(signal, EventQueue::Clock::now()); });
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { conn_.OnSignal(nullptr); }

  /// Start-up, up to the first line. Returns why we are not on the bus when
  /// the connection could not be set up; nothing is written then.
  std::optional<bus::Error> Start() {
    // Subscribing before discovery means a player that appears while we
    // look around is not missed: its owner change is queued for the loop.
    // The daemon takes our messages in order, right behind our Hello, so
    // the rules are in place before it answers the discovery, and nothing
    // waits for an answer until the names come.
    auto ownerRule = conn_.Send(bus::AddMatch(bus::OwnerChangeRule()));
    auto propertiesRule = conn_.Send(bus::AddMatch(bus::PropertiesRule()));
    auto names = conn_.Send(bus::ListNames());
    if (auto failed = conn_.Registered()) return failed;
    players_.ReloadSortRefresh(std::move(names));
    ownerRule.Await();
    propertiesRule.Await();
    lastLine_ = JSON(players_, settings_);
    output_.Write(lastLine_);
    return std::nullopt;
  }

  /// Handles what the bus brings, a batch at a time, until the connection
  /// has ended and all that came before its end is handled.
  void Follow() {
    conn_.TakeIn();
    for (;;) {
      ShowLateAnswers();
      const auto now = EventQueue::Clock::now();
      if (events_.Ready(now)) {
        Handle(events_.Take(now));
        // Under a flood the queue never runs dry, and the bar's pipe gets
        // its turn after each batch instead.
        if (output_.holding()) output_.Flush();
        // What came meanwhile is all taken in before the next batch.
        conn_.TakeIn();
      } else if (conn_.ended()) {
        // No more signals can come, so a refresh that waits for its turn
        // is made now: all that came before the end is handled.
        if (!events_.empty()) Handle(events_.TakeAll(now));
        break;
      } else {
        // While nothing is due, what comes is taken in as it comes, one
        // wake-up at a time.
        WaitForTraffic(events_.ReadyAt());
      }
    }
    output_.Finish();
  }

 private:
  // What is due is handled together: the owner changes in order, then one
  // refresh for all the properties changes and the owner changes that came
  // during it, then one line. Only lines that the next would have replaced
  // at once are skipped.
  void Handle(const Batch& batch) {
    bool changed = !batch.ownerChanges.empty() && OwnersChanged(batch.ownerChanges);
    if (batch.refresh) {
      players_.Refresh();
      changed = true;
      // A player that quits may take its object down, give its name back,
      // and then answer the reads that reached it with errors of its own:
      // its owner change comes before those answers, and takes it off the
      // line before they could show.
      const Batch meanwhile = events_.TakeOwnerChanges();
      if (!meanwhile.ownerChanges.empty()) OwnersChanged(meanwhile.ownerChanges);
    }
    const bool news = changed && Show(kForChange);
    if (batch.refresh) events_.Refreshed(news);
  }

  // A player that answers after its refresh stopped waiting is shown as its
  // answers say, without reading anyone. A properties change that came
  // while it owed them may not be in them: then everyone is read again.
  void ShowLateAnswers() {
    const PlayerList::LateAnswers late = players_.ApplyLateAnswers();
    if (late.changed) Show(kForLateAnswer);
    if (late.answeredReadsSent && events_.ChangedSince(*late.answeredReadsSent)) {
      events_.RefreshAgain(EventQueue::Clock::now());
    }
  }

  // Whether a name has an owner is asked when its change is handled, not
  // taken from the signal, whose news may be old by then. All the names of
  // a batch are asked at once.
  bool OwnersChanged(const std::vector<std::string>& names) {
    std::vector<bus::PendingCall> lookups;
    lookups.reserve(names.size());
    for (const std::string& name : names) {
      lookups.push_back(conn_.Send(bus::GetConnectionUnixProcessID(name)));
    }
    std::vector<OwnerChange> changes;
    changes.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      changes.push_back({names[i], bus::HasOwner(lookups[i].Await())});
    }
    return players_.Apply(changes);
  }

  // Sleeps until the bus has news, the bar's pipe has room for what is held
  // back, or a refresh that waits for its turn is due; a pipe whose reader
  // has closed means the bar is gone. With nothing due it sleeps for good.
  void WaitForTraffic(std::optional<EventQueue::Clock::time_point> until) {
    const short seen = conn_.Wait(output_.pipe(), output_.holding() ? POLLOUT : 0, until);
    if (seen & (POLLERR | POLLHUP)) EndAsByBrokenPipe();
    if (seen & POLLOUT) output_.Flush();
  }

  enum Cause { kForChange, kForLateAnswer };

  // Ranks the players and writes the line unless it is the one on the bar;
  // returns whether it wrote.
  bool Show(Cause cause) {
    players_.Sort();
    std::string line = JSON(players_, settings_);
    if (line == lastLine_ && !(cause == kForChange && startLineRepeats_)) return false;
    output_.Write(line);
    lastLine_.swap(line);  // the old buffer goes with `line`, however large
    startLineRepeats_ = false;
    return true;
  }

  bus::Connection& conn_;
  const Settings& settings_;
  LineOutput output_;
  PlayerList players_;
  EventQueue events_;
  std::string lastLine_;  // the last line written, the start line included: the one on the bar
  // The first change that the loop handles writes its line even when that
  // is the start line again; nothing else repeats the line on the bar.
  bool startLineRepeats_ = true;
};

}  // namespace

std::optional<bus::Error> Run(bus::Connection& conn, const Settings& settings) {
  Loop loop(conn, settings);
  if (auto failed = loop.Start()) return failed;
  loop.Follow();
  return std::nullopt;
}
