#pragma once

// The program's only door to libdbus: a private session bus connection,
// method calls (blocking or sent ahead and awaited later), received signals,
// and message values decoded into plain C++ values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct DBusConnection;
struct DBusPendingCall;

namespace bus {

/// A failure reported by the bus, the peer or the operating system.
struct Error {
  std::string text;
  std::string name = {};  // the D-Bus error name, when the failure came as one
};

/// Either a value or the error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

/// One value of a message, decoded. `signature` is its full D-Bus type
/// ("s", "as", "a{sv}", "v" ...). Strings, object paths and signatures are
/// held in `text`; numbers and booleans in `number`; the elements of an
/// array, the fields of a struct, the key and value of a dictionary entry and
/// the content of a variant in `items`.
struct Value {
  std::string signature;
  std::string text;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double> number;
  std::vector<Value> items;

  bool IsString() const { return signature == "s"; }
};

/// A method call whose arguments are all strings (every call this program makes).
struct MethodCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  std::vector<std::string> args;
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

/// A call sent but not yet awaited.
class PendingCall {
 public:
  /// Waits for the reply (at most the call timeout) and decodes its arguments.
  Result<std::vector<Value>> Await();

 private:
  friend class Connection;
  struct Unref {
    void operator()(DBusPendingCall* call) const;
  };
  explicit PendingCall(DBusPendingCall* call) : call_(call) {}
  explicit PendingCall(Error error) : error_(std::move(error)) {}
  std::unique_ptr<DBusPendingCall, Unref> call_;
  Error error_;
};

/// A private connection to a message bus. Messages that arrive while a call
/// waits for its reply stay queued in the connection, in order, until
/// NextSignal takes them.
class Connection {
 public:
  /// Finds the session bus address, connects, authenticates and says Hello.
  static Result<Connection> OpenSession();
  /// Connects to the given server address, authenticates and says Hello.
  static Result<Connection> Open(const std::string& address);

  /// Sends the call now; the reply is collected by PendingCall::Await.
  PendingCall Send(const MethodCall& call);
  /// Sends the call and waits for its reply.
  Result<std::vector<Value>> Call(const MethodCall& call);

  /// Blocks until a signal arrives and returns it. Once the connection has
  /// ended and every signal received before that has been returned, returns
  /// nothing. While it waits, a `hangupFd` other than -1 is watched too:
  /// when it reports an error or hang-up, `onHangup` runs.
  std::optional<Signal> NextSignal(int hangupFd = -1, void (*onHangup)() = nullptr);

  /// The next signal that has already arrived, without waiting for one.
  std::optional<Signal> NextQueuedSignal();

 private:
  struct Close {
    void operator()(DBusConnection* connection) const;
  };
  explicit Connection(DBusConnection* connection) : connection_(connection) {}
  std::optional<Signal> PopSignal(bool& ended);
  void WaitForTraffic(int hangupFd, void (*onHangup)());
  std::unique_ptr<DBusConnection, Close> connection_;
};

/// A handle on one object of one peer, addressed by bus name, so each call
/// reaches whichever connection owns that name at the time.
struct Proxy {
  std::string destination;
  std::string path;

  /// The Properties.Get call for a dotted property name such as
  /// "org.mpris.MediaPlayer2.Player.Metadata": interface and property are
  /// split at the last dot.
  MethodCall Get(const std::string& dottedProperty) const;
};

/// The arguments of a message given in D-Bus wire format, decoded as for a
/// received one; fails on bytes that are no valid message.
Result<std::vector<Value>> DecodeMessage(const std::string& wireBytes);

/// The value of a Properties.Get reply: the content of its one variant. Fails
/// on a failed call and on a reply that does not carry exactly one variant.
Result<Value> PropertyValue(Result<std::vector<Value>> reply);

}  // namespace bus
