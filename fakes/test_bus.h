// A private D-Bus daemon for one test: its own configuration and socket in a
// temporary directory, never the developer's session bus.
#pragma once

#include <sys/types.h>

#include <string>

namespace fakes {

/// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  /// Writes a file in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& content,
                    unsigned mode = 0644) const;

 private:
  std::string path_;
};

struct BusOptions {
  /// The address the daemon listens on; empty: a unix socket in its directory.
  std::string listen;
  /// The one authentication mechanism it accepts.
  std::string auth = "EXTERNAL";
  /// The daemon's HOME, where DBUS_COOKIE_SHA1 keeps its keyring; empty: ours.
  std::string home;
};

/// A dbus-daemon of the session type with a permissive policy, running until
/// the test stops it or the TestBus is destroyed.
class TestBus {
 public:
  /// Starts the daemon and waits until it listens. Throws
  /// std::runtime_error when it does not start.
  explicit TestBus(const BusOptions& options = {});
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;
  ~TestBus();

  /// The address clients connect to, as the daemon printed it.
  const std::string& address() const { return address_; }

  /// The bus goes away the polite way (SIGTERM) or at once (SIGKILL).
  void Stop();
  void Kill();

 private:
  void End(int signal);

  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace fakes
