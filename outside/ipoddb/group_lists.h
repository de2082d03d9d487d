#pragma once
// The album list and the artist list of a database, made again from its songs' texts as
// libgpod makes them on every write: a song whose album or artist changed, or that went,
// changes which groups there are, their numbers and the order the lists hold them in.
#include <cstdint>

#include "outside/ipoddb/record_patch.h"

namespace ipoddb {

// Whether a song's text of this type (its string element's) is one the album or artist
// lists are made from: a song given another of it may need another group, or another name
// in the group it opens.
bool groupsBy(std::uint32_t type);

// The database's album and artist lists made again from the songs' texts as they now stand,
// each song's numbers of its album and artist set to match; a group that was in the lists
// keeps the key drawn for it, a new one is drawn a key. True, with nothing changed, when the
// database has neither list; false when its bytes are not laid out as libgpod lays them (the
// bytes may then be half changed: the caller lets them go).
bool remakeGroupLists(RoomBytes& db);

}  // namespace ipoddb
