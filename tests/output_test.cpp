// Status lines as the output writes them: to a pipe that its reader lets
// fill (the begun line first, then only the newest), to a pipe with no
// reader, and to a file.
#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// A pipe whose writing end the output gets, as a bar gives us one.
class TestPipe {
 public:
  TestPipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~TestPipe() {
    CloseReadEnd();
    close(write_);
  }
  // A copy would close the same descriptors a second time.
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  int writeEnd() const { return write_; }
  int capacity() const { return fcntl(write_, F_GETPIPE_SZ); }

  /// What the pipe holds now.
  std::string Drain() {
    // Makes an empty pipe end the loop below instead of blocking it. The flag stays set on the
    // reading end, so ReadBlocking no longer waits after a Drain; the writing end is not affected.
    fcntl(read_, F_SETFL, O_NONBLOCK);
    std::string out;
    char chunk[65536];
    for (ssize_t n; (n = read(read_, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    return out;
  }

  /// Reads until `size` bytes have come, waiting for them.
  std::string ReadBlocking(std::size_t size) {
    std::string out;
    char chunk[65536];
    for (ssize_t n; out.size() < size && (n = read(read_, chunk, sizeof chunk)) > 0;) {
      out.append(chunk, n);
    }
    return out;
  }

  void CloseReadEnd() {
    // Tests may close this end early, so the -1 keeps the destructor from closing it again.
    if (read_ >= 0) close(read_);
    read_ = -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// Drains the pipe and lets the output write on, as a bar that reads again.
std::string ReadUntilNothingIsHeld(TestPipe& pipe, LineOutput& out) {
  std::string read;
  while (out.holding()) {
    read += pipe.Drain();
    out.Flush();
  }
  // The last Flush may have put bytes into the pipe after the last Drain in the loop.
  return read + pipe.Drain();
}

TEST(LineOutputTest, WholeLinesWhileThePipeHasRoom) {
  TestPipe pipe;
  LineOutput out(pipe.writeEnd());
  EXPECT_EQ(out.pipe(), pipe.writeEnd());
  out.Write("one");
  out.Write("");
  out.Write("two");
  EXPECT_FALSE(out.holding());
  EXPECT_EQ(pipe.Drain(), "one\n\ntwo\n");
}

TEST(LineOutputTest, StalledBarGetsTheLineBegunThenTheNewest) {
  TestPipe pipe;
  LineOutput out(pipe.writeEnd());
  const std::string begun(2 * pipe.capacity(), 'b');
  out.Write(begun);
  ASSERT_TRUE(out.holding()) << "a line longer than the pipe waits for room";
  out.Write("stale");
  out.Write("newest");
  EXPECT_EQ(ReadUntilNothingIsHeld(pipe, out), begun + "\nnewest\n");
}

TEST(LineOutputTest, LineNotYetBegunGivesWayToANewerOne) {
  TestPipe pipe;
  LineOutput out(pipe.writeEnd());
  const std::string filling(pipe.capacity() - 1, 'f');  // with its line feed, all the pipe holds
  out.Write(filling);
  ASSERT_FALSE(out.holding());
  out.Write("stale");
  ASSERT_TRUE(out.holding()) << "no room for a byte of it";
  out.Write("newest");
  EXPECT_EQ(ReadUntilNothingIsHeld(pipe, out), filling + "\nnewest\n");
}

TEST(LineOutputTest, FinishWaitsUntilEverythingIsWritten) {
  TestPipe pipe;
  LineOutput out(pipe.writeEnd());
  const std::string begun(3 * pipe.capacity(), 'b');
  out.Write(begun);
  out.Write("last");
  const std::string expected = begun + "\nlast\n";
  std::string read;
  // Finish blocks until the pipe is emptied, so the reader needs its own thread. The join must
  // precede the use of the string it fills.
  std::thread bar([&] { read = pipe.ReadBlocking(expected.size()); });
  out.Finish();
  bar.join();
  EXPECT_FALSE(out.holding());
  EXPECT_EQ(read, expected);
}

TEST(LineOutputTest, PipeWithoutReaderDropsTheLine) {
  // Here a write fails with EPIPE instead of ending the test by SIGPIPE.
  auto* previous = std::signal(SIGPIPE, SIG_IGN);
  TestPipe pipe;
  LineOutput out(pipe.writeEnd());
  pipe.CloseReadEnd();
  out.Write("nobody reads this");
  // Holding on would mean waiting for a reader that is gone.
  EXPECT_FALSE(out.holding());
  std::signal(SIGPIPE, previous);
}

TEST(LineOutputTest, FileIsWrittenAsLinesComeAndKeepsItsFlags) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const int flags = fcntl(fd, F_GETFL);
  LineOutput out(fd);
  EXPECT_EQ(out.pipe(), -1);
  out.Write("one");
  out.Write("two");
  EXPECT_FALSE(out.holding());
  // File status flags are shared by all who hold the same open file, so a changed one would reach
  // them too.
  EXPECT_EQ(fcntl(fd, F_GETFL), flags);
  std::string content(8, '\0');
  EXPECT_EQ(pread(fd, content.data(), content.size(), 0), 8);
  EXPECT_EQ(content, "one\ntwo\n");
  std::fclose(file);
}

}  // namespace
