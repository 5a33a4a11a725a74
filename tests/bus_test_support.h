// What the bus tests share: tunetrail started on a test bus, players in a
// given state, and the status records expected of them.
#pragma once

#include <netdb.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "emulator.h"
#include "fake_player.h"
#include "test_bus.h"

namespace fakes {

// Under AddressSanitizer the binary's memory figures are the sanitizer's,
// and valgrind cannot run it. Under an emulator (kEmulated) they are the
// emulator's, and valgrind cannot look inside it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
inline constexpr char kNoPlayer[] = "{}";

/// Why a bus on TCP cannot be reached here, or nothing when it can. libdbus
/// looks up a TCP address with AI_ADDRCONFIG, which finds no IPv4 address,
/// not even 127.0.0.1, on a machine whose only address is loopback's: a
/// build daemon without a network.
inline std::optional<std::string> NoTcpHere() {
  addrinfo hints = {};
  hints.ai_family = AF_INET;  // as the daemon's address says: family=ipv4
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int status = getaddrinfo("127.0.0.1", "1", &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (status == 0) return std::nullopt;
  return std::string(
             "no TCP bus here: this machine has no IPv4 address besides loopback's, so "
             "libdbus finds no address for 127.0.0.1 (") +
         gai_strerror(status) + ")";
}

/// Our environment, with the session bus at `address`.
inline Environment OnBus(const std::string& address) {
  return Environment().Set(kAddressVariable, address);
}

using under_test::kEmulated;

/// The real binary with these command-line arguments, run through the
/// emulator in a cross build.
inline Child Tunetrail(const std::vector<std::string>& args, const Environment& env,
                       const SpawnOptions& options = {}) {
  const under_test::Command command = under_test::Binary(args);
  return Child(command.program, {command.argv.begin() + 1, command.argv.end()}, env, options);
}

/// The real binary, with default display settings.
inline Child Tunetrail(const Environment& env, const SpawnOptions& options = {}) {
  return Tunetrail({}, env, options);
}

inline Child Tunetrail(const TestBus& bus, const SpawnOptions& options = {}) {
  return Tunetrail(OnBus(bus.address()), options);
}

inline std::string MprisName(const std::string& displayName) {
  return "org.mpris.MediaPlayer2." + displayName;
}

/// A player that owns org.mpris.MediaPlayer2.<displayName> and answers with
/// this status and track. Its answers are set before it takes the name, so
/// nobody can read it half made.
inline std::unique_ptr<FakePlayer> Player(const TestBus& bus, const std::string& displayName,
                                          const std::string& status, const Track& track) {
  auto player = std::make_unique<FakePlayer>(bus.address());
  player->SetStatus(status);
  player->SetTrack(track);
  if (player->RequestName(MprisName(displayName)) != kPrimaryOwner) {
    throw std::runtime_error("the test bus refused " + MprisName(displayName));
  }
  return player;
}

// Records for the default display settings and tracks whose texts need no
// JSON escaping. Each \\n is the two characters backslash and n.

inline std::string Playing(const Track& t, const std::string& name) {
  return "{\"class\":\"playing\",\"text\":\"\xEF\xA3\xA3 " + t.artist + " - " + t.album + " - " +
         t.title + " \",\"tooltip\":\"" + t.title + "\\nby " + t.artist + "\\nfrom " + t.album +
         "\\n(" + name + ")\"}";
}

inline std::string Paused(const Track& t, const std::string& name) {
  return "{\"class\":\"paused\",\"text\":\"\xE2\x96\xB6 " + t.artist + " - " + t.album + " - " +
         t.title + " \",\"tooltip\":\"" + t.title + "\\nby " + t.artist + "\\nfrom " + t.album +
         "\\n(" + name + ")\"}";
}

/// A player whose status cannot be read: shown as paused with no track.
inline std::string Unreadable(const std::string& name) {
  return "{\"class\":\"paused\",\"text\":\"\xE2\x96\xB6 \",\"tooltip\":\"\\nby \\n(" + name +
         ")\"}";
}

}  // namespace fakes
