#pragma once
// The database module: the work-file reader and writer, song line edits and playlist
// add/delete. Each works on the song database (song_database.h) it is handed.
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main/database/db_classes.h"
#include "main/database/db_services.h"
#include "main/database/ipod_read.h"
#include "main/database/song_database.h"

namespace modDB {

// Whether a full song path is in the model's songPathList, without searching the text.
bool SongPathListContains(SongDatabase& db, const QString& fullPath);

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

// Reads the work file into the model. False when no such file exists (the model is
// left as it was). An empty, cut-off or malformed file shows the critical message and
// ends the program, so that a partial model can never be written back to the iPod.
// Until the work the model started on threads of its own (the base of the next write mapped
// meanwhile, a mapping let go of) is over: the program's end waits for it.
void WaitForWorkAside();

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
// For a read whose lines were made late (IPodRead::Lines::Late), what the work file's gate
// does: waits for the lines and the write, puts the lines into the model's songs and notes
// the file's stamps; false when the write failed (the model is then never taken for the
// file's: the write-back and ReadAgain refuse).
bool SettleLateLines(SongDatabase& db, IPodRead& read);
// Tells every view that shows a database's songs about a new read of its work file: just
// before it, while the old song numbers still hold, and just after it. Each database has its
// own (SongDatabase::events). A read numbers the songs
// afresh, so a view that keeps song numbers must listen to both.
class DatabaseEvents : public QObject {
    Q_OBJECT
signals:
    void aboutToReread();
    void reread(modDB::AfterReread after);
    // The model was brought in step with the work file without a new read: every song
    // kept its position, values derived from the songs (ratings, the built-in smart
    // playlists) may have changed.
    void refreshed();
};

// The one way to read the database again. Edits of the model not yet written go to the
// work file first, so the read cannot drop them; then `change` runs (outside tools that
// add songs to the work file and write the iPod) and the work file is read again and
// every view told, unless `change` answers that it changed nothing. The read runs as
// ChangeRun::readAgain's does, and true comes back once it has begun: false when nothing
// is read. A change that asked for a write of the model is read once the write is over.
// Asked while a write, a read or another such change runs (it came among their events), it
// runs nothing: the user is told to try again once that work is over, and false comes back.
bool ReadAgain(SongDatabase& db, AfterReread after, const std::function<bool()>& change = {});
// The same for a change that runs on after the handler that starts it has returned (one
// outside tool at a time, each heard by its end): begin() refuses or writes the model's edits
// as ReadAgain does, the change counts as running (SongDatabase::changing) until readAgain() or the
// end of the run, and readAgain() reads the work file and tells every view.
class ChangeRun {
public:
    static std::unique_ptr<ChangeRun> begin(SongDatabase& db);
    ~ChangeRun();
    ChangeRun(const ChangeRun&) = delete;
    ChangeRun& operator=(const ChangeRun&) = delete;
    // Returns at once: the file is read on a thread of its own once a write the change asked
    // for is over, the model and the views stay as they are until the read's end, and `then`
    // follows the views' news of it. The run itself may go before.
    void readAgain(AfterReread after, std::function<void()> then);

private:
    explicit ChangeRun(SongDatabase& db);
    void end();
    SongDatabase& db_;
    bool running_ = true;
};
// Runs a command that reads the songs again (a playlist's deletion) now, or, asked while a
// write, a read or a change runs, once that work is over, from the event loop: among its
// events it would read a file about to change and take away the edits still to be written.
void WhenWorkIsOver(SongDatabase& db, std::function<void()> command);
// Reads back the work file this copy has just written. While the file is the one that
// write left and the write kept every song at its position, the model is brought to what
// the read would give without reading (DatabaseEvents::refreshed); otherwise the file is
// read as ReadAgain reads it, on a thread of its own, without writing first: the write has
// just happened. Nothing is read, and false returned, when that write could not put the
// work file down.
bool ReadBackWritten(SongDatabase& db, AfterReread after);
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

// What an action on the songs is to the work that may be under way.
enum class SongsAction {
    // Runs outside tools on the work file and reads it again at its end: the import, the rip's
    // hand-over to it, the clean-up's re-add (ChangeRun::begin).
    Change,
    // Changes the model that the next write takes: a new playlist, a deletion, a rating.
    Edit,
};
// The one guard every action on the songs asks before it touches anything. A change is refused
// while a read, a change or a write runs: its tools would work on a file about to change. An
// edit is refused while a change runs: the read at the change's end replaces the model and
// would take the edit away. Beside a write an edit goes on (the write runs again for it), and a
// read keeps the views busy until its end. Refused, the user is told to try again once the work
// is over, and nothing was touched.
bool MayStart(const SongDatabase& db, SongsAction action);

// The value of one attribute of the model's currentDbLine; appends "=" to `name` when missing.
QString GetParm(SongDatabase& db, QString& name);
QString ColonPathToBackslash(const QString& path);

// Sets or removes one attribute of a song's kept line; both mark `songs`, the model the line
// is of, changed.
QString SetSongAttribute(SongModel& songs, const QString& attributeName, const QString& newValue,
                         const QString& fileLine);
// The same edit made in the song's own line.
void EditSongAttribute(SongModel& songs, QString& fileLine, const QString& attributeName,
                       const QString& newValue);
void EditSongAttribute(SongModel& songs, SongLine& fileLine, const QString& attributeName,
                       const QString& newValue);
// The same edit of many songs' kept lines, made on all cores: each line is its own. A song
// named twice is edited once.
void EditSongsAttribute(SongModel& songs, std::vector<clsDbSong*> edited,
                        const QString& attributeName, const QString& newValue);
QString RemoveSongAttribute(SongModel& songs, const QString& attributeName,
                            const QString& fileLine);

// The write batch's command line for the writer tool.
QString WriterCommandLine(SongDatabase& db);

void AddNewPlaylist(SongDatabase& db);
// `songsShown`: the song grid shows songs; only then is the user asked whether the playlist's
// songs go too.
void DeletePlaylist(SongDatabase& db, qint32 playlistNumber, bool songsShown);

}  // namespace modDB
