#include "get_monitor.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// How long the watching thread sleeps before it looks whether it is to stop.
constexpr int kPollMs = 100;

// Narrow rules, so that the daemon copies the monitor nothing else: the
// flood never matches them.
std::vector<std::string> Rules(const std::string& reader) {
  return {"type='method_call',member='Get',sender='" + reader + "'",
          "type='method_return',destination='" + reader + "'",
          "type='error',destination='" + reader + "'"};
}

bool Answered(const GetRead& read) { return read.answered != Clock::time_point::max(); }

}  // namespace

GetMonitor::GetMonitor(const std::string& address, const std::string& readerName)
    : readerName_(readerName),
      conn_(fakes::ConnectMonitor(address, "Get monitor", Rules(readerName))) {
  thread_ = std::thread([this] { Run(); });
}

GetMonitor::~GetMonitor() { Stop(); }

std::vector<GetRead> GetMonitor::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return reads_;
}

void GetMonitor::Run() {
  while (!stopping_ && dbus_connection_read_write(conn_.get(), kPollMs)) {
    const Clock::time_point now = Clock::now();
    while (fakes::MessagePtr message{dbus_connection_pop_message(conn_.get())})
      Note(message.get(), now);
  }
}

// Each message is timed when the monitor takes it in; a call and its reply
// come through the same queue, so their difference is the round trip.
void GetMonitor::Note(DBusMessage* message, Clock::time_point now) {
  const int type = dbus_message_get_type(message);
  const char* sender = dbus_message_get_sender(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) {
    const char* member = dbus_message_get_member(message);
    if (!sender || readerName_ != sender || !member || std::strcmp(member, fakes::kGet) != 0)
      return;
    bySerial_[dbus_message_get_serial(message)] = reads_.size();
    reads_.push_back({now});
    return;
  }
  const auto read = bySerial_.find(dbus_message_get_reply_serial(message));
  if (read == bySerial_.end()) return;  // the answer to another call of tunetrail's
  reads_[read->second].answered = now;
  bySerial_.erase(read);
}

// A round starts with a Get sent while none sent before it is still
// awaited; its reads are given up on kReadWait after its first Get, so a
// read that waits past that no longer holds the round open.
ReadWaits CountWaits(const std::vector<GetRead>& reads, Clock::time_point end) {
  ReadWaits waits;
  Clock::time_point roundStart{}, roundOpenUntil{}, roundLastAnswer{};
  for (const GetRead& read : reads) {
    ++waits.gets;
    if (waits.rounds == 0 || read.sent > roundOpenUntil) {
      if (waits.rounds > 0) {
        waits.longestRoundMs =
            std::max(waits.longestRoundMs, Milliseconds(roundLastAnswer - roundStart));
      }
      ++waits.rounds;
      roundStart = roundOpenUntil = roundLastAnswer = read.sent;
    }
    const Clock::time_point deadline = roundStart + kReadWait;
    if (Answered(read)) {
      waits.slowestMs = std::max(waits.slowestMs, Milliseconds(read.answered - read.sent));
      roundLastAnswer = std::max(roundLastAnswer, read.answered);
      if (read.answered > deadline) ++waits.givenUp;
    } else if (deadline < end) {
      ++waits.givenUp;
    } else {
      ++waits.unsettled;
    }
    roundOpenUntil = std::max(roundOpenUntil, std::min(read.answered, deadline));
  }
  if (waits.rounds > 0) {
    waits.longestRoundMs =
        std::max(waits.longestRoundMs, Milliseconds(roundLastAnswer - roundStart));
  }
  return waits;
}

}  // namespace bench
