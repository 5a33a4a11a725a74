// What the program asks the bus daemon, byte for byte, and what it makes of
// the daemon's answers.
#include "bus_daemon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_values.h"

namespace {

using bus::Error;
using bus::MethodCall;
using bus::Reply;
using bus::Value;

using namespace bus_values;

// A successful reply with these arguments; the tests pass an Error where a failed reply is meant.
Reply Answer(std::vector<Value> args) { return Reply(std::move(args)); }

// Puts every part of a call on one line, with each argument in brackets of its own, so a missing,
// extra or split argument changes the text.
std::string Describe(const MethodCall& call) {
  std::string text = call.destination + " " + call.path + " " + call.interface + "." + call.member;
  for (const std::string& arg : call.args) text += " [" + arg + "]";
  return text;
}

// Hello, ListNames and Ping are expected without brackets, that is, with no arguments. Ping
// differs from the others in its interface, which is Peer's.
TEST(BusDaemonTest, Questions) {
  EXPECT_EQ(Describe(bus::Hello()),
            "org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.Hello");
  EXPECT_EQ(Describe(bus::ListNames()),
            "org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames");
  EXPECT_EQ(Describe(bus::AddMatch("type='signal'")),
            "org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.AddMatch "
            "[type='signal']");
  EXPECT_EQ(Describe(bus::GetConnectionUnixProcessID("org.mpris.MediaPlayer2.vlc")),
            "org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.GetConnectionUnixProcessID [org.mpris.MediaPlayer2.vlc]");
  EXPECT_EQ(Describe(bus::Ping()),
            "org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.Peer.Ping");
}

// The rules are compared whole, so even reordered keys fail. Neither names a sender or an
// argument: the first matches owner changes of every bus name, the second the properties signals
// of any player at the MPRIS path.
TEST(BusDaemonTest, MatchRules) {
  EXPECT_EQ(bus::OwnerChangeRule(),
            "type='signal',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged'");
  EXPECT_EQ(bus::PropertiesRule(),
            "type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus."
            "Properties'");
}

TEST(BusDaemonTest, UniqueNameFromHello) {
  EXPECT_EQ(bus::UniqueName(Answer({Str(":1.42")})).value(), ":1.42");
  // A failed call keeps its own error text; the fixed message below is for replies that arrived
  // but have the wrong shape.
  EXPECT_EQ(bus::UniqueName(Error{"refused"}).error().text, "refused");
  // No argument, one of the wrong type, and two: the last is refused although its first argument
  // would do as a name.
  for (const Reply& odd : {Answer({}), Answer({Uint32(1)}), Answer({Str(":1.1"), Str("")})}) {
    EXPECT_EQ(bus::UniqueName(odd).error().text, "the bus answered Hello without a name");
  }
}

TEST(BusDaemonTest, NamesInTheOrderListed) {
  // "b" stays before "a", and the daemon's own name and the unique name ":1.3" are kept: nothing
  // is sorted or filtered here. AddListed picks out the players afterwards with IsPlayerName.
  const auto names = bus::Names(Answer({Strings({"org.freedesktop.DBus", ":1.3", "b", "a"})}));
  EXPECT_EQ(names.value(), (std::vector<std::string>{"org.freedesktop.DBus", ":1.3", "b", "a"}));
  EXPECT_EQ(bus::Names(Error{"gone"}).error().text, "gone");
  // A bare string is not taken for a list of one, and two lists are refused even when both are
  // empty.
  for (const Reply& odd : {Answer({}), Answer({Str("a")}), Answer({Strings({}), Strings({})})}) {
    EXPECT_EQ(bus::Names(odd).error().text, "ListNames did not answer with a list of names");
  }
}

// The daemon answers the process question only for a name that has an
// owner; on a TCP bus it cannot tell the process, and says so.
TEST(BusDaemonTest, WhetherANameHasAnOwner) {
  // The process number itself plays no part: 0 means an owner as much as 4242 does. Of the errors,
  // only UnixProcessIdUnknown counts as owned; a timeout or a closed connection reads as no owner,
  // just as NameHasNoOwner does.
  const struct {
    const char* what;
    Reply answer;
    bool owned;
  } cases[] = {
      {"a process", Answer({Uint32(4242)}), true},
      {"process 0", Answer({Uint32(0)}), true},
      {"no process to tell", Error{"unknown", "org.freedesktop.DBus.Error.UnixProcessIdUnknown"},
       true},
      {"no owner", Error{"no owner", "org.freedesktop.DBus.Error.NameHasNoOwner"}, false},
      {"no answer in time", Error{"timeout", "org.freedesktop.DBus.Error.NoReply"}, false},
      {"the connection closed", Error{"closed"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bus::HasOwner(c.answer), c.owned) << c.what;
}

// Only the daemon's own answers say that a peer has gone; a peer's error of
// the same name, and the connection's own failures, are no such word.
TEST(BusDaemonTest, WhetherTheDaemonSaysAPeerHasGone) {
  // Name and sender must both fit. NoReply is a yes from org.freedesktop.DBus but a no from ":1.7"
  // or with an empty sender, and AccessDenied is a no even from the daemon. SendReads sends
  // nothing to a player marked gone, so a mere timeout must not pass for this.
  const struct {
    const char* name;
    const char* sender;
    bool gone;
  } cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus", true},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", "org.freedesktop.DBus", true},
      {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus", true},
      {"org.freedesktop.DBus.Error.AccessDenied", "org.freedesktop.DBus", false},
      {"org.freedesktop.DBus.Error.LimitsExceeded", "org.freedesktop.DBus", false},
      {"org.freedesktop.DBus.Error.ServiceUnknown", ":1.7", false},
      {"org.freedesktop.DBus.Error.NoReply", ":1.7", false},
      {"org.freedesktop.DBus.Error.NoReply", "", false},  // our own timeout
      {"", "", false},                                    // the connection closed
  };
  for (const auto& c : cases) {
    // The same error name occurs in several rows, so a failure prints the sender as well to tell
    // them apart.
    EXPECT_EQ(bus::SaysPeerHasGone(Error{"text", c.name, c.sender}), c.gone)
        << c.name << " from " << c.sender;
  }
}

}  // namespace
