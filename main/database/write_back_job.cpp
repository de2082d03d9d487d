#include "main/database/write_back_job.h"

#include <QPointer>
#include <algorithm>

#include "common/extraction.h"
#include "common/paths.h"
#include "main/database/db_internal.h"
#include "main/database/db_reread.h"
#include "main/database/db_writer_tool.h"
#include "outside/ipoddb/write_request.h"
#include "platform/process/shell.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

namespace {

WriteBackJob::Outcome outcomeOf(WriterOutcome o) {
    switch (o) {
        case WriterOutcome::Written:
            return WriteBackJob::Outcome::Written;
        case WriterOutcome::Declined:
            return WriteBackJob::Outcome::Declined;
        case WriterOutcome::Gone:
            return WriteBackJob::Outcome::Gone;
        case WriterOutcome::NotWritten:
            break;
    }
    return WriteBackJob::Outcome::NotWritten;
}

}  // namespace

WriterToolRun::WriterToolRun(SongDatabase& db, Answerer ask, QObject* parent)
    : QObject(parent), db_(db), ask_(ask ? std::move(ask) : Answerer(platform::ui::MsgBox)) {
    qRegisterMetaType<modDB::WriterOutcome>();
}

WriterToolRun::~WriterToolRun() {
    // A writer tool still running goes on by itself: ended, it would leave the iPod's
    // database half written. One still waiting for the rest of its request learns none will
    // come, and ends writing nothing.
    if (tool_) {
        tool_->endSending();
        tool_.release()->releaseWhenDone();
    }
}

void WriterToolRun::start() {
    run_ = std::make_unique<WriterRun>(db_, ask_);
    step();
}

void WriterToolRun::startHeld() {
    held_ = true;
    start();
}

void WriterToolRun::handEdits() {
    if (!held_ || !run_) return;
    run_->requestEdits();
    sendRequest();
}

void WriterToolRun::goOn() {
    if (!held_) return;
    held_ = false;
    // The work file stands, or will not: the tool's request is finished.
    if (run_) {
        run_->requestRest();
        sendRequest();
    }
    // What it said while held is heard once this step is over: the read back it may start
    // waits for the window's thread.
    QMetaObject::invokeMethod(this, &WriterToolRun::toolSpoke, Qt::QueuedConnection);
    if (const auto outcome = std::exchange(outcomeWhileHeld_, std::nullopt)) {
        emit finished(*outcome);
        return;
    }
    if (std::exchange(endedWhileHeld_, false) && handEnd()) step();
}

void WriterToolRun::cancel() {
    if (run_) run_->cancel();
}

// The tool's next run, if any, heard of by signal; one that ended at its start goes on at once.
void WriterToolRun::step() {
    while (true) {
        if (const auto outcome = run_->next()) {
            run_.reset();
            if (held_) {
                outcomeWhileHeld_ = outcome;
                return;
            }
            emit finished(*outcome);
            return;
        }
        // The read of the iPod's database a merge needs is no writer: it starts as the program
        // starts it wherever the writer runs.
        const bool reads = run_->readsIPod();
        const auto& startBatch = db_.program().startBatch;
        try {
            if (reads)
                tool_ = ModMainCode::ShellHidden(run_->batch());
            else if (startBatch)
                tool_ = startBatch(run_->batch());
        } catch (const std::exception& e) {
            AppendDebugDump(QStringLiteral("the writer tool did not start: ") + e.what());
            tool_.reset();
        }
        if (tool_ && tool_->running()) {
            connect(tool_.get(), &platform::process::Started::finished, this,
                    &WriterToolRun::toolEnded, Qt::QueuedConnection);
            if (!reads) {
                connect(tool_.get(), &platform::process::Started::spoke, this,
                        &WriterToolRun::toolSpoke);
                sendRequest();
            }
            return;
        }
        if (!handEnd()) return;
    }
}

void WriterToolRun::sendRequest() {
    if (!tool_ || !run_) return;
    const auto [bytes, ends] = run_->toSend();
    if (!bytes.empty()) tool_->send(QByteArray::fromStdString(bytes));
    if (ends) tool_->endSending();
}

void WriterToolRun::toolSpoke() {
    // While held the file it writes from may yet fail: nothing it says is acted on.
    if (!tool_ || bytesOutTold_ || held_) return;
    const QByteArray heard = tool_->heard();
    if (!ipoddb::parseWriteAnswer(std::string_view(heard.constData(), heard.size())).bytesOut)
        return;
    bytesOutTold_ = true;
    emit bytesOut();
}

void WriterToolRun::toolEnded() {
    if (!tool_ || tool_->running()) return;
    if (handEnd()) step();
}

bool WriterToolRun::handEnd() {
    if (held_) {
        endedWhileHeld_ = true;
        return false;
    }
    std::optional<QByteArray> heard;
    if (tool_) {
        heard = tool_->heard();
        tool_.reset();
    }
    bytesOutTold_ = false;
    run_->ended(heard);
    return true;
}

WriteBackJob::WriteBackJob(SongDatabase& db) : db_(db), file_(nullptr, endWriteRun) {
    qRegisterMetaType<modDB::WriteBackJob::Outcome>();
    fileMade_.callOnTimeout(this, [this] {
        if (file_) showWorkFileMade(*file_);
    });
}

WriteBackJob::~WriteBackJob() = default;

void WriteBackJob::request(Kind kind) {
    // Asked while a write runs (among the writer tool's events): the model now holds what the
    // file being written lacks, and one more run, to the iPod, follows for every request made
    // meanwhile.
    if (running()) {
        pending_ = Kind::IPod;
        writeBack(db_).forgetWrittenFile();
        if (kind == Kind::IPod) model(db_).changed = true;
        return;
    }
    if (!db_.editsAllowed()) {
        endRun(Outcome::Refused);
        return;
    }
    // Written from the songs' lines, onto the work file: both settled first, and never onto a
    // file whose write failed, which does not hold the model.
    db_.settleLines();
    if (writeBack(db_).workFileLost()) {
        endRun(Outcome::Refused);
        return;
    }
    // A model still being read holds only part of the songs and playlists: written, it would
    // take the rest off the iPod. It is written once the read is over.
    if (db_.reading()) {
        pending_ = std::max(pending_.value_or(kind), kind);
        state_ = State::WaitingForRead;
        return;
    }
    run(kind);
}

void WriteBackJob::readIsOver() {
    if (state_ == State::WaitingForRead) {
        state_ = State::Idle;
        request(*std::exchange(pending_, std::nullopt));
        return;
    }
    if (!running()) afterRuns();
}

void WriteBackJob::readBackAfterWork(AfterReread after) {
    readBack_ = after;
}

void WriteBackJob::run(Kind kind) {
    state_ = State::MakingFile;
    kind_ = kind;
    toIPod_ = kind == Kind::IPod;
    startWriterEarly(kind);
    file_.reset(beginWorkFile(db_, toIPod_));
    // Its bytes go down on a thread of their own: the window takes input again meanwhile, and
    // an edit made then goes to the next write (request). No one else names the file while a
    // write runs. The file alone is asked for by a change whose tools read it at once: it is
    // down before the request returns.
    WriteRun* made = file_.get();
    if (kind == Kind::WorkFileOnly || !fileWriter_.start([this, made] {
            putWorkFileDown(*made);
            return [this] { fileDown(); };
        })) {
        putWorkFileDown(*made);
        fileDown();
        return;
    }
    fileMade_.start(std::max(db_.program().progressInterval, std::chrono::milliseconds(1)));
}

void WriteBackJob::fileDown() {
    fileMade_.stop();
    const Kind kind = kind_;
    bool toIPod = toIPod_;
    // The writer started early has read the iPod's database meanwhile; it takes the edits
    // once the file's bytes are down, not before: on two cores its own write of the database
    // and the write of the file fought for the disk, and both ended later.
    const auto onceWritten = [this, kind](WriteRun& made) {
        if (kind != Kind::WorkFileOnly && writer_ && handEditsOnceWritten(made))
            writer_->handEdits();
    };
    const bool fileWritten = workFileDown(*file_, toIPod, onceWritten);
    // A request made while the bytes went down came with an edit the file lacks.
    if (pending_) writeBack(db_).forgetWrittenFile();
    if (kind == Kind::WorkFileOnly && toIPod) {
        // The change that follows writes the iPod; until it does, the close sends the edits.
        toIPod = false;
    }
    if (fileWritten && toIPod) {
        beginIPodUpdate(*file_);
        state_ = State::UpdatingIPod;
        if (writer_) {
            writer_->goOn();
        } else {
            makeWriter();
            writer_->start();
        }
        if (file_) writerStarted(*file_);
        return;
    }
    Outcome outcome = Outcome::WorkFileOnly;
    if (fileWritten) {
        writeBack(db_).noteWrittenToWorkFileAlone();
        writeBack(db_).noteWorkFileSeen(workFileStamp(db_));
    } else {
        // The failed write was told by its step; the iPod, asked for too, is told not updated.
        if (toIPod) writeBack(db_).noteIPodBehind();
        outcome = Outcome::NotWritten;
    }
    if (writer_) {
        // The writer started early waits for edits that will not come: told so, it ends
        // without writing, and the run ends once it has (no second writer may run beside it).
        endAfterWriter_ = {outcome, !fileWritten && toIPod};
        stopAwaitingEdits(db_);
        writer_->cancel();
        writer_->goOn();
        return;
    }
    endRun(outcome, !fileWritten && toIPod);
}

// Where the iPod is to be written and the edits can be handed later, the writer starts before
// the work file is made: it reads the iPod's database meanwhile and then waits for them. Held,
// it decides nothing until the file stands.
void WriteBackJob::startWriterEarly(Kind kind) {
    if (kind == Kind::WorkFileOnly || !writeReachesIPod(db_, kind == Kind::IPod) ||
        !awaitEditsLater(db_))
        return;
    makeWriter();
    writer_->startHeld();
}

void WriteBackJob::makeWriter() {
    writer_ = std::make_unique<WriterToolRun>(db_, ask_);
    connect(writer_.get(), &WriterToolRun::finished, this, &WriteBackJob::writerEnded);
    connect(writer_.get(), &WriterToolRun::bytesOut, this, &WriteBackJob::writerBytesOut);
}

void WriteBackJob::writerBytesOut() {
    // Only while the model is what the write put in the file, and the tool was handed edits:
    // an edit made since, or one asked for among the writer's events, is read back after the
    // writer as before.
    if (state_ != State::UpdatingIPod || writeBack(db_).editList().empty() || !readBack_ ||
        pending_ || model(db_).changed || db_.reading())
        return;
    if (readBackInPlaceIfWritten(db_)) readBack_.reset();
}

void WriteBackJob::writerEnded(WriterOutcome outcome) {
    // Deleted later: this is the run's own signal.
    writer_.release()->deleteLater();
    if (const auto end = std::exchange(endAfterWriter_, std::nullopt)) {
        dropEdits(db_);
        endRun(end->first, end->second);
        return;
    }
    endIPodUpdate(*file_, outcome);
    writeBack(db_).noteWorkFileSeen(workFileStamp(db_));
    endRun(outcomeOf(outcome), outcome == WriterOutcome::NotWritten);
}

void WriteBackJob::endRun(Outcome outcome, bool tellNotUpdated) {
    const bool ran = running();
    file_.reset();  // the progress window goes
    if (ran) {
        removeBatch(db_);
        last_ = outcome;
        // Told once the progress window is gone; an iPod pulled out meanwhile is told gone by
        // the presence check instead.
        if (tellNotUpdated && ModMainCode::IPodPresent(db_.identity().root))
            TellIPodNotUpdated(db_, ask_);
        state_ = State::ReadingBack;
        if (!pending_) return readBackAsked(db_, [this, outcome] { readBackOver(outcome); });
        readBackOver(outcome);
        return;
    }
    last_ = outcome;
    afterRuns();
    emit finished(last_.value_or(outcome));
}

void WriteBackJob::readBackOver(Outcome outcome) {
    state_ = State::Idle;
    // What was asked meanwhile: one run, which ends with its own `finished`.
    if (const auto next = std::exchange(pending_, std::nullopt)) {
        request(*next);
        return;
    }
    afterRuns();
    emit finished(last_.value_or(outcome));
}

// An edit made among this write's events is in the file now: its read back follows, and the
// commands put off until the work was over.
void WriteBackJob::afterRuns() {
    if (!running() && !db_.reading())
        if (const auto after = std::exchange(readBack_, std::nullopt)) ReadBackWritten(db_, *after);
    runCommandsAfterWork(db_);
}

void WriteBackJob::whenIdle(QObject* context, std::function<void(Outcome)> then) {
    if (state_ == State::Idle) {
        then(last_.value_or(Outcome::Refused));
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &WriteBackJob::finished, context,
                          [connection, then = std::move(then)](Outcome outcome) {
                              QObject::disconnect(*connection);
                              then(outcome);
                          });
}

}  // namespace modDB
