#pragma once
// A playlist added to the model or deleted from it.
#include <QtGlobal>

#include "main/database/song_database.h"

namespace modDB {

void AddNewPlaylist(SongDatabase& db);
// `songsShown`: the song grid shows songs; only then is the user asked whether the playlist's
// songs go too.
void DeletePlaylist(SongDatabase& db, qint32 playlistNumber, bool songsShown);

}  // namespace modDB
