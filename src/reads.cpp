// The rounds of reads and the reads that players owe: when a read is sent,
// how long it is waited for, and where its answer goes.
#include "reads.h"

#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using ApplyAnswer = std::optional<bus::Error> (*)(Player&, const bus::Result<bus::Value>&);

// Applies the answer to an owed read, if it has come.
bool ApplyOwedAnswer(Player& player, std::optional<bus::PendingCall>& owed, ApplyAnswer apply) {
  if (!owed) return false;
  std::optional<bus::Reply> reply = owed->TakeIfAnswered();
  if (!reply) return false;
  owed.reset();
  apply(player, bus::PropertyValue(std::move(*reply)));
  return true;
}

Reads SendReads(Player& player) {
  // An owed read answered meanwhile counts before the round goes out.
  ApplyOwedAnswers(player);
  Reads reads{std::nullopt, std::nullopt, Clock::now()};
  // A player that owes its status read is left alone until it answers, and
  // one that has gone for good.
  if (player.owed.status || player.gone) return reads;
  reads.status = player.conn->Send(player.statusRead, kReadPatience);
  if (!player.owed.metadata) reads.metadata = player.conn->Send(player.metadataRead, kReadPatience);
  return reads;
}

// Waits for one read of a round as long as its patience allows. An answer
// is applied, and an older read of the same part still owed says less; a
// read not answered by then is owed in its place.
void Settle(Player& player, std::optional<bus::PendingCall>& read,
            std::optional<bus::PendingCall>& owed, Clock::time_point sent, ApplyAnswer apply) {
  if (!read) return;
  std::optional<bus::Reply> reply = read->AwaitInTime();
  if (!reply) {
    if (!player.owed.any()) player.owed.since = sent;
    owed = std::move(read);
    return;
  }
  owed.reset();
  apply(player, bus::PropertyValue(std::move(*reply)));
}

}  // namespace

bool ApplyOwedAnswers(Player& player) {
  const bool status = ApplyOwedAnswer(player, player.owed.status, ApplyStatus);
  const bool metadata = ApplyOwedAnswer(player, player.owed.metadata, ApplyMetadata);
  return status || metadata;
}

ReadRound SendRound(std::vector<Player*> players) {
  ReadRound round{std::move(players), {}};
  round.reads.reserve(round.players.size());
  for (Player* player : round.players) round.reads.push_back(SendReads(*player));
  return round;
}

void Settle(ReadRound& round) {
  for (std::size_t i = 0; i < round.players.size(); ++i) {
    Player& player = *round.players[i];
    Reads& reads = round.reads[i];
    Settle(player, reads.status, player.owed.status, reads.sent, ApplyStatus);
    Settle(player, reads.metadata, player.owed.metadata, reads.sent, ApplyMetadata);
  }
}

void ReadAll(std::vector<Player*> players) {
  ReadRound round = SendRound(std::move(players));
  Settle(round);
}
