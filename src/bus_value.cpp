// Reading libdbus messages into Values, and a property reply into its
// value.
#include "bus_value.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <utility>

namespace bus {
namespace {

Value Decode(DBusMessageIter* iter);

void DecodeItems(DBusMessageIter* iter, Value& value) {
  DBusMessageIter sub;
  dbus_message_iter_recurse(iter, &sub);
  while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) {
    value.items.push_back(Decode(&sub));
    dbus_message_iter_next(&sub);
  }
}

template <typename Basic>
Basic GetBasic(DBusMessageIter* iter) {
  Basic basic{};
  dbus_message_iter_get_basic(iter, &basic);
  return basic;
}

// Message nesting is bounded by the D-Bus format (at most 64 levels), and
// the bus daemon checks every message, so the recursion is bounded too.
// A basic type's signature is its type code, and a variant's is "v"; only
// the other containers' are asked of libdbus, which builds each one anew.
std::string SignatureOf(DBusMessageIter* iter, int type) {
  if (type == DBUS_TYPE_INVALID) return {};
  if (!dbus_type_is_container(type) || type == DBUS_TYPE_VARIANT) {
    return std::string(1, static_cast<char>(type));
  }
  std::string text;
  char* signature = dbus_message_iter_get_signature(iter);
  if (signature) text = signature;
  dbus_free(signature);
  return text;
}

Value Decode(DBusMessageIter* iter) {
  Value value;
  const int type = dbus_message_iter_get_arg_type(iter);
  value.signature = SignatureOf(iter, type);

  switch (type) {
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      value.text = GetBasic<const char*>(iter);
      break;
    case DBUS_TYPE_BOOLEAN:
      value.number = GetBasic<dbus_bool_t>(iter) != 0;
      break;
    case DBUS_TYPE_BYTE:
      value.number = std::uint64_t{GetBasic<unsigned char>(iter)};
      break;
    case DBUS_TYPE_UINT16:
      value.number = std::uint64_t{GetBasic<dbus_uint16_t>(iter)};
      break;
    case DBUS_TYPE_UINT32:
      value.number = std::uint64_t{GetBasic<dbus_uint32_t>(iter)};
      break;
    case DBUS_TYPE_UINT64:
      value.number = std::uint64_t{GetBasic<dbus_uint64_t>(iter)};
      break;
    case DBUS_TYPE_INT16:
      value.number = std::int64_t{GetBasic<dbus_int16_t>(iter)};
      break;
    case DBUS_TYPE_INT32:
      value.number = std::int64_t{GetBasic<dbus_int32_t>(iter)};
      break;
    case DBUS_TYPE_INT64:
      value.number = std::int64_t{GetBasic<dbus_int64_t>(iter)};
      break;
    case DBUS_TYPE_DOUBLE:
      value.number = GetBasic<double>(iter);
      break;
    case DBUS_TYPE_UNIX_FD:
      // Reading a passed file descriptor hands us a duplicate; nothing here
      // uses it, and keeping it would leak one descriptor per message.
      close(GetBasic<int>(iter));
      break;
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_DICT_ENTRY:
    case DBUS_TYPE_VARIANT:
      DecodeItems(iter, value);
      break;
    default:
      break;
  }
  return value;
}

}  // namespace

std::vector<Value> DecodeArguments(DBusMessage* message) {
  std::vector<Value> args;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return args;
  do {
    args.push_back(Decode(&iter));
  } while (dbus_message_iter_next(&iter));
  return args;
}

std::optional<Value> DecodeFirstArgument(DBusMessage* message) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return std::nullopt;
  return Decode(&iter);
}

Result<Value> PropertyValue(Result<std::vector<Value>> reply) {
  if (!reply.ok()) return reply.error();
  std::vector<Value>& values = reply.value();
  if (values.size() != 1 || values[0].signature != "v" || values[0].items.size() != 1) {
    return Error{"the property reply does not hold one variant"};
  }
  return std::move(values[0].items[0]);
}

}  // namespace bus
