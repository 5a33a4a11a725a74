#include "bench_player.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

constexpr char kGet[] = "Get";
constexpr char kGetAll[] = "GetAll";
constexpr char kPropertiesChanged[] = "PropertiesChanged";
constexpr char kUnknownPropertyError[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kUnknownMethodError[] = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr char kTitleKey[] = "xesam:title";
constexpr char kArtistKey[] = "xesam:artist";
constexpr char kAlbumKey[] = "xesam:album";
// While chattering, the calls that came meanwhile are answered after every
// this many signals, and no more than this much is left unsent at a time,
// so that a slow bus slows the chatter down rather than piling it up here.
constexpr int kSignalsBetweenAnswers = 8;
constexpr long kMostUnsentBytes = 256 * 1024;
constexpr int kWriteWaitMs = 5;
// What a player can do, as GetAll reports it; playerctl shows no metadata of
// a player that cannot play.
constexpr const char* kAbilities[] = {"CanPlay", "CanPause", "CanControl"};

template <typename Fill>
void AppendVariant(DBusMessageIter* iter, const char* signature, Fill fill) {
  AppendContainer(iter, DBUS_TYPE_VARIANT, signature, fill);
}

// One {sv} entry of an a{sv} dictionary.
template <typename Fill>
void AppendEntry(DBusMessageIter* dict, const std::string& key, const char* signature, Fill fill) {
  AppendContainer(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
    AppendString(entry, key);
    AppendVariant(entry, signature, fill);
  });
}

template <typename Fill>
void AppendDict(DBusMessageIter* iter, Fill fill) {
  AppendContainer(iter, DBUS_TYPE_ARRAY, "{sv}", fill);
}

// Metadata as players send it: the artist as an array of one name.
void AppendMetadata(DBusMessageIter* iter, const PlayerState& state) {
  AppendDict(iter, [&](DBusMessageIter* dict) {
    AppendEntry(dict, kTitleKey, "s", [&](DBusMessageIter* v) { AppendString(v, state.title); });
    AppendEntry(dict, kArtistKey, "as", [&](DBusMessageIter* v) {
      AppendContainer(v, DBUS_TYPE_ARRAY, "s",
                      [&](DBusMessageIter* a) { AppendString(a, state.artist); });
    });
    AppendEntry(dict, kAlbumKey, "s", [&](DBusMessageIter* v) { AppendString(v, state.album); });
  });
}

// The property, or both, as dictionary entries, for GetAll and PropertiesChanged.
void AppendPropertyEntry(DBusMessageIter* dict, Changed which, const PlayerState& state) {
  if (which != Changed::Track) {
    AppendEntry(dict, kPlaybackStatus, "s",
                [&](DBusMessageIter* v) { AppendString(v, state.status); });
  }
  if (which != Changed::Status) {
    AppendEntry(dict, kMetadata, "a{sv}", [&](DBusMessageIter* v) { AppendMetadata(v, state); });
  }
}

void AppendTrue(DBusMessageIter* iter) {
  const dbus_bool_t yes = TRUE;
  dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &yes);
}

bool IsPropertiesCall(DBusMessage* message, const char* member) {
  const char* path = dbus_message_get_path(message);
  return dbus_message_is_method_call(message, kPropertiesInterface, member) && path &&
         std::strcmp(path, kMprisPath) == 0;
}

MessagePtr ErrorReply(DBusMessage* call, const char* name) {
  return MessagePtr(dbus_message_new_error(call, name, "the benchmark player has no such thing"));
}

}  // namespace

BenchPlayer::BenchPlayer(const std::string& address, const std::string& busName, PlayerState state,
                         Tally* tally)
    : state_(std::move(state)), tally_(tally) {
  // The connection is made here and served on another thread.
  dbus_threads_init_default();
  conn_ = Connect(address, "player " + busName);
  ErrorSlot error;
  const int reply =
      dbus_bus_request_name(conn_.get(), busName.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, error.get());
  if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    throw std::runtime_error("player cannot take " + busName + ": " + error.ToError().text);
  }
  wake_ = fakes::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  thread_ = std::thread([this] { Serve(); });
}

BenchPlayer::~BenchPlayer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Post([] {});
  thread_.join();
  dbus_connection_flush(conn_.get());
}

std::future<Clock::time_point> BenchPlayer::Change(PlayerState state, Changed what) {
  // Shared, since a command must be copyable and a promise is not.
  auto sent = std::make_shared<std::promise<Clock::time_point>>();
  std::future<Clock::time_point> future = sent->get_future();
  Post([this, state = std::move(state), what, sent] {
    state_ = state;
    MessagePtr signal = PropertiesChanged(what);
    sent->set_value(Clock::now());
    Send(signal.get());
  });
  return future;
}

void BenchPlayer::Burst(int count) {
  Post([this, count] {
    for (int i = 0; i < count; ++i) Send(PropertiesChanged(Changed::Status).get());
    dbus_connection_flush(conn_.get());
  });
}

void BenchPlayer::Chatter(int count) {
  Post([this, count] {
    for (int i = 1; i <= count; ++i) {
      SendWhileServing(PropertiesChanged(Changed::Track).get());
      if (tally_) ++tally_->chatterSent;
      if (i % kSignalsBetweenAnswers == 0) {
        dbus_connection_read_write(conn_.get(), 0);
        ServeQueuedCalls();
      }
    }
  });
}

void BenchPlayer::Post(std::function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void BenchPlayer::Serve() {
  while (RunCommands()) {
    ServeQueuedCalls();
    WaitForTraffic();
  }
}

bool BenchPlayer::RunCommands() {
  for (;;) {
    std::function<void()> command;
    {
      std::lock_guard lock(mutex_);
      if (commands_.empty()) return !stopping_;
      command = std::move(commands_.front());
      commands_.pop_front();
    }
    command();
  }
}

// Sleeps until a call or a command arrives; a reply that did not fit the
// socket at once is written as soon as it can be.
void BenchPlayer::WaitForTraffic() {
  DBusConnection* conn = conn_.get();
  int socket = -1;
  if (!dbus_connection_get_socket(conn, &socket)) socket = -1;
  const short busEvents = POLLIN | (dbus_connection_has_messages_to_send(conn) ? POLLOUT : 0);
  pollfd fds[] = {{wake_.get(), POLLIN, 0}, {socket, busEvents, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0) {
    std::uint64_t count;
    (void)!read(wake_.get(), &count, sizeof count);
  }
  if (fds[1].revents != 0) dbus_connection_read_write(conn, 0);
}

void BenchPlayer::ServeQueuedCalls() {
  while (MessagePtr message{dbus_connection_pop_message(conn_.get())}) Answer(message.get());
}

void BenchPlayer::Answer(DBusMessage* call) {
  if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  MessagePtr reply;
  if (IsPropertiesCall(call, kGet)) {
    reply = GetReply(call);
  } else if (IsPropertiesCall(call, kGetAll)) {
    reply = GetAllReply(call);
  } else if (!dbus_message_get_no_reply(call)) {
    reply = ErrorReply(call, kUnknownMethodError);
  }
  if (reply) Send(reply.get());
}

MessagePtr BenchPlayer::GetReply(DBusMessage* call) {
  ++gets_;
  if (tally_) ++tally_->getsServed;
  const char* interface = nullptr;
  const char* property = nullptr;
  const bool wellFormed = dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface,
                                                DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  if (!wellFormed || std::strcmp(interface, kPlayerInterface) != 0) {
    return ErrorReply(call, kUnknownPropertyError);
  }
  MessagePtr reply(dbus_message_new_method_return(call));
  DBusMessageIter args;
  dbus_message_iter_init_append(reply.get(), &args);
  if (std::strcmp(property, kPlaybackStatus) == 0) {
    AppendVariant(&args, "s", [&](DBusMessageIter* v) { AppendString(v, state_.status); });
  } else if (std::strcmp(property, kMetadata) == 0) {
    AppendVariant(&args, "a{sv}", [&](DBusMessageIter* v) { AppendMetadata(v, state_); });
  } else {
    return ErrorReply(call, kUnknownPropertyError);
  }
  return reply;
}

// The player interface has the two properties and the abilities; other
// interfaces have none.
MessagePtr BenchPlayer::GetAllReply(DBusMessage* call) {
  const char* interface = nullptr;
  const bool wellFormed =
      dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  const bool player = wellFormed && std::strcmp(interface, kPlayerInterface) == 0;
  MessagePtr reply(dbus_message_new_method_return(call));
  DBusMessageIter args;
  dbus_message_iter_init_append(reply.get(), &args);
  AppendDict(&args, [&](DBusMessageIter* dict) {
    if (!player) return;
    AppendPropertyEntry(dict, Changed::Status, state_);
    AppendPropertyEntry(dict, Changed::Track, state_);
    for (const char* ability : kAbilities) AppendEntry(dict, ability, "b", AppendTrue);
  });
  return reply;
}

MessagePtr BenchPlayer::PropertiesChanged(Changed what) const {
  MessagePtr signal(dbus_message_new_signal(kMprisPath, kPropertiesInterface, kPropertiesChanged));
  DBusMessageIter args;
  dbus_message_iter_init_append(signal.get(), &args);
  AppendString(&args, kPlayerInterface);
  AppendDict(&args, [&](DBusMessageIter* dict) { AppendPropertyEntry(dict, what, state_); });
  AppendContainer(&args, DBUS_TYPE_ARRAY, "s", [](DBusMessageIter*) {});  // none invalidated
  return signal;
}

// libdbus writes the message at once when the socket has room; the rest
// goes out from the serving loop.
void BenchPlayer::Send(DBusMessage* message) {
  dbus_connection_send(conn_.get(), message, nullptr);
}

// Waits, answering calls meanwhile, while the bus has not taken what was sent.
void BenchPlayer::SendWhileServing(DBusMessage* message) {
  DBusConnection* conn = conn_.get();
  Send(message);
  while (dbus_connection_get_outgoing_size(conn) > kMostUnsentBytes &&
         dbus_connection_read_write(conn, kWriteWaitMs)) {
    ServeQueuedCalls();
  }
}

}  // namespace bench
