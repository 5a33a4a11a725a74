// Where the session bus address comes from, step by step: the environment,
// the runtime directory's socket and file, and dbus-launch's output.
#include "bus_address.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "emulator.h"

namespace {

namespace fs = std::filesystem;

// A scratch runtime directory and a PATH whose only dbus-launch is ours.
class AddressTest : public ::testing::Test {
 protected:
  // Each test gets a fresh root, a PATH of one directory, no address variable and a tool that
  // fails, so an address in a result comes only from what that test sets up.
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name over the X's in place.
    char pattern[] = "/tmp/tunetrail-address-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directory(runtimeDir());
    fs::create_directory(root_ / "bin");
    // Copied into strings before the setenv calls below, which may invalidate the pointers getenv
    // returned.
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Unset and empty are kept apart, so that TearDown can unset the variable again instead of
    // leaving it empty.
    savedAddress_ = address ? std::optional<std::string>(address) : std::nullopt;
    // The fake scripts still run with this PATH: they name /bin/sh in full and use only echo and
    // exit, which the shell has built in.
    setenv("PATH", (root_ / "bin").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    FakeLaunchTool("echo launch tool not wanted here >&2\nexit 1\n");
  }

  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    if (savedAddress_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    fs::remove_all(root_);
  }

  std::string runtimeDir() const { return root_ / "run"; }

  void Write(const fs::path& path, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk, and a
    // script can be executed, before the next step.
    std::ofstream(path, std::ios::binary) << content;
  }

  void FakeLaunchTool(const std::string& script) {
    const fs::path tool = root_ / "bin" / "dbus-launch";
    Write(tool, "#!/bin/sh\n" + script);
    // A file made by ofstream has no execute bit; without this the tool could not be started.
    fs::permissions(tool, fs::perms::owner_all);
  }

  // Folds success and failure into one string, so that a single EXPECT_EQ checks either and a
  // failed lookup prints its error text.
  std::string Found() {
    auto address = bus::FindSessionBusAddress(runtimeDir());
    return address.ok() ? address.value() : "error: " + address.error().text;
  }

  fs::path root_;
  std::string savedPath_;
  std::optional<std::string> savedAddress_;
};

TEST_F(AddressTest, EnvironmentComesFirstUnlessEmptyOrBareAutolaunch) {
  // An empty regular file is enough to be picked as the bus socket. It stays for all four lookups,
  // so the first two show the environment winning over it.
  Write(runtimeDir() + "/bus", "");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x;tcp:host=localhost,port=1", 1);
  EXPECT_EQ(Found(), "unix:path=/x;tcp:host=localhost,port=1");
  setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:scope=x", 1);
  EXPECT_EQ(Found(), "autolaunch:scope=x");
  // With nothing after the colon the value is passed over as an empty one is, and the search goes
  // on to the runtime directory.
  setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:", 1);
  EXPECT_EQ(Found(), "unix:path=" + runtimeDir() + "/bus");
  setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  EXPECT_EQ(Found(), "unix:path=" + runtimeDir() + "/bus");
}

TEST_F(AddressTest, SessionFileWhenThereIsNoBusSocket) {
  // No "bus" entry exists in this test, so the search reaches the file. The expected address stops
  // before the carriage return and both line feeds.
  Write(runtimeDir() + "/dbus-session", "DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/x\r\n\n");
  EXPECT_EQ(Found(), "unix:abstract=/tmp/x");

  // A file without the variable, or one we cannot read, leaves it to the tool.
  FakeLaunchTool("echo 'DBUS_SESSION_BUS_ADDRESS=unix:path=/launched'\n");
  // The key here is only the tail of the variable's name, which must not count as a match.
  Write(runtimeDir() + "/dbus-session", "ADDRESS=unix:path=/nope\n");
  EXPECT_EQ(Found(), "unix:path=/launched");
  if (geteuid() != 0) {  // root reads any file
    Write(runtimeDir() + "/dbus-session", "DBUS_SESSION_BUS_ADDRESS=unix:path=/secret\n");
    fs::permissions(runtimeDir() + "/dbus-session", fs::perms::none);
    EXPECT_EQ(Found(), "unix:path=/launched");
  }
}

TEST_F(AddressTest, LaunchToolOutputAndFailures) {
  // The address holds equals signs of its own: it runs from after the first one to the end of the
  // first line, and the PID line is left out.
  FakeLaunchTool(
      "echo 'DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/b,guid=1'\necho 'DBUS_SESSION_BUS_PID=7'\n");
  EXPECT_EQ(Found(), "unix:path=/tmp/b,guid=1");
  // Standard error counts as output too.
  FakeLaunchTool("echo 'X=unix:path=/err' >&2\n");
  EXPECT_EQ(Found(), "unix:path=/err");
  FakeLaunchTool("echo no address here\n");
  EXPECT_EQ(Found(), "error: dbus: couldn't determine address of session bus");
  FakeLaunchTool("exit 3\n");
  EXPECT_EQ(Found(), "error: dbus-launch: exit status 3");
  // PATH has no other directory, so no other dbus-launch can take its place and starting it fails
  // with the system's text for a missing file.
  fs::remove(root_ / "bin" / "dbus-launch");
  if (under_test::kEmulated) {
    GTEST_SKIP() << "not a missing dbus-launch: qemu-user runs posix_spawn's child as a fork,"
                    " which cannot tell the parent that exec failed";
  }
  EXPECT_EQ(Found(), "error: dbus-launch: No such file or directory");
}

TEST(LaunchOutputTest, AddressIsBetweenFirstEqualsAndFirstLineFeed) {
  // An expected nullopt stands for the error. In the first case the first equals sign is at index
  // 1 and the line feed at 21, so the address is indexes 2 to 20. With "=\n" nothing lies between
  // them, which is an empty address and no error.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"A=unix:path=/x,guid=y\nB=2\n", "unix:path=/x,guid=y"},
      {"=\n", ""},
      {"A=b", std::nullopt},          // no line feed
      {"nothing\n", std::nullopt},    // no equals
      {"line\nA=b\n", std::nullopt},  // equals after the first line feed
  };
  for (const auto& [output, address] : cases) {
    auto found = bus::AddressFromLaunchOutput(output);
    const std::string got = found.ok() ? found.value() : "error: " + found.error().text;
    EXPECT_EQ(got, address.value_or("error: dbus: couldn't determine address of session bus"))
        << output;
  }
}

}  // namespace
