#include "fake_player.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "peer.h"

namespace fakes {
namespace {

constexpr char kGet[] = "Get";
constexpr char kPropertiesChanged[] = "PropertiesChanged";
constexpr char kUnknownPropertyError[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char kUnknownMethodError[] = "org.freedesktop.DBus.Error.UnknownMethod";

/// What a Get of one property is answered with.
struct Response {
  std::vector<Value> body;  // used unless errorName is set
  std::string errorName;
};

enum class Manner { Answer, Silent, Hold, Leave };

}  // namespace

Value String(std::string text) {
  return {"s", [text](DBusMessageIter* it) { AppendString(it, DBUS_TYPE_STRING, text); }};
}

Value Strings(std::vector<std::string> items) {
  return {"as", [items](DBusMessageIter* it) {
            AppendContainer(it, DBUS_TYPE_ARRAY, "s", [&](DBusMessageIter* array) {
              for (const std::string& item : items) AppendString(array, DBUS_TYPE_STRING, item);
            });
          }};
}

Value Int32(std::int32_t number) {
  return {"i", [number](DBusMessageIter* it) {
            dbus_int32_t n = number;
            dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &n);
          }};
}

Value Uint32(std::uint32_t number) {
  return {"u", [number](DBusMessageIter* it) {
            dbus_uint32_t n = number;
            dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &n);
          }};
}

Value Boolean(bool truth) {
  return {"b", [truth](DBusMessageIter* it) {
            dbus_bool_t b = truth;
            dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
          }};
}

Value ObjectPath(std::string path) {
  return {"o", [path](DBusMessageIter* it) { AppendString(it, DBUS_TYPE_OBJECT_PATH, path); }};
}

Value Variant(Value content) {
  return {"v", [content](DBusMessageIter* it) {
            AppendContainer(it, DBUS_TYPE_VARIANT, content.signature.c_str(),
                            [&](DBusMessageIter* variant) { content.append(variant); });
          }};
}

Value Dict(std::vector<std::pair<std::string, Value>> entries) {
  return {"a{sv}", [entries](DBusMessageIter* it) {
            AppendContainer(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* array) {
              for (const auto& [key, value] : entries) {
                AppendContainer(array, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
                  AppendString(entry, DBUS_TYPE_STRING, key);
                  Variant(value).append(entry);
                });
              }
            });
          }};
}

Value StringDict(std::vector<std::pair<std::string, std::string>> entries) {
  return {"a{ss}", [entries](DBusMessageIter* it) {
            AppendContainer(it, DBUS_TYPE_ARRAY, "{ss}", [&](DBusMessageIter* array) {
              for (const auto& [key, value] : entries) {
                AppendContainer(array, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
                  AppendString(entry, DBUS_TYPE_STRING, key);
                  AppendString(entry, DBUS_TYPE_STRING, value);
                });
              }
            });
          }};
}

Value Metadata(const Track& track) {
  return Dict({{"xesam:artist", Strings({track.artist})},
               {"xesam:album", String(track.album)},
               {"xesam:title", String(track.title)}});
}

/// The connection and the thread that serves it. The thread alone touches
/// the connection once it runs; the test's thread hands it commands through
/// a queue and wakes it with an eventfd, so it sleeps in poll() until a
/// message or a command arrives, or a held-back reply falls due.
class FakePlayer::Server {
 public:
  explicit Server(const std::string& address);
  ~Server();

  /// Runs `command` on the serving thread and waits until it has run.
  template <typename Result>
  Result Run(std::function<Result(DBusConnection*)> command);
  /// Sends the replies held so far and answers from then on.
  void ReleaseHeld();

  mutable std::mutex mutex;
  mutable std::condition_variable getReceived;
  std::map<std::string, Response> answers;
  std::chrono::milliseconds delay{0};
  Manner manner = Manner::Answer;
  int gets = 0;
  std::string uniqueName;

 private:
  using Clock = std::chrono::steady_clock;

  void Serve();
  void Wake();
  bool RunCommands();  // false once told to stop
  void HandleQueuedMessages();
  void Handle(DBusMessage* message);
  void ServeGet(DBusMessage* call);
  void Send(MessagePtr message);
  void SendDueReplies();
  int PollTimeout() const;

  ConnectionPtr conn_;
  Fd wake_;
  std::deque<std::function<void(DBusConnection*)>> commands_;  // under mutex
  bool stopping_ = false;                                      // under mutex
  std::deque<std::pair<Clock::time_point, MessagePtr>> heldBack_;
  std::deque<MessagePtr> held_;  // until released
  std::thread thread_;
};

FakePlayer::Server::Server(const std::string& address) {
  // The connection is made here and served on another thread.
  dbus_threads_init_default();
  conn_ = Connect(address, "fake player");
  uniqueName = dbus_bus_get_unique_name(conn_.get());
  wake_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  thread_ = std::thread([this] { Serve(); });
}

FakePlayer::Server::~Server() {
  {
    std::lock_guard lock(mutex);
    stopping_ = true;
  }
  Wake();
  thread_.join();
}

template <typename Result>
Result FakePlayer::Server::Run(std::function<Result(DBusConnection*)> command) {
  std::packaged_task<Result(DBusConnection*)> task(std::move(command));
  std::future<Result> done = task.get_future();
  {
    std::lock_guard lock(mutex);
    commands_.push_back([&task](DBusConnection* conn) { task(conn); });
  }
  Wake();
  return done.get();
}

void FakePlayer::Server::Wake() {
  std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void FakePlayer::Server::Serve() {
  while (RunCommands()) {
    HandleQueuedMessages();
    SendDueReplies();
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    int socket = -1;
    bool listening = dbus_connection_get_is_connected(conn_.get()) &&
                     dbus_connection_get_socket(conn_.get(), &socket);
    fds[1].fd = socket;
    poll(fds, listening ? 2 : 1, PollTimeout());
    if (fds[0].revents != 0) {
      std::uint64_t count;
      (void)!read(wake_.get(), &count, sizeof count);
    }
    if (listening && fds[1].revents != 0) dbus_connection_read_write(conn_.get(), 0);
  }
}

bool FakePlayer::Server::RunCommands() {
  for (;;) {
    std::function<void(DBusConnection*)> command;
    {
      std::lock_guard lock(mutex);
      if (stopping_) return false;
      if (commands_.empty()) return true;
      command = std::move(commands_.front());
      commands_.pop_front();
    }
    command(conn_.get());
  }
}

void FakePlayer::Server::HandleQueuedMessages() {
  while (MessagePtr message{dbus_connection_pop_message(conn_.get())}) Handle(message.get());
}

void FakePlayer::Server::Handle(DBusMessage* message) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const char* path = dbus_message_get_path(message);
  if (dbus_message_is_method_call(message, kPropertiesInterface, kGet) && path != nullptr &&
      std::strcmp(path, kMprisPath) == 0) {
    ServeGet(message);
  } else if (!dbus_message_get_no_reply(message)) {
    Send(MessagePtr(dbus_message_new_error(message, kUnknownMethodError, "no such method")));
  }
}

void FakePlayer::Server::ServeGet(DBusMessage* call) {
  const char* interface = nullptr;
  const char* property = nullptr;
  bool wellFormed = dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface,
                                          DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  Manner how;
  std::chrono::milliseconds wait;
  Response answer{{}, kUnknownPropertyError};
  {
    std::lock_guard lock(mutex);
    ++gets;
    how = manner;
    wait = delay;
    if (wellFormed && std::strcmp(interface, kPlayerInterface) == 0) {
      auto it = answers.find(property);
      if (it != answers.end()) answer = it->second;
    }
  }
  getReceived.notify_all();

  if (how == Manner::Leave) {
    heldBack_.clear();
    dbus_connection_close(conn_.get());
    return;
  }
  if (how == Manner::Silent) return;

  MessagePtr reply;
  if (answer.errorName.empty()) {
    reply.reset(dbus_message_new_method_return(call));
    DBusMessageIter args;
    dbus_message_iter_init_append(reply.get(), &args);
    for (const Value& value : answer.body) value.append(&args);
  } else {
    reply.reset(dbus_message_new_error(call, answer.errorName.c_str(), "fake player says no"));
  }
  if (how == Manner::Hold) {
    held_.push_back(std::move(reply));
  } else if (wait.count() > 0) {
    heldBack_.emplace_back(Clock::now() + wait, std::move(reply));
  } else {
    Send(std::move(reply));
  }
}

void FakePlayer::Server::ReleaseHeld() {
  Run<void>([this](DBusConnection*) {
    {
      std::lock_guard lock(mutex);
      manner = Manner::Answer;
    }
    for (MessagePtr& reply : held_) Send(std::move(reply));
    held_.clear();
  });
}

void FakePlayer::Server::Send(MessagePtr message) {
  dbus_connection_send(conn_.get(), message.get(), nullptr);
  dbus_connection_flush(conn_.get());
}

void FakePlayer::Server::SendDueReplies() {
  while (!heldBack_.empty() && heldBack_.front().first <= Clock::now()) {
    Send(std::move(heldBack_.front().second));
    heldBack_.pop_front();
  }
}

int FakePlayer::Server::PollTimeout() const {
  if (heldBack_.empty()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(heldBack_.front().first - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

FakePlayer::FakePlayer(const std::string& address) : server_(std::make_unique<Server>(address)) {}

FakePlayer::~FakePlayer() = default;

void FakePlayer::Answer(const std::string& property, Value value) {
  AnswerWithBody(property, {Variant(std::move(value))});
}

void FakePlayer::AnswerError(const std::string& property, const std::string& errorName) {
  std::lock_guard lock(server_->mutex);
  server_->answers[property] = {{}, errorName};
}

void FakePlayer::AnswerWithBody(const std::string& property, std::vector<Value> body) {
  std::lock_guard lock(server_->mutex);
  server_->answers[property] = {std::move(body), {}};
}

void FakePlayer::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(server_->mutex);
  server_->delay = delay;
}

void FakePlayer::StopAnswering() {
  std::lock_guard lock(server_->mutex);
  server_->manner = Manner::Silent;
}

void FakePlayer::HoldReplies() {
  std::lock_guard lock(server_->mutex);
  server_->manner = Manner::Hold;
}

void FakePlayer::ReleaseHeldReplies() { server_->ReleaseHeld(); }

void FakePlayer::LeaveOnNextGet() {
  std::lock_guard lock(server_->mutex);
  server_->manner = Manner::Leave;
}

int FakePlayer::GetsReceived() const {
  std::lock_guard lock(server_->mutex);
  return server_->gets;
}

bool FakePlayer::WaitForGets(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(server_->mutex);
  return server_->getReceived.wait_for(lock, timeout, [&] { return server_->gets >= count; });
}

void FakePlayer::EmitPropertiesChanged(const std::string& interface, const Value& changed,
                                       const std::vector<std::string>& invalidated) {
  server_->Run<void>([&](DBusConnection* conn) {
    MessagePtr signal(
        dbus_message_new_signal(kMprisPath, kPropertiesInterface, kPropertiesChanged));
    DBusMessageIter args;
    dbus_message_iter_init_append(signal.get(), &args);
    String(interface).append(&args);
    changed.append(&args);
    Strings(invalidated).append(&args);
    dbus_connection_send(conn, signal.get(), nullptr);
    dbus_connection_flush(conn);
  });
}

namespace {

// The daemon may answer a name request before it has written the owner
// change to everyone else; once a later call is answered, it has. Tests that
// kill the bus right after a name change rely on that.
void AwaitOwnerChangeSent(DBusConnection* conn) {
  ErrorSlot error;
  dbus_free(dbus_bus_get_id(conn, error.get()));
}

}  // namespace

unsigned FakePlayer::RequestName(const std::string& name, unsigned flags) {
  return server_->Run<unsigned>([&](DBusConnection* conn) {
    ErrorSlot error;
    int code = dbus_bus_request_name(conn, name.c_str(), flags, error.get());
    if (code < 0) throw std::runtime_error("RequestName " + name + ": " + error.ToError().text);
    AwaitOwnerChangeSent(conn);
    return static_cast<unsigned>(code);
  });
}

void FakePlayer::ReleaseName(const std::string& name) {
  server_->Run<void>([&](DBusConnection* conn) {
    ErrorSlot error;
    if (dbus_bus_release_name(conn, name.c_str(), error.get()) < 0) {
      throw std::runtime_error("ReleaseName " + name + ": " + error.ToError().text);
    }
    AwaitOwnerChangeSent(conn);
  });
}

void FakePlayer::Disconnect() {
  server_->Run<void>([](DBusConnection* conn) { dbus_connection_close(conn); });
}

bool FakePlayer::connected() const {
  return server_->Run<bool>(
      [](DBusConnection* conn) { return dbus_connection_get_is_connected(conn) != 0; });
}

const std::string& FakePlayer::uniqueName() const { return server_->uniqueName; }

void Flood(const std::string& address, int count, const std::optional<Value>& changed) {
  ConnectionPtr connection = Connect(address, "flood");
  for (int i = 0; i < count; ++i) {
    MessagePtr signal(
        dbus_message_new_signal(kMprisPath, kPropertiesInterface, kPropertiesChanged));
    DBusMessageIter args;
    dbus_message_iter_init_append(signal.get(), &args);
    String(kPlayerInterface).append(&args);
    if (changed) {
      changed->append(&args);
      Strings({}).append(&args);
    }
    dbus_connection_send(connection.get(), signal.get(), nullptr);
  }
  dbus_connection_flush(connection.get());
}

}  // namespace fakes
