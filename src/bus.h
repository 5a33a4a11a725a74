// The program's only door to libdbus: a private session bus connection,
// method calls sent ahead and awaited later, and received signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bus_result.h"
#include "bus_value.h"
#include "call_table.h"

struct DBusConnection;
struct DBusMessage;

namespace bus {

/// Releases a libdbus message. Every message the program holds is owned
/// through it.
struct MessageUnref {
  void operator()(DBusMessage* message) const;
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

/// A method call built once, to be sent as often as needed: libdbus takes
/// some ten microseconds to build a message, and a fraction of that to copy
/// one, which is what each send does.
class Request {
 public:
  /// No call: sending it fails.
  Request() = default;
  explicit Request(const MethodCall& call);

 private:
  friend class Connection;
  friend struct ConnectionState;
  Message message_;
  Error error_;  // why there is no message
};

/// A signal as the loop sees it. Only the first argument is decoded: it is
/// all the loop looks at, and decoding the rest of a large PropertiesChanged
/// body would be wasted work.
struct Signal {
  std::string sender;
  std::string path;
  std::string name;  // interface and member joined with "."
  std::optional<Value> firstArg;
};

class Connection;
// What a connection keeps between calls: the libdbus connection, the calls
// awaiting replies, where signals go. It stays in one place while the
// Connection that owns it moves.
struct ConnectionState;

/// A call made but not yet awaited: sent, or waiting to be sent while as
/// many calls as the connection sends ahead await their replies. Dropping
/// it forgets the call: a reply that comes later is let go.
class PendingCall {
 public:
  PendingCall(PendingCall&& other) noexcept;
  PendingCall& operator=(PendingCall&& other) noexcept;
  ~PendingCall();

  /// For a call sent without a patience: waits for the reply, at most the
  /// call timeout after the call was sent, and returns its arguments.
  /// Whatever else arrives meanwhile is taken in as it comes.
  Reply Await();
  /// For a call sent with a patience: waits for the reply until that
  /// patience has passed since the call was sent, and then until the bus
  /// daemon has answered a marker sent behind it, so that a reply that
  /// came in time but waits to be read still counts. Nothing when the
  /// reply has not come by then: the call is late, and stays outstanding,
  /// with no timeout, until its reply comes (TakeIfAnswered).
  std::optional<Reply> AwaitInTime();
  /// The reply, or the failure of the call, if it is there; nothing while
  /// the call is outstanding. Waits for nothing.
  std::optional<Reply> TakeIfAnswered();

 private:
  friend class Connection;
  friend struct ConnectionState;
  PendingCall(ConnectionState* state, CallId id) : state_(state), id_(id) {}
  explicit PendingCall(Error error) : error_(std::move(error)) {}
  ConnectionState* state_ = nullptr;
  CallId id_ = 0;
  Error error_;
};

/// A private connection to a message bus. Every message is taken off the
/// connection as soon as it has been read: a reply is kept for the call that
/// awaits it, found by its serial, and a signal is handed on at once, so
/// nothing piles up inside libdbus however busy the bus is.
class Connection {
 public:
  /// Finds the session bus address and connects. Authenticating and the
  /// Hello that registers us go on while the first calls are sent behind
  /// it; Registered says how they ended.
  static Result<Connection> OpenSession();
  /// Connects to the given server address; as OpenSession.
  static Result<Connection> Open(const std::string& address);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  /// Waits until the bus has answered Hello. Returns why we are not on the
  /// bus when authentication or Hello failed.
  std::optional<Error> Registered();

  /// From now on, every signal that reaches the connection goes to
  /// `receive` as soon as it is read, in the order of arrival. Signals read
  /// before are dropped.
  void OnSignal(std::function<void(Signal)> receive);

  /// Sends the call, at once unless a few dozen calls are already in
  /// flight, late ones included (CallTable says how many), then as soon as
  /// one of them is answered; calls leave in the order they were made. The
  /// reply is collected by PendingCall::Await.
  PendingCall Send(const MethodCall& call);
  /// Sends a copy of the request, as Send does a call.
  PendingCall Send(const Request& request);
  /// Sends a copy of a request to a peer whose caller waits for the reply
  /// `patience` and one round trip to the daemon (PendingCall::AwaitInTime),
  /// and then goes on without it. Such a call has no timeout: the daemon
  /// holds it until the peer answers, and so it keeps its place among the
  /// calls in flight.
  PendingCall Send(const Request& request, std::chrono::milliseconds patience);
  /// How many replies have come to late calls, those that AwaitInTime gave
  /// up on: a caller that keeps late calls looks at them when this has
  /// grown.
  std::uint64_t lateReplies() const;

  /// Takes in what has arrived, without waiting for more.
  void TakeIn();
  /// Sleeps until the bus has traffic for us, until `fd` (unless -1)
  /// reports one of `events`, an error or a hang-up, or until `until`, if
  /// given; then takes in what has arrived. Returns what `fd` reported.
  short Wait(int fd, short events,
             std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  /// The connection has ended, and everything received before its end has
  /// been taken in.
  bool ended() const;

 private:
  explicit Connection(DBusConnection* connection);
  std::unique_ptr<ConnectionState> state_;
};

/// A handle on one object of one peer, addressed by bus name, so each call
/// reaches whichever connection owns that name at the time.
struct Proxy {
  std::string destination;
  std::string path;

  /// The call that reads a property of the object's `interface`.
  MethodCall Get(const std::string& interface, const std::string& property) const;
};

/// The arguments of a message given in D-Bus wire format, decoded as for a
/// received one; fails on bytes that are no valid message.
Result<std::vector<Value>> DecodeMessage(const std::string& wireBytes);

}  // namespace bus
