// The call table's rules as timelines: the window, timeouts, overdue and
// late reads, the marker, forgotten calls, and the end of the connection.
#include "call_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using bus::CallId;
using bus::CallTable;
using bus::Serial;
using Clock = CallTable::Clock;
using namespace std::chrono_literals;

constexpr Clock::duration kPatience = 700ms;
const Clock::time_point kStart = Clock::time_point{} + 1h;
const bus::Error kClosed{"the bus connection is closed"};

Clock::time_point At(Clock::duration since) { return kStart + since; }

bus::Reply Answer(const std::string& text) {
  bus::Value value;
  value.signature = "s";
  value.text = text;
  return std::vector<bus::Value>{value};
}

// The calls of one timeline, numbered as a connection would number them.
class Timeline {
 public:
  // Makes a call and sends it, as the connection does; returns it unless
  // the window has no room for it, where it waits.
  std::optional<CallId> Send(Clock::time_point at, Clock::duration patience = {}) {
    const CallId id = table.Add(patience);
    if (table.NextToSend() != id) return std::nullopt;
    table.Sent(id, serial(id), at);
    return id;
  }
  CallId SendRead(Clock::time_point at) { return *Send(at, kPatience); }
  // Sends the marker when the table wants one.
  void Marker(Clock::time_point at) {
    ASSERT_TRUE(table.MarkerWanted());
    table.MarkerSent(markerSerial, at);
  }
  void AnswerMarker() { table.Replied(markerSerial++, bus::Reply(std::vector<bus::Value>{})); }
  void Reply(CallId id, const std::string& text) { table.Replied(serial(id), Answer(text)); }
  static Serial serial(CallId id) { return static_cast<Serial>(id); }

  CallTable table;
  Serial markerSerial = 1000000;
};

// Whether one more call may go out, by how many are in flight and how many
// of those are late (here reads whose callers dropped them).
TEST(CallTableTest, WindowHasRoomForAwaitedCallsWhateverIsLate) {
  struct Case {
    int inFlight;
    int late;
    bool room;
  };
  const Case cases[] = {
      {63, 0, true},   {64, 0, false}, {64, 32, false}, {64, 33, true},
      {65, 33, false}, {65, 34, true}, {63, 63, true},  {96, 64, false},
  };
  for (const Case& c : cases) {
    Timeline t;
    for (int i = 0; i < c.late; ++i) t.table.Forget(t.SendRead(At({})));
    for (int i = c.late; i < c.inFlight; ++i) ASSERT_TRUE(t.Send(At({}))) << c.inFlight;
    ASSERT_EQ(t.table.inFlight(), static_cast<std::size_t>(c.inFlight));
    ASSERT_EQ(t.table.lateInFlight(), static_cast<std::size_t>(c.late));
    EXPECT_EQ(t.Send(At({})).has_value(), c.room)
        << c.inFlight << " in flight, " << c.late << " late";
  }
}

// Calls that find no room wait, and leave in the order they were made as
// room comes; their time runs from when they leave.
TEST(CallTableTest, WaitingCallsLeaveInOrderAsRoomComes) {
  Timeline t;
  std::vector<CallId> sent;
  for (std::size_t i = 0; i < CallTable::kMostInFlight; ++i) sent.push_back(*t.Send(At({})));
  const CallId first = t.table.Add();
  const CallId second = t.table.Add();
  EXPECT_FALSE(t.table.NextToSend());
  t.Reply(sent[0], "done");
  ASSERT_EQ(t.table.NextToSend(), first);
  t.table.Sent(first, Timeline::serial(first), At(10s));
  EXPECT_FALSE(t.table.NextToSend());
  t.table.Forget(sent[1]);  // a call to the daemon gives up its room at once
  EXPECT_EQ(t.table.NextToSend(), second);
  t.table.Forget(second);  // and one that has not left is simply dropped
  EXPECT_FALSE(t.table.NextToSend());
  EXPECT_EQ(t.table.NextDeadline(), At(CallTable::kCallTimeout)) << "the first sent, at 0 s";
}

TEST(CallTableTest, DaemonCallTimesOutButAReadOnlyBecomesOverdue) {
  Timeline t;
  const CallId daemon = *t.Send(At({}));
  const CallId read = t.SendRead(At({}));
  EXPECT_EQ(t.table.NextDeadline(), At(kPatience));

  t.table.Expire(At(kPatience));
  EXPECT_FALSE(t.table.TakeReply(read, kClosed)) << "overdue, not failed";
  EXPECT_FALSE(t.table.late(read)) << "not late before the marker is answered";
  EXPECT_TRUE(t.table.MarkerWanted());
  EXPECT_EQ(t.table.inFlight(), 2u);
  EXPECT_EQ(t.table.NextDeadline(), At(CallTable::kCallTimeout)) << "an overdue read has none";

  t.table.Expire(At(CallTable::kCallTimeout));
  const auto failed = t.table.TakeReply(daemon, kClosed);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->ok());
  EXPECT_EQ(failed->error().name, "org.freedesktop.DBus.Error.NoReply");
  EXPECT_EQ(t.table.inFlight(), 1u) << "the daemon call gave up its room";
  EXPECT_FALSE(t.table.NextDeadline());
}

// Reads overdue when the marker left are late once it is answered; a read
// that became overdue after it left needs the next marker. A reply read
// before the marker's answer was given in time.
TEST(CallTableTest, MarkerDecidesWhichOverdueReadsAreLate) {
  Timeline t;
  const CallId early = t.SendRead(At({}));
  const CallId later = t.SendRead(At(300ms));
  const CallId prompt = t.SendRead(At(400ms));
  t.table.Expire(At(kPatience));
  t.Marker(At(kPatience));
  t.table.Expire(At(1200ms));  // `later` and `prompt` are overdue now
  EXPECT_FALSE(t.table.MarkerWanted()) << "one marker on its way at a time";
  t.Reply(prompt, "in time");  // read behind a flood, before the marker's answer
  t.AnswerMarker();
  EXPECT_TRUE(t.table.late(early));
  EXPECT_FALSE(t.table.late(later));
  const auto reply = t.table.TakeReply(prompt, kClosed);
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value()[0].text, "in time");

  t.Marker(At(1200ms));
  t.AnswerMarker();
  EXPECT_TRUE(t.table.late(later));
  EXPECT_FALSE(t.table.MarkerWanted());
  EXPECT_EQ(t.table.lateInFlight(), 2u);
  EXPECT_EQ(t.table.lateReplies(), 0u);
}

TEST(CallTableTest, WithoutAMarkerOverdueReadsAreLateAtOnce) {
  Timeline t;
  const CallId read = t.SendRead(At({}));
  t.table.Expire(At(kPatience));
  t.table.MarkerNotSent();
  EXPECT_TRUE(t.table.late(read));
  EXPECT_FALSE(t.table.MarkerWanted());
}

TEST(CallTableTest, LateReadsReplyIsCountedAndKept) {
  Timeline t;
  const CallId read = t.SendRead(At({}));
  t.table.Expire(At(kPatience));
  t.Marker(At(kPatience));
  t.AnswerMarker();
  ASSERT_TRUE(t.table.late(read));
  EXPECT_FALSE(t.table.NextDeadline()) << "a late read waits however long it takes";
  t.table.Expire(At(1h));
  EXPECT_FALSE(t.table.TakeReply(read, kClosed));

  t.Reply(read, "awake");
  EXPECT_EQ(t.table.lateReplies(), 1u);
  EXPECT_EQ(t.table.inFlight(), 0u);
  const auto reply = t.table.TakeReply(read, kClosed);
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value()[0].text, "awake");
}

// The daemon holds a read until its peer answers, whoever still wants it.
TEST(CallTableTest, ForgottenReadKeepsItsRoomUntilItsReply) {
  Timeline t;
  std::vector<CallId> reads;
  for (std::size_t i = 0; i < CallTable::kMostInFlight; ++i) reads.push_back(t.SendRead(At({})));
  const CallId waiting = t.table.Add();
  t.table.Forget(reads[0]);
  EXPECT_EQ(t.table.inFlight(), CallTable::kMostInFlight);
  EXPECT_EQ(t.table.lateInFlight(), 1u);
  EXPECT_FALSE(t.table.NextToSend());

  t.Reply(reads[0], "too late");
  EXPECT_EQ(t.table.NextToSend(), waiting);
  EXPECT_EQ(t.table.lateReplies(), 0u) << "nobody wants it";
  EXPECT_EQ(t.table.lateInFlight(), 0u);
  const auto gone = t.table.TakeReply(reads[0], kClosed);
  ASSERT_TRUE(gone && !gone->ok()) << "its reply was let go";
}

TEST(CallTableTest, EndingFailsEveryCallNotYetAnswered) {
  Timeline t;
  const CallId answered = *t.Send(At({}));
  t.Reply(answered, "kept");
  const CallId late = t.SendRead(At({}));
  const CallId forgotten = t.SendRead(At({}));
  t.table.Forget(forgotten);
  t.table.Expire(At(kPatience));
  t.Marker(At(kPatience));
  t.AnswerMarker();
  const CallId inFlight = *t.Send(At(1s));
  for (std::size_t i = t.table.inFlight(); i < CallTable::kMostInFlight; ++i) t.Send(At(1s));
  const CallId waiting = t.table.Add();

  t.table.EndAll(kClosed);
  EXPECT_EQ(t.table.inFlight(), 0u);
  EXPECT_EQ(t.table.lateInFlight(), 0u);
  EXPECT_FALSE(t.table.NextToSend()) << "what waited will not leave";
  EXPECT_FALSE(t.table.MarkerWanted());
  EXPECT_EQ(t.table.lateReplies(), 1u) << "the late read's caller hears of it";
  for (CallId id : {late, inFlight, waiting}) {
    const auto reply = t.table.TakeReply(id, bus::Error{"unknown"});
    ASSERT_TRUE(reply && !reply->ok()) << id;
    EXPECT_EQ(reply->error().text, kClosed.text) << id;
  }
  const auto kept = t.table.TakeReply(answered, kClosed);
  ASSERT_TRUE(kept && kept->ok());
  EXPECT_EQ(kept->value()[0].text, "kept");
  EXPECT_FALSE(t.table.NextDeadline());
}

}  // namespace
