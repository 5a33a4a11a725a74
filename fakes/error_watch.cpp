// The error watch: a monitor connection whose thread collects every error
// reply it is copied.
#include "error_watch.h"

namespace fakes {
namespace {

constexpr char kErrorsOnly[] = "type='error'";

}  // namespace

ErrorWatch::ErrorWatch(const std::string& address)
    : conn_(ConnectMonitor(address, "error watch", {kErrorsOnly})) {}

std::vector<std::string> ErrorWatch::Errors(std::chrono::milliseconds quiet) {
  // A monitor may not send, so it cannot ask the bus whether it has seen
  // everything: it reads until nothing more comes for a while.
  for (bool more = true; more && dbus_connection_get_is_connected(conn_.get());) {
    more = false;
    dbus_connection_read_write(conn_.get(), static_cast<int>(quiet.count()));
    while (MessagePtr message{dbus_connection_pop_message(conn_.get())}) {
      more = true;
      if (dbus_message_get_type(message.get()) != DBUS_MESSAGE_TYPE_ERROR) continue;
      const char* name = dbus_message_get_error_name(message.get());
      errors_.push_back(name ? name : "");
    }
  }
  return errors_;
}

}  // namespace fakes
