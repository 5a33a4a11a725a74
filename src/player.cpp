// What a player's answers mean: its display name, the decoding of its
// PlaybackStatus and Metadata values, and how each answer sets its part of
// the player.
#include "player.h"

#include <string_view>
#include <utility>
#include <variant>

#include "bus_daemon.h"
#include "mpris.h"

namespace {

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
  const bus::Value* value = Entry(metadata, mpris::kArtistKey);
  if (!value) return "";
  if (value->IsString()) return value->text;
  if (value->signature != mpris::kArtistsSignature) return "";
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

// A player that quits while it is read leaves its reads to the bus daemon,
// which answers them itself: the player said nothing, so nothing of what it
// said changes.
bool HasGone(Player& player, const bus::Result<bus::Value>& answer) {
  if (answer.ok() || !bus::SaysPeerHasGone(answer.error())) return false;
  player.gone = true;
  return true;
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
  return WithoutEvery(busName, mpris::kNamePrefixAndDot);
}

bool IsPlayerName(const std::string& busName) { return busName.starts_with(mpris::kNamePrefix); }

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
  if (metadata.signature != mpris::kMetadataSignature) {
    return bus::Error{"Metadata is " + metadata.signature + ", not " + mpris::kMetadataSignature};
  }
  Metadata entries;
  for (const bus::Value& entry : metadata.items) {
    // Each entry holds the key and a variant around the value.
    entries.insert_or_assign(entry.items[0].text, entry.items[1].items[0]);
  }
  return entries;
}

std::optional<bus::Error> ApplyStatus(Player& player, const bus::Result<bus::Value>& status) {
  if (HasGone(player, status)) return status.error();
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
  if (HasGone(player, metadata)) return metadata.error();
  player.metadataAnswered = true;
  ClearTrack(player);
  if (player.unreadable) return std::nullopt;
  if (!metadata.ok()) return metadata.error();
  auto entries = DecodeMetadata(metadata.value());
  if (!entries.ok()) return entries.error();
  player.metadata = std::move(entries.value());
  Replace(player.title, StringEntry(player.metadata, mpris::kTitleKey));
  Replace(player.artist, ArtistEntry(player.metadata));
  Replace(player.album, StringEntry(player.metadata, mpris::kAlbumKey));
  return std::nullopt;
}

std::unique_ptr<Player> MakePlayer(bus::Connection& conn, const std::string& busName) {
  auto player = std::make_unique<Player>();
  player->player = bus::Proxy{busName, mpris::kObjectPath};
  player->statusRead =
      bus::Request(player->player.Get(mpris::kPlayerInterface, mpris::kPlaybackStatus));
  player->metadataRead =
      bus::Request(player->player.Get(mpris::kPlayerInterface, mpris::kMetadata));
  player->fullName = busName;
  player->name = DisplayName(busName);
  player->conn = &conn;
  return player;
}
