#pragma once
// The iTunesDB read straight from its bytes, for the little libgpod's reader loses: the
// order of a playlist as the file holds it, the podcast section's named groups, and texts
// with a broken UTF-16 unit that libgpod drops whole.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipoddb {

struct RawItem {
    std::uint32_t groupFlag = 0;  // 256 for a podcast group's heading
    std::uint32_t groupId = 0;
    std::uint32_t trackId = 0;
    std::uint32_t groupRef = 0;  // the heading a podcast episode belongs to
    std::string title;           // a heading's name
};

struct RawPlaylist {
    std::uint64_t id = 0;
    std::string name;
    bool podcast = false;
    bool master = false;         // the list of every song, not one anybody made
    bool smart = false;          // carries rules (or their settings)
    std::vector<RawItem> items;  // in the file's order
};

struct RawText {
    std::size_t track = 0;  // index of the song in the file's order
    std::uint32_t type = 0;
    std::string utf8;
};

struct RawDb {
    std::vector<std::uint32_t> trackIds;  // in the file's order
    std::vector<RawPlaylist> plain;       // the ordinary playlist section
    std::vector<RawPlaylist> podcastSection;
    bool hasPodcastSection = false;
    std::vector<RawText> repairedTexts;  // only texts that are not valid UTF-16
};

// Nothing when the bytes do not hold together.
std::optional<RawDb> parseRawDb(std::string_view bytes);
// The ordinary playlist section alone, the rest only found to lie where the header says (no
// track ids, podcast section or repaired texts): what a write that keeps every song's
// record where it lies checks its playlists against.
std::optional<RawDb> parseRawPlaylists(std::string_view bytes);
std::optional<RawDb> readRawDb(const std::string& path);

// UTF-16LE as UTF-8; a unit that is half a pair becomes U+FFFD and the rest is kept.
// `valid` tells whether the text needed that.
std::string utf16ToUtf8(std::string_view bytes, bool* valid = nullptr);
// The same into `out`, whose room is used again.
void utf16ToUtf8(std::string_view bytes, std::string& out, bool* valid = nullptr);

// Whether lists[k] is the iPod's podcast menu: the first podcast list of the database, the one
// libgpod's reading takes for it. Empty, it is the iPod's and no playlist anybody made: a
// reading shows no list for it and a write keeps it. Every other podcast list is somebody's,
// shown and written as the work file holds it, empty or not.
bool isPodcastMenu(const std::vector<RawPlaylist>& lists, std::size_t k);

struct PodcastList {
    std::string name;
    std::vector<std::uint32_t> trackIds;
};
// The podcast playlists the database shows: each group of the podcast section by its name
// (groups of one name, in any podcast list, are one playlist), and each podcast list that
// holds nothing but the menu by its own, in the file's order.
std::vector<PodcastList> podcastLists(const RawDb& db);

// Where each podcast group lay: the podcast list that holds a group of that name, for the
// groups that lie in a list of another name (libgpod names the groups by the episodes'
// album and the list as it likes). First list wins.
struct PodcastHome {
    std::string name;
    std::uint64_t id = 0;
};
std::map<std::string, PodcastHome> podcastHomesOf(const RawDb& db);

}  // namespace ipoddb
