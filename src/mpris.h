// The names by which an MPRIS media player is found and read, and the keys
// of what it says about its track: the program's one copy of them.
//
// The test and benchmark peers in fakes/ spell these names again, on
// purpose: a peer that took them from here could not catch a typo here.
#pragma once

#include <string_view>

namespace mpris {

/// The text that every player's bus name holds, as in
/// "org.mpris.MediaPlayer2.vlc".
inline constexpr std::string_view kNamePrefix = "org.mpris.MediaPlayer2";
/// What a display name leaves out of a bus name: the prefix and its dot.
inline constexpr std::string_view kNamePrefixAndDot = "org.mpris.MediaPlayer2.";

/// The object every player serves its interfaces on.
inline constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
/// The interface whose properties say what a player is doing.
inline constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
inline constexpr char kPlaybackStatus[] = "PlaybackStatus";
inline constexpr char kMetadata[] = "Metadata";

/// A Metadata value is a dictionary of variants.
inline constexpr char kMetadataSignature[] = "a{sv}";
inline constexpr char kTitleKey[] = "xesam:title";
/// A list of names (as), though some players send one string.
inline constexpr char kArtistKey[] = "xesam:artist";
inline constexpr char kArtistsSignature[] = "as";
inline constexpr char kAlbumKey[] = "xesam:album";

}  // namespace mpris
