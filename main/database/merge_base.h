#pragma once
// What this copy knows of the iPod's database as it read or wrote it, and the base beside the
// work file that its edits and another program's are measured from.
#include <QByteArray>

#include "main/database/song_database.h"

namespace modDB {

// The iPod's database as this copy reads it now: a later write compares against it.
// Called before the model is read from the iPod.
void NoteIPodDatabaseRead(SongDatabase& db);
// The same from the stamp of the bytes the read took the songs from (IPodRead::stamp).
void NoteIPodDatabaseStamp(SongDatabase& db, const QByteArray& stamp);
// The work file holds the iPod's database as it is now (just read from the iPod): a later
// write that finds the iPod changed by another program brings this copy's edits onto the
// iPod's database, measuring them from this file.
void NoteWorkFileIsIPods(SongDatabase& db);
// The iPod's database stood as `text` (in the work file's form) with stamp `stamp` when the
// model took its songs: later edits and a later write are measured from there.
void NoteIPodDatabaseText(SongDatabase& db, const QByteArray& text, const QByteArray& stamp);

}  // namespace modDB
