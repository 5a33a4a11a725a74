// The Get monitor: what it takes in from the daemon, and the count of
// tunetrail's reads by its own rule.
#include "get_monitor.h"

#include <algorithm>
#include <cstring>

#include "bus_daemon.h"

namespace bench {
namespace {

// How long the watching thread sleeps before it looks whether it is to stop.
constexpr int kPollMs = 100;

// tunetrail's marker, as it builds it.
const bus::MethodCall& Marker() {
  static const bus::MethodCall marker = bus::Ping();
  return marker;
}

// Narrow rules, so that the daemon copies the monitor nothing else: the
// flood never matches them.
std::vector<std::string> Rules(const std::string& reader) {
  const std::string sender = ",sender='" + reader + "'";
  const std::string destination = ",destination='" + reader + "'";
  const bus::MethodCall& marker = Marker();
  return {"type='method_call',member='" + std::string(fakes::kGet) + "'" + sender,
          "type='method_call',interface='" + marker.interface + "',member='" + marker.member + "'" +
              sender,
          "type='method_return'" + destination, "type='error'" + destination};
}

// The first marker sent at or after `at`, or none.
const SeenCall* MarkerFrom(const std::vector<SeenCall>& markers, Clock::time_point at) {
  const auto marker = std::lower_bound(
      markers.begin(), markers.end(), at,
      [](const SeenCall& call, Clock::time_point time) { return call.sent < time; });
  return marker == markers.end() ? nullptr : &*marker;
}

// A round: from its first Get until none of its reads is awaited any more.
struct Round {
  Clock::time_point start, openUntil, lastAnswer;
};

void CloseRound(const Round& round, ReadWaits& waits) {
  waits.longestRoundMs =
      std::max(waits.longestRoundMs, Milliseconds(round.lastAnswer - round.start));
}

// A round starts with a Get sent while none sent before it is still
// awaited; a read is awaited until its answer, or until its patience has run out.
void JoinRound(const SeenCall& read, Round& round, ReadWaits& waits) {
  if (waits.rounds == 0 || read.sent > round.openUntil) {
    if (waits.rounds > 0) CloseRound(round, waits);
    ++waits.rounds;
    round = {read.sent, read.sent, read.sent};
  }
  if (read.isAnswered()) round.lastAnswer = std::max(round.lastAnswer, read.answered);
  round.openUntil = std::max(round.openUntil, std::min(read.answered, read.sent + kReadPatience));
}

}  // namespace

GetMonitor::GetMonitor(const std::string& address, const std::string& readerName)
    : readerName_(readerName),
      conn_(fakes::ConnectMonitor(address, "Get monitor", Rules(readerName))) {
  thread_ = std::thread([this] { Run(); });
}

GetMonitor::~GetMonitor() { Stop(); }

SeenCalls GetMonitor::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return seen_;
}

void GetMonitor::Run() {
  while (!stopping_ && dbus_connection_read_write(conn_.get(), kPollMs)) {
    const Clock::time_point now = Clock::now();
    while (fakes::MessagePtr message{dbus_connection_pop_message(conn_.get())}) {
      Note(message.get(), now);
    }
  }
}

// Each message is timed when the monitor takes it in; a call and its reply
// come through the same queue, so their difference is the round trip.
void GetMonitor::Note(DBusMessage* message, Clock::time_point now) {
  const std::uint64_t place = place_++;
  const char* sender = dbus_message_get_sender(message);
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
    if (!sender || readerName_ != sender) return;
    std::vector<SeenCall>* calls = nullptr;
    if (dbus_message_is_method_call(message, fakes::kPropertiesInterface, fakes::kGet)) {
      calls = &seen_.gets;
    } else if (dbus_message_is_method_call(message, Marker().interface.c_str(),
                                           Marker().member.c_str())) {
      calls = &seen_.markers;
    } else {
      return;
    }
    bySerial_[dbus_message_get_serial(message)] = {calls, calls->size()};
    calls->push_back({now, place});
    return;
  }
  const auto call = bySerial_.find(dbus_message_get_reply_serial(message));
  if (call == bySerial_.end()) return;  // the answer to another call of tunetrail's
  SeenCall& answered = (*call->second.first)[call->second.second];
  answered.answered = now;
  answered.answeredPlace = place;
  bySerial_.erase(call);
}

ReadWaits CountWaits(const SeenCalls& seen, Clock::time_point end) {
  ReadWaits waits;
  waits.markers = static_cast<long>(seen.markers.size());
  Round round{};
  for (const SeenCall& read : seen.gets) {
    ++waits.gets;
    JoinRound(read, round, waits);
    if (read.isAnswered()) {
      waits.slowestMs = std::max(waits.slowestMs, Milliseconds(read.answered - read.sent));
    }
    const Clock::time_point due = read.sent + kReadPatience;
    if (read.isAnswered() ? read.answered <= due : end < due) {
      if (!read.isAnswered()) ++waits.unsettled;  // its patience had not run out
      continue;
    }
    ++waits.overdue;
    const SeenCall* marker = MarkerFrom(seen.markers, due);
    if (marker && marker->isAnswered() &&
        (!read.isAnswered() || read.answeredPlace > marker->answeredPlace)) {
      ++waits.givenUp;
    } else if (!read.isAnswered()) {
      ++waits.unsettled;
    }
  }
  if (waits.rounds > 0) CloseRound(round, waits);
  return waits;
}

}  // namespace bench
