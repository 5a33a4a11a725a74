#include "players.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kShortenedPrefix = "org.mpris.MediaPlayer2.";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlaybackStatus[] = "org.mpris.MediaPlayer2.Player.PlaybackStatus";
constexpr char kMetadata[] = "org.mpris.MediaPlayer2.Player.Metadata";
constexpr char kDaemon[] = "org.freedesktop.DBus";
constexpr char kDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kMetadataSignature[] = "a{sv}";
constexpr char kArtistsSignature[] = "as";
constexpr char kTitleKey[] = "xesam:title";
constexpr char kArtistKey[] = "xesam:artist";
constexpr char kAlbumKey[] = "xesam:album";
constexpr char kArtistSeparator[] = ", ";

// Players whose bus names say little get a name people recognise.
struct KnownPlayer {
  std::string_view fragment;
  std::string_view name;
};
constexpr KnownPlayer knownPlayers[] = {
    {"plasma-browser-integration", "Browser"},
    {"noson", "Noson"},
};

std::string WithoutEvery(std::string_view text, std::string_view part) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, part.size()) == part) {
      at += part.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

const bus::Value* Entry(const Metadata& metadata, const std::string& key) {
  const auto found = metadata.find(key);
  return found == metadata.end() ? nullptr : &found->second;
}

std::string StringEntry(const Metadata& metadata, const std::string& key) {
  const bus::Value* value = Entry(metadata, key);
  return value && value->IsString() ? value->text : "";
}

// Artists come as a list of names by the MPRIS rules, but some players send
// a single string.
std::string ArtistEntry(const Metadata& metadata) {
  const bus::Value* value = Entry(metadata, kArtistKey);
  if (!value) return "";
  if (value->IsString()) return value->text;
  if (value->signature != kArtistsSignature) return "";
  std::string artists;
  for (const bus::Value& name : value->items) {
    if (&name != &value->items.front()) artists += kArtistSeparator;
    artists += name.text;
  }
  return artists;
}

// Swapping, not assigning: a short new text would otherwise be copied into
// the old buffer, and a title of megabytes would keep its memory for good.
void Replace(std::string& field, std::string value) { field.swap(value); }

void ClearTrack(Player& player) {
  Replace(player.title, {});
  Replace(player.artist, {});
  Replace(player.album, {});
  player.metadata = Metadata{};
}

std::string RenderNumber(const bus::Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return std::to_string(d); }
  };
  return std::visit(Visitor{}, value.number);
}

std::string RenderItems(const bus::Value& value, std::string_view open, std::string_view between,
                        std::string_view close) {
  std::string text(open);
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    if (i > 0) text += between;
    text += Render(value.items[i]);
  }
  return text += close;
}

}  // namespace

std::string DisplayName(const std::string& busName) {
  for (const KnownPlayer& known : knownPlayers) {
    if (busName.find(known.fragment) != std::string::npos) return std::string(known.name);
  }
  return WithoutEvery(busName, kShortenedPrefix);
}

bool IsPlayerName(const std::string& busName) { return busName.starts_with(kPlayerNamePrefix); }

std::string Render(const bus::Value& value) {
  const std::string& signature = value.signature;
  if (signature == "s" || signature == "o" || signature == "g") return '"' + value.text + '"';
  if (signature == "v") return RenderItems(value, "<", "", ">");
  if (signature.starts_with("a{")) return RenderItems(value, "{", ", ", "}");
  if (signature.starts_with("a")) return RenderItems(value, "[", ", ", "]");
  if (signature.starts_with("{")) return RenderItems(value, "", ": ", "");
  if (signature.starts_with("(")) return RenderItems(value, "(", ", ", ")");
  return RenderNumber(value);
}

PlaybackState DecodePlaybackStatus(const bus::Value& status) {
  const std::string text = status.IsString() ? status.text : Render(status);
  if (text.find("Playing") != std::string::npos) return {true, false};
  if (text.find("Paused") != std::string::npos) return {false, false};
  return {false, true};
}

bus::Result<Metadata> DecodeMetadata(const bus::Value& metadata) {
  if (metadata.signature != kMetadataSignature) {
    return bus::Error{"Metadata is " + metadata.signature + ", not " + kMetadataSignature};
  }
  Metadata entries;
  for (const bus::Value& entry : metadata.items) {
    // Each entry holds the key and a variant around the value.
    entries.insert_or_assign(entry.items[0].text, entry.items[1].items[0]);
  }
  return entries;
}

std::optional<bus::Error> ApplyStatus(Player& player, const bus::Result<bus::Value>& status) {
  player.statusAnswered = true;
  player.unreadable = !status.ok();
  if (!status.ok()) {
    player.playing = player.stopped = false;
    ClearTrack(player);
    return status.error();
  }
  const PlaybackState state = DecodePlaybackStatus(status.value());
  player.playing = state.playing;
  player.stopped = state.stopped;
  return std::nullopt;
}

std::optional<bus::Error> ApplyMetadata(Player& player, const bus::Result<bus::Value>& metadata) {
  player.metadataAnswered = true;
  ClearTrack(player);
  if (player.unreadable) return std::nullopt;
  if (!metadata.ok()) return metadata.error();
  auto entries = DecodeMetadata(metadata.value());
  if (!entries.ok()) return entries.error();
  player.metadata = std::move(entries.value());
  Replace(player.title, StringEntry(player.metadata, kTitleKey));
  Replace(player.artist, ArtistEntry(player.metadata));
  Replace(player.album, StringEntry(player.metadata, kAlbumKey));
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

using ApplyAnswer = std::optional<bus::Error> (*)(Player&, const bus::Result<bus::Value>&);

// The two reads of one player, sent together so that a refresh of every
// player costs about one round trip to the slowest of them. A read that is
// still owed from an earlier round is not sent again.
struct Reads {
  std::optional<bus::PendingCall> status;
  std::optional<bus::PendingCall> metadata;
  Clock::time_point sent;
};

// Applies the answer to an owed read, if it has come.
bool ApplyOwedAnswer(Player& player, std::optional<bus::PendingCall>& owed, ApplyAnswer apply) {
  if (!owed) return false;
  std::optional<bus::Reply> reply = owed->TakeIfAnswered();
  if (!reply) return false;
  owed.reset();
  apply(player, bus::PropertyValue(std::move(*reply)));
  return true;
}

// Returns whether the player took in an answer.
bool ApplyOwedAnswers(Player& player) {
  const bool status = ApplyOwedAnswer(player, player.owed.status, ApplyStatus);
  const bool metadata = ApplyOwedAnswer(player, player.owed.metadata, ApplyMetadata);
  return status || metadata;
}

Reads SendReads(Player& player) {
  // An owed read answered meanwhile counts before the round goes out.
  ApplyOwedAnswers(player);
  Reads reads{std::nullopt, std::nullopt, Clock::now()};
  // A player that owes its status read is left alone until it answers.
  if (player.owed.status) return reads;
  reads.status = player.conn->Send(player.statusRead, kReadPatience);
  if (!player.owed.metadata) reads.metadata = player.conn->Send(player.metadataRead, kReadPatience);
  return reads;
}

// Waits for one read of a round as long as its patience allows. An answer
// is applied, and an older read of the same part still owed says less; a
// read not answered by then is owed in its place, and its part of the
// player stays as it was.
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

void ApplyReads(Player& player, Reads& reads) {
  Settle(player, reads.status, player.owed.status, reads.sent, ApplyStatus);
  Settle(player, reads.metadata, player.owed.metadata, reads.sent, ApplyMetadata);
}

std::vector<Reads> SendReads(const std::vector<Player*>& players) {
  std::vector<Reads> reads;
  reads.reserve(players.size());
  for (Player* player : players) reads.push_back(SendReads(*player));
  return reads;
}

void ApplyReads(const std::vector<Player*>& players, std::vector<Reads>& reads) {
  for (std::size_t i = 0; i < players.size(); ++i) ApplyReads(*players[i], reads[i]);
}

// Sends the reads of all the players before awaiting the first reply.
void RefreshAll(const std::vector<Player*>& players) {
  std::vector<Reads> reads = SendReads(players);
  ApplyReads(players, reads);
}

std::unique_ptr<Player> MakePlayer(bus::Connection& conn, const std::string& busName) {
  auto player = std::make_unique<Player>();
  player->player = bus::Proxy{busName, kObjectPath};
  player->statusRead = bus::Request(player->player.Get(kPlaybackStatus));
  player->metadataRead = bus::Request(player->player.Get(kMetadata));
  player->fullName = busName;
  player->name = DisplayName(busName);
  player->conn = &conn;
  return player;
}

}  // namespace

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
  RefreshAll(toRead);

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

bus::PendingCall PlayerList::ListNames() {
  return conn->Send(bus::MethodCall{kDaemon, kDaemonPath, kDaemon, "ListNames", {}});
}

namespace {

// The players for the MPRIS names that the daemon listed, added to the list
// unless tracked already, in the order of the list; none is read yet.
bus::Result<std::vector<Player*>> AddListed(PlayerList& players, bus::PendingCall listedNames) {
  auto reply = listedNames.Await();
  if (!reply.ok()) return reply.error();
  if (reply.value().size() != 1 || reply.value()[0].signature != "as") {
    return bus::Error{"ListNames did not answer with a list of names"};
  }
  std::vector<Player*> found;
  for (const bus::Value& name : reply.value()[0].items) {
    if (!IsPlayerName(name.text)) continue;
    Player* player = players.Find(name.text);
    if (!player) {
      players.list.push_back(MakePlayer(*players.conn, name.text));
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
  std::vector<Reads> first = SendReads(discovered);
  std::vector<Reads> second = SendReads(everyone);
  ApplyReads(discovered, first);
  Sort();
  ApplyReads(everyone, second);
  if (!found.ok()) return found.error();
  return std::nullopt;
}

void PlayerList::Refresh() { RefreshAll(Everyone(list)); }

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
