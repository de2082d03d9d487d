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

// Puts `entries` for `count` songs into the master playlist of both playlist sections of
// an unsigned database libgpod wrote with that playlist empty, and fixes the lengths and
// counts around them. False, with `db` unchanged, when the file is not laid out so. The
// entries are put in place: a text reserved with room for them twice is not copied.
bool insertMasterPlaylistEntries(std::string& db, const std::string& entries, std::size_t count);

// Whether the database's header carries a signature: a file that does cannot be changed
// after libgpod wrote it.
bool carriesSignature(const std::string& db);

}  // namespace ipoddb
