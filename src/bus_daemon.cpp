// The bus daemon's questions and the meaning of its answers, as plain
// values: nothing here sends or receives.
#include "bus_daemon.h"

#include <utility>

#include "mpris.h"

namespace bus {
namespace {

constexpr char kNoUniqueName[] = "the bus answered Hello without a name";
constexpr char kNoNameList[] = "ListNames did not answer with a list of names";

MethodCall DaemonCall(const char* member, std::vector<std::string> args = {}) {
  return MethodCall{kDaemon, kDaemonPath, kDaemon, member, std::move(args)};
}

}  // namespace

MethodCall Hello() { return DaemonCall("Hello"); }

MethodCall ListNames() { return DaemonCall("ListNames"); }

MethodCall AddMatch(const std::string& rule) { return DaemonCall("AddMatch", {rule}); }

MethodCall GetConnectionUnixProcessID(const std::string& busName) {
  return DaemonCall("GetConnectionUnixProcessID", {busName});
}

MethodCall Ping() { return MethodCall{kDaemon, kDaemonPath, kPeerInterface, "Ping", {}}; }

std::string OwnerChangeRule() {
  return std::string("type='signal',path='") + kDaemonPath + "',interface='" + kDaemon +
         "',member='" + kNameOwnerChanged + "'";
}

// It names no member: every signal of the interface on that path counts.
std::string PropertiesRule() {
  return std::string("type='signal',path='") + mpris::kObjectPath + "',interface='" +
         kPropertiesInterface + "'";
}

Result<std::string> UniqueName(const Reply& hello) {
  if (!hello.ok()) return hello.error();
  if (hello.value().size() != 1 || !hello.value()[0].IsString()) return Error{kNoUniqueName};
  return hello.value()[0].text;
}

Result<std::vector<std::string>> Names(const Reply& listNames) {
  if (!listNames.ok()) return listNames.error();
  if (listNames.value().size() != 1 || listNames.value()[0].signature != "as") {
    return Error{kNoNameList};
  }
  std::vector<std::string> names;
  names.reserve(listNames.value()[0].items.size());
  for (const Value& name : listNames.value()[0].items) names.push_back(name.text);
  return names;
}

// The daemon answers only for a name that has an owner. On a TCP bus it
// cannot tell the process and answers 0 or an error of its own, and the
// name is owned all the same.
bool HasOwner(const Reply& processId) {
  return processId.ok() || processId.error().name == kProcessIdUnknownError;
}

bool SaysPeerHasGone(const Error& error) {
  if (error.sender != kDaemon) return false;
  return error.name == kServiceUnknownError || error.name == kNameHasNoOwnerError ||
         error.name == kNoReplyError;
}

}  // namespace bus
