// The bare client's rounds of Gets, pipelined or one at a time, each reply
// awaited with libdbus's blocking wait.
#include "bare_client.h"

#include <stdexcept>

namespace bench {
namespace {

// Times rounds of two property reads per bus name over one connection. Both rounds pair SendGet,
// which returns a pending call, with Await, which blocks on it; they differ in whether the waits
// follow all the sends or alternate with them. A failed send or an error reply throws, so such a
// round yields no duration.
constexpr const char* kProperties[] = {fakes::kPlaybackStatus, fakes::kMetadata};
const int kReplyTimeoutMs = static_cast<int>(fakes::kPatience.count());

}  // namespace

BareClient::BareClient(const std::string& address)
    : conn_(fakes::Connect(address, "bare client")) {}

Clock::duration BareClient::PipelinedRound(const std::vector<std::string>& busNames) {
  const Clock::time_point start = Clock::now();
  std::vector<fakes::PendingCallPtr> calls;
  calls.reserve(2 * busNames.size());
  for (const std::string& name : busNames) {
    for (const char* property : kProperties) calls.push_back(SendGet(name, property));
  }
  // Waiting in send order is enough: a reply that came early is held by its pending call, whose
  // wait then returns at once.
  for (fakes::PendingCallPtr& call : calls) Await(std::move(call));
  return Clock::now() - start;
}

Clock::duration BareClient::SequentialRound(const std::vector<std::string>& busNames) {
  const Clock::time_point start = Clock::now();
  for (const std::string& name : busNames) {
    for (const char* property : kProperties) Await(SendGet(name, property));
  }
  return Clock::now() - start;
}

fakes::PendingCallPtr BareClient::SendGet(const std::string& busName, const char* property) {
  fakes::MessagePtr call(dbus_message_new_method_call(busName.c_str(), fakes::kMprisPath,
                                                      fakes::kPropertiesInterface, fakes::kGet));
  const char* interface = fakes::kPlayerInterface;
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                           DBUS_TYPE_INVALID);
  DBusPendingCall* pending = nullptr;
  // On a closed connection libdbus can report success and still leave pending null, so both are
  // tested.
  if (!dbus_connection_send_with_reply(conn_.get(), call.get(), &pending, kReplyTimeoutMs) ||
      !pending) {
    throw std::runtime_error("bare client cannot send a Get to " + busName);
  }
  return fakes::PendingCallPtr(pending);
}

void BareClient::Await(fakes::PendingCallPtr call) {
  dbus_pending_call_block(call.get());
  fakes::MessagePtr reply(dbus_pending_call_steal_reply(call.get()));
  // A timeout or disconnect also ends the wait, with an error message that libdbus itself
  // supplies, so a non-null reply proves nothing until its type is checked.
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    throw std::runtime_error("bare client: a Get was not answered with a value");
  }
}

}  // namespace bench
