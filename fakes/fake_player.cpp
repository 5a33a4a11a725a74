// The fake player: its answers as the test sets them, served on its own
// thread by the player peer, and the flood of signals.
#include "fake_player.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "player_peer.h"

namespace fakes {
namespace {

/// What a Get of one property is answered with.
struct Response {
  // A list, so that a test can also send a reply with no value, several, or one that is not a
  // variant.
  std::vector<Value> body;  // used unless errorName is set
  std::string errorName;
};

// Answer replies at once or after the delay, Silent drops the call, Hold builds the reply and
// keeps it, and Leave closes the connection in place of a reply.
enum class Manner { Answer, Silent, Hold, Leave };

}  // namespace

Value String(std::string text) {
  // The text is captured by copy, here and in the functions below, because the Value is appended
  // long after its maker has returned.
  return {"s", [text](DBusMessageIter* it) { AppendString(it, text); }};
}

Value Strings(std::vector<std::string> items) {
  return {"as", [items](DBusMessageIter* it) { AppendStrings(it, items); }};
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
            // libdbus reads a dbus_bool_t, which is 32 bits wide, through the pointer; the address
            // of a bool would point to too few bytes.
            dbus_bool_t b = truth;
            dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
          }};
}

Value ObjectPath(std::string path) {
  return {"o", [path](DBusMessageIter* it) { AppendString(it, DBUS_TYPE_OBJECT_PATH, path); }};
}

// The signature outside is "v" whatever the content; the content's own signature travels inside.
// Variant(String("x")) is a "v" that holds an "s".
Value Variant(Value content) {
  return {"v", [content](DBusMessageIter* it) {
            AppendVariant(it, content.signature.c_str(), content.append);
          }};
}

Value Dict(std::vector<std::pair<std::string, Value>> entries) {
  return {"a{sv}", [entries](DBusMessageIter* it) {
            AppendDict(it, [&](DBusMessageIter* dict) {
              for (const auto& [key, value] : entries) {
                AppendEntry(dict, key, value.signature.c_str(), value.append);
              }
            });
          }};
}

Value StringDict(std::vector<std::pair<std::string, std::string>> entries) {
  return {"a{ss}", [entries](DBusMessageIter* it) {
            AppendContainer(it, DBUS_TYPE_ARRAY, "{ss}", [&](DBusMessageIter* array) {
              for (const auto& [key, value] : entries) {
                // libdbus wants no signature for a dict entry, as the array's "{ss}" has already
                // given it.
                AppendContainer(array, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* entry) {
                  AppendString(entry, key);
                  AppendString(entry, value);
                });
              }
            });
          }};
}

Value Metadata(const Track& track) {
  return {"a{sv}", [track](DBusMessageIter* it) {
            AppendMetadata(it, track.artist, track.album, track.title);
          }};
}

/// What the test told the player, and the peer that serves it. The test's
/// thread sets the answers under the mutex; the serving thread reads them
/// there when a Get arrives and builds the reply at once, so a reply sent
/// late is the answer as it stood when the Get came.
class FakePlayer::Server : public PlayerCalls {
 public:
  // The peer gets a reference to this object while it is still being built. As peer is the last
  // member, the mutex and the answers already exist when the first call can come in.
  explicit Server(const std::string& address) : peer(address, "fake player", *this) {}

  void Get(DBusMessage* call) override;
  /// Sends the replies held so far and answers from then on.
  void ReleaseHeld();
  /// Sends `message` and waits until the bus has taken it.
  void SendNow(MessagePtr message);

  mutable std::mutex mutex;
  mutable std::condition_variable getReceived;
  std::map<std::string, Response> answers;
  std::chrono::milliseconds delay{0};
  Manner manner = Manner::Answer;
  int gets = 0;
  std::deque<MessagePtr> held;  // until released; the serving thread's alone
  // Last, so that it has stopped serving before the rest goes.
  PlayerPeer peer;
};

void FakePlayer::Server::Get(DBusMessage* call) {
  const char* property = PlayerPropertyOf(call);
  Manner how;
  std::chrono::milliseconds wait;
  std::optional<Response> answer;
  {
    // Everything the reply depends on is copied in one go, so a test that changes an answer now
    // affects the next Get and not half of this one.
    std::lock_guard lock(mutex);
    ++gets;
    how = manner;
    wait = delay;
    if (property) {
      auto it = answers.find(property);
      if (it != answers.end()) answer = it->second;
    }
  }
  // Comes before the reply: a test woken by WaitForGets knows that the Get has arrived, not that
  // it has been answered. Gets that stay unanswered count as well.
  getReceived.notify_all();

  if (how == Manner::Leave) {
    peer.Close();
    return;
  }
  if (how == Manner::Silent) return;

  MessagePtr reply;
  // Covers a property the test has set no answer for and a call from which no property name could
  // be read.
  if (!answer) {
    reply = NoSuchProperty(call);
  } else if (!answer->errorName.empty()) {
    reply = ErrorReply(call, answer->errorName.c_str());
  } else {
    reply.reset(dbus_message_new_method_return(call));
    DBusMessageIter args;
    dbus_message_iter_init_append(reply.get(), &args);
    for (const Value& value : answer->body) value.append(&args);
  }
  // Holding goes before the delay, so a held reply is sent at its release without any further
  // wait.
  if (how == Manner::Hold) {
    held.push_back(std::move(reply));
  } else if (wait.count() > 0) {
    peer.SendLater(PlayerPeer::Clock::now() + wait, std::move(reply));
  } else {
    SendNow(std::move(reply));
  }
}

void FakePlayer::Server::ReleaseHeld() {
  // Runs as one piece between calls, so no new Get is served before the held replies have gone
  // out, in the order their calls came. The mutex is dropped before sending, so the test's other
  // calls need not wait for the bus.
  peer.Run<void>([this] {
    {
      std::lock_guard lock(mutex);
      manner = Manner::Answer;
    }
    for (MessagePtr& reply : held) SendNow(std::move(reply));
    held.clear();
  });
}

void FakePlayer::Server::SendNow(MessagePtr message) {
  peer.Send(message.get());
  peer.Flush();
}

FakePlayer::FakePlayer(const std::string& address) : server_(std::make_unique<Server>(address)) {}

FakePlayer::~FakePlayer() = default;

void FakePlayer::Answer(const std::string& property, Value value) {
  // The reply to a Get carries its value in a variant; AnswerWithBody leaves that wrapping to its
  // caller.
  AnswerWithBody(property, {Variant(std::move(value))});
}

void FakePlayer::AnswerError(const std::string& property, const std::string& errorName) {
  std::lock_guard lock(server_->mutex);
  server_->answers[property] = {{}, errorName};
}

void FakePlayer::AnswerWithBody(const std::string& property, std::vector<Value> body) {
  std::lock_guard lock(server_->mutex);
  // Replaces the whole former answer, so an error set earlier for this property is gone too.
  server_->answers[property] = {std::move(body), {}};
}

void FakePlayer::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(server_->mutex);
  server_->delay = delay;
}

void FakePlayer::StopAnswering() {
  std::lock_guard lock(server_->mutex);
  // Affects the Gets still to come; replies already held stay held until ReleaseHeldReplies.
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
  // Compares with the count since the player was made, not since this call: after three Gets,
  // waiting for 3 returns true at once. To await a further one, pass GetsReceived() + 1.
  return server_->getReceived.wait_for(lock, timeout, [&] { return server_->gets >= count; });
}

void FakePlayer::EmitPropertiesChanged(const std::string& interface, const Value& changed,
                                       const std::vector<std::string>& invalidated) {
  // The lambda refers to the caller's arguments, which works because Run returns after the lambda
  // is done.
  server_->peer.Run<void>([&] {
    server_->SendNow(PropertiesChanged([&](DBusMessageIter* args) {
      AppendString(args, interface);
      changed.append(args);
      AppendStrings(args, invalidated);
    }));
  });
}

namespace {

// The daemon may answer a name request before it has written the owner
// change to everyone else; once a later call is answered, it has. Tests that
// kill the bus right after a name change rely on that.
void AwaitOwnerChangeSent(DBusConnection* conn) {
  ErrorSlot error;
  // The bus id itself is of no use; the round trip is the point. On an error the result is null,
  // which dbus_free accepts.
  dbus_free(dbus_bus_get_id(conn, error.get()));
}

}  // namespace

unsigned FakePlayer::RequestName(const std::string& name, unsigned flags) {
  PlayerPeer& peer = server_->peer;
  return peer.Run<unsigned>([&] {
    ErrorSlot error;
    int code = dbus_bus_request_name(peer.connection(), name.c_str(), flags, error.get());
    // Negative means the call itself failed. Being queued or refused because another connection
    // owns the name is no error here: the bus's reply code goes back to the test.
    if (code < 0) throw std::runtime_error("RequestName " + name + ": " + error.ToError().text);
    AwaitOwnerChangeSent(peer.connection());
    return static_cast<unsigned>(code);
  });
}

void FakePlayer::ReleaseName(const std::string& name) {
  PlayerPeer& peer = server_->peer;
  peer.Run<void>([&] {
    ErrorSlot error;
    if (dbus_bus_release_name(peer.connection(), name.c_str(), error.get()) < 0) {
      throw std::runtime_error("ReleaseName " + name + ": " + error.ToError().text);
    }
    AwaitOwnerChangeSent(peer.connection());
  });
}

void FakePlayer::Disconnect() {
  PlayerPeer& peer = server_->peer;
  peer.Run<void>([&] { peer.Close(); });
}

bool FakePlayer::connected() const {
  PlayerPeer& peer = server_->peer;
  return peer.Run<bool>([&] { return dbus_connection_get_is_connected(peer.connection()) != 0; });
}

const std::string& FakePlayer::uniqueName() const { return server_->peer.uniqueName(); }

void Flood(const std::string& address, int count, const std::optional<Value>& changed) {
  ConnectionPtr connection = Connect(address, "flood");
  for (int i = 0; i < count; ++i) {
    MessagePtr signal = PropertiesChanged([&](DBusMessageIter* args) {
      AppendString(args, kPlayerInterface);
      // Without `changed` the signal carries the interface name alone, lacking the two arguments
      // that normally follow.
      if (changed) {
        changed->append(args);
        AppendStrings(args, {});
      }
    });
    dbus_connection_send(connection.get(), signal.get(), nullptr);
  }
  // Sending merely queues; this blocks until the queue is written out, before the connection goes
  // away with its owner.
  dbus_connection_flush(connection.get());
}

}  // namespace fakes
