// Two demo MPRIS players for `make demo`, on the bus that
// DBUS_SESSION_BUS_ADDRESS names: "demo" plays a few tracks, pauses and
// resumes; "radio" plays now and then, so the ranking shows. Every change is
// announced with PropertiesChanged, as a real player does, every two
// seconds, for ever. Ends when the bus goes away.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "fake_player.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakePlayer;
using fakes::Track;

constexpr char kDemoName[] = "org.mpris.MediaPlayer2.demo";
constexpr char kRadioName[] = "org.mpris.MediaPlayer2.radio";
constexpr auto kStepTime = 2s;

enum class Who { Demo, Radio };

struct Step {
  Who who;
  const char* status;
  Track track;
};

const Track kOpening = {"The Examples", "First Light", "Opening"};
const Track kSecondWind = {"The Examples", "First Light", "Second Wind"};
const Track kNews = {"Evening Show", "Live", "News at Nine"};
const Track kThirdTime = {"Sample Band", "Loop Station", "Third Time"};
const Track kFourthWall = {"Sample Band", "Loop Station", "Fourth Wall"};

const Step kSteps[] = {
    {Who::Demo, "Playing", kOpening},     // the demo starts
    {Who::Demo, "Playing", kSecondWind},  // next track
    {Who::Demo, "Paused", kSecondWind},   // pause
    {Who::Demo, "Playing", kSecondWind},  // resume
    {Who::Radio, "Playing", kNews},       // two playing: the one found first stays on top
    {Who::Demo, "Paused", kSecondWind},   // the radio alone plays, so it comes first
    {Who::Radio, "Paused", kNews},        // both paused
    {Who::Demo, "Playing", kThirdTime},   // the demo plays again, on top
    {Who::Demo, "Playing", kFourthWall},  // next track
    {Who::Demo, "Stopped", kFourthWall},  // shown like paused
};

void Show(FakePlayer& player, const Step& step) {
  player.SetStatus(step.status);
  player.SetTrack(step.track);
  player.EmitPropertiesChanged(fakes::kPlayerInterface,
                               fakes::Dict({{fakes::kPlaybackStatus, fakes::String(step.status)},
                                            {fakes::kMetadata, fakes::Metadata(step.track)}}));
}

int Run(const char* address) {
  FakePlayer demo(address);
  FakePlayer radio(address);
  demo.SetStatus("Paused");
  demo.SetTrack(kOpening);
  radio.SetStatus("Paused");
  radio.SetTrack(kNews);
  demo.RequestName(kDemoName);
  radio.RequestName(kRadioName);
  for (;;) {
    for (const Step& step : kSteps) {
      std::this_thread::sleep_for(kStepTime);
      if (!demo.connected()) return 0;
      Show(step.who == Who::Demo ? demo : radio, step);
    }
  }
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::fprintf(stderr, "demo_player: DBUS_SESSION_BUS_ADDRESS is not set\n");
    return 2;
  }
  try {
    return Run(address);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_player: %s\n", e.what());
    return 1;
  }
}
