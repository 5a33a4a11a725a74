// A monitor of a test bus that sees every error reply on it, whoever sends
// it to whom: a test that expects none can say so.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child.h"
#include "peer.h"

namespace fakes {

class ErrorWatch {
 public:
  /// Becomes a monitor of the bus at `address`; from its return on, every
  /// error reply on the bus is seen. Throws std::runtime_error when the bus
  /// refuses.
  explicit ErrorWatch(const std::string& address);

  /// The names of the error replies seen so far, once the bus has stayed
  /// quiet for `quiet`, so that those under way are counted too.
  std::vector<std::string> Errors(
      std::chrono::milliseconds quiet = Scaled(std::chrono::milliseconds(200)));

 private:
  ConnectionPtr conn_;
  std::vector<std::string> errors_;
};

}  // namespace fakes
