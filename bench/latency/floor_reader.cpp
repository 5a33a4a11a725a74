// The floor reader: only the calls that any reader which follows the players
// as tunetrail does must make, each sent as early as it can be.
#include <dbus/dbus.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "bus_daemon.h"
#include "peer.h"
#include "reader_main.h"

namespace {

// Discovery at start takes the names that begin with this.
constexpr char kPlayerPrefix[] = "org.mpris.MediaPlayer2";
constexpr const char* kProperties[] = {fakes::kPlaybackStatus, fakes::kMetadata};
constexpr char kStartLine[] = "ready\n";
constexpr char kChangeLine[] = "changed\n";

using Serials = std::unordered_set<dbus_uint32_t>;

// At start: Hello, both match rules and ListNames in one go, then both reads
// of every player twice, back to back (discovery's reads and the refresh the
// start line rests on); on every properties change, both reads of every
// player again. It writes a fixed line after each, so its times are what
// the calls and the pipe cost by themselves.
class FloorReader {
 public:
  explicit FloorReader(const char* address) {
    fakes::ErrorSlot error;
    conn_.reset(dbus_connection_open_private(address, error.get()));
    if (!conn_) throw std::runtime_error("cannot connect: " + error.ToError().text);
    dbus_connection_set_exit_on_disconnect(conn_.get(), FALSE);
  }

  /// Hello, the rules and ListNames without waiting; the players' names.
  std::vector<std::string> Register() {
    SendToBus("Hello", nullptr);
    for (const std::string& rule : {bus::OwnerChangeRule(), bus::PropertiesRule()}) {
      SendToBus("AddMatch", rule.c_str());
    }
    fakes::MessagePtr names = AwaitOne(SendToBus("ListNames", nullptr));
    return PlayerNames(names.get());
  }

  /// Both reads of every player, `rounds` times over, all sent before the
  /// first reply is awaited.
  void Read(const std::vector<std::string>& players, int rounds) {
    Serials sent;
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& player : players) {
        for (const char* property : kProperties) sent.insert(SendGet(player, property));
      }
    }
    AwaitAll(sent);
  }

  /// Waits for the next properties change.
  void AwaitChange() {
    while (!changed_) Note(Next().get());
    changed_ = false;
  }

 private:
  dbus_uint32_t Send(DBusMessage* message) {
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(conn_.get(), message, &serial)) {
      throw std::runtime_error("out of memory sending a call");
    }
    return serial;
  }

  dbus_uint32_t SendToBus(const char* member, const char* arg) {
    fakes::MessagePtr call(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                        DBUS_INTERFACE_DBUS, member));
    if (arg) dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID);
    return Send(call.get());
  }

  dbus_uint32_t SendGet(const std::string& player, const char* property) {
    fakes::MessagePtr call(dbus_message_new_method_call(player.c_str(), fakes::kMprisPath,
                                                        fakes::kPropertiesInterface, fakes::kGet));
    const char* interface = fakes::kPlayerInterface;
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    return Send(call.get());
  }

  // A change that comes while replies are awaited is read after them.
  void Note(DBusMessage* message) {
    if (dbus_message_is_signal(message, fakes::kPropertiesInterface, fakes::kPropertiesChanged)) {
      changed_ = true;
    }
  }

  // One blocking wait for the bus, as the readers under test have.
  fakes::MessagePtr Next() {
    for (;;) {
      if (fakes::MessagePtr message{dbus_connection_pop_message(conn_.get())}) return message;
      if (!dbus_connection_read_write(conn_.get(), -1)) throw std::runtime_error("the bus is gone");
    }
  }

  void AwaitAll(Serials& awaited) {
    while (!awaited.empty()) {
      fakes::MessagePtr message = Next();
      if (!awaited.erase(dbus_message_get_reply_serial(message.get()))) {
        Note(message.get());
      } else if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_ERROR) {
        // A floor made of refused reads would be no floor.
        throw std::runtime_error(std::string("a Get failed: ") +
                                 dbus_message_get_error_name(message.get()));
      }
    }
  }

  fakes::MessagePtr AwaitOne(dbus_uint32_t serial) {
    for (;;) {
      fakes::MessagePtr message = Next();
      if (dbus_message_get_reply_serial(message.get()) == serial) return message;
      Note(message.get());
    }
  }

  static std::vector<std::string> PlayerNames(DBusMessage* reply) {
    std::vector<std::string> players;
    DBusMessageIter args, array;
    if (!dbus_message_iter_init(reply, &args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) {
      throw std::runtime_error("ListNames gave no names");
    }
    dbus_message_iter_recurse(&args, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&array)) {
      const char* name = nullptr;
      dbus_message_iter_get_basic(&array, &name);
      if (std::strncmp(name, kPlayerPrefix, sizeof kPlayerPrefix - 1) == 0) players.push_back(name);
    }
    return players;
  }

  fakes::ConnectionPtr conn_;
  bool changed_ = false;
};

}  // namespace

int main() {
  return bench::ReaderMain("floor_reader", [](const char* address) {
    FloorReader reader(address);
    const std::vector<std::string> players = reader.Register();
    reader.Read(players, 2);
    bench::WriteLine(kStartLine);
    for (;;) {
      reader.AwaitChange();
      reader.Read(players, 1);
      bench::WriteLine(kChangeLine);
    }
  });
}
