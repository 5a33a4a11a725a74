// The real binary's streams and exit status on a help request and on a
// malformed command line. Both end before any bus connection is made.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "emulator.h"

namespace {

constexpr char kProgramPath[] = "./tunetrail";

// Should the command line ever let these runs through, they fail at once on
// this address instead of waiting on whatever session bus the machine has.
constexpr char kUnreachableBus[] = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tunetrail-bus";

struct Ended {
  std::string out;
  std::string err;
  int status = -1;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fd);
  return text;
}

// Starts the binary as `kProgramPath` with `args` and waits for it to end.
// The outputs are small enough to sit in the pipes until the end.
Ended RunBinary(std::vector<std::string> args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  under_test::Command command = under_test::Binary(args, kProgramPath);
  std::vector<char*> argv;
  for (std::string& arg : command.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string bus = kUnreachableBus;
  char* envp[] = {bus.data(), nullptr};

  Ended run;
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  run.out = ReadAll(out[0]);
  run.err = ReadAll(err[0]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << command.program;
    return run;
  }
  int wstatus;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

TEST(CliBinaryTest, HelpShowsBuiltInDefaultsAndExitsWithTwo) {
  const Ended run = RunBinary({"--play", "X", "--help"});
  EXPECT_EQ(run.out, "tunetrail: help requested\n");
  EXPECT_EQ(run.err, UsageText(kProgramPath));
  EXPECT_EQ(run.status, 2);
}

TEST(CliBinaryTest, FailureRepeatsMessageOnBothStreamsAndExitsWithTwo) {
  const Ended run = RunBinary({"--play", "X", "--bogus"});
  EXPECT_EQ(run.out, "unknown flag: --bogus\n");
  EXPECT_EQ(run.err, "unknown flag: --bogus\n" + UsageText(kProgramPath));
  EXPECT_EQ(run.status, 2);
}

}  // namespace
