#pragma once
// The master playlist's part of the iTunesDB, made by us: its entries and the five sorted
// indexes with their letter tables, in the layout libgpod gives them. libgpod's writer
// first moves every track of the master playlist to the front of its track list, one
// list search per track, which costs time with the square of the songs; a database that
// libgpod writes with the master playlist empty gets these entries put in afterwards.
#include <gpod/itdb.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ipoddb {

// The master playlist's indexes and entries for `members`, in that order, each track
// named by the number libgpod gave it as it wrote.
std::string masterPlaylistEntries(const std::vector<const Itdb_Track*>& members);
// The texts and numbers the indexes order a song by, named as a track names them: for a
// caller that holds the texts without tracks.
struct SortSong {
    const gchar *title = nullptr, *album = nullptr, *artist = nullptr, *genre = nullptr,
                *composer = nullptr, *sort_artist = nullptr, *sort_title = nullptr,
                *sort_album = nullptr, *sort_composer = nullptr;
    gint32 track_nr = 0, cd_nr = 0;
};
// The indexes alone (no entries) for `members`: the five sorted indexes, each with its
// letter table.
std::string masterPlaylistIndexes(const std::vector<const SortSong*>& members);

// Puts `entries` for `count` songs into the master playlist of both playlist sections of
// an unsigned database libgpod wrote with that playlist empty, and fixes the lengths and
// counts around them. False, with `db` unchanged, when the file is not laid out so. The
// entries are put in place: a text reserved with room for them twice is not copied.
bool insertMasterPlaylistEntries(std::string& db, const std::string& entries, std::size_t count);

// Whether the database's header carries a signature: a file that does cannot be changed
// after libgpod wrote it.
bool carriesSignature(const std::string& db);

}  // namespace ipoddb
