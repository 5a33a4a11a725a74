// The floor under every refresh: a client that makes a reader's reads of all
// players and nothing else, on a connection of its own.
#pragma once

#include <string>
#include <vector>

#include "bench_player.h"
#include "peer.h"

namespace bench {

class BareClient {
 public:
  /// Connects to the bus at `address`; throws std::runtime_error when it cannot.
  explicit BareClient(const std::string& address);

  /// Sends the PlaybackStatus and Metadata Gets of every player before it
  /// waits for the first reply; returns how long until the last reply came.
  Clock::duration PipelinedRound(const std::vector<std::string>& busNames);

  /// The same Gets, each awaited before the next is sent.
  Clock::duration SequentialRound(const std::vector<std::string>& busNames);

 private:
  fakes::PendingCallPtr SendGet(const std::string& busName, const char* property);
  void Await(fakes::PendingCallPtr call);

  fakes::ConnectionPtr conn_;
};

}  // namespace bench
