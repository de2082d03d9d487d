#pragma once
// Inside the database module: the session the module works on now and the few steps its
// files share. Only the module's own files include this.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/database/db_line_text.h"
#include "main/database/db_services.h"
#include "main/database/song_database.h"
#include "outside/ipoddb/write_request.h"

namespace modDB {
class IPodRead;
}

namespace modDB::detail {

// The iPod's database file (native path), and its stamp as the writer tool measures it.
QString iPodDbNative(const SongDatabase& db);
QByteArray iPodDbStamp(const SongDatabase& db);
// The work file's last-modified time and size, or empty when there is none.
QString workFileStamp(const SongDatabase& db);

// Tells the splash `text` (painted at once by the splash itself) while the load reads.
void splash(const SongDatabase& db, const QString& text);
// Whether the splash stands over the load now: the read tells it how far it came.
inline bool splashShowsLoad(const SongDatabase& db) {
    return db.program().splashShowsLoad && db.program().splashShowsLoad();
}
// The start's own steps run: a read shows no progress window of its own.
inline bool startingUp(const SongDatabase& db) {
    return db.program().startingUp && db.program().startingUp();
}

// Empties the model's songs and playlists for a new read.
void resetModel(SongDatabase& db);
// The work file could not be read: says so and ends the program.
void criticalNoData(const SongDatabase& db);

// ---- the reader's share

bool replaceValueInPlace(SongLine& songLine, QLatin1String name, const QString& value);
// Whether a value goes into a line as it is: printable ASCII without & < > ".
bool isPlainValue(const QString& value);
bool describesVideo(QStringView fdesc);
std::uint8_t smartListsOf(const clsDbSong& s, const QString& movieFlag, bool videoDescription);

// ---- what runs now, and the work that waits for it to be over

// For as long as it lives, one more step of a kind (a read, a change) is running.
struct Counted {
    explicit Counted(int& count) : count_(count) { ++count_; }
    ~Counted() { --count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    int& count_;
};

// A database's own count of its work under way, for the steps that run it.
struct Work {
    static int& reads(SongDatabase& db) { return db.reading_; }
    static int& changes(SongDatabase& db) { return db.changing_; }
    // Commands that read the songs again, asked while work ran (WhenWorkIsOver).
    static std::deque<std::function<void()>>& commandsAfter(SongDatabase& db) {
        return db.afterWork_;
    }
    static SongModel& model(SongDatabase& db) { return db.model_; }
    static WriteBack& writeBack(SongDatabase& db) { return db.writeBack_; }
    static QSet<QString>& songPathSet(SongDatabase& db) { return db.songPathSet_; }
    static std::vector<QString>& songPathsToIndex(SongDatabase& db) { return db.songPathsToIndex_; }
};
// The module's own steps reach the model and the write-back's knowledge whole: they read,
// write and merge the database itself.
inline SongModel& model(SongDatabase& db) {
    return Work::model(db);
}
inline const SongModel& model(const SongDatabase& db) {
    return db.songs();
}
inline WriteBack& writeBack(SongDatabase& db) {
    return Work::writeBack(db);
}
inline const WriteBack& writeBack(const SongDatabase& db) {
    return db.writeBack();
}
bool workUnderWay(const SongDatabase& db);
// From the event loop, once the database's work that ran is over: never inside its last
// steps. Nothing runs once the database is gone.
void runCommandsAfterWork(SongDatabase& db);

// ---- the write-back's steps the writer tool and the read back share

QString batchPath(SongDatabase& db);
// A file's last-modified time as the close compares it (a general date: whole seconds).
QString lastModified(const QString& windowsPath);
void writeBatch(SongDatabase& db);
// Reads the model from the iPod afresh on a thread of its own (ReadIPodAgain); `then` follows.
void rereadFromIPod(SongDatabase& db, std::function<void()> then);
std::optional<QByteArray> workFileBytes(SongDatabase& db);
std::optional<QByteArray> iPodDbText(SongDatabase& db);
// Reads the merged work file on a thread of its own (ReadWorkFileAgain); `then` follows.
void rereadMerged(SongDatabase& db, std::function<void()> then);
// The model follows the iPod as a write left it, where the write asked for that: read from
// the iPod afresh (rereadFromIPod), or from the work file the write merged with another
// program's database (rereadMerged). `then` follows, at once when nothing was asked.
void readBackAsked(SongDatabase& db, std::function<void()> then);
void removeBatch(SongDatabase& db);
bool keptEveryPosition(SongDatabase& db);
void readBackInPlace(SongDatabase& db);
// The read back of the file this copy's last write left, in place, while the file is still
// that one (writtenInStep); false, and nothing done, otherwise.
bool readBackInPlaceIfWritten(SongDatabase& db);

// ---- the merge onto a database another program changed

// One write of the model onto the work file, its progress window open while it lives.
struct WriteRun;
void endWriteRun(WriteRun* run);
// A write of the work file in three steps, so that its bytes are made and go down beside the
// window's thread. Begun on the window's thread, with the write's progress window open: the
// model as it stands now, each song's line held as it stands, so that an edit made while the
// file is made and goes down is the next write's. `toIPod` turns true when the iPod lacks an
// earlier write.
WriteRun* beginWorkFile(SongDatabase& db, bool& toIPod);
// The file's bytes made from what beginWorkFile took, put down and the file put in its place,
// whole or not at all. It touches nothing but the run: any thread may run it, while the
// model's own thread goes on.
void putWorkFileDown(WriteRun& run);
// Once the bytes are down, on the model's thread: whether the file was put down (a failure is
// told, and the edits stay for the next write). The model then takes the lines the write
// changed, and `toIPod` turns true when the write itself had to edit a song's line.
// `onceWritten`, when the write reaches the iPod: called as soon as the file is known to be
// down, so a writer started early has the edits before anything else of the write runs.
bool workFileDown(WriteRun& run, bool& toIPod, const std::function<void(WriteRun&)>& onceWritten);
// Shows how far the file is made, on the window's thread, while its bytes are made beside it.
void showWorkFileMade(WriteRun& run);
// The three steps in one, on the calling thread.
WriteRun* makeWorkFile(SongDatabase& db, bool& toIPod, bool& fileWritten,
                       const std::function<void(WriteRun&)>& onceWritten = {});
// Whether a write of the model reaches the iPod whatever else its lines hold: it is asked to,
// the iPod lacks an earlier write, or a song's rating goes into the file's scale
// (writeSongsPart), which makes the iPod's database differ from the file.
bool writeReachesIPod(const SongDatabase& db, bool asked);
// A writer started before the edit list is made waits for the rest of its request: whether
// it may, and noted so. The request is finished by the writer's run once beginIPodUpdate
// has handed the list (or found none); stopAwaitingEdits tells the run none will come.
bool awaitEditsLater(SongDatabase& db);
// The names edit lists were once handed under beside the work file ("E.TMPtunesDB.xml.edits-
// 4242-3", then the writing process's number): what a copy that ended left is cleared.
inline constexpr const char* kEditListInfix = ".edits-";
void stopAwaitingEdits(SongDatabase& db);
// The edit list of the write in progress goes, handed or not.
void dropEdits(SongDatabase& db);
// The edits this write found, handed to a writer that waits for them as soon as the file is
// put down: false, and nothing handed, when there are none (the whole work file is asked for).
bool handEditsOnceWritten(WriteRun& run);
// Before and after the writer tool's run on the file the write made.
void beginIPodUpdate(WriteRun& run);
// The writer tool has been started (or has already ended): what the write no longer needs goes.
void writerStarted(WriteRun& run);
void endIPodUpdate(WriteRun& run, WriterOutcome outcome);

enum class Merge { Done, Failed, Impossible };
// A merge onto the iPod's database as another program left it: begun, the database is read
// again by `batch` (run by the writer's runner; none when it could not be put down), then
// finished. None from beginMerge: nothing to measure the edits from (Impossible).
struct MergeRead {
    MergeRead();
    ~MergeRead();
    MergeRead(MergeRead&&) noexcept;
    MergeRead& operator=(MergeRead&&) noexcept;
    QString batch;
    // This copy's work file, put back when the merge cannot be written.
    struct Kept;
    std::unique_ptr<Kept> kept;
};
std::optional<MergeRead> beginMerge(SongDatabase& db, const QByteArray& base);
Merge finishMerge(SongDatabase& db, MergeRead& read, const QByteArray& base,
                  QByteArray& theirsRead);

// One update of the iPod's database by the writer tool: its attempts, the merges onto a
// database another program changed, and the question before writing over it. It runs the
// tool through whoever drives it: `next()` puts the write batch down and
// answers nothing when the tool is to run now, or the outcome once there is one; the driver
// runs the batch and hands how it ended to `ended`.
class WriterRun {
public:
    WriterRun(SongDatabase& db, Answerer ask);
    ~WriterRun();
    WriterRun(const WriterRun&) = delete;
    WriterRun& operator=(const WriterRun&) = delete;

    std::optional<WriterOutcome> next();
    // What the tool is to read now, and whether its request is whole with it (the tool is
    // then told its input ends).
    struct Sending {
        std::string bytes;
        bool ends = false;
    };
    Sending toSend();
    // The edit list is made, the work file not yet put down: a writer started before the list
    // is handed it, to write the iPod's database from meanwhile (toSend). Nothing when there is
    // no list: the whole work file is asked for once it stands.
    void requestEdits();
    // The work file stands, the edit list handed (or none will come): the request of a writer
    // started before it was made is finished, to be sent (toSend).
    void requestRest();
    // `heard`: what the tool said (its answer); none when the batch could not be started.
    void ended(const std::optional<QByteArray>& heard);
    // The tool was told to give up before anything was handed to it (stopAwaitingEdits with no
    // list): its end decides nothing, and the run ends with it, NotWritten.
    void cancel();
    // What next() asked to run: the write batch, or the read of the iPod's database a merge
    // needs (`readsIPod`).
    QString batch() const;
    bool readsIPod() const { return reading_.has_value(); }

private:
    bool prepare(const std::string& editList, bool awaited);
    ipoddb::WriteRequest requestFor(const std::string& editList) const;
    WriterOutcome notWritten();
    WriterOutcome finish();

    SongDatabase& db_;
    Answerer ask_;
    // The database this write's edits are measured from: as this copy read it (kept as a
    // file, read only when a merge needs it), then as each merge of this write read it.
    std::optional<QByteArray> base_;
    QByteArray seen_;
    QByteArray expected_;
    QByteArray writtenStamp_;
    QByteArray theirs_;
    // The request not yet sent; whole once its body is in it.
    std::string toSend_;
    bool requestWhole_ = false;
    // What to write is in the request (requestEdits): only the word that the file stands is
    // left.
    bool workSent_ = false;
    // The request hands (or is to hand) edits, not the whole work file.
    bool handsEdits_ = false;
    int attempt_ = 0;
    bool begun_ = false, merged_ = false, written_ = false, stopped_ = false, rerunWhole_ = false,
         cancelled_ = false;
    std::optional<WriterOutcome> outcome_;
    std::optional<MergeRead> reading_;
};

// Reads the work file again on a thread of its own and returns at once: the model stays as it
// is until the read is over, then it is replaced on this thread, every view is told
// (DatabaseEvents::aboutToReread, reread with `after`) and `then` learns whether the model
// was read. Meanwhile the read counts as running (SongDatabase::reading) and the windows that show
// songs take no input. Nothing follows when the database is gone before the end.
void ReadWorkFileAgain(SongDatabase& db, AfterReread after, std::function<void(bool)> then);
// The same for a read of the iPod's database begun as `read` (IPodRead::start): the model is
// read from its lines once they are made, or from the work file when they were not (or
// `read` is nothing). On this thread, in this order: `linesMade` learns which (the reading,
// or nothing) before the model is read; `taken` follows the model's read, before the views
// are told (AfterReread::AllSongs); `then` learns whether the model was read.
void ReadIPodAgain(SongDatabase& db, std::unique_ptr<IPodRead> read,
                   std::function<void(IPodRead*)> linesMade, std::function<void()> taken,
                   std::function<void(bool)> then);

}  // namespace modDB::detail
