#pragma once
// The write-back of one song database: the model written as the work file, and the writer
// tool run on it so that the iPod holds it too. A write is asked for at any time (`request`)
// and runs one at a time: what is asked while one runs is written by ONE run that follows it,
// and a request that meets a half-read model waits for the read. The writer tool runs as a
// process of its own whose end comes as a signal, so the windows keep answering meanwhile;
// what the user must read or answer goes out through the answerer. Every run that started
// ends with `finished`, once no request is left waiting.
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "main/database/db_services.h"
#include "platform/process/worker_thread.h"

namespace modDB {

class SongDatabase;

namespace detail {
struct WriteRun;
class WriterRun;
}  // namespace detail

// The writer tool's run on the iPod (the write batch on its root, run again as a merge onto
// another program's changes asks for): `start` returns at once and the end comes as
// `finished`, the windows answering meanwhile. When nothing runs (the iPod is gone, the batch
// could not be put down) `finished` comes before `start` returns. Deleted while the tool runs,
// the tool goes on by itself: ended, it would leave the iPod's database half written. Every
// user of it calls ReadFromIPodIfAsked once its own work is done.
class WriterToolRun : public QObject {
    Q_OBJECT
public:
    // `ask`: where the question about another program's changes goes; a message box when none.
    explicit WriterToolRun(SongDatabase& db, Answerer ask = {}, QObject* parent = nullptr);
    ~WriterToolRun() override;

    void start();
    // Starts the tool held: how it ends (or that it could not start) is acted on, and
    // `finished` sent, only once goOn() is called. For a tool started before the work file it
    // writes from is made: it waits for its edits meanwhile, and nothing may read the file.
    void startHeld();
    // Held, the edit list is made and the work file not yet put down: the tool is handed the
    // list, and writes the iPod's database from it meanwhile, putting it in place only once
    // goOn() tells it the file stands.
    void handEdits();
    // The work file stands (or will not, after cancel()): the tool is told so.
    void goOn();
    // The tool was told to give up (it was handed nothing): its end decides nothing, and the
    // run ends with it, NotWritten.
    void cancel();
    bool running() const { return static_cast<bool>(run_); }

signals:
    void finished(modDB::WriterOutcome outcome);
    // The tool has written all the database's bytes and waits only for the disk.
    void bytesOut();

private:
    void step();
    // What the run has of the tool's request goes to it.
    void sendRequest();
    void toolSpoke();
    void toolEnded();
    // How the tool ended (none: it did not start) handed to the run; while held it is only
    // noted, and goOn() hands it: false then.
    bool handEnd();

    SongDatabase& db_;
    Answerer ask_;
    std::unique_ptr<detail::WriterRun> run_;
    std::unique_ptr<platform::process::Started> tool_;
    bool held_ = false;
    // What came while held: the tool's end, or the run's outcome.
    bool endedWhileHeld_ = false;
    std::optional<WriterOutcome> outcomeWhileHeld_;
    bool bytesOutTold_ = false;
};

class WriteBackJob : public QObject {
    Q_OBJECT
public:
    // What a request asks for, from least to most; merged requests ask for the most of them.
    enum class Kind {
        // The work file alone, before a read of it whose change then writes the iPod: the
        // iPod is never updated here, and what it lacks is kept for the close.
        WorkFileOnly,
        // The work file, and the iPod too when the write itself had to edit a song's line or
        // the iPod lacks an earlier write.
        WorkFile,
        // The work file and the iPod.
        IPod,
    };
    enum class State {
        Idle,
        WaitingForRead,  // asked while the model was being read: it runs once the read is over
        MakingFile,      // the work file is being made from the model, its bytes put down
        UpdatingIPod,    // the writer tool runs on the iPod
        ReadingBack,     // the model follows what the write left (another program's songs)
    };
    enum class Outcome {
        Written,       // the work file and the iPod's database hold the model
        WorkFileOnly,  // the work file holds the model, as asked; the iPod was not asked
        NotWritten,    // the work file or the iPod's database could not be written (told)
        Declined,      // another program changed the iPod since, and the user kept its songs
        Gone,          // the iPod is gone: nothing was written there
        Refused,       // nothing was written: editing is off, or the model is not the file's
    };

    explicit WriteBackJob(SongDatabase& db);
    ~WriteBackJob() override;

    // Where the questions and messages of a write go; a message box when none is set.
    void setAnswerer(Answerer answerer) { ask_ = std::move(answerer); }

    void request(Kind kind);
    State state() const { return state_; }
    // A write runs now (it may be waiting for the writer tool).
    bool running() const { return state_ != State::Idle && state_ != State::WaitingForRead; }
    // What the last run ended with; none before the first.
    std::optional<Outcome> lastOutcome() const { return last_; }
    // Runs `then(outcome)` once the job is idle: at once when it is, else at its `finished`.
    // Nothing runs when `context` is gone by then.
    void whenIdle(QObject* context, std::function<void(Outcome)> then);

    // The read that held requests back is over: they run now.
    void readIsOver();
    // A read back of a written edit, asked while a write or a read ran: it follows them.
    void readBackAfterWork(AfterReread after);

signals:
    void finished(modDB::WriteBackJob::Outcome outcome);

private:
    void run(Kind kind);
    // The work file's bytes are down (or failed to go down): the run goes on.
    void fileDown();
    // Starts the writer before the work file is made, where it can wait for its edits.
    void startWriterEarly(Kind kind);
    void makeWriter();
    void writerEnded(WriterOutcome outcome);
    // The writer says so once only the disk is left to wait for: the read back the write
    // asked for is made then, on the cores the writer leaves idle, instead of after its end.
    void writerBytesOut();
    void endRun(Outcome outcome, bool tellNotUpdated = false);
    // The read back a write asked for is over (or none was asked): the run ends.
    void readBackOver(Outcome outcome);
    void afterRuns();

    SongDatabase& db_;
    Answerer ask_;
    State state_ = State::Idle;
    // What was asked while a write or a read ran: written by the one run that follows.
    std::optional<Kind> pending_;
    std::optional<AfterReread> readBack_;
    std::optional<Outcome> last_;
    std::unique_ptr<detail::WriteRun, void (*)(detail::WriteRun*)> file_;
    std::unique_ptr<WriterToolRun> writer_;
    // How the run ends once the writer it told to give up has ended.
    std::optional<std::pair<Outcome, bool>> endAfterWriter_;
    // What the run in progress was asked for, and whether it writes the iPod.
    Kind kind_ = Kind::WorkFile;
    bool toIPod_ = false;
    // Shows how far the work file is made while it is made beside the window's thread.
    QTimer fileMade_;
    // Puts the work file's bytes down beside the window's thread. Last: it goes first, waiting
    // for bytes still going down before the run they come from goes.
    platform::process::WorkerThread fileWriter_{
        platform::process::WorkerThread::Share::AsTheWindow};
};

}  // namespace modDB

Q_DECLARE_METATYPE(modDB::WriteBackJob::Outcome)
Q_DECLARE_METATYPE(modDB::WriterOutcome)
