#include "main/library/song_deletion.h"

#include <unordered_set>

#include "main/database/mod_db.h"

namespace library {

namespace {

std::unordered_set<qint32> asSet(const std::vector<qint32>& songs) {
    return std::unordered_set<qint32>(songs.begin(), songs.end());
}

void removeFromSmartPlaylists(modDB::SongModel& model, const std::unordered_set<qint32>& ids) {
    for (size_t j = 1; j <= 6; ++j) {
        clsDbSmartPlaylist& spl = model.smartPlaylists[j];
        if (!spl.PlayListName().trimmed().isEmpty()) spl.RemoveIDs(ids);
    }
}

// The iPod's own smart lists show what the database holds; a deleted song leaves them
// in the same step as it leaves every other list.
void removeFromIPodSmartPlaylists(modDB::SongModel& model, const std::unordered_set<qint32>& ids) {
    for (clsDbSmartPlaylist& spl : model.iPodSmartPlaylists) spl.RemoveIDs(ids);
}

// A podcast show is the episodes the iPod holds of it: one whose last episode leaves it is
// gone from the iPod with the write, so it leaves the list now, not at the next start.
void removeFromList(clsDbPlayList& pl, const std::unordered_set<qint32>& ids) {
    const bool show = pl.isPlayListPodCast() && pl.NumSongs() > 0;
    pl.RemoveIDs(ids);
    if (show && pl.NumSongs() == 0) pl.setFlagDelete(true);
}

}  // namespace

void removeSongsFromPlaylist(modDB::SongModel& model, qint32 number,
                             const std::vector<qint32>& songs) {
    const auto ids = asSet(songs);
    if (number >= 1 && static_cast<size_t>(number) < model.playlists.size())
        removeFromList(model.playlists[static_cast<size_t>(number)], ids);
    removeFromSmartPlaylists(model, ids);
}

void removeSongsFromIpod(modDB::SongModel& model, const std::vector<qint32>& songs) {
    for (qint32 id : songs) {
        if (id < 1 || static_cast<size_t>(id) >= model.songs.size()) continue;
        clsDbSong& song = model.songs[static_cast<size_t>(id)];
        song.FlagDelete = true;
        song.title.clear();
    }
    const auto ids = asSet(songs);
    for (qint32 n = 1; n <= model.playlistCount && static_cast<size_t>(n) < model.playlists.size();
         ++n) {
        clsDbPlayList& pl = model.playlists[static_cast<size_t>(n)];
        if (!pl.PlayListName().trimmed().isEmpty() && pl.NumSongs() > 0) removeFromList(pl, ids);
    }
    removeFromSmartPlaylists(model, ids);
    removeFromIPodSmartPlaylists(model, ids);
}

}  // namespace library
