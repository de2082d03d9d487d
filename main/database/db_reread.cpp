// Reading the work file again, and what the views are told about it.
#include "main/database/db_reread.h"

#include "main/database/db_events.h"
#include "main/database/db_internal.h"
#include "main/database/write_back_job.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

// ----------------------------------------------------------------- reading again

void WhenWorkIsOver(SongDatabase& db, std::function<void()> command) {
    if (!workUnderWay(db)) return command();
    Work::commandsAfter(db).push_back(std::move(command));
}

bool MayStart(const SongDatabase& db, SongsAction action) {
    const bool refused = action == SongsAction::Change ? workUnderWay(db) : db.changing();
    if (!refused) return true;
    platform::ui::MsgBox(QStringLiteral("Mellowin is still updating the iPod's songs. "
                                        "Please try again once it is done."),
                         platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                         QStringLiteral("Mellowin"));
    return false;
}

std::unique_ptr<ChangeRun> ChangeRun::begin(SongDatabase& db) {
    // Among the events of a write, a read or a change: the work file is about to change,
    // and the model holds edits no file has yet. Nothing runs; the user tries again.
    if (!MayStart(db, SongsAction::Change)) return nullptr;
    // The tools the change runs work on the work file: never on one that does not hold the
    // model.
    db.settleLines();
    if (writeBack(db).workFileLost()) return nullptr;
    // The read replaces the model by the file: edits only the model holds would be lost.
    // The change's tools write the iPod after it, from the file written here.
    if (model(db).changed) db.writeJob().request(WriteBackJob::Kind::WorkFileOnly);
    return std::unique_ptr<ChangeRun>(new ChangeRun(db));
}

ChangeRun::ChangeRun(SongDatabase& db) : db_(db) {
    ++Work::changes(db_);
}

ChangeRun::~ChangeRun() {
    if (running_) end();
}

void ChangeRun::end() {
    running_ = false;
    --Work::changes(db_);
    runCommandsAfterWork(db_);
}

void ChangeRun::readAgain(AfterReread after, std::function<void()> then) {
    if (running_) end();
    auto read = [&db = db_, after, then = std::move(then)] {
        ReadWorkFileAgain(db, after, [then](bool) {
            if (then) then();
        });
    };
    // A change that asked for a write (a playlist's deletion) is read once the write is
    // over: the writer tool's end, and what the write reads back, come first.
    WriteBackJob& job = db_.writeJob();
    if (job.running())
        job.whenIdle(&job, [read = std::move(read)](WriteBackJob::Outcome) { read(); });
    else
        read();
}

bool ReadAgain(SongDatabase& db, AfterReread after, const std::function<bool()>& change) {
    const auto run = ChangeRun::begin(db);
    if (!run) return false;
    if (change && !change()) return false;
    run->readAgain(after, {});
    return true;
}

bool ReadBackWritten(SongDatabase& db, AfterReread after) {
    db.settleLines();
    // An edit made among the events of a write or a read under way: the write it asked for
    // comes after that one, and the file holds neither it nor the model's other edits yet.
    // Read back now, the file would take them away; it is read back once they are in it.
    if (db.writeRunning() || db.reading()) {
        db.writeJob().readBackAfterWork(after);
        return true;
    }
    // A write the work file did not take is told by the write; reading the old file back
    // would take the user's edits away, so they stay in the model for the next write.
    if (writeBack(db).workFileRefused()) return false;
    if (!readBackInPlaceIfWritten(db)) ReadWorkFileAgain(db, after, {});
    return true;
}

namespace detail {

bool readBackInPlaceIfWritten(SongDatabase& db) {
    if (writeBack(db).workFileRefused() || writeBack(db).writtenInStep().isEmpty() ||
        workFileStamp(db) != writeBack(db).writtenInStep())
        return false;
    readBackInPlace(db);
    emit db.events().refreshed();
    return true;
}

}  // namespace detail

}  // namespace modDB
