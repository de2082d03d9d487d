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
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
    // Full path of every song read in this run, each followed by "#"; only grows. Kept in the
    // pieces the reads made: a large iPod's list runs to megabytes, and joining it at every
    // read held up the start for a text the program never reads whole.
    std::vector<QString> songPathPieces;
    // The list joined.
    QString songPathList() const {
        QString joined;
        qsizetype size = 0;
        for (const QString& piece : songPathPieces) size += piece.size();
        joined.reserve(size);
        for (const QString& piece : songPathPieces) joined += piece;
        return joined;
    }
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
// the write-back in progress. Readers outside the module see it whole but cannot change it;
// the module's steps tell it what happened, each in one call, so that what belongs together
// (a file noted written, its stamp, what it no longer holds) never drifts apart.
class WriteBack {
public:
    // Where the write left each song's line, found while its line was at hand (by position;
    // none for a song it left out): the read back that follows takes them instead of reading
    // every line again, for each line still as the write left it.
    struct LineMark {
        const char* bytes = nullptr;
        qsizetype size = 0;
        std::array<qsizetype, 2> at{-1, -1};  // the rating's and the movie flag's
    };
    // The database a merge read (its work-file text and stamp).
    struct MergedOnto {
        QByteArray text;
        QByteArray stamp;
    };

    // ---- what it knows

    // The work file as this copy last read or wrote it (time and size), so the close can
    // tell a file another copy changed meanwhile from one this copy's own tools changed.
    const QString& workFileSeen() const { return workFileSeen_; }
    // The work file as this copy's last write left it, when that write kept every song at
    // its position (it left no song or playlist out); empty otherwise. While the file still
    // is that one, the model holds what a read of it would give but for the ratings' scale.
    const QString& writtenInStep() const { return writtenInStep_; }
    const std::vector<LineMark>& lineMarks() const { return lineMarks_; }
    // The last write could not put the work file down: the model holds edits the file
    // lacks, which a read of the file would take back.
    bool workFileRefused() const { return workFileRefused_; }
    // The work file a start wrote after its window could not be written: it does not hold
    // the model, and no write-back or tool may take it for the model's.
    bool workFileLost() const { return workFileLost_; }
    // The iPod's own database as this copy last read or wrote it (size and checksum): a
    // write that finds it otherwise would put an older model over what another program
    // wrote.
    const QByteArray& iPodDbSeen() const { return iPodDbSeen_; }
    // The work file holds edits the iPod's database lacks: the last write to the iPod failed.
    bool iPodBehind() const { return iPodBehind_; }
    // The work file holds edits of this copy that were written to it alone: the close sends
    // them, however soon after the last write to the iPod they were made.
    bool workFileAhead() const { return workFileAhead_; }
    // The model is to be read from the iPod again once the write in progress is done.
    bool rereadFromIPodAsked() const { return rereadFromIPod_; }
    // The model is to be read from the merged work file once the write in progress is done.
    bool rereadMergedAsked() const { return rereadMerged_; }
    // The size of the copy of the work file as the iPod's database last stood (-1: none).
    qint64 iPodDbTextSize() const { return iPodDbTextSize_; }
    // Whether a base is kept to measure this copy's edits from, and a stamp to name it by.
    bool baseKept() const { return iPodDbTextSize_ > 0 && !iPodDbSeen_.isEmpty(); }
    // Counts the bases kept: a mapping asked for an earlier one is not started.
    std::uint64_t basesKept() const { return basesKept_; }
    // Whether the base numbered `asked` (basesKept) is still the one kept and not mapped yet.
    bool baseWantsMapping(std::uint64_t asked) const {
        return basesKept_ == asked && !baseInWaiting_;
    }
    const std::optional<MergedOnto>& mergedOnto() const { return mergedOnto_; }
    // The edit list the write in progress found against the iPod's database as this copy
    // last read or wrote it, handed to the writer tool in its request in place of the whole
    // work file; empty when there is none.
    const std::string& editList() const { return editList_; }
    // A writer was started before the edit list is made: it waits for the rest of its request.
    bool editsAwaited() const { return editsAwaited_; }
    // Files of deleted songs that no work file has left out yet.
    bool deletionsWaiting() const { return !deletedSongFiles_.empty(); }

    // ---- the work file

    // The model was read from the work file, or the file was written from it: the file (as
    // `stamp` names it) holds the model again.
    void noteModelIsFile(QString stamp) {
        workFileSeen_ = std::move(stamp);
        workFileRefused_ = false;
        workFileLost_ = false;
    }
    // The work file as this copy's tools or its writer left it.
    void noteWorkFileSeen(QString stamp) { workFileSeen_ = std::move(stamp); }
    // The work file a start wrote could not be written: it never stands for the model.
    void noteWorkFileLost() { workFileLost_ = true; }
    // A write put the model down as the work file `stamp` names; `inStep` when it kept every
    // song at its position. The file holds no merge waiting to be read any more.
    void noteWorkFileWritten(QString stamp, bool inStep) {
        writtenInStep_ = inStep ? stamp : QString();
        workFileRefused_ = false;
        workFileSeen_ = std::move(stamp);
        mergedOnto_.reset();
    }
    // A write could not put the work file down: the model holds what the file lacks.
    void noteWorkFileRefused() {
        writtenInStep_.clear();
        workFileRefused_ = true;
    }
    // The model is no longer what the last write put in the file (an edit came, or another
    // read replaced it).
    void forgetWrittenFile() { writtenInStep_.clear(); }
    // Edits went to the work file alone: the close still owes them to the iPod.
    void noteWrittenToWorkFileAlone() { workFileAhead_ = true; }

    // ---- the write's marks in the songs' lines

    // A write begins marking `count` songs' lines: the span to fill, one mark per song.
    std::span<LineMark> beginLineMarks(size_t count) {
        lineMarks_.assign(count, {});
        return lineMarks_;
    }
    // The marks name lines that change from here.
    void dropLineMarks() { lineMarks_.clear(); }

    // ---- the iPod's database

    // The iPod's database as this copy reads or wrote it, by its stamp.
    void noteIPodDatabaseSeen(QByteArray stamp) { iPodDbSeen_ = std::move(stamp); }
    // A write to the iPod failed, or could not start: the work file holds what it lacks.
    void noteIPodBehind() { iPodBehind_ = true; }
    // The iPod's database holds the work file as it stands.
    void noteIPodWritten() {
        iPodBehind_ = false;
        workFileAhead_ = false;
    }
    // The model was read from the iPod afresh (the work file `stamp` names): nothing of this
    // copy's is owed to the iPod any more.
    void noteReadFromIPod(QString stamp) {
        noteIPodWritten();
        workFileSeen_ = std::move(stamp);
        writtenInStep_.clear();
    }
    // The user kept what another program wrote on the iPod: the model is read from the iPod
    // again once the write in progress is done.
    void askRereadFromIPod() { rereadFromIPod_ = true; }
    void rereadFromIPodBegun() { rereadFromIPod_ = false; }
    // A write brought this copy's edits onto another program's database, read as `merged`:
    // the model is read from the merged work file once the write in progress is done, and
    // later edits are measured from `merged` once it is.
    void noteMerged(MergedOnto merged) {
        rereadMerged_ = true;
        mergedOnto_ = std::move(merged);
    }
    void rereadMergedBegun() { rereadMerged_ = false; }
    // The merged work file is read: the database it was merged onto, held only until now.
    std::optional<MergedOnto> takeMergedOnto() { return std::exchange(mergedOnto_, std::nullopt); }

    // ---- the base edits are measured from

    // The base is kept anew: the one mapped for the last is no longer wanted and is handed
    // back to be let go of.
    [[nodiscard]] std::shared_ptr<detail::BaseInWaiting> forgetBase() {
        iPodDbTextSize_ = -1;
        ++basesKept_;
        return std::exchange(baseInWaiting_, nullptr);
    }
    // The copy of the work file as the iPod's database stands was put down, `size` bytes.
    void noteBaseKept(qint64 size) { iPodDbTextSize_ = size; }
    // The base being mapped for the next write's edits (mapped_base.h).
    void noteBaseInWaiting(std::shared_ptr<detail::BaseInWaiting> waiting) {
        baseInWaiting_ = std::move(waiting);
    }
    // The write takes the base mapped for it, or none.
    std::shared_ptr<detail::BaseInWaiting> takeBaseInWaiting() {
        return std::exchange(baseInWaiting_, nullptr);
    }

    // ---- the edit list handed to the writer tool

    // A writer is started before the edit list is made: it waits for the rest of its request.
    void awaitEdits() {
        editList_.clear();
        editsAwaited_ = true;
    }
    // The edit list this write found (empty: none), handed to the writer tool.
    void handEdits(std::string list) { editList_ = std::move(list); }
    void stopAwaitingEdits() { editsAwaited_ = false; }
    // The edit list of the write in progress goes, handed or not, and its memory with it.
    void dropEdits() {
        stopAwaitingEdits();
        std::string().swap(editList_);
    }

    // ---- the files of deleted songs

    // A deleted song's file (a path below the root) waits for the write that takes its song
    // out of the iPod's database.
    void noteSongFileDeleted(QString name) { deletedSongFiles_.push_back(std::move(name)); }
    // A write takes the files waiting as it makes the work file: their songs are left out of
    // it, and a song deleted while its bytes go down waits for the next one.
    [[nodiscard]] std::vector<QString> takeDeletionsWaiting() {
        return std::exchange(deletedSongFiles_, {});
    }
    // The work file just written leaves out the songs of `files` (takeDeletionsWaiting).
    void noteDeletionsInWorkFile(std::vector<QString> files) {
        deletedSongFilesInWorkFile_.insert(deletedSongFilesInWorkFile_.end(),
                                           std::make_move_iterator(files.begin()),
                                           std::make_move_iterator(files.end()));
    }
    // The work file that was to leave out the songs of `files` was not written: they wait again.
    void putBackDeletions(std::vector<QString> files) {
        deletedSongFiles_.insert(deletedSongFiles_.begin(), std::make_move_iterator(files.begin()),
                                 std::make_move_iterator(files.end()));
    }
    // The iPod took the work file: the files its songs' deletions leave, to be removed.
    [[nodiscard]] std::vector<QString> takeDeletionsWritten() {
        return std::exchange(deletedSongFilesInWorkFile_, {});
    }

private:
    QString workFileSeen_;
    QString writtenInStep_;
    std::vector<LineMark> lineMarks_;
    bool workFileRefused_ = false;
    bool workFileLost_ = false;
    QByteArray iPodDbSeen_;
    bool iPodBehind_ = false;
    bool workFileAhead_ = false;
    bool rereadFromIPod_ = false;
    // The work file as the iPod's database last stood when this copy read or wrote it:
    // where this copy's edits and another program's are both measured from. It is kept as
    // a copy beside the work file, of this size (-1: none), not in memory: held there,
    // every song's line would stand in memory twice for the whole run.
    qint64 iPodDbTextSize_ = -1;
    std::shared_ptr<detail::BaseInWaiting> baseInWaiting_;
    std::uint64_t basesKept_ = 0;
    bool rereadMerged_ = false;
    // While the work file holds a merge: once the model is read from it, later edits are
    // measured from there, whether or not the writer then put it on the iPod.
    std::optional<MergedOnto> mergedOnto_;
    std::string editList_;
    bool editsAwaited_ = false;
    // Those no work file left out yet, and those the last work file made leaves out.
    std::vector<QString> deletedSongFiles_;
    std::vector<QString> deletedSongFilesInWorkFile_;
};

// Empties the model and puts everything it keeps of the run back (for tests and a fresh start).
class SongDatabase;
void Reset(SongDatabase& db);

}  // namespace modDB
