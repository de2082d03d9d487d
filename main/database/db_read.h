#pragma once
// The model read from the work file, or from the lines a read of the iPod's database made.
#include <QString>

#include "main/database/ipod_read.h"
#include "main/database/song_database.h"

namespace modDB {

// Reads the work file into the model. False when no such file exists (the model is
// left as it was). An empty, cut-off or malformed file shows the critical message and
// ends the program, so that a partial model can never be written back to the iPod.
bool ParseDB(SongDatabase& db, const QString& path);
// The same from the lines a read of the iPod's database made in this process, written as the
// work file beside it. False also when the work file could not be written: no later step
// may then take an older file for this iPod's database. A read that left the songs' lines
// out (IPodRead::Lines::Late) is not waited for: its lines and work file are begun once the
// model holds the songs, and settled by SettleLateLines.
bool ParseDB(SongDatabase& db, IPodRead& read);
// The work file holds what the model was read from: the close and the next write measure
// changes to it from here.
void ModelIsWorkFile(SongDatabase& db);
// For a read whose lines were made late (IPodRead::Lines::Late), what the database's gate
// (SongDatabase::settleLines) does: waits for the lines and the write, puts the lines into
// the model's songs and notes the file's stamps; false when the write failed (the model is
// then never taken for the file's: the write-back and ReadAgain refuse).
bool SettleLateLines(SongDatabase& db, IPodRead& read);

}  // namespace modDB
