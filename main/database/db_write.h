#pragma once
// The model written back as the work file.
#include <QString>

#include "main/database/song_database.h"

namespace modDB {

// The write batch's command line for the writer tool.
QString WriterCommandLine(SongDatabase& db);

}  // namespace modDB
