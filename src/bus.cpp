#include "bus.h"

#include <dbus/dbus.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <utility>

#include "bus_address.h"
#include "bus_value.h"

namespace bus {
namespace {

using Clock = std::chrono::steady_clock;

// A call without a patience of its own (those to the bus daemon) gives up
// this long after it was sent, so a daemon that stops answering cannot
// freeze the bar for good: 25 s, as D-Bus clients usually wait.
constexpr std::chrono::milliseconds kCallTimeout{25000};

// The bus daemon refuses a connection's calls with LimitsExceeded once it
// holds too many of them awaiting replies: 128 on its built-in limits. So
// no more than this many are sent ahead; the rest go out as replies come
// in, which still keeps the bus busy. Every call counts, the daemon's own
// and the late ones that it still holds for peers that have not answered.
constexpr std::size_t kMostInFlight = 64;
// Late calls may fill no more than the window less this: however many
// peers sleep, this many calls that someone waits for can still go out.
// On the built-in limits that leaves room for 24 sleeping players' four
// reads each before the daemon would refuse anything.
constexpr std::size_t kKeptForCallsAwaited = kMostInFlight / 2;

// libdbus reads about 4 kB each time it is told the socket is readable.
// Taking in at most this many reads before returning lets the loop act
// between the parts of a flood; the rest waits in the socket, not in memory.
constexpr int kMostReadsAtOnce = 64;

constexpr char kDaemon[] = "org.freedesktop.DBus";
constexpr char kDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kAuthenticationFailed[] = "authentication with the bus failed";
constexpr char kNoUniqueName[] = "the bus answered Hello without a name";
constexpr char kConnectionClosed[] = "the bus connection is closed";
constexpr char kNoReply[] = "no reply within the call timeout";
constexpr char kOutOfMemory[] = "out of memory";
constexpr char kNoCall[] = "no call to send";
constexpr char kNoMethods[] = "tunetrail offers no methods";

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError that frees itself.
class ErrorSlot {
 public:
  ErrorSlot() { dbus_error_init(&error_); }
  ~ErrorSlot() { dbus_error_free(&error_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  DBusError* get() { return &error_; }

  Error ToError() const {
    std::string name = error_.name ? error_.name : "";
    std::string text = error_.message && *error_.message ? error_.message : name;
    if (text.empty()) text = "unknown D-Bus error";
    return Error{text, name};
  }

 private:
  DBusError error_;
};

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
  Message reply(dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, kNoMethods));
  if (reply) dbus_connection_send(connection, reply.get(), nullptr);
}

Result<std::vector<Value>> ReplyOf(DBusMessage* reply) {
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    ErrorSlot error;
    dbus_set_error_from_message(error.get(), reply);
    return error.ToError();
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
  // A call made and not yet awaited: waiting to be sent, sent, or answered.
  struct Outstanding {
    std::uint32_t serial = 0;  // 0 until it is sent
    std::optional<Result<std::vector<Value>>> reply;
    Clock::duration patience{};  // none: the call timeout applies
    bool late = false;           // its patience ran out before the reply came
  };
  // A call sent and not yet answered. An overdue or late one has no
  // deadline; a late one's call may have been forgotten, but the daemon
  // holds it all the same.
  struct InFlight {
    CallId call;
    Clock::time_point deadline;
    bool patient = false;
    bool late = false;
    std::optional<Clock::time_point> overdueSince;  // patience run out, not yet late
  };
  // What one poll saw.
  struct Polled {
    bool bus = false;  // traffic on the bus socket, now handled
    short other = 0;   // the events of the other descriptor
  };

  explicit ConnectionState(DBusConnection* raw) : connection(raw) {}
  ~ConnectionState() {
    dbus_connection_set_watch_functions(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  bool WatchSocket();
  PendingCall Send(Message message, Clock::duration patience);
  bool RoomToSend() const;
  void SendWaiting();
  void Forget(CallId id);
  Result<std::vector<Value>> Await(CallId id);
  std::optional<Result<std::vector<Value>>> AwaitInTime(CallId id);
  bool Answered(CallId id) const;
  void ExpireOverdue();
  void SendMarker();
  void TakeMarker();
  void MakeLate(InFlight& sent);
  std::optional<Clock::time_point> EarliestDeadline() const;
  void TakeIn();
  Polled Poll(std::optional<Clock::time_point> until, int fd, short events);
  void TakeQueued();
  void Take(DBusMessage* message);
  void TakeReply(DBusMessage* reply);
  void EndCalls();

  DBusConnection* connection;
  CallId nextCall = 1;
  std::unordered_map<CallId, Outstanding> calls;
  std::deque<std::pair<CallId, Message>> unsent;         // in the order they were made
  std::unordered_map<std::uint32_t, InFlight> inFlight;  // by serial
  std::size_t lateInFlight = 0;                          // of those
  std::uint64_t lateReplies = 0;
  // A call to the daemon sent behind overdue calls, while it is answered.
  std::optional<std::uint32_t> markerSerial;
  Clock::time_point markerSent;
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
  const CallId id = nextCall++;
  calls.emplace(id, Outstanding{0, std::nullopt, patience, false});
  unsent.emplace_back(id, std::move(message));
  SendWaiting();
  return PendingCall(this, id);
}

bool ConnectionState::RoomToSend() const {
  return inFlight.size() < kMostInFlight || inFlight.size() - lateInFlight < kKeptForCallsAwaited;
}

// Sends the calls that wait, in the order they were made, while there is
// room; each call's time runs from when it is sent.
void ConnectionState::SendWaiting() {
  while (RoomToSend() && !unsent.empty()) {
    auto [id, message] = std::move(unsent.front());
    unsent.pop_front();
    const auto call = calls.find(id);
    if (call == calls.end()) continue;  // forgotten before it left
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(connection, message.get(), &serial)) {
      call->second.reply = Error{kOutOfMemory};
      continue;
    }
    call->second.serial = serial;
    const Clock::duration patience = call->second.patience;
    const bool patient = patience > Clock::duration::zero();
    inFlight.insert_or_assign(
        serial, InFlight{id, Clock::now() + (patient ? patience : kCallTimeout), patient, false,
                         std::nullopt});
  }
}

// A reply that comes later finds no call and is dropped. A call to the
// daemon gives its room to the next call at once; a call to a peer keeps
// it until the reply comes, since the daemon holds it until then.
void ConnectionState::Forget(CallId id) {
  const auto call = calls.find(id);
  if (call == calls.end()) return;
  if (call->second.serial != 0) {
    const auto sent = inFlight.find(call->second.serial);
    if (sent != inFlight.end() && sent->second.patient) {
      MakeLate(sent->second);
    } else if (sent != inFlight.end()) {
      inFlight.erase(sent);
    }
  }
  calls.erase(call);
  SendWaiting();
}

// The reply is looked up by its call: the cost of a wait does not grow
// with what else arrives meanwhile.
Result<std::vector<Value>> ConnectionState::Await(CallId id) {
  for (;;) {
    // What has been read is looked at before the socket: a refresh awaits
    // many replies that came in together.
    TakeQueued();
    ExpireOverdue();
    const auto call = calls.find(id);
    if (call == calls.end()) return Error{kConnectionClosed};
    if (call->second.reply) {
      Result<std::vector<Value>> reply = std::move(*call->second.reply);
      calls.erase(call);
      return reply;
    }
    // Not answered means sent, or waiting behind calls that are: the
    // earliest of their deadlines comes first.
    Poll(EarliestDeadline(), -1, 0);
  }
}

std::optional<Result<std::vector<Value>>> ConnectionState::AwaitInTime(CallId id) {
  for (;;) {
    TakeQueued();
    ExpireOverdue();
    const auto call = calls.find(id);
    if (call == calls.end()) return Result<std::vector<Value>>(Error{kConnectionClosed});
    if (call->second.reply) {
      Result<std::vector<Value>> reply = std::move(*call->second.reply);
      calls.erase(call);
      return reply;
    }
    if (call->second.late) return std::nullopt;
    Poll(EarliestDeadline(), -1, 0);
  }
}

bool ConnectionState::Answered(CallId id) const {
  const auto call = calls.find(id);
  return call == calls.end() || call->second.reply.has_value();
}

// A call sent longer ago than the call timeout fails, and makes room; a
// call to a peer whose patience has run out is overdue, and becomes late
// once the marker sent behind it is answered.
void ConnectionState::ExpireOverdue() {
  if (inFlight.empty()) return;
  const Clock::time_point now = Clock::now();
  bool overdue = false;
  for (auto sent = inFlight.begin(); sent != inFlight.end();) {
    if (sent->second.deadline > now) {
      ++sent;
      continue;
    }
    if (sent->second.patient) {
      sent->second.deadline = Clock::time_point::max();
      sent->second.overdueSince = now;
      overdue = true;
      ++sent;
      continue;
    }
    const auto call = calls.find(sent->second.call);
    if (call != calls.end()) {
      call->second.serial = 0;
      if (!call->second.reply) call->second.reply = Error{kNoReply, DBUS_ERROR_NO_REPLY};
    }
    sent = inFlight.erase(sent);
  }
  if (overdue && !markerSerial) SendMarker();
  SendWaiting();
}

// The daemon passes messages on to us in the order it takes them. So once
// it has answered a call sent after a peer's patience ran out, any reply
// that the peer gave in time has been read: the peer is late, and not our
// reading, however far behind a flood has left it. The marker goes out at
// once, past the window: the daemon answers it itself.
void ConnectionState::SendMarker() {
  Message marker(dbus_message_new_method_call(kDaemon, kDaemonPath, DBUS_INTERFACE_PEER, "Ping"));
  dbus_uint32_t serial = 0;
  if (marker && dbus_connection_send(connection, marker.get(), &serial)) {
    markerSerial = serial;
    markerSent = Clock::now();
    return;
  }
  // Without a marker, the patience alone decides.
  for (auto& [serial, sent] : inFlight) {
    if (sent.overdueSince) MakeLate(sent);
  }
}

// The calls that were overdue when the marker left are late; those that
// became overdue since need a marker of their own.
void ConnectionState::TakeMarker() {
  markerSerial.reset();
  bool overdue = false;
  for (auto& [serial, sent] : inFlight) {
    if (!sent.overdueSince) continue;
    if (*sent.overdueSince <= markerSent) {
      MakeLate(sent);
    } else {
      overdue = true;
    }
  }
  if (overdue) SendMarker();
  SendWaiting();
}

// A late call waits for its reply however long that takes: the daemon
// would not take the same call again meanwhile without holding both.
void ConnectionState::MakeLate(InFlight& sent) {
  sent.deadline = Clock::time_point::max();
  sent.overdueSince.reset();
  if (sent.late) return;
  sent.late = true;
  ++lateInFlight;
  const auto call = calls.find(sent.call);
  if (call != calls.end()) call->second.late = true;
}

std::optional<Clock::time_point> ConnectionState::EarliestDeadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [serial, sent] : inFlight) {
    if (sent.deadline == Clock::time_point::max()) continue;  // overdue or late
    if (!earliest || sent.deadline < *earliest) earliest = sent.deadline;
  }
  return earliest;
}

void ConnectionState::TakeIn() {
  TakeQueued();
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
  TakeQueued();
  return result;
}

void ConnectionState::TakeQueued() {
  while (Message message{dbus_connection_pop_message(connection)}) Take(message.get());
}

// Each message is let go as soon as it is read: a reply is decoded for its
// call, a signal handed on, a method call refused.
void ConnectionState::Take(DBusMessage* message) {
  if (IsEndOfConnection(message)) {
    ended = true;
    EndCalls();
    return;
  }
  switch (dbus_message_get_type(message)) {
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case DBUS_MESSAGE_TYPE_ERROR:
      TakeReply(message);
      break;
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

// A reply whose caller has gone, or gave up on it, finds no call and is
// dropped. Either way the call has left the daemon, and the next may go.
void ConnectionState::TakeReply(DBusMessage* reply) {
  const std::uint32_t serial = dbus_message_get_reply_serial(reply);
  if (serial == markerSerial) return TakeMarker();
  const auto sent = inFlight.find(serial);
  if (sent == inFlight.end()) return;
  const auto call = calls.find(sent->second.call);
  if (sent->second.late) --lateInFlight;
  inFlight.erase(sent);
  if (call != calls.end()) {
    call->second.serial = 0;
    if (!call->second.reply) call->second.reply = ReplyOf(reply);
    if (call->second.late) ++lateReplies;
  }
  SendWaiting();
}

// No reply can come any more: every call still waiting fails, sent or not.
void ConnectionState::EndCalls() {
  for (auto& [id, call] : calls) {
    call.serial = 0;
    if (call.reply) continue;
    call.reply = Error{kConnectionClosed};
    if (call.late) ++lateReplies;
  }
  inFlight.clear();
  lateInFlight = 0;
  markerSerial.reset();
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

Result<std::vector<Value>> PendingCall::Await() {
  if (!state_) return error_;
  Result<std::vector<Value>> reply = state_->Await(id_);
  state_ = nullptr;
  return reply;
}

std::optional<Result<std::vector<Value>>> PendingCall::AwaitInTime() {
  if (!state_) return Result<std::vector<Value>>(error_);
  auto reply = state_->AwaitInTime(id_);
  if (reply) state_ = nullptr;
  return reply;
}

bool PendingCall::answered() const { return !state_ || state_->Answered(id_); }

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
  connection.state_->hello =
      connection.Send(MethodCall{kDaemon, kDaemonPath, kDaemon, "Hello", {}});
  return connection;
}

std::optional<Error> Connection::Registered() {
  ConnectionState& state = *state_;
  if (!state.hello) return state.unregistered;
  Result<std::vector<Value>> reply = std::exchange(state.hello, std::nullopt)->Await();
  if (!reply.ok()) {
    // A bus that rejects us only closes the connection.
    state.unregistered = dbus_connection_get_is_authenticated(state.connection)
                             ? reply.error()
                             : Error{kAuthenticationFailed};
  } else if (reply.value().size() != 1 || !reply.value()[0].IsString()) {
    state.unregistered = Error{kNoUniqueName};
  } else {
    dbus_bus_set_unique_name(state.connection, reply.value()[0].text.c_str());
  }
  return state.unregistered;
}

void Connection::OnSignal(std::function<void(Signal)> receive) {
  state_->receive = std::move(receive);
}

void Request::Release::operator()(DBusMessage* message) const { dbus_message_unref(message); }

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

std::uint64_t Connection::lateReplies() const { return state_->lateReplies; }

void Connection::TakeIn() { state_->TakeIn(); }

short Connection::Wait(int fd, short events, std::optional<Clock::time_point> until) {
  return state_->Poll(until, fd, events).other;
}

bool Connection::ended() const { return state_->ended; }

MethodCall Proxy::Get(const std::string& dottedProperty) const {
  const auto dot = dottedProperty.rfind('.');
  const std::string interface = dot == std::string::npos ? "" : dottedProperty.substr(0, dot);
  const std::string property =
      dot == std::string::npos ? dottedProperty : dottedProperty.substr(dot + 1);
  return MethodCall{destination, path, kPropertiesInterface, "Get", {interface, property}};
}

Result<std::vector<Value>> DecodeMessage(const std::string& wireBytes) {
  ErrorSlot error;
  Message message(
      dbus_message_demarshal(wireBytes.data(), static_cast<int>(wireBytes.size()), error.get()));
  if (!message) return error.ToError();
  return DecodeArguments(message.get());
}

}  // namespace bus
