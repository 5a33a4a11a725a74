// Fake MPRIS players: real D-Bus peers, each with its own connection and a
// thread of its own that serves it, answering as the test tells it to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "peer.h"

struct DBusMessageIter;

namespace fakes {

/// A D-Bus value to send: its type signature and how to append it.
struct Value {
  std::string signature;
  std::function<void(DBusMessageIter*)> append;
};

Value String(std::string text);
Value Strings(std::vector<std::string> items);  // as
Value Int32(std::int32_t number);
Value Uint32(std::uint32_t number);
Value Boolean(bool truth);
Value ObjectPath(std::string path);
Value Variant(Value content);
Value Dict(std::vector<std::pair<std::string, Value>> entries);              // a{sv}
Value StringDict(std::vector<std::pair<std::string, std::string>> entries);  // a{ss}

struct Track {
  std::string artist;
  std::string album;
  std::string title;
};
/// Metadata as players send it: the artist as an array of one name.
Value Metadata(const Track& track);

/// RequestName flags and the one reply code tests look for, as D-Bus fixes them.
enum NameFlag : unsigned { kAllowReplacement = 1, kReplaceExisting = 2, kDoNotQueue = 4 };
inline constexpr unsigned kPrimaryOwner = 1;

/// A media player on a bus. It answers Properties.Get of PlaybackStatus and
/// Metadata of the player interface on the MPRIS object path with what the
/// test set, and emits PropertiesChanged when told to. Every method may be
/// called from the test's thread while the player serves on its own; the
/// methods that talk to the bus return once the bus has taken the message.
class FakePlayer {
 public:
  /// Connects to the bus at `address`; the player owns no name yet. Throws
  /// std::runtime_error when it cannot connect.
  explicit FakePlayer(const std::string& address);
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;
  /// Disconnects.
  ~FakePlayer();

  // The answer to a Get of `property`; a property with no answer set gets
  // the error that a player gives for a property it lacks.

  /// Answers with `value` in a variant, as a player should.
  void Answer(const std::string& property, Value value);
  /// Answers with an error reply of that name.
  void AnswerError(const std::string& property, const std::string& errorName);
  /// Answers with exactly these arguments: no variant, or more than one.
  void AnswerWithBody(const std::string& property, std::vector<Value> body);
  void SetStatus(const std::string& status) { Answer(kPlaybackStatus, String(status)); }
  void SetTrack(const Track& track) { Answer(kMetadata, Metadata(track)); }

  /// Holds every later reply back this long; replies keep their order.
  void SetReplyDelay(std::chrono::milliseconds delay);
  /// Takes every later Get and answers none.
  void StopAnswering();
  /// Takes every later Get and holds its reply, as a process that has been
  /// stopped would, until ReleaseHeldReplies.
  void HoldReplies();
  /// Sends every held reply, in order, and answers as before from then on.
  void ReleaseHeldReplies();
  /// Takes the next Get and drops its connection without answering.
  void LeaveOnNextGet();

  /// The Gets received so far, answered or not.
  int GetsReceived() const;
  /// Waits until at least `count` Gets have been received.
  bool WaitForGets(int count, std::chrono::milliseconds timeout = kPatience) const;

  /// Emits org.freedesktop.DBus.Properties.PropertiesChanged from the MPRIS
  /// object path: `interface`, then the changed properties, then the names
  /// of the invalidated ones.
  void EmitPropertiesChanged(const std::string& interface, const Value& changed = Dict({}),
                             const std::vector<std::string>& invalidated = {});

  /// Asks the bus for a name; returns the RequestName reply code.
  unsigned RequestName(const std::string& name, unsigned flags = kDoNotQueue);
  void ReleaseName(const std::string& name);
  /// Leaves the bus; the player answers nothing more.
  void Disconnect();
  bool connected() const;
  /// The connection's unique name, such as ":1.4".
  const std::string& uniqueName() const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

/// Sends `count` PropertiesChanged signals of the player interface from the
/// MPRIS object path as fast as a connection of its own can, as a rogue
/// client might; each carries `changed` as its changed properties when given,
/// and nothing after the interface name otherwise.
void Flood(const std::string& address, int count, const std::optional<Value>& changed = {});

}  // namespace fakes
