// The loop's queue: which signals ask for something, how it compresses as
// it fills, and when what it holds falls due.
#include "events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

// Interface and member are joined by a dot in one string, the form in which a signal carries its
// name here.
constexpr char kOwnerChanged[] = "org.freedesktop.DBus.NameOwnerChanged";
constexpr char kPropertiesChanged[] = "org.freedesktop.DBus.Properties.PropertiesChanged";
// An hour past the clock's epoch, so it cannot be mistaken for a time point left at its default
// value.
const EventQueue::Clock::time_point kAt = EventQueue::Clock::time_point{} + std::chrono::hours(1);

// Builds a signal with a fixed sender and path, since the cases vary only the name and the first
// argument. Passing nullopt gives a signal without arguments; a signature other than "s" gives one
// whose text looks right but whose type is wrong.
bus::Signal Received(std::string name, std::optional<std::string> firstArg,
                     std::string signature = "s") {
  bus::Signal signal{":1.7", "/org/mpris/MediaPlayer2", std::move(name), std::nullopt};
  if (firstArg) signal.firstArg = bus::Value{std::move(signature), std::move(*firstArg), {}, {}};
  return signal;
}

// Holds what one signal, added to an empty queue, must yield in the next batch.
struct Case {
  const char* what;
  bus::Signal signal;
  std::vector<std::string> ownerChanges;
  bool refresh;
};

// A properties signal asks for a refresh only if its first argument is the Player interface
// exactly and a string. An owner change counts when the name contains the player prefix anywhere,
// and the name is passed on whole.
TEST(EventQueueTest, WhatEachSignalAsks) {
  const Case cases[] = {
      {"player properties",
       Received(kPropertiesChanged, "org.mpris.MediaPlayer2.Player"),
       {},
       true},
      {"root interface", Received(kPropertiesChanged, "org.mpris.MediaPlayer2"), {}, false},
      {"track list", Received(kPropertiesChanged, "org.mpris.MediaPlayer2.TrackList"), {}, false},
      {"interface not a string",
       Received(kPropertiesChanged, "org.mpris.MediaPlayer2.Player", "o"),
       {},
       false},
      {"no arguments", Received(kPropertiesChanged, std::nullopt), {}, false},
      {"player name",
       Received(kOwnerChanged, "org.mpris.MediaPlayer2.radio"),
       {"org.mpris.MediaPlayer2.radio"},
       false},
      {"prefix inside the name",
       Received(kOwnerChanged, "com.x.org.mpris.MediaPlayer2.odd"),
       {"com.x.org.mpris.MediaPlayer2.odd"},
       false},
      {"unique name", Received(kOwnerChanged, ":1.42"), {}, false},
      {"other service", Received(kOwnerChanged, "org.example.Other"), {}, false},
      {"owner not a string",
       Received(kOwnerChanged, "org.mpris.MediaPlayer2.radio", "o"),
       {},
       false},
      {"both words: an owner change only",
       Received("x.NameOwnerChanged.PropertiesChanged", "org.mpris.MediaPlayer2.Player"),
       {"org.mpris.MediaPlayer2.Player"},
       false},
      {"other signal", Received("org.example.Changed", "org.mpris.MediaPlayer2.Player"), {}, false},
  };
  for (const Case& c : cases) {
    // A new queue for each case keeps names and pacing from one row out of the next.
    EventQueue queue;
    queue.Add(c.signal, kAt);
    // Checked before the take: a signal that asks for nothing must leave the queue empty, not hold
    // a blank entry that would wake the loop.
    EXPECT_EQ(queue.empty(), c.ownerChanges.empty() && !c.refresh) << c.what;
    const Batch batch = queue.Take(kAt);
    EXPECT_EQ(batch.ownerChanges, c.ownerChanges) << c.what;
    EXPECT_EQ(batch.refresh, c.refresh) << c.what;
    EXPECT_TRUE(queue.empty()) << c.what;
  }
}

TEST(EventQueueTest, CompressesAsItFills) {
  EventQueue queue;
  const std::string a = "org.mpris.MediaPlayer2.a";
  const std::string b = "org.mpris.MediaPlayer2.b";
  // At i = 0 the name is b and at i = 1 it is a, so b is first in the batch. The 200000 signals
  // shrink to two names and one refresh.
  for (int i = 0; i < 100000; ++i) {
    queue.Add(Received(kPropertiesChanged, "org.mpris.MediaPlayer2.Player"), kAt);
    queue.Add(Received(kOwnerChanged, i % 2 ? a : b), kAt);
  }
  Batch batch = queue.Take(kAt);
  EXPECT_EQ(batch.ownerChanges, (std::vector<std::string>{b, a})) << "each name once, in order";
  EXPECT_TRUE(batch.refresh);

  // Once taken, the same names come again, in their new order.
  queue.Add(Received(kOwnerChanged, a), kAt);
  queue.Add(Received(kOwnerChanged, b), kAt);
  batch = queue.Take(kAt);
  EXPECT_EQ(batch.ownerChanges, (std::vector<std::string>{a, b}));
  EXPECT_FALSE(batch.refresh);
}

// Owner changes never wait; a refresh that waits for its turn stays queued
// while they are taken, and an empty queue wants no wake-up at all.
TEST(EventQueueTest, OwnerChangesGoAheadOfAPacedRefresh) {
  using std::chrono::milliseconds;
  EventQueue queue;
  EXPECT_EQ(queue.ReadyAt(), std::nullopt);
  const bus::Signal properties = Received(kPropertiesChanged, "org.mpris.MediaPlayer2.Player");
  queue.Add(properties, kAt);
  // No refresh has been reported yet, so the first one is due at once.
  ASSERT_TRUE(queue.Take(kAt).refresh);
  // Reporting the finished refresh is what starts the pacing. Nothing is queued at this point, so
  // there is still no time to wake at.
  queue.Refreshed(false);
  EXPECT_EQ(queue.ReadyAt(), std::nullopt);

  // More chatter right after a refresh that found nothing new.
  queue.Add(properties, kAt + milliseconds(1));
  queue.Add(Received(kOwnerChanged, "org.mpris.MediaPlayer2.radio"), kAt + milliseconds(1));
  // Ready because of the owner change alone; the refresh queued beside it is not due yet.
  ASSERT_TRUE(queue.Ready(kAt + milliseconds(1)));
  const Batch batch = queue.Take(kAt + milliseconds(1));
  EXPECT_EQ(batch.ownerChanges, std::vector<std::string>{"org.mpris.MediaPlayer2.radio"});
  EXPECT_FALSE(batch.refresh);
  // The refresh that was held back is still in the queue, so the chatter that asked for it is not
  // lost.
  EXPECT_FALSE(queue.empty());
  ASSERT_TRUE(queue.ReadyAt().has_value());
  // The wake-up must lie strictly after now, or a loop waiting for it would spin. The length of
  // the wait is left open.
  EXPECT_GT(*queue.ReadyAt(), kAt + milliseconds(1));
  // Same instant at which Take withheld the refresh: TakeAll hands it over regardless of pacing.
  EXPECT_TRUE(queue.TakeAll(kAt + milliseconds(1)).refresh) << "the end waits for nothing";
  EXPECT_TRUE(queue.empty());
}

}  // namespace
