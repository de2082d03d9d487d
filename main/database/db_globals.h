#pragma once
// The database subsystem's state: the song model of the iPod's work file, read by ParseDB
// and written back by the write-back job, what the reader keeps of its run, and what the
// write-back knows of the files. All of it lives in one SongDatabase (song_database.h), which
// the program's iPod session owns;
// Reset puts one back as it was made.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/ipod_discovery.h"
#include "main/database/db_classes.h"

namespace modDB {

namespace detail {
class BaseInWaiting;
}

// The iPod's songs and playlists as the work file holds them, and what is done to them.
// ParseDB fills it, the write-back job (write_back_job.h) writes it back, the views show and
// edit it.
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
    // Set by every edit that the work file does not have yet, cleared by a write that put
    // the work file down. The ratings a read turns into stars and a write turns back into
    // the file's scale are no edit: the same values go back. The main window's close runs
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
// What this copy knows of the work file and of the iPod's database beside the model, and
// the write-back in progress.
struct WriteBack {
    // The work file as this copy last read or wrote it (time and size), so the close can
    // tell a file another copy changed meanwhile from one this copy's own tools changed.
    QString workFileSeen;
    // The work file as this copy's last write left it, when that write kept every song at
    // its position (it left no song or playlist out); empty otherwise. While the file still
    // is that one, the model holds what a read of it would give but for the ratings' scale.
    QString writtenInStep;
    // Where the write left each song's line, found while its line was at hand (by position;
    // none for a song it left out): the read back that follows takes them instead of reading
    // every line again, for each line still as the write left it.
    struct LineMark {
        const char* bytes = nullptr;
        qsizetype size = 0;
        std::array<qsizetype, 2> at{-1, -1};  // the rating's and the movie flag's
    };
    std::vector<LineMark> lineMarks;
    // The last write could not put the work file down: the model holds edits the file
    // lacks, which a read of the file would take back.
    bool workFileRefused = false;
    // The work file a start wrote after its window could not be written: it does not hold
    // the model, and no write-back or tool may take it for the model's.
    bool workFileLost = false;
    // The iPod's own database as this copy last read or wrote it (size and checksum): a
    // write that finds it otherwise would put an older model over what another program
    // wrote.
    QByteArray iPodDbSeen;
    // The work file holds edits the iPod's database lacks: the last write to the iPod failed.
    bool iPodBehind = false;
    // The work file holds edits of this copy that were written to it alone: the close sends
    // them, however soon after the last write to the iPod they were made.
    bool workFileAhead = false;
    // The user chose to keep what another program wrote on the iPod: the model is read from
    // the iPod again once the write in progress is done.
    bool rereadFromIPod = false;
    // The work file as the iPod's database last stood when this copy read or wrote it:
    // where this copy's edits and another program's are both measured from. It is kept as
    // a copy beside the work file, of this size (-1: none), not in memory: held there,
    // every song's line would stand in memory twice for the whole run.
    qint64 iPodDbTextSize = -1;
    // That file being mapped for the next write's edits (mapped_base.h), or none.
    std::shared_ptr<detail::BaseInWaiting> baseInWaiting;
    // Counts the bases kept: a mapping asked for an earlier one is not started.
    std::uint64_t basesKept = 0;
    // A write brought this copy's edits onto another program's database: the model is read
    // from the merged work file once the write in progress is done.
    bool rereadMerged = false;
    // The database that merge read (its work-file text and stamp), while the work file
    // holds the merge: once the model is read from it, later edits are measured from there,
    // whether or not the writer then put it on the iPod. Held only until that read.
    std::optional<QByteArray> mergedOnto;
    QByteArray mergedOntoStamp;
    // The edit list the write in progress found against the iPod's database as this copy
    // last read or wrote it, handed to the writer tool in its request in place of the whole
    // work file; empty when there is none.
    std::string editList;
    // A writer was started before the edit list is made: it waits for the rest of its request.
    bool editsAwaited = false;
    // Files of songs deleted from the model (paths below the root), waiting for the write that
    // takes their songs out of the iPod's database (song_files.h): those no work file left
    // out yet, and those the last work file made leaves out.
    std::vector<QString> deletedSongFiles;
    std::vector<QString> deletedSongFilesInWorkFile;
};

// Empties the model and puts everything it keeps of the run back (for tests and a fresh start).
class SongDatabase;
void Reset(SongDatabase& db);

}  // namespace modDB
