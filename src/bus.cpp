#include "bus.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "bus_address.h"

#ifndef TUNETRAIL_CALL_TIMEOUT_MS
#define TUNETRAIL_CALL_TIMEOUT_MS -1
#endif

namespace bus {
namespace {

// A player that never answers must not freeze the bar for good, so every
// call gives up after this long (-1: libdbus's default of 25 s).
constexpr int kCallTimeoutMs = TUNETRAIL_CALL_TIMEOUT_MS;

constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kConnectionClosed[] = "the bus connection is closed";
constexpr char kOutOfMemory[] = "out of memory";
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

Value Decode(DBusMessageIter* iter);

void DecodeItems(DBusMessageIter* iter, Value& value) {
  DBusMessageIter sub;
  dbus_message_iter_recurse(iter, &sub);
  while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) {
    value.items.push_back(Decode(&sub));
    dbus_message_iter_next(&sub);
  }
}

template <typename Basic>
Basic GetBasic(DBusMessageIter* iter) {
  Basic basic{};
  dbus_message_iter_get_basic(iter, &basic);
  return basic;
}

// Message nesting is bounded by the D-Bus format (at most 64 levels), and
// the bus daemon checks every message, so the recursion is bounded too.
Value Decode(DBusMessageIter* iter) {
  Value value;
  char* signature = dbus_message_iter_get_signature(iter);
  if (signature) value.signature = signature;
  dbus_free(signature);

  switch (dbus_message_iter_get_arg_type(iter)) {
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      value.text = GetBasic<const char*>(iter);
      break;
    case DBUS_TYPE_BOOLEAN:
      value.number = GetBasic<dbus_bool_t>(iter) != 0;
      break;
    case DBUS_TYPE_BYTE:
      value.number = std::uint64_t{GetBasic<unsigned char>(iter)};
      break;
    case DBUS_TYPE_UINT16:
      value.number = std::uint64_t{GetBasic<dbus_uint16_t>(iter)};
      break;
    case DBUS_TYPE_UINT32:
      value.number = std::uint64_t{GetBasic<dbus_uint32_t>(iter)};
      break;
    case DBUS_TYPE_UINT64:
      value.number = std::uint64_t{GetBasic<dbus_uint64_t>(iter)};
      break;
    case DBUS_TYPE_INT16:
      value.number = std::int64_t{GetBasic<dbus_int16_t>(iter)};
      break;
    case DBUS_TYPE_INT32:
      value.number = std::int64_t{GetBasic<dbus_int32_t>(iter)};
      break;
    case DBUS_TYPE_INT64:
      value.number = std::int64_t{GetBasic<dbus_int64_t>(iter)};
      break;
    case DBUS_TYPE_DOUBLE:
      value.number = GetBasic<double>(iter);
      break;
    case DBUS_TYPE_UNIX_FD:
      // Reading a passed file descriptor hands us a duplicate; nothing here
      // uses it, and keeping it would leak one descriptor per message.
      close(GetBasic<int>(iter));
      break;
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_DICT_ENTRY:
    case DBUS_TYPE_VARIANT:
      DecodeItems(iter, value);
      break;
    default:
      break;
  }
  return value;
}

std::vector<Value> DecodeArguments(DBusMessage* message) {
  std::vector<Value> args;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return args;
  do {
    args.push_back(Decode(&iter));
  } while (dbus_message_iter_next(&iter));
  return args;
}

std::optional<Value> DecodeFirstArgument(DBusMessage* message) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return std::nullopt;
  return Decode(&iter);
}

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

}  // namespace

void PendingCall::Unref::operator()(DBusPendingCall* call) const {
  if (!dbus_pending_call_get_completed(call)) dbus_pending_call_cancel(call);
  dbus_pending_call_unref(call);
}

Result<std::vector<Value>> PendingCall::Await() {
  if (!call_) return error_;
  dbus_pending_call_block(call_.get());
  Message reply(dbus_pending_call_steal_reply(call_.get()));
  call_.reset();
  if (!reply) return Error{kConnectionClosed};
  if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    ErrorSlot error;
    dbus_set_error_from_message(error.get(), reply.get());
    return error.ToError();
  }
  return DecodeArguments(reply.get());
}

void Connection::Close::operator()(DBusConnection* connection) const {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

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
  if (!dbus_bus_register(raw, error.get())) return error.ToError();
  return connection;
}

PendingCall Connection::Send(const MethodCall& call) {
  Message message(dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
                                               call.interface.c_str(), call.member.c_str()));
  if (!message) return PendingCall(Error{kOutOfMemory});
  for (const std::string& arg : call.args) {
    const char* text = arg.c_str();
    if (!dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
      return PendingCall(Error{"cannot send argument: " + arg});
    }
  }
  DBusPendingCall* pending = nullptr;
  if (!dbus_connection_send_with_reply(connection_.get(), message.get(), &pending,
                                       kCallTimeoutMs)) {
    return PendingCall(Error{kOutOfMemory});
  }
  if (!pending) return PendingCall(Error{kConnectionClosed});
  return PendingCall(pending);
}

Result<std::vector<Value>> Connection::Call(const MethodCall& call) { return Send(call).Await(); }

// Takes queued messages until a signal turns up; everything else that
// reaches us is answered or dropped on the way.
std::optional<Signal> Connection::PopSignal(bool& ended) {
  DBusConnection* connection = connection_.get();
  while (Message message{dbus_connection_pop_message(connection)}) {
    if (IsEndOfConnection(message.get())) {
      ended = true;
      return std::nullopt;
    }
    switch (dbus_message_get_type(message.get())) {
      case DBUS_MESSAGE_TYPE_SIGNAL:
        return ToSignal(message.get());
      case DBUS_MESSAGE_TYPE_METHOD_CALL:
        RefuseMethodCall(connection, message.get());
        break;
      default:  // replies whose caller has gone
        break;
    }
  }
  return std::nullopt;
}

std::optional<Signal> Connection::NextSignal(int hangupFd, void (*onHangup)()) {
  DBusConnection* connection = connection_.get();
  bool ended = false;
  for (;;) {
    if (auto signal = PopSignal(ended)) return signal;
    // libdbus queues the end-of-connection message after everything
    // received, so once the connection is gone nothing is left to take.
    if (ended || !dbus_connection_get_is_connected(connection)) return std::nullopt;
    WaitForTraffic(hangupFd, onHangup);
    dbus_connection_read_write(connection, 0);
  }
}

std::optional<Signal> Connection::NextQueuedSignal() {
  bool ended = false;
  if (auto signal = PopSignal(ended)) return signal;
  if (ended) return std::nullopt;
  dbus_connection_read_write(connection_.get(), 0);
  return PopSignal(ended);
}

// One blocking wait, no timeout: the program sleeps until the bus or the
// watched descriptor has something for it.
void Connection::WaitForTraffic(int hangupFd, void (*onHangup)()) {
  DBusConnection* connection = connection_.get();
  int busFd = -1;
  if (!dbus_connection_get_unix_fd(connection, &busFd)) {
    dbus_connection_read_write(connection, -1);
    return;
  }
  const short busEvents = POLLIN | (dbus_connection_has_messages_to_send(connection) ? POLLOUT : 0);
  // Events 0: only errors and hang-ups are reported for the watched one.
  pollfd fds[] = {{busFd, busEvents, 0}, {hangupFd, 0, 0}};
  const nfds_t count = hangupFd >= 0 ? 2 : 1;
  while (poll(fds, count, -1) < 0 && errno == EINTR) {
  }
  if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP)) && onHangup) onHangup();
}

MethodCall Proxy::Get(const std::string& dottedProperty) const {
  const auto dot = dottedProperty.rfind('.');
  const std::string interface = dot == std::string::npos ? "" : dottedProperty.substr(0, dot);
  const std::string property =
      dot == std::string::npos ? dottedProperty : dottedProperty.substr(dot + 1);
  return MethodCall{destination, path, kPropertiesInterface, "Get", {interface, property}};
}

Result<std::vector<Value>> DecodeMessage(const std::string& wireBytes) {
  ErrorSlot error;
  Message message(dbus_message_demarshal(wireBytes.data(), static_cast<int>(wireBytes.size()),
                                         error.get()));
  if (!message) return error.ToError();
  return DecodeArguments(message.get());
}

Result<Value> PropertyValue(Result<std::vector<Value>> reply) {
  if (!reply.ok()) return reply.error();
  std::vector<Value>& values = reply.value();
  if (values.size() != 1 || values[0].signature != "v" || values[0].items.size() != 1) {
    return Error{"the property reply does not hold one variant"};
  }
  return std::move(values[0].items[0]);
}

}  // namespace bus
