// Faults, floods and hostile peers: the program keeps its promises when the
// bus, the players or the bar misbehave.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus_test_support.h"
#include "record_reader.h"

namespace fakes {
namespace {

const Track kTrack{"A", "B", "C"};

// The next line, which must be a well-formed status line.
record_reader::Record NextRecord(Child& tunetrail) {
  const std::string line = tunetrail.NextLine();
  const record_reader::Line read = record_reader::Read(line);
  EXPECT_TRUE(read.wellFormed) << line.substr(0, 200);
  return read.record;
}

TEST(BarGoneTest, EndsAtOnceWhenTheReadingEndCloses) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  SpawnOptions options;
  options.sigpipeIgnored = true;
  Child tunetrail = Tunetrail(bus, options);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  // Nothing changes on the bus: the program must notice by itself.
  tunetrail.CloseStdout();
  EXPECT_EQ(tunetrail.WaitForExit(), KilledBy(SIGPIPE));
}

// More reads owed by players that never answer than calls go out at once
// (four each from start-up, 80 in all): the daemon holds every one of them
// until its callee answers, yet the others are still read. (It refuses a
// caller's calls once it holds 128: the crowd stays under that.)
TEST(SlowPeerTest, CrowdThatNeverAnswersDoesNotFreezeTheOthers) {
  TestBus bus;
  FakePlayer mute(bus.address());
  mute.StopAnswering();
  const int names = 20;
  for (int i = 0; i < names; ++i) mute.RequestName(MprisName("mute" + std::to_string(i)));
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  for (const char* title : {"D", "E"}) {
    const Track next{"A", "B", title};
    radio->SetTrack(next);
    radio->EmitPropertiesChanged(kPlayerInterface);
    EXPECT_EQ(tunetrail.NextLine(), Playing(next, "radio"));
  }
  EXPECT_EQ(mute.GetsReceived(), 4 * names) << "no read again while one is owed";
}

TEST(BusGoneTest, DaemonKilledWhileAReplyIsAwaited) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  radio->StopAnswering();
  const int gets = radio->GetsReceived();
  radio->EmitPropertiesChanged(kPlayerInterface);
  ASSERT_TRUE(radio->WaitForGets(gets + 1));
  for (int i = 0; i < 5; ++i) radio->EmitPropertiesChanged(kPlayerInterface);
  bus.Kill();
  EXPECT_EQ(tunetrail.WaitForExit(), Exited(0));
  std::istringstream rest(tunetrail.RestOfStdout());
  for (std::string line; std::getline(rest, line);) {
    EXPECT_TRUE(record_reader::Read(line).wellFormed) << line;
  }
}

TEST(FloodTest, HundredThousandSignalsDoNotMakeItFallBehind) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  const long baseline = tunetrail.MemoryKiB("VmRSS");

  const int getsBefore = radio->GetsReceived();
  Flood(bus.address(), 100000);
  const auto floodEnd = std::chrono::steady_clock::now();
  const Track after{"A", "B", "after the flood"};
  radio->SetTrack(after);
  radio->EmitPropertiesChanged(kPlayerInterface);

  // The first change after start always writes a line, so the unchanged
  // record may come once before the new one.
  std::string line = tunetrail.NextLine();
  if (line == Playing(kTrack, "radio")) line = tunetrail.NextLine();
  EXPECT_EQ(line, Playing(after, "radio"));
  const auto recovery = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - floodEnd);
  const int refreshes = (radio->GetsReceived() - getsBefore) / 2;
  const long peak = tunetrail.MemoryKiB("VmHWM");
  RecordProperty("recovery_ms", static_cast<int>(recovery.count()));
  RecordProperty("refreshes", refreshes);
  RecordProperty("peak_rss_kib", static_cast<int>(peak));
  std::printf("flood of 100000: line %lld ms after the flood, %d refreshes, peak RSS %ld KiB\n",
              static_cast<long long>(recovery.count()), refreshes, peak);
  EXPECT_LT(refreshes, 100000 / 10) << "signals queued together share a refresh";
  if (kEmulated) GTEST_SKIP() << "the lines were checked, not the memory: qemu's, not tunetrail's";
  if (!kSanitized) {
    EXPECT_LT(peak - baseline, 64 * 1024) << "memory stays bounded";
  }
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

TEST(HostileValuesTest, HugeAndOddValuesGiveCompleteLinesAndMemoryReturns) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  const long baseline = tunetrail.MemoryKiB("VmRSS");

  // Every kind of character: two-, three- and four-byte forms, private
  // use, the replacement character, line separators, markup, controls.
  const std::string unicode =
      "\xC3\xA9\xE2\x82\xAC\xEF\xA3\xA3\xEF\xBF\xBD\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF"
      "\xE2\x80\xA8\xE2\x80\xA9&<>\"\\\t\x01\x7F";
  const std::string huge = Repeat("\xE2\x96\xB6x", 8 * 1024 * 1024 / 4);
  std::vector<std::string> crowd;
  for (int i = 0; i < 100000; ++i) crowd.push_back("artist " + std::to_string(i));

  struct Case {
    const char* what;
    Value metadata;
    std::string tooltipStart;
  };
  const Case cases[] = {
      {"any unicode", Dict({{"xesam:title", String(unicode)}}), unicode + "\nby \n(radio)"},
      {"an 8 MiB title", Dict({{"xesam:title", String(huge)}}), huge + "\nby \n(radio)"},
      {"100000 artists", Dict({{"xesam:title", String("T")}, {"xesam:artist", Strings(crowd)}}),
       "T\nby artist 0, artist 1, "},
      {"entries of the wrong type",
       Dict({{"xesam:title", String("T")},
             {"xesam:artist", Boolean(true)},
             {"xesam:album", ObjectPath("/x")},
             {"xesam:artist", Variant(String("A"))}}),
       "T\nby \n(radio)"},
      {"metadata of the wrong type", StringDict({{"xesam:title", "T"}}), "\nby \n(radio)"},
  };
  for (const Case& c : cases) {
    radio->Answer(kMetadata, c.metadata);
    radio->EmitPropertiesChanged(kPlayerInterface);
    const record_reader::Record record = NextRecord(tunetrail);
    EXPECT_EQ(record.tooltip.substr(0, c.tooltipStart.size()), c.tooltipStart) << c.what;
    EXPECT_EQ(record.cls, "playing") << c.what;
  }
  const long peak = tunetrail.MemoryKiB("VmHWM");

  // The buffers of the last large message are let go by the next reads.
  for (const Track& track : {kTrack, Track{"A", "B", "D"}}) {
    radio->SetTrack(track);
    radio->EmitPropertiesChanged(kPlayerInterface);
    EXPECT_EQ(tunetrail.NextLine(), Playing(track, "radio"));
  }
  const long after = tunetrail.MemoryKiB("VmRSS");
  std::printf("hostile values: RSS %ld KiB at start, peak %ld KiB, %ld KiB afterwards\n", baseline,
              peak, after);
  if (kEmulated) GTEST_SKIP() << "the lines were checked, not the memory: qemu's, not tunetrail's";
  if (!kSanitized) {
    EXPECT_LT(after - baseline, 4 * 1024) << "memory returns near its baseline";
  }
}

TEST(HostileValuesTest, StatusOfEveryWrongType) {
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  const std::pair<Value, const char*> statuses[] = {
      {Int32(1), "paused"},
      {Variant(String("Playing")), "playing"},
      {Strings({"Paused"}), "paused"},
      {Dict({{"state", String("Playing")}}), "playing"},
      {ObjectPath("/Playing"), "playing"},
      {StringDict({}), "paused"},
  };
  for (const auto& [status, cls] : statuses) {
    // Equal records write nothing; a track of its own gives every case a
    // line of its own. Both change before the one signal that announces
    // them, so no read can fall between the two changes.
    const std::string title = "C " + status.signature;
    radio->Answer(kPlaybackStatus, status);
    radio->SetTrack({"A", "B", title});
    radio->EmitPropertiesChanged(kPlayerInterface);
    const record_reader::Record record = NextRecord(tunetrail);
    EXPECT_TRUE(record.tooltip.starts_with(title + "\n")) << record.tooltip;
    EXPECT_EQ(record.cls, cls) << status.signature;
  }
}

// The bus name of the crowd's player number `i`.
std::string CrowdName(int i) {
  const std::string number = std::to_string(i);
  return MprisName("p" + number);
}

TEST(ManyPlayersTest, FiveHundredPlayersAreReadAndRanked) {
  TestBus bus;
  FakePlayer crowd(bus.address());
  crowd.SetStatus("Paused");
  crowd.SetTrack(kTrack);
  for (int i = 0; i < 500; ++i) crowd.RequestName(CrowdName(i));
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  radio->SetStatus("Paused");
  crowd.SetStatus("Playing");
  radio->EmitPropertiesChanged(kPlayerInterface);
  const record_reader::Record record = NextRecord(tunetrail);
  EXPECT_EQ(record.cls, "playing");
  EXPECT_NE(record.tooltip.find("\n(p"), std::string::npos) << record.tooltip;
}

// The test bus keeps the daemon's built-in limits, under which it refuses a
// connection's calls once 128 of them await replies. A crowd that answers
// slowly keeps every call it gets waiting; none may be refused.
TEST(ManyPlayersTest, SlowCrowdIsReadWholeOnABusWithBuiltInLimits) {
  TestBus bus;
  FakePlayer crowd(bus.address());
  crowd.SetStatus("Paused");
  crowd.SetTrack(kTrack);
  crowd.SetReplyDelay(std::chrono::milliseconds(20));
  const int names = 300;
  for (int i = 0; i < names; ++i) crowd.RequestName(CrowdName(i));
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail = Tunetrail(bus);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  // At start each player is read twice: its status and its metadata.
  EXPECT_EQ(crowd.GetsReceived(), 4 * names) << "every read reached the crowd";

  radio->SetStatus("Paused");
  crowd.SetStatus("Playing");
  radio->EmitPropertiesChanged(kPlayerInterface);
  const record_reader::Record record = NextRecord(tunetrail);
  EXPECT_EQ(record.cls, "playing");
  const std::string crowdTooltip = "C\nby A\nfrom B\n(p";
  EXPECT_EQ(record.tooltip.substr(0, crowdTooltip.size()), crowdTooltip) << record.tooltip;
  EXPECT_EQ(crowd.GetsReceived(), 6 * names) << "every read reached the crowd";
}

// Each transport and authentication mechanism the bus may offer, on a
// daemon of its own.
TEST(TransportTest, EveryTransportReachesTheBus) {
  // DBUS_COOKIE_SHA1 keeps its keyring under HOME: the daemon, the player
  // in this process and tunetrail share one.
  TempDir keyring;
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", keyring.path().c_str(), 1);
  const std::string abstract = "unix:abstract=/tmp/tunetrail-test-" + std::to_string(getpid());
  struct Case {
    const char* what;
    BusOptions options;
    std::string prefix;  // put before the daemon's address by the client
  };
  const Case cases[] = {
      {"unix:path", {}, ""},
      {"unix:abstract", {abstract, "EXTERNAL", ""}, ""},
      {"tcp with cookies", {"tcp:host=127.0.0.1,port=0", "DBUS_COOKIE_SHA1", keyring.path()}, ""},
      {"nonce-tcp", {"nonce-tcp:host=127.0.0.1,port=0", "DBUS_COOKIE_SHA1", keyring.path()}, ""},
      {"a list whose first entries fail",
       {},
       "unix:path=/nonexistent/bus;tcp:host=127.0.0.1,port=1;"},
  };
  const std::optional<std::string> noTcp = NoTcpHere();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (noTcp && c.options.listen.find("tcp:") != std::string::npos) continue;
    TestBus bus(c.options);
    Environment env = OnBus(c.prefix + bus.address());
    if (!c.options.home.empty()) env.Set("HOME", c.options.home);
    FakePlayer radio(bus.address());
    radio.SetStatus("Playing");
    radio.SetTrack(kTrack);
    radio.RequestName(MprisName("radio"));
    Child tunetrail = Tunetrail(env);
    EXPECT_EQ(tunetrail.NextLine(), Playing(kTrack, "radio"));
  }
  setenv("HOME", savedHome.c_str(), 1);
  if (noTcp) GTEST_SKIP() << "the unix transports were checked; " << *noTcp;
}

TEST(ValgrindTest, OneRunHasNoErrorsAndNoDefiniteLeaks) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers check this build";
  if (kEmulated) GTEST_SKIP() << "valgrind cannot check a program that qemu runs";
  if (!FindOnPath("valgrind", Environment().Get("PATH"))) {
    GTEST_SKIP() << "valgrind is not installed (not every architecture has it)";
  }
  TestBus bus;
  auto radio = Player(bus, "radio", "Playing", kTrack);
  Child tunetrail("valgrind",
                  {"--quiet", "--error-exitcode=1", "--leak-check=full",
                   "--errors-for-leak-kinds=definite", TUNETRAIL_BINARY},
                  OnBus(bus.address()));
  const std::chrono::milliseconds patient = Scaled(std::chrono::seconds(60));  // valgrind is slow
  EXPECT_EQ(tunetrail.NextLine(patient), Playing(kTrack, "radio"));
  radio->SetStatus("Paused");
  radio->EmitPropertiesChanged(kPlayerInterface);
  EXPECT_EQ(tunetrail.NextLine(patient), Paused(kTrack, "radio"));
  auto other = Player(bus, "other", "Playing", kTrack);
  EXPECT_EQ(tunetrail.NextLine(patient), Playing(kTrack, "other"));
  other.reset();
  EXPECT_EQ(tunetrail.NextLine(patient), Paused(kTrack, "radio"));
  bus.Stop();
  EXPECT_EQ(tunetrail.WaitForExit(patient), Exited(0)) << tunetrail.Stderr();
}

}  // namespace
}  // namespace fakes
