#pragma once
// The database module: the work-file reader and writer, song line edits and playlist
// add/delete. Each works on the song database (song_database.h) it is handed. The module's
// face for the rest of the program: each part declares its own steps in its own header, and
// this one gathers them with what belongs to no part; no part includes it back.
#include <QString>

#include "main/database/db_classes.h"
#include "main/database/db_events.h"
#include "main/database/db_line_text.h"
#include "main/database/db_playlists.h"
#include "main/database/db_read.h"
#include "main/database/db_reread.h"
#include "main/database/db_services.h"
#include "main/database/db_write.h"
#include "main/database/db_writer_tool.h"
#include "main/database/ipod_read.h"
#include "main/database/merge_base.h"
#include "main/database/song_database.h"
#include "main/database/song_files.h"

namespace modDB {

// Removes from the temp folder the merge bases of copies that have ended, and the edit lists
// they left. The number removed.
int RemoveStaleMergeBases(const QString& tempFolder);
// Removes this copy's own merge bases and edit lists, as it ends: nothing of a closed session
// stays in the temp folder (a merge base is as big as the work file). The number removed.
int RemoveOwnMergeBases(const QString& tempFolder);
// Removes the work file as this copy ends, when the iPod holds all it holds: the last write
// reached the iPod, or nothing was edited. One that holds edits the iPod lacks (a write that
// failed, an edit not yet written, a change by another program or a write still running)
// stays, and so does one another program holds. True when it went.
bool RemoveWorkFileHeldByIPod(SongDatabase& db);

// Until the work the model started on threads of its own (the base of the next write mapped
// meanwhile, a mapping let go of) is over: the program's end waits for it.
void WaitForWorkAside();

// The value of one attribute of the model's currentDbLine; appends "=" to `name` when missing.
QString GetParm(SongDatabase& db, QString& name);

}  // namespace modDB
