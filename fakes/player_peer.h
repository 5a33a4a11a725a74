// What every fake media player is made of: a connection of its own, served
// by a thread of its own, and the messages a player sends (its replies to
// Get, its errors, its Metadata and its PropertiesChanged). The tests'
// players and the benchmark's fleet are built on it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "child.h"
#include "peer.h"

namespace fakes {

/// The property of the player interface that a Get asks for; nullptr when
/// the call asks for another interface's or is malformed.
const char* PlayerPropertyOf(DBusMessage* get);

/// An error reply of `name` to `call`.
MessagePtr ErrorReply(DBusMessage* call, const char* name);
/// The error reply a player gives to a Get of a property it lacks.
MessagePtr NoSuchProperty(DBusMessage* get);

/// Metadata as players send it: the artist as an array of one name.
void AppendMetadata(DBusMessageIter* iter, const std::string& artist, const std::string& album,
                    const std::string& title);

/// A PropertiesChanged signal from the MPRIS object path whose arguments
/// `fill` appends: the interface, the changed properties, the names of the
/// invalidated ones.
template <typename Fill>
MessagePtr PropertiesChanged(Fill fill) {
  MessagePtr signal(dbus_message_new_signal(kMprisPath, kPropertiesInterface, kPropertiesChanged));
  DBusMessageIter args;
  dbus_message_iter_init_append(signal.get(), &args);
  fill(&args);
  return signal;
}

/// What a player answers, called on its serving thread for each
/// Properties call on the MPRIS object path. Every other method call is
/// refused as unknown.
class PlayerCalls {
 public:
  /// A Get: the player counts it and answers it, now, later or never.
  virtual void Get(DBusMessage* call) = 0;
  /// A GetAll: false to refuse it as unknown, as a player without it does.
  virtual bool GetAll(DBusMessage* call) {
    (void)call;
    return false;
  }

 protected:
  ~PlayerCalls() = default;
};

/// A player's connection and the thread that serves it. The thread alone
/// touches the connection once it runs; other threads hand it commands
/// through a queue and wake it with an eventfd, so it sleeps in poll()
/// until a call or a command arrives, or a message sent for later falls due.
class PlayerPeer {
 public:
  using Clock = std::chrono::steady_clock;

  /// Connects to the bus at `address` and serves it, handing the calls to
  /// `calls`, which must outlive the peer. Throws std::runtime_error, naming
  /// `who`, when it cannot connect.
  PlayerPeer(const std::string& address, const std::string& who, PlayerCalls& calls);
  PlayerPeer(const PlayerPeer&) = delete;
  PlayerPeer& operator=(const PlayerPeer&) = delete;
  /// Runs the commands given so far, then stops serving and disconnects
  /// once the bus has taken what they sent.
  ~PlayerPeer();

  /// Runs `command` on the serving thread, after those given before it.
  void Post(std::function<void()> command);
  /// Runs `command` on the serving thread and waits until it has run;
  /// returns what it returned, or throws what it threw.
  template <typename Result>
  Result Run(std::function<Result()> command);

  /// The connection's unique name, such as ":1.4".
  const std::string& uniqueName() const { return uniqueName_; }

  // The rest is for the serving thread: for commands and PlayerCalls.

  DBusConnection* connection() const { return conn_.get(); }
  /// Answers the calls that have been read from the socket.
  void ServeQueuedCalls();
  /// libdbus writes the message at once when the socket has room; the rest
  /// goes out from the serving loop.
  void Send(DBusMessage* message);
  /// Blocks until the bus has taken everything sent.
  void Flush();
  /// Sends `message` in full once `due` has come and everything given to
  /// SendLater before it has gone, so that messages keep their order.
  void SendLater(Clock::time_point due, MessagePtr message);
  /// Drops what waits to be sent later and leaves the bus.
  void Close();

 private:
  void Serve();
  bool RunCommands();  // false once told to stop
  void Answer(DBusMessage* call);
  void SendDue();
  int PollTimeout() const;
  void WaitForTraffic();

  PlayerCalls& calls_;
  ConnectionPtr conn_;
  std::string uniqueName_;
  Fd wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> commands_;  // under mutex_
  bool stopping_ = false;                       // under mutex_
  std::deque<std::pair<Clock::time_point, MessagePtr>> later_;
  std::thread thread_;
};

template <typename Result>
Result PlayerPeer::Run(std::function<Result()> command) {
  std::packaged_task<Result()> task(std::move(command));
  std::future<Result> done = task.get_future();
  Post([&task] { task(); });
  return done.get();
}

}  // namespace fakes
