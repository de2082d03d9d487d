#pragma once
// What follows the writer tool's run on the iPod.
#include <functional>

#include "main/database/db_services.h"
#include "main/database/song_database.h"

namespace modDB {

// The writer tool's run on the iPod is a WriterToolRun (write_back_job.h). When the iPod's
// database was changed elsewhere since this copy read it, the work file's edits are first
// brought onto the database as it is now, asking only about values both changed; the model
// follows the merged file through ReadFromIPodIfAsked. It tells nothing on failure: the
// caller tells, through TellIPodNotUpdated, once its progress window is gone.
// After a write the user declined (the iPod keeps another program's changes): reads the
// model from the iPod afresh; after a write merged with another program's changes: reads
// the merged work file, on a thread of its own. `then` follows once the model is read (at
// once when nothing is read). Every user of a WriterToolRun calls it once its work is done.
void ReadFromIPodIfAsked(SongDatabase& db, std::function<void()> then);
// Says in plain words that the iPod was not updated and the edits are kept.
void TellIPodNotUpdated(SongDatabase& db, const Answerer& ask = {});

}  // namespace modDB
