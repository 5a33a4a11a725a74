// The player peer's serving thread: its commands, the calls it answers,
// and the messages it sends now or later.
#include "player_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace fakes {
namespace {

// Runs a fake player's bus connection on one thread, which loops over four steps: run the posted
// commands, answer the calls already read, send what has fallen due, then sleep in poll(). Other
// threads reach it through Post, which shares the command queue and the stop flag with it under a
// mutex. Calls to Properties on the MPRIS path go to PlayerCalls, whose handlers reply through
// Send or SendLater on this same thread, so the list of delayed messages needs no lock.
constexpr char kUnknownPropertyError[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kUnknownMethodError[] = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr char kErrorText[] = "the fake player says no";
constexpr char kTitleKey[] = "xesam:title";
constexpr char kArtistKey[] = "xesam:artist";
constexpr char kAlbumKey[] = "xesam:album";

// A call that leaves out its interface does not match and ends up refused as unknown.
bool IsPropertiesCall(DBusMessage* message, const char* member) {
  const char* path = dbus_message_get_path(message);
  return dbus_message_is_method_call(message, kPropertiesInterface, member) && path &&
         std::strcmp(path, kMprisPath) == 0;
}

}  // namespace

// The returned text lies inside the message, so it is valid only while `get` is.
const char* PlayerPropertyOf(DBusMessage* get) {
  const char* interface = nullptr;
  const char* property = nullptr;
  const bool wellFormed = dbus_message_get_args(get, nullptr, DBUS_TYPE_STRING, &interface,
                                                DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return wellFormed && std::strcmp(interface, kPlayerInterface) == 0 ? property : nullptr;
}

MessagePtr ErrorReply(DBusMessage* call, const char* name) {
  return MessagePtr(dbus_message_new_error(call, name, kErrorText));
}

MessagePtr NoSuchProperty(DBusMessage* get) { return ErrorReply(get, kUnknownPropertyError); }

void AppendMetadata(DBusMessageIter* iter, const std::string& artist, const std::string& album,
                    const std::string& title) {
  AppendDict(iter, [&](DBusMessageIter* dict) {
    // The signature names what the variant holds, so it must agree with what the inner function
    // appends: "as" for the array, "s" for the plain strings below.
    AppendEntry(dict, kArtistKey, "as", [&](DBusMessageIter* v) {
      AppendContainer(v, DBUS_TYPE_ARRAY, "s",
                      [&](DBusMessageIter* a) { AppendString(a, artist); });
    });
    AppendEntry(dict, kAlbumKey, "s", [&](DBusMessageIter* v) { AppendString(v, album); });
    AppendEntry(dict, kTitleKey, "s", [&](DBusMessageIter* v) { AppendString(v, title); });
  });
}

PlayerPeer::PlayerPeer(const std::string& address, const std::string& who, PlayerCalls& calls)
    : calls_(calls) {
  // The connection is made here and served on another thread.
  dbus_threads_init_default();
  conn_ = Connect(address, who);
  uniqueName_ = dbus_bus_get_unique_name(conn_.get());
  wake_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  // Started last, since Serve uses the connection and the eventfd at once.
  thread_ = std::thread([this] { Serve(); });
}

PlayerPeer::~PlayerPeer() {
  {
    // The flag is set before the wake-up; the other way round, the thread could wake, find it
    // still false and go back to sleep, and join would never return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Post([] {});
  thread_.join();
  // The serving thread has ended, so this thread may touch the connection. Messages still waiting
  // in later_ are dropped.
  dbus_connection_flush(conn_.get());
}

void PlayerPeer::Post(std::function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void PlayerPeer::Serve() {
  while (RunCommands()) {
    ServeQueuedCalls();
    SendDue();
    WaitForTraffic();
  }
}

bool PlayerPeer::RunCommands() {
  for (;;) {
    std::function<void()> command;
    {
      std::lock_guard lock(mutex_);
      // The flag counts only once the queue is empty, so commands posted before the stop still
      // run.
      if (commands_.empty()) return !stopping_;
      command = std::move(commands_.front());
      commands_.pop_front();
    }
    // Runs with the mutex released, so a command may itself call Post.
    command();
  }
}

void PlayerPeer::ServeQueuedCalls() {
  while (MessagePtr message{dbus_connection_pop_message(conn_.get())}) Answer(message.get());
}

void PlayerPeer::Answer(DBusMessage* call) {
  // Signals and stray replies, such as the bus's own NameAcquired, are taken off the queue and
  // ignored.
  if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  if (IsPropertiesCall(call, kGet)) {
    calls_.Get(call);
    return;
  }
  if (IsPropertiesCall(call, kGetAll) && calls_.GetAll(call)) return;
  if (!dbus_message_get_no_reply(call)) Send(ErrorReply(call, kUnknownMethodError).get());
}

void PlayerPeer::Send(DBusMessage* message) { dbus_connection_send(conn_.get(), message, nullptr); }

void PlayerPeer::Flush() { dbus_connection_flush(conn_.get()); }

void PlayerPeer::SendLater(Clock::time_point due, MessagePtr message) {
  later_.emplace_back(due, std::move(message));
}

void PlayerPeer::Close() {
  later_.clear();
  dbus_connection_close(conn_.get());
}

void PlayerPeer::SendDue() {
  // Only the front is tested: with one message due in 50 ms and the next in 10 ms, both go out at
  // 50 ms.
  while (!later_.empty() && later_.front().first <= Clock::now()) {
    Send(later_.front().second.get());
    Flush();
    later_.pop_front();
  }
}

int PlayerPeer::PollTimeout() const {
  if (later_.empty()) return -1;
  // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and make the loop spin
  // until the message is due.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(later_.front().first - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Sleeps until a call or a command arrives, or what was sent for later
// falls due; a message that did not fit the socket at once is written as
// soon as it can be.
void PlayerPeer::WaitForTraffic() {
  DBusConnection* conn = conn_.get();
  int socket = -1;
  // poll() skips a negative descriptor, so without a socket only commands and due times wake the
  // thread.
  if (!dbus_connection_get_socket(conn, &socket)) socket = -1;
  const short busEvents = POLLIN | (dbus_connection_has_messages_to_send(conn) ? POLLOUT : 0);
  pollfd fds[] = {{wake_.get(), POLLIN, 0}, {socket, busEvents, 0}};
  while (poll(fds, 2, PollTimeout()) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0) {
    // One read resets the counter however many posts raised it; RunCommands then empties the whole
    // queue.
    std::uint64_t count;
    (void)!read(wake_.get(), &count, sizeof count);
  }
  if (fds[1].revents != 0) dbus_connection_read_write(conn, 0);
}

}  // namespace fakes
