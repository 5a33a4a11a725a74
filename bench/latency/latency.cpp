// The latency benchmark's runs: the testbed of players, a reader's session
// on it, and each measurement in turn.
#include "latency.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bare_client.h"
#include "bench_player.h"
#include "child.h"
#include "latency_report.h"
#include "test_bus.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr char kBusNamePrefix[] = "org.mpris.MediaPlayer2.bench";
// The closest playerctl comes to tunetrail's line: it follows the player
// that changed last and prints status, artist, album and title.
constexpr char kPlayerctlFormat[] = "{{status}} {{artist}} {{album}} {{title}}";

// A reader that has written its first line may still be settling in (a
// reader that watches every player may set them up one by one); events
// start after this, so they meet a reader that sleeps.
constexpr auto kSettle = 100ms;
// Between two events, so that each meets a reader that has gone back to
// sleep; between two floor rounds too, so that they meet the same sleeping
// bus and players.
constexpr auto kBetweenEvents = 2ms;
// The players are quiet once no Get has come for this long.
constexpr auto kQuiet = 50ms;
// Lets the bus forget a reader that has just been ended.
constexpr auto kAfterReader = 10ms;

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Fixed width, so that no title is part of another.
std::string Title(int event) {
  char title[32];
  std::snprintf(title, sizeof title, "song-%06d", event);
  return title;
}

/// A private bus with N players on it: the first one playing, whose changes
/// are the events; the others paused, so every refresh has N players to read.
class Testbed {
 public:
  explicit Testbed(int players) : client_(bus_.address()) {
    top_ = {kPlaying, "Artist", "Album", Title(0)};
    for (int i = 0; i < players; ++i) {
      const std::string name = kBusNamePrefix + std::to_string(i);
      const std::string number = std::to_string(i);
      PlayerState state =
          i == 0 ? top_
                 : PlayerState{kPaused, "Other artist " + number, "Other album", "other-" + number};
      players_.push_back(std::make_unique<BenchPlayer>(bus_.address(), name, std::move(state)));
      names_.push_back(name);
    }
    env_.Set(kAddressVariable, bus_.address());
  }

  const fakes::Environment& env() const { return env_; }
  const std::vector<std::string>& names() const { return names_; }
  BareClient& client() { return client_; }
  BenchPlayer& top() { return *players_.front(); }
  /// What the readers should show once the last event has reached them.
  const PlayerState& shown() const { return top_; }

  /// The top player changes, a new title and a new status by turns. The
  /// future holds the time its signal left.
  std::future<Clock::time_point> NextEvent() {
    ++events_;
    const Changed what = events_ % 2 ? Changed::Track : Changed::Status;
    if (what == Changed::Track) {
      top_.title = Title(events_);
    } else {
      top_.status = top_.status == kPlaying ? kPaused : kPlaying;
    }
    return top().Change(top_, what);
  }

  /// Makes the top player play again, so that a reader that starts now
  /// shows it: among paused players, which one comes first is up to the reader.
  void StartPlaying() {
    if (top_.status == kPlaying) return;
    top_.status = kPlaying;
    top().Change(top_, Changed::Status).wait();
  }

  int GetsServed() const {
    int gets = 0;
    for (const auto& player : players_) gets += player->getsServed();
    return gets;
  }

  void WaitUntilQuiet() const {
    for (int before = -1; before != GetsServed();) {
      before = GetsServed();
      std::this_thread::sleep_for(kQuiet);
    }
  }

 private:
  fakes::TestBus bus_;
  std::vector<std::unique_ptr<BenchPlayer>> players_;
  std::vector<std::string> names_;
  fakes::Environment env_;
  BareClient client_;
  PlayerState top_;
  int events_ = 0;
};

/// A reader running on the testbed, its stdout on a pipe that is read with
/// poll. Ended (SIGKILL) when the session ends.
class Session {
 public:
  Session(const Reader& reader, const fakes::Environment& env)
      : reader_(reader), started_(Clock::now()), child_(reader.program, reader.args, env) {
    child_.NextLine();
    startUpMs_ = Milliseconds(Clock::now() - started_);
  }

  double startUpMs() const { return startUpMs_; }
  pid_t pid() const { return child_.pid(); }

  /// Reads lines until one shows `state`; returns the time it was read.
  Clock::time_point AwaitLine(const PlayerState& state) {
    while (!Shows(child_.NextLine(), state)) {
    }
    return Clock::now();
  }

 private:
  // Both readers name the status in their lines ("playing" is tunetrail's
  // class, "Playing" playerctl's status), and the title as it is.
  bool Shows(const std::string& line, const PlayerState& state) const {
    if (reader_.anyLineCounts) return true;
    const std::string lowered = Lowered(line);
    return lowered.find(Lowered(state.status)) != std::string::npos &&
           line.find(state.title) != std::string::npos;
  }

  const Reader& reader_;
  Clock::time_point started_;
  fakes::Child child_;
  double startUpMs_ = 0;
};

std::unique_ptr<Session> StartSession(Testbed& bed, const Reader& reader) {
  bed.StartPlaying();
  return std::make_unique<Session>(reader, bed.env());
}

void EndSession(std::unique_ptr<Session>& session) {
  session.reset();
  std::this_thread::sleep_for(kAfterReader);
}

double TimeEvent(Testbed& bed, Session& session) {
  std::future<Clock::time_point> sent = bed.NextEvent();
  const Clock::time_point read = session.AwaitLine(bed.shown());
  return Milliseconds(read - sent.get());
}

void MeasureEvents(Testbed& bed, const Reader& reader, int events, std::vector<double>& eventMs) {
  auto session = StartSession(bed, reader);
  std::this_thread::sleep_for(kSettle);
  for (int i = 0; i < events; ++i) {
    eventMs.push_back(TimeEvent(bed, *session));
    std::this_thread::sleep_for(kBetweenEvents);
  }
  EndSession(session);
}

void MeasureFloors(Testbed& bed, int rounds, CountResults& results) {
  for (int i = 0; i < rounds; ++i) {
    results.pipelinedMs.push_back(Milliseconds(bed.client().PipelinedRound(bed.names())));
    std::this_thread::sleep_for(kBetweenEvents);
    results.sequentialMs.push_back(Milliseconds(bed.client().SequentialRound(bed.names())));
    std::this_thread::sleep_for(kBetweenEvents);
  }
}

double MeasureStartUp(Testbed& bed, const Reader& reader) {
  auto session = StartSession(bed, reader);
  const double ms = session->startUpMs();
  EndSession(session);
  return ms;
}

// The burst and the real change after it are queued on the player together,
// so they leave back to back.
BurstRun MeasureBurst(Testbed& bed, const Reader& reader, int signals) {
  auto session = StartSession(bed, reader);
  std::this_thread::sleep_for(kSettle);
  bed.WaitUntilQuiet();
  const int before = bed.GetsServed();
  bed.top().Burst(signals);
  std::future<Clock::time_point> sent = bed.NextEvent();
  const Clock::time_point read = session->AwaitLine(bed.shown());
  const double finalLineMs = Milliseconds(read - sent.get());
  bed.WaitUntilQuiet();
  BurstRun run{finalLineMs, bed.GetsServed() - before};
  EndSession(session);
  return run;
}

// The readers' PSS and USS once the desktop has touched every library that
// they map, as a bar written in C++ and the desktop's other programs would
// have: every page of them that a reader has resident is then shared,
// whatever else the machine runs.
void MeasureBesideDesktop(const std::array<std::unique_ptr<Session>, kReaderCount>& sessions,
                          std::array<Footprint, kReaderCount>& footprints, std::string& note) {
  try {
    std::vector<std::string> pids;
    for (const auto& session : sessions) pids.push_back(std::to_string(session->pid()));
    fakes::Child desktop(BENCH_DESKTOP, pids, fakes::Environment());
    desktop.NextLine();
    for (int id = 0; id < kReaderCount; ++id) {
      const Memory memory = ReadMemory(sessions[id]->pid());
      footprints[id].pssBesideDesktopKb = memory.pssKb;
      footprints[id].ussBesideDesktopKb = memory.ussKb;
    }
  } catch (const std::runtime_error& e) {
    note = std::string("no memory beside the desktop: ") + e.what();
  }
}

void Progress(int players, const char* what) {
  std::fprintf(stderr, "bench: %d player%s: %s\n", players, players == 1 ? "" : "s", what);
}

}  // namespace

CountResults MeasureCount(int players, const Readers& readers, const Plan& plan) {
  Testbed bed(players);
  CountResults results;
  results.players = players;
  results.eventsPerBatch = plan.eventsPerBatch;
  results.floorRoundsPerBatch = plan.floorRoundsPerBatch;
  Progress(players, "event to line and floors");
  for (int round = 0; round < plan.rounds; ++round) {
    for (int id = 0; id < kReaderCount; ++id) {
      MeasureEvents(bed, readers[id], plan.eventsPerBatch, results.eventMs[id]);
    }
    MeasureFloors(bed, plan.floorRoundsPerBatch, results);
  }
  Progress(players, "start-up");
  for (int i = 0; i < plan.startUps; ++i) {
    for (int id = 0; id < kReaderCount; ++id) {
      results.startUpMs[id].push_back(MeasureStartUp(bed, readers[id]));
    }
  }
  Progress(players, "bursts");
  for (int i = 0; i < plan.burstRepeats; ++i) {
    for (int id : {kTunetrail, kPlayerctl}) {
      results.bursts[id].push_back(MeasureBurst(bed, readers[id], plan.burstSignals));
    }
  }
  return results;
}

std::array<Footprint, kReaderCount> MeasureFootprints(const Readers& readers, const Plan& plan,
                                                      std::string& note) {
  Testbed bed(plan.footprintPlayers);
  Progress(plan.footprintPlayers, "footprint");
  std::array<std::unique_ptr<Session>, kReaderCount> sessions;
  for (int id = 0; id < kReaderCount; ++id) sessions[id] = StartSession(bed, readers[id]);
  std::this_thread::sleep_for(kSettle);
  for (int i = 0; i < plan.footprintEvents; ++i) {
    std::future<Clock::time_point> sent = bed.NextEvent();
    for (auto& session : sessions) session->AwaitLine(bed.shown());
    sent.wait();
  }
  std::this_thread::sleep_for(kSettle);

  std::array<Footprint, kReaderCount> footprints;
  std::array<long, kReaderCount> ticksBefore;
  for (int id = 0; id < kReaderCount; ++id) ticksBefore[id] = CpuTicks(sessions[id]->pid());
  std::this_thread::sleep_for(plan.idle);
  for (int id = 0; id < kReaderCount; ++id) {
    const pid_t pid = sessions[id]->pid();
    Footprint& footprint = footprints[id];
    footprint.idleTicks = CpuTicks(pid) - ticksBefore[id];
    footprint.memory = ReadMemory(pid);
    const std::string binary = FindOnPath(readers[id].program);
    footprint.binaryBytes = std::filesystem::file_size(binary);
    footprint.ownLoadedBytes = LoadedBytes(binary);
    for (const std::string& library : OwnLibraries(pid, binary)) {
      footprint.ownLoadedBytes += LoadedBytes(library);
    }
  }
  MeasureBesideDesktop(sessions, footprints, note);
  return footprints;
}

Section RunLatency(const Options& options) {
  Readers readers;
  readers[kTunetrail] = {"tunetrail", options.tunetrail, {}};
  readers[kPlayerctl] = {
      "playerctl", options.playerctl, {"--follow", "metadata", "--format", kPlayerctlFormat}};
  readers[kBareReader] = {"bare event path", BENCH_BARE_READER, {}, true};
  readers[kFloorReader] = {"floor reader", BENCH_FLOOR_READER, {}, true};
  const Plan plan;
  Results results;
  results.eventsPerReader = plan.rounds * plan.eventsPerBatch;
  for (int id = 0; id < kReaderCount; ++id) results.readerNames[id] = readers[id].name;
  for (int players : plan.playerCounts)
    results.counts.push_back(MeasureCount(players, readers, plan));
  results.burstSignals = plan.burstSignals;
  results.footprintPlayers = plan.footprintPlayers;
  results.idleSeconds = static_cast<double>(plan.idle.count());
  results.footprints = MeasureFootprints(readers, plan, results.footprintNote);
  return LatencySection(results, options.out);
}

}  // namespace bench
