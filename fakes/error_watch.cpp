#include "error_watch.h"

#include <stdexcept>

namespace fakes {
namespace {

constexpr char kDaemon[] = "org.freedesktop.DBus";
constexpr char kDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kMonitoring[] = "org.freedesktop.DBus.Monitoring";
constexpr char kErrorsOnly[] = "type='error'";
constexpr int kBecomeMonitorTimeoutMs = 10000;

}  // namespace

ErrorWatch::ErrorWatch(const std::string& address) : conn_(Connect(address, "error watch")) {
  MessagePtr call(dbus_message_new_method_call(kDaemon, kDaemonPath, kMonitoring, "BecomeMonitor"));
  DBusMessageIter args;
  dbus_message_iter_init_append(call.get(), &args);
  AppendContainer(&args, DBUS_TYPE_ARRAY, "s",
                  [](DBusMessageIter* rules) { AppendString(rules, kErrorsOnly); });
  dbus_uint32_t flags = 0;
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags);
  ErrorSlot error;
  MessagePtr reply(dbus_connection_send_with_reply_and_block(conn_.get(), call.get(),
                                                             kBecomeMonitorTimeoutMs, error.get()));
  if (!reply) throw std::runtime_error("BecomeMonitor: " + error.ToError().text);
}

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
