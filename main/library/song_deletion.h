#pragma once
// What deleting songs does to the model and to the iPod's files, apart from any window.
#include <QString>
#include <vector>

#include "main/database/song_files.h"

namespace modDB {
struct SongModel;
}

namespace library {

// Takes the songs out of ordinary playlist `number` and out of every smart playlist
// whose name is not blank. Both this and the removal from the iPod flag deleted a podcast
// show left without episodes: the iPod keeps no show of none.
void removeSongsFromPlaylist(modDB::SongModel& model, qint32 number,
                             const std::vector<qint32>& songs);

// Flags the songs deleted, empties their titles and takes them out of every ordinary
// playlist (named, not empty) and every named smart playlist, each list in one pass.
void removeSongsFromIpod(modDB::SongModel& model, const std::vector<qint32>& songs);

using modDB::appendToDeleteBatch;
using modDB::deleteBatchLine;
using modDB::deleteSongFile;
using modDB::FileDeletion;
using modDB::SongFileDeleter;
using modDB::songFilePath;

}  // namespace library
