#pragma once
// libgpod's writer first puts the database's track list into the master playlist's order:
// for each member, from the last, it searches the list for the track and moves it to the
// front. The tracks already moved stand before the rest, so each search walks past them:
// the whole costs the square of the songs (about 20 s at 80,000). It is the only thing
// between libgpod and a signed database written in linear time, and the signature must be
// libgpod's own.
//
// While a QuickTrackSearch lives, the list searches that loop makes on this thread are
// answered from an index of the track list, made at the first search; every other search
// walks the list as before. An answer is given only while it is sure: the list searched
// is the database's track list, the track was indexed and not answered yet, and its link
// still holds it within the list. Anything else and the index is set aside for the rest
// of the write: the searches walk the list, and the write stays right, only slower.
#include <gpod/itdb.h>

#include <cstddef>
#include <unordered_map>

namespace ipoddb {

class QuickTrackSearch {
public:
    explicit QuickTrackSearch(Itdb_iTunesDB* db);
    ~QuickTrackSearch();
    QuickTrackSearch(const QuickTrackSearch&) = delete;
    QuickTrackSearch& operator=(const QuickTrackSearch&) = delete;

    // Searches answered from the index, and whether it was set aside.
    std::size_t answered() const { return answered_; }
    bool setAside() const { return setAside_; }

    // The link of `data` in `list` when this search can answer for it; nullptr when the
    // list is to be walked.
    GList* find(GList* list, gconstpointer data);

private:
    Itdb_iTunesDB* db_;
    QuickTrackSearch* outer_;
    std::unordered_map<gconstpointer, GList*> links_;
    bool indexed_ = false;
    bool setAside_ = false;
    std::size_t answered_ = 0;
};

// Whether the database's track list stands in its master playlist's order, as libgpod
// leaves it after a write: every member in turn, then the tracks outside the playlist.
bool tracksInMasterOrder(const Itdb_iTunesDB* db);

}  // namespace ipoddb
