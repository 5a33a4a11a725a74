// The fleet player's answers and signals: Get, GetAll, PropertiesChanged,
// and chatter that leaves room for the calls.
#include "bench_player.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

// While chattering, the calls that came meanwhile are answered after every
// this many signals, and no more than this much is left unsent at a time,
// so that a slow bus slows the chatter down rather than piling it up here.
constexpr int kSignalsBetweenAnswers = 8;
constexpr long kMostUnsentBytes = 256 * 1024;
constexpr int kWriteWaitMs = 5;
// What a player can do, as GetAll reports it; playerctl shows no metadata of
// a player that cannot play.
constexpr const char* kAbilities[] = {"CanPlay", "CanPause", "CanControl"};

void AppendMetadata(DBusMessageIter* iter, const PlayerState& state) {
  fakes::AppendMetadata(iter, state.artist, state.album, state.title);
}

// The property, or both, as dictionary entries, for GetAll and PropertiesChanged.
void AppendPropertyEntry(DBusMessageIter* dict, Changed which, const PlayerState& state) {
  if (which != Changed::Track) {
    fakes::AppendEntry(dict, fakes::kPlaybackStatus, "s",
                       [&](DBusMessageIter* v) { fakes::AppendString(v, state.status); });
  }
  if (which != Changed::Status) {
    fakes::AppendEntry(dict, fakes::kMetadata, "a{sv}",
                       [&](DBusMessageIter* v) { AppendMetadata(v, state); });
  }
}

void AppendTrue(DBusMessageIter* iter) {
  const dbus_bool_t yes = TRUE;
  dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &yes);
}

}  // namespace

BenchPlayer::BenchPlayer(const std::string& address, const std::string& busName, PlayerState state,
                         Tally* tally)
    : state_(std::move(state)), tally_(tally), peer_(address, "player " + busName, *this) {
  peer_.Run<void>([&] {
    fakes::ErrorSlot error;
    const int reply = dbus_bus_request_name(peer_.connection(), busName.c_str(),
                                            DBUS_NAME_FLAG_DO_NOT_QUEUE, error.get());
    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      throw std::runtime_error("player cannot take " + busName + ": " + error.ToError().text);
    }
  });
}

std::future<Clock::time_point> BenchPlayer::Change(PlayerState state, Changed what) {
  // Shared, since a command must be copyable and a promise is not.
  auto sent = std::make_shared<std::promise<Clock::time_point>>();
  std::future<Clock::time_point> future = sent->get_future();
  peer_.Post([this, state = std::move(state), what, sent] {
    state_ = state;
    fakes::MessagePtr signal = PropertiesChanged(what);
    sent->set_value(Clock::now());
    peer_.Send(signal.get());
  });
  return future;
}

void BenchPlayer::Burst(int count) {
  peer_.Post([this, count] {
    for (int i = 0; i < count; ++i) peer_.Send(PropertiesChanged(Changed::Status).get());
    peer_.Flush();
  });
}

void BenchPlayer::Chatter(int count) {
  peer_.Post([this, count] {
    for (int i = 1; i <= count; ++i) {
      SendWhileServing(PropertiesChanged(Changed::Track).get());
      if (tally_) ++tally_->chatterSent;
      if (i % kSignalsBetweenAnswers == 0) {
        dbus_connection_read_write(peer_.connection(), 0);
        peer_.ServeQueuedCalls();
      }
    }
  });
}

void BenchPlayer::Get(DBusMessage* call) {
  ++gets_;
  if (tally_) ++tally_->getsServed;
  const char* property = fakes::PlayerPropertyOf(call);
  fakes::MessagePtr reply;
  if (property && std::strcmp(property, fakes::kPlaybackStatus) == 0) {
    reply.reset(dbus_message_new_method_return(call));
    DBusMessageIter args;
    dbus_message_iter_init_append(reply.get(), &args);
    fakes::AppendVariant(&args, "s",
                         [&](DBusMessageIter* v) { fakes::AppendString(v, state_.status); });
  } else if (property && std::strcmp(property, fakes::kMetadata) == 0) {
    reply.reset(dbus_message_new_method_return(call));
    DBusMessageIter args;
    dbus_message_iter_init_append(reply.get(), &args);
    fakes::AppendVariant(&args, "a{sv}", [&](DBusMessageIter* v) { AppendMetadata(v, state_); });
  } else {
    reply = fakes::NoSuchProperty(call);
  }
  peer_.Send(reply.get());
}

// The player interface has the two properties and the abilities; other
// interfaces have none.
bool BenchPlayer::GetAll(DBusMessage* call) {
  const char* interface = nullptr;
  const bool wellFormed =
      dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  const bool player = wellFormed && std::strcmp(interface, fakes::kPlayerInterface) == 0;
  fakes::MessagePtr reply(dbus_message_new_method_return(call));
  DBusMessageIter args;
  dbus_message_iter_init_append(reply.get(), &args);
  fakes::AppendDict(&args, [&](DBusMessageIter* dict) {
    if (!player) return;
    AppendPropertyEntry(dict, Changed::Status, state_);
    AppendPropertyEntry(dict, Changed::Track, state_);
    for (const char* ability : kAbilities) fakes::AppendEntry(dict, ability, "b", AppendTrue);
  });
  peer_.Send(reply.get());
  return true;
}

fakes::MessagePtr BenchPlayer::PropertiesChanged(Changed what) const {
  return fakes::PropertiesChanged([&](DBusMessageIter* args) {
    fakes::AppendString(args, fakes::kPlayerInterface);
    fakes::AppendDict(args,
                      [&](DBusMessageIter* dict) { AppendPropertyEntry(dict, what, state_); });
    fakes::AppendStrings(args, {});  // none invalidated
  });
}

// Waits, answering calls meanwhile, while the bus has not taken what was sent.
void BenchPlayer::SendWhileServing(DBusMessage* message) {
  DBusConnection* conn = peer_.connection();
  peer_.Send(message);
  while (dbus_connection_get_outgoing_size(conn) > kMostUnsentBytes &&
         dbus_connection_read_write(conn, kWriteWaitMs)) {
    peer_.ServeQueuedCalls();
  }
}

}  // namespace bench
