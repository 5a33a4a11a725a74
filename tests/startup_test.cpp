// How the real binary starts: its display settings from the command line,
// and how it finds and reaches its bus: the address from the
// environment or from dbus-launch, an address that leads nowhere, and a bus
// on TCP, where the daemon cannot tell a peer's process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "bus_test_support.h"

namespace fakes {
namespace {

constexpr char kNoAddress[] = "dbus: couldn't determine address of session bus";
const Track kSong = {"Artist", "Album", "Song"};

std::string RuntimeDir() { return "/run/user/" + std::to_string(getuid()); }

// The runtime directory is searched before dbus-launch, and a test cannot
// hide what is there.
bool RuntimeDirOffersABus() {
  for (const char* entry : {"/bus", "/dbus-session"}) {
    struct stat info;
    if (lstat((RuntimeDir() + entry).c_str(), &info) == 0 || errno != ENOENT) return true;
  }
  return false;
}

void ExpectOneLineWith(const std::string& text, const std::string& part) {
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(text.ends_with('\n')) << text;
  EXPECT_NE(text.find(part), std::string::npos) << text;
}

// The ways the environment can leave the address to dbus-launch: unset,
// empty, or exactly "autolaunch:".
class Discovery : public testing::TestWithParam<std::optional<std::string>> {
 protected:
  void SetUp() override {
    if (RuntimeDirOffersABus()) {
      GTEST_SKIP() << RuntimeDir() << " offers a bus, and it is searched before dbus-launch";
    }
  }

  /// Our environment with a dbus-launch first on PATH that prints `output`.
  Environment WithLaunchPrinting(const std::string& output) {
    std::string printed = dir_.Write("launch-output", output);
    dir_.Write("dbus-launch", "#!/bin/sh\nexec cat '" + printed + "'\n", 0755);
    Environment env;
    env.Set("PATH", dir_.path() + ":" + env.Get("PATH"));
    if (GetParam()) env.Set(kAddressVariable, *GetParam());
    return env;
  }

 private:
  TempDir dir_;
};

TEST_P(Discovery, ReachesTheBusThatDbusLaunchNames) {
  TestBus bus;
  auto player = Player(bus, "p", "Playing", kSong);
  Child tunetrail = Tunetrail(WithLaunchPrinting("DBUS_SESSION_BUS_ADDRESS=" + bus.address() +
                                                 "\nDBUS_SESSION_BUS_PID=1\n"));
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "p"));
}

TEST_P(Discovery, FailsWhenDbusLaunchNamesNoBus) {
  Child tunetrail = Tunetrail(WithLaunchPrinting("dbus-launch: no bus today\n"));
  EXPECT_EQ(tunetrail.RestOfStdout(), "");
  EXPECT_EQ(tunetrail.Stderr(), std::string(kNoAddress) + "\n");
  EXPECT_EQ(tunetrail.WaitForExit(), Exited(2));
}

INSTANTIATE_TEST_SUITE_P(AddressLeftOpen, Discovery,
                         testing::Values(std::nullopt, "", "autolaunch:"), [](const auto& info) {
                           if (!info.param) return std::string("Unset");
                           return std::string(info.param->empty() ? "Empty" : "Autolaunch");
                         });

// The display settings from the command line shape the line, byte for byte,
// whatever bytes they hold.
TEST(CommandLine, SettingsShapeTheLine) {
  TestBus bus;
  auto player = Player(bus, "radio", "Paused", kSong);
  Child tunetrail =
      Tunetrail({"--play=\xFF", "--separator", " & ", "--order", "SYMBOL:TITLE:ARTIST"},
                OnBus(bus.address()));
  EXPECT_EQ(tunetrail.NextLine(),
            "{\"class\":\"paused\",\"text\":\"\\ufffd Song \\u0026 Artist \",\"tooltip\":"
            "\"Song\\nby Artist\\nfrom Album\\n(radio)\"}");
}

// A bus that cannot be reached, and one that does not let us in: the
// reason on one line of stderr, nothing on stdout, status 2.
TEST(Connect, FailureGivesOneLineAndStatusTwo) {
  TempDir dir;
  const std::string socket = dir.File("no-such-socket");
  TempDir keyring;
  TestBus cookiesOnly({.listen = "", .auth = "DBUS_COOKIE_SHA1", .home = keyring.path()});
  struct Case {
    const char* what;
    Environment env;
    std::string reason;  // a part of the line
  };
  const Case cases[] = {
      // libdbus's own text, which names the socket it tried
      {"unreachable", OnBus("unix:path=" + socket), socket},
      // no keyring with the bus's cookie under this HOME
      {"authentication refused", OnBus(cookiesOnly.address()).Set("HOME", dir.path()),
       "authentication with the bus failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child tunetrail = Tunetrail(c.env);
    EXPECT_EQ(tunetrail.RestOfStdout(), "");
    ExpectOneLineWith(tunetrail.Stderr(), c.reason);
    EXPECT_EQ(tunetrail.WaitForExit(), Exited(2));
  }
}

/// Sets a variable of the test process for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TcpBus, PlayerThatAppearsIsTracked) {
  if (const auto why = NoTcpHere()) GTEST_SKIP() << *why;
  // DBUS_COOKIE_SHA1 keeps its keyring under HOME: the daemon, the players
  // in this process and tunetrail must share one.
  TempDir home;
  ScopedVariable keyringHome("HOME", home.path());
  TestBus bus(
      {.listen = "tcp:host=127.0.0.1,port=0", .auth = "DBUS_COOKIE_SHA1", .home = home.path()});
  Child tunetrail = Tunetrail(OnBus(bus.address()).Set("HOME", home.path()));
  ASSERT_EQ(tunetrail.NextLine(), kNoPlayer);

  auto player = Player(bus, "remote", "Playing", kSong);
  EXPECT_EQ(tunetrail.NextLine(), Playing(kSong, "remote"))
      << "an owner whose process the daemon cannot tell is still an owner";
}

}  // namespace
}  // namespace fakes
