#pragma once
// The database subsystem's process-wide state: the songs and playlists of the iPod's
// work file, read by ParseDB and written back by WriteDb. Every such value lives here, so
// a test can put them all back with Reset.
#include <QString>
#include <array>
#include <vector>

#include "main/database/db_classes.h"

namespace modDB {

// Element 0 of each array is always empty; songs and playlists start at 1.
extern std::vector<clsDbSong> gSongs;
// How many songs and playlists the last read found ("All songs" counts as playlist 1).
extern double gSongCount;
extern std::vector<clsDbPlayList> gPlaylists;
extern qint32 gPlaylistCount;
// 1 to 6: "60's Music", "70's Music", "80's Music", "90's Music", "Videos", "My Top Rated".
extern std::array<clsDbSmartPlaylist, 7> gSmartPlaylists;
// The work file's smart-playlist blocks, kept as read and written back as they are.
extern QString gSmartPlaylistText;
// The same blocks as lists to show: each with its name and the songs the block names as
// its members (positions in gSongs, deleted songs left out), in the file's order.
extern std::vector<clsDbSmartPlaylist> gIPodSmartPlaylists;
// Full path of every song read in this run, each followed by "#"; only grows.
extern QString gSongPathList;
// The line the reader is looking at; GetParm reads its attributes.
extern QString gCurrentDbLine;
// The largest database-id seed seen in this run; only grows. dbid.txt holds it plus 10000.
extern qint64 gMaxDbid;
// Set by every edit of the model that the iPod does not have yet; a write clears it
// before it starts, and the write's own line edits set it again. The main window's close
// runs the full write while it is set.
extern bool gDbChanged;
// The work file's last-modified time after the last tool run, as a general date.
extern QString gDbModTime;

// Empties the model and puts every value of this header back (for tests and a fresh start).
void Reset();

}  // namespace modDB
