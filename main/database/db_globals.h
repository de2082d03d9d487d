#pragma once
// The database subsystem's process-wide state: the song model of the iPod's work file,
// read by ParseDB and written back by WriteDb, and what the reader keeps of its run. Every
// such value lives here, so a test can put them all back with Reset.
#include <QString>
#include <array>
#include <vector>

#include "main/database/db_classes.h"

namespace modDB {

// The iPod's songs and playlists as the work file holds them, and what is done to them.
// ParseDB fills it, WriteDb writes it back, the views show and edit it.
struct SongModel {
    // Element 0 of each array is always empty; songs and playlists start at 1.
    std::vector<clsDbSong> songs = std::vector<clsDbSong>(1);
    // How many songs and playlists the last read found ("All songs" counts as playlist 1).
    double songCount = 0;
    std::vector<clsDbPlayList> playlists = std::vector<clsDbPlayList>(1);
    qint32 playlistCount = 0;
    // 1 to 6: "60's Music", "70's Music", "80's Music", "90's Music", "Videos", "My Top Rated".
    std::array<clsDbSmartPlaylist, 7> smartPlaylists;
    // The work file's smart-playlist blocks, kept as read and written back as they are.
    QString smartPlaylistText;
    // The same blocks as lists to show: each with its name and the songs the block names as
    // its members (positions in songs, deleted songs left out), in the file's order.
    std::vector<clsDbSmartPlaylist> iPodSmartPlaylists;
    // Set by every edit that the iPod does not have yet; a write clears it before it
    // starts, and the write's own line edits set it again. The main window's close runs
    // the full write while it is set.
    bool changed = false;
    // True while an import, rip, export, scan or the sound editor runs: the mode buttons
    // do nothing. A fresh read leaves it as it is.
    bool busy = false;
    // Full path of every song read in this run, each followed by "#"; only grows.
    QString songPathList;
    // The line the reader is looking at; GetParm reads its attributes.
    QString currentDbLine;
    // The largest database-id seed seen in this run; only grows. dbid.txt holds it plus
    // 10000.
    qint64 maxDbid = 0;
    // The work file's last-modified time after the last tool run, as a general date.
    QString dbModTime;
    // iPod file paths, each followed by "#", whose deletion failed or was put off; the
    // close writes them into the deferred-delete batch.
    QString deferredDeletes;
};
// The one model of the program.
SongModel& model();

// Empties the model and puts everything it keeps of the run back (for tests and a fresh start).
void Reset();

}  // namespace modDB
