// The list's operations: owner changes, start-up, refreshes, late answers
// and the ranking. How a player is read is reads.cpp's; what its answers
// mean is player.cpp's.
#include "players.h"

#include <algorithm>
#include <utility>

#include "bus_daemon.h"
#include "reads.h"

Player* PlayerList::Find(const std::string& busName) {
  for (auto& player : list) {
    if (player->fullName == busName) return player.get();
  }
  return nullptr;
}

bool PlayerList::Remove(const std::string& busName) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const auto& player) { return player->fullName == busName; });
  if (found == list.end()) return false;
  // The first player takes the removed one's place; the next Sort puts the
  // playing players first again.
  std::iter_swap(list.begin(), found);
  list.erase(list.begin());
  return true;
}

bool PlayerList::Apply(const std::vector<OwnerChange>& changes) {
  // A tracked name that has an owner is read again; an untracked one gets a
  // player, made now but added in its turn.
  std::vector<std::unique_ptr<Player>> made(changes.size());
  std::vector<Player*> toRead;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].owned) continue;
    Player* player = Find(changes[i].busName);
    if (!player) {
      made[i] = MakePlayer(*conn, changes[i].busName);
      player = made[i].get();
    } else {
      // A new owner owes nothing of what the old one does and has said
      // nothing yet: it is read as a new player, in the old one's place.
      *player = std::move(*MakePlayer(*conn, changes[i].busName));
    }
    toRead.push_back(player);
  }
  ReadAll(std::move(toRead));

  bool changed = false;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].owned) {
      if (made[i]) list.push_back(std::move(made[i]));
      changed = true;
    } else {
      changed = Remove(changes[i].busName) || changed;
    }
    Sort();
  }
  return changed;
}

namespace {

// The players for the MPRIS names that the daemon listed, added to the list
// unless tracked already, in the order of the list; none is read yet.
bus::Result<std::vector<Player*>> AddListed(PlayerList& players, bus::PendingCall listedNames) {
  const auto names = bus::Names(listedNames.Await());
  if (!names.ok()) return names.error();
  std::vector<Player*> found;
  for (const std::string& name : names.value()) {
    if (!IsPlayerName(name)) continue;
    Player* player = players.Find(name);
    if (!player) {
      players.list.push_back(MakePlayer(*players.conn, name));
      player = players.list.back().get();
    }
    found.push_back(player);
  }
  return found;
}

std::vector<Player*> Everyone(const List& list) {
  std::vector<Player*> players;
  players.reserve(list.size());
  for (const auto& player : list) players.push_back(player.get());
  return players;
}

}  // namespace

std::optional<bus::Error> PlayerList::ReloadSortRefresh(bus::PendingCall listedNames) {
  auto found = AddListed(*this, std::move(listedNames));
  const std::vector<Player*> discovered = found.ok() ? found.value() : std::vector<Player*>{};
  const std::vector<Player*> everyone = Everyone(list);
  // Each player gets its status read, metadata read, status read, metadata
  // read, in that order: the ranking rests on the first pair of answers,
  // the start line on the second.
  ReadRound first = SendRound(discovered);
  ReadRound second = SendRound(everyone);
  Settle(first);
  Sort();
  Settle(second);
  if (!found.ok()) return found.error();
  return std::nullopt;
}

void PlayerList::Refresh() { ReadAll(Everyone(list)); }

PlayerList::LateAnswers PlayerList::ApplyLateAnswers() {
  LateAnswers result;
  if (!conn || conn->lateReplies() == lateRepliesSeen) return result;
  lateRepliesSeen = conn->lateReplies();
  for (const auto& player : list) {
    if (!ApplyOwedAnswers(*player)) continue;
    result.changed = true;
    if (player->owed.any()) continue;
    if (!result.answeredReadsSent || player->owed.since < *result.answeredReadsSent) {
      result.answeredReadsSent = player->owed.since;
    }
  }
  return result;
}

void PlayerList::Sort() {
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->playing && !b->playing; });
}
