// The connection: libdbus's socket watched by the program's own poll, every
// message taken off as soon as it is read, and calls sent as the call table
// lets them go.
#include "bus.h"

#include <dbus/dbus.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "bus_address.h"
#include "bus_daemon.h"
#include "bus_value.h"
#include "call_table.h"
#include "error_slot.h"

namespace bus {
namespace {

using Clock = std::chrono::steady_clock;

// libdbus reads about 4 kB each time it is told the socket is readable.
// Taking in at most this many reads before returning lets the loop act
// between the parts of a flood; the rest waits in the socket, not in memory.
constexpr int kMostReadsAtOnce = 64;

constexpr char kAuthenticationFailed[] = "authentication with the bus failed";
constexpr char kConnectionClosed[] = "the bus connection is closed";
constexpr char kOutOfMemory[] = "out of memory";
constexpr char kNoCall[] = "no call to send";
constexpr char kNoMethods[] = "tunetrail offers no methods";

std::string OrEmpty(const char* text) { return text ? text : ""; }

Signal ToSignal(DBusMessage* message) {
  return Signal{
      OrEmpty(dbus_message_get_sender(message)),
      OrEmpty(dbus_message_get_path(message)),
      OrEmpty(dbus_message_get_interface(message)) + "." +
          OrEmpty(dbus_message_get_member(message)),
      DecodeFirstArgument(message),
  };
}

// libdbus queues this signal itself, after everything else received, when
// the connection ends; no peer can send on the local path.
bool IsEndOfConnection(DBusMessage* message) {
  return dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected") &&
         dbus_message_has_path(message, DBUS_PATH_LOCAL);
}

// A caller that expects an answer gets a prompt error instead of waiting
// for its timeout.
void RefuseMethodCall(DBusConnection* connection, DBusMessage* call) {
  if (dbus_message_get_no_reply(call)) return;
  Message reply(dbus_message_new_error(call, kUnknownMethodError, kNoMethods));
  if (reply) dbus_connection_send(connection, reply.get(), nullptr);
}

// An error reply keeps its sender: the bus daemon's word about a peer is
// not the peer's own.
Reply ReplyOf(DBusMessage* reply) {
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    ErrorSlot slot;
    dbus_set_error_from_message(slot.get(), reply);
    Error error = slot.ToError();
    error.sender = OrEmpty(dbus_message_get_sender(reply));
    return error;
  }
  return DecodeArguments(reply);
}

short PollEvents(DBusWatch* watch) {
  const unsigned flags = dbus_watch_get_flags(watch);
  return static_cast<short>(((flags & DBUS_WATCH_READABLE) ? POLLIN : 0) |
                            ((flags & DBUS_WATCH_WRITABLE) ? POLLOUT : 0));
}

unsigned WatchFlags(short revents) {
  unsigned flags = 0;
  if (revents & POLLIN) flags |= DBUS_WATCH_READABLE;
  if (revents & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
  if (revents & POLLERR) flags |= DBUS_WATCH_ERROR;
  if (revents & POLLHUP) flags |= DBUS_WATCH_HANGUP;
  return flags;
}

// -1, no limit, without a deadline.
int PollTimeout(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

struct ConnectionState {
  // What one poll saw.
  struct Polled {
    bool bus = false;  // traffic on the bus socket, now handled
    short other = 0;   // the events of the other descriptor
  };

  explicit ConnectionState(DBusConnection* raw) : connection(raw), marker(Ping()) {}
  ~ConnectionState() {
    dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  bool WatchSocket();
  PendingCall Send(Message message, Clock::duration patience);
  void SendWhatIsDue();
  void SendWaiting();
  void SendMarker();
  void Forget(CallId id);
  Reply Await(CallId id);
  std::optional<Reply> AwaitInTime(CallId id);
  std::optional<Reply> TakeIfAnswered(CallId id);
  void Expire();
  void TakeIn();
  Polled Poll(std::optional<Clock::time_point> until, int fd, short events);
  void DispatchRead();
  void Dispatch(DBusMessage* message);
  void End();

  DBusConnection* connection;
  // When each call goes out and what became of it; the messages of those
  // that wait for room.
  CallTable calls;
  std::unordered_map<CallId, Message> unsent;
  Request marker;
  // Our Hello, until Registered has its answer, and what went wrong then.
  std::optional<PendingCall> hello;
  std::optional<Error> unregistered;
  std::function<void(Signal)> receive;
  // What libdbus asks us to watch: its socket, for reading and for writing.
  std::vector<DBusWatch*> watches;
  bool ended = false;
  // Kept from poll to poll, so that a poll allocates nothing.
  std::vector<pollfd> pollFds;
  std::vector<DBusWatch*> polled;
};

namespace {

dbus_bool_t AddWatch(DBusWatch* watch, void* state) {
  static_cast<ConnectionState*>(state)->watches.push_back(watch);
  return TRUE;
}

void RemoveWatch(DBusWatch* watch, void* state) {
  auto& watches = static_cast<ConnectionState*>(state)->watches;
  watches.erase(std::remove(watches.begin(), watches.end(), watch), watches.end());
}

// Whether a watch is enabled is asked anew at each poll.
void ToggleWatch(DBusWatch*, void*) {}

}  // namespace

// From then on libdbus reads and writes when it is told that its socket is
// ready, and the program's own poll covers the bus.
bool ConnectionState::WatchSocket() {
  return dbus_connection_set_watch_functions(connection, AddWatch, RemoveWatch, ToggleWatch, this,
                                             nullptr);
}

PendingCall ConnectionState::Send(Message message, Clock::duration patience) {
  if (ended || !dbus_connection_get_is_connected(connection)) {
    return PendingCall(Error{kConnectionClosed});
  }
  const CallId id = calls.Add(patience);
  unsent.emplace(id, std::move(message));
  SendWaiting();
  return PendingCall(this, id);
}

// A marker when an overdue read needs one, then the calls that the window
// has room for.
void ConnectionState::SendWhatIsDue() {
  if (calls.MarkerWanted()) SendMarker();
  SendWaiting();
}

// Sends the calls that wait, in the order they were made, while the window
// has room.
void ConnectionState::SendWaiting() {
  while (const std::optional<CallId> id = calls.NextToSend()) {
    const auto message = unsent.find(*id);
    dbus_uint32_t serial = 0;
    if (dbus_connection_send(connection, message->second.get(), &serial)) {
      calls.Sent(*id, serial, Clock::now());
    } else {
      calls.NotSent(*id, Error{kOutOfMemory});
    }
    unsent.erase(message);
  }
}

// The marker goes out at once, past the window: the daemon answers it
// itself.
void ConnectionState::SendMarker() {
  Message copy(marker.message_ ? dbus_message_copy(marker.message_.get()) : nullptr);
  dbus_uint32_t serial = 0;
  if (copy && dbus_connection_send(connection, copy.get(), &serial)) {
    calls.MarkerSent(serial, Clock::now());
  } else {
    calls.MarkerNotSent();
  }
}

void ConnectionState::Forget(CallId id) {
  unsent.erase(id);
  calls.Forget(id);
  SendWaiting();
}

// What has been read is looked at before the socket: a refresh awaits many
// replies that came in together. The reply is looked up by its call, so the
// cost of a wait does not grow with what else arrives meanwhile. Not
// answered means sent, or waiting behind calls that are: the earliest of
// their deadlines comes first.
Reply ConnectionState::Await(CallId id) {
  for (;;) {
    if (auto reply = TakeIfAnswered(id)) return std::move(*reply);
    Poll(calls.NextDeadline(), -1, 0);
  }
}

std::optional<Reply> ConnectionState::AwaitInTime(CallId id) {
  for (;;) {
    if (auto reply = TakeIfAnswered(id)) return reply;
    if (calls.late(id)) return std::nullopt;
    Poll(calls.NextDeadline(), -1, 0);
  }
}

std::optional<Reply> ConnectionState::TakeIfAnswered(CallId id) {
  DispatchRead();
  Expire();
  return calls.TakeReply(id, Error{kConnectionClosed});
}

void ConnectionState::Expire() {
  calls.Expire(Clock::now());
  SendWhatIsDue();
}

void ConnectionState::TakeIn() {
  DispatchRead();
  for (int reads = 0; reads < kMostReadsAtOnce && !ended; ++reads) {
    if (!Poll(Clock::now(), -1, 0).bus) break;
  }
}

ConnectionState::Polled ConnectionState::Poll(std::optional<Clock::time_point> until, int fd,
                                              short events) {
  pollFds.clear();
  polled.clear();
  for (DBusWatch* watch : watches) {
    if (!dbus_watch_get_enabled(watch)) continue;
    pollFds.push_back({dbus_watch_get_unix_fd(watch), PollEvents(watch), 0});
    polled.push_back(watch);
  }
  pollFds.push_back({fd, events, 0});  // poll passes over a negative descriptor
  while (poll(pollFds.data(), pollFds.size(), PollTimeout(until)) < 0 && errno == EINTR) {
  }
  Polled result;
  result.other = pollFds.back().revents;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (pollFds[i].revents == 0) continue;
    result.bus = true;
    // Handling one watch may have removed another.
    if (std::find(watches.begin(), watches.end(), polled[i]) == watches.end()) continue;
    dbus_watch_handle(polled[i], WatchFlags(pollFds[i].revents));
  }
  DispatchRead();
  return result;
}

void ConnectionState::DispatchRead() {
  while (Message message{dbus_connection_pop_message(connection)}) Dispatch(message.get());
}

// Each message is let go as soon as it is read: a reply is decoded for its
// call, a signal handed on, a method call refused. A reply that nobody
// wants any more (the marker's, or that of a read its caller forgot) is
// not decoded at all: it may be a large Metadata value.
void ConnectionState::Dispatch(DBusMessage* message) {
  if (IsEndOfConnection(message)) return End();
  switch (dbus_message_get_type(message)) {
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case DBUS_MESSAGE_TYPE_ERROR: {
      const Serial serial = dbus_message_get_reply_serial(message);
      calls.Replied(serial, calls.Wants(serial) ? ReplyOf(message) : Reply(Error{}));
      SendWhatIsDue();
      break;
    }
    case DBUS_MESSAGE_TYPE_SIGNAL:
      if (receive) receive(ToSignal(message));
      break;
    case DBUS_MESSAGE_TYPE_METHOD_CALL:
      RefuseMethodCall(connection, message);
      break;
    default:
      break;
  }
}

// No reply can come any more: every call still waiting fails, sent or not.
void ConnectionState::End() {
  ended = true;
  calls.EndAll(Error{kConnectionClosed});
  unsent.clear();
}

PendingCall::PendingCall(PendingCall&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      error_(std::move(other.error_)) {}

PendingCall& PendingCall::operator=(PendingCall&& other) noexcept {
  if (this != &other) {
    if (state_) state_->Forget(id_);
    state_ = std::exchange(other.state_, nullptr);
    id_ = std::exchange(other.id_, 0);
    error_ = std::move(other.error_);
  }
  return *this;
}

PendingCall::~PendingCall() {
  if (state_) state_->Forget(id_);
}

Reply PendingCall::Await() {
  if (!state_) return error_;
  Reply reply = state_->Await(id_);
  state_ = nullptr;
  return reply;
}

std::optional<Reply> PendingCall::AwaitInTime() {
  if (!state_) return Reply(error_);
  auto reply = state_->AwaitInTime(id_);
  if (reply) state_ = nullptr;
  return reply;
}

std::optional<Reply> PendingCall::TakeIfAnswered() {
  if (!state_) return Reply(error_);
  auto reply = state_->TakeIfAnswered(id_);
  if (reply) state_ = nullptr;
  return reply;
}

Connection::Connection(DBusConnection* connection)
    : state_(std::make_unique<ConnectionState>(connection)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::OpenSession() {
  auto address = FindSessionBusAddress();
  if (!address.ok()) return address.error();
  return Open(address.value());
}

Result<Connection> Connection::Open(const std::string& address) {
  // Left alone, libdbus would ignore SIGPIPE for the whole process, and the
  // program relies on its default action to end when the bar goes away.
  // Its own socket writes never raise SIGPIPE.
  dbus_connection_set_change_sigpipe(FALSE);

  ErrorSlot error;
  DBusConnection* raw = dbus_connection_open_private(address.c_str(), error.get());
  if (!raw) return error.ToError();
  Connection connection(raw);
  // The end of the connection is an event the loop drains and returns from,
  // not a reason for libdbus to exit the process.
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  if (!connection.state_->WatchSocket()) return Error{kOutOfMemory};
  // Hello must be the first message the daemon gets from us. Sent now, it
  // leaves once authentication is done, and the calls sent behind it follow
  // in order, so nobody waits a round trip for it.
  connection.state_->hello = connection.Send(Hello());
  return connection;
}

std::optional<Error> Connection::Registered() {
  ConnectionState& state = *state_;
  if (!state.hello) return state.unregistered;
  const Result<std::string> name = UniqueName(std::exchange(state.hello, std::nullopt)->Await());
  if (name.ok()) {
    dbus_bus_set_unique_name(state.connection, name.value().c_str());
  } else if (!dbus_connection_get_is_authenticated(state.connection)) {
    // A bus that rejects us only closes the connection.
    state.unregistered = Error{kAuthenticationFailed};
  } else {
    state.unregistered = name.error();
  }
  return state.unregistered;
}

void Connection::OnSignal(std::function<void(Signal)> receive) {
  state_->receive = std::move(receive);
}

void MessageUnref::operator()(DBusMessage* message) const { dbus_message_unref(message); }

Request::Request(const MethodCall& call) {
  message_.reset(dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
                                              call.interface.c_str(), call.member.c_str()));
  if (!message_) {
    error_ = Error{kOutOfMemory};
    return;
  }
  for (const std::string& arg : call.args) {
    const char* text = arg.c_str();
    if (!dbus_message_append_args(message_.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
      message_.reset();
      error_ = Error{"cannot send argument: " + arg};
      return;
    }
  }
}

PendingCall Connection::Send(const MethodCall& call) { return Send(Request(call)); }

PendingCall Connection::Send(const Request& request) {
  return Send(request, std::chrono::milliseconds::zero());
}

PendingCall Connection::Send(const Request& request, std::chrono::milliseconds patience) {
  if (!request.message_)
    return PendingCall(request.error_.text.empty() ? Error{kNoCall} : request.error_);
  // A copy has no serial yet, so each send is a call of its own.
  Message copy(dbus_message_copy(request.message_.get()));
  if (!copy) return PendingCall(Error{kOutOfMemory});
  return state_->Send(std::move(copy), patience);
}

std::uint64_t Connection::lateReplies() const { return state_->calls.lateReplies(); }

void Connection::TakeIn() { state_->TakeIn(); }

short Connection::Wait(int fd, short events, std::optional<Clock::time_point> until) {
  return state_->Poll(until, fd, events).other;
}

bool Connection::ended() const { return state_->ended; }

MethodCall Proxy::Get(const std::string& interface, const std::string& property) const {
  return MethodCall{destination, path, kPropertiesInterface, kGet, {interface, property}};
}

Result<std::vector<Value>> DecodeMessage(const std::string& wireBytes) {
  ErrorSlot error;
  Message message(
      dbus_message_demarshal(wireBytes.data(), static_cast<int>(wireBytes.size()), error.get()));
  if (!message) return error.ToError();
  return DecodeArguments(message.get());
}

}  // namespace bus
