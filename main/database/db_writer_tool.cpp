// The writer tool's run on the iPod, its outcome and what follows it.
#include "main/database/db_writer_tool.h"

#include "common/paths.h"
#include "main/database/db_internal.h"
#include "main/database/merge_base.h"
#include "main/database/song_files.h"
#include "main/database/write_back_job.h"
#include "outside/ipoddb/write_request.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

namespace {

// The work file holds this copy's edits brought onto the database read as `theirs`, whose
// stamp was `stamp`: the model follows it once the caller's work is done.
void noteMerged(SongDatabase& db, const QByteArray& theirs, const QByteArray& stamp) {
    writeBack(db).noteMerged({theirs, stamp});
}

// How often a write merges again onto a database another program keeps changing: the first
// attempt finds a change only through the tool, so four merges take five attempts.
constexpr int kWriteAttempts = 5;

}  // namespace

namespace detail {

WriterRun::WriterRun(SongDatabase& db, Answerer ask)
    : db_(db), ask_(std::move(ask)), seen_(writeBack(db).iPodDbSeen()) {}

WriterRun::~WriterRun() = default;

// An iPod taken away while the writer ran is gone, not merely not written: its database
// holds none of this write, and the caller must not tell the songs of the work file as on
// the iPod.
WriterOutcome WriterRun::notWritten() {
    writeBack(db_).noteIPodBehind();
    return ModMainCode::IPodPresent(db_.identity().root) ? WriterOutcome::NotWritten
                                                         : WriterOutcome::Gone;
}

// The request for the tool's run, as far as it is known: a writer started before the edit
// list is made is sent the head alone, which names the database, and the rest once the list
// is handed (requestRest). False when the batch could not be put down.
bool WriterRun::prepare(const std::string& editList, bool awaited) {
    handsEdits_ = !editList.empty() || awaited;
    toSend_ = awaited ? ipoddb::formatWriteRequestHead(expected_.toStdString())
                      : ipoddb::formatWriteRequest(requestFor(editList));
    requestWhole_ = !awaited;
    try {
        writeBatch(db_);
    } catch (const std::exception&) {
        toSend_.clear();
        return false;
    }
    return true;
}

ipoddb::WriteRequest WriterRun::requestFor(const std::string& editList) const {
    ipoddb::WriteRequest request;
    request.database = expected_.toStdString();
    if (!editList.empty()) {
        request.kind = ipoddb::WriteRequest::Kind::Edits;
        request.editList = editList;
    }
    return request;
}

WriterRun::Sending WriterRun::toSend() {
    return {std::exchange(toSend_, {}), requestWhole_};
}

void WriterRun::requestEdits() {
    const std::string& list = writeBack(db_).editList();
    // The whole work file is asked for only once it stands.
    if (requestWhole_ || workSent_ || cancelled_ || list.empty()) return;
    workSent_ = handsEdits_ = true;
    ipoddb::appendWriteRequestWork(toSend_, list);
}

void WriterRun::requestRest() {
    if (requestWhole_) return;
    requestWhole_ = true;
    // Told to give up: the request ends cut short (its edits handed or not, without the word
    // that the work file stands), and the tool writes nothing.
    if (cancelled_) return;
    if (!std::exchange(workSent_, true)) {
        const std::string& list = writeBack(db_).editList();
        handsEdits_ = !list.empty();
        ipoddb::appendWriteRequestWork(toSend_, list);
    }
    toSend_ += ipoddb::kWorkFileStands;
}

std::optional<WriterOutcome> WriterRun::next() {
    if (outcome_) return outcome_;
    if (!begun_) {
        begun_ = true;
        // An iPod pulled out, its mount folder left: nothing is written into the folder. The
        // presence check tells the user.
        if (!ModMainCode::IPodPresent(db_.identity().root)) {
            writeBack(db_).noteIPodBehind();
            return outcome_ = WriterOutcome::Gone;
        }
    }
    if (rerunWhole_) {
        rerunWhole_ = false;
        if (prepare(std::string(), false)) return std::nullopt;
        removeBatch(db_);
        return outcome_ = finish();
    }
    bool changedElsewhere = true;
    bool mergedNow = false;
    const auto merged = [&](Merge merge) -> bool {
        switch (merge) {
            case Merge::Done:
                mergedNow = merged_ = true;
                base_ = theirs_;
                seen_ = expected_;
                return true;
            case Merge::Failed:
                if (merged_) noteMerged(db_, *base_, seen_);
                outcome_ = notWritten();
                return false;
            case Merge::Impossible:
                return true;
        }
        return true;
    };
    if (reading_) {
        // The iPod's database as the other program left it is read: the merge goes on.
        MergeRead read = std::move(*reading_);
        reading_.reset();
        if (!merged(finishMerge(db_, read, *base_, theirs_))) return outcome_;
    } else {
        if (stopped_ || written_ || attempt_ >= kWriteAttempts) return outcome_ = finish();
        // The tool replaces the database only while it still is this one, so a write of
        // another program between the merge and the write is merged in turn instead of
        // overwritten. The first attempt hands it the stamp the database was read with, not
        // read again here: a database changed since is refused by the tool, and the next
        // attempt reads it (all of it, for its hash) and merges.
        expected_ = attempt_ == 0 && !seen_.isEmpty() ? seen_ : iPodDbStamp(db_);
        changedElsewhere = !seen_.isEmpty() && expected_ != seen_;
        if (changedElsewhere) {
            if (!base_) base_ = iPodDbText(db_).value_or(QByteArray());
            if (auto read = beginMerge(db_, *base_)) {
                if (!read->batch.isEmpty()) {
                    reading_ = std::move(read);
                    return std::nullopt;
                }
                if (!merged(finishMerge(db_, *read, *base_, theirs_))) return outcome_;
            }
        }
    }
    if (changedElsewhere && !mergedNow) {
        const int answer =
            ask_(QStringLiteral("The songs on this iPod were changed by another program after "
                                "Mellowin read them.\r\n\r\nWrite the changes made here over "
                                "them? (No keeps the iPod as the other program left it, reads its "
                                "songs again and drops the changes made here.)"),
                 platform::ui::mb::YesNo | platform::ui::mb::Question, QStringLiteral("Mellowin"));
        if (answer != platform::ui::mb::Yes) {
            // The model follows the iPod once the caller's work is done
            // (ReadFromIPodIfAsked).
            writeBack(db_).askRereadFromIPod();
            return outcome_ = WriterOutcome::Declined;
        }
        // The user chose this copy's changes over the database as it stood when asked.
        seen_ = expected_;
    }
    // The edits this write found were measured from the database as it was read: they
    // stand for the work file only while it still is that one. A list the tool cannot use is
    // made good by the tool itself, which then writes the whole work file in the same run.
    const bool byEdits =
        attempt_ == 0 && !changedElsewhere && expected_ == writeBack(db_).iPodDbSeen();
    if (prepare(byEdits ? writeBack(db_).editList() : std::string(),
                byEdits && writeBack(db_).editsAwaited()))
        return std::nullopt;
    removeBatch(db_);
    return outcome_ = finish();
}

QString WriterRun::batch() const {
    return reading_ ? reading_->batch : batchPath(db_);
}

void WriterRun::cancel() {
    cancelled_ = true;
}

void WriterRun::ended(const std::optional<QByteArray>& heard) {
    // The read of the iPod's database for a merge: what it read is judged by the merge.
    if (reading_) return;
    toSend_.clear();
    const ipoddb::WriteAnswer answer =
        heard ? ipoddb::parseWriteAnswer(std::string_view(heard->constData(), heard->size()))
              : ipoddb::WriteAnswer();
    // The database the tool wrote, or the one it was putting in place when it ended without
    // its word: finish() asks whether the iPod holds it.
    writtenStamp_ =
        QByteArray::fromStdString(answer.stamp.empty() ? answer.replacing : answer.stamp);
    // Told to give up before it was handed anything: it wrote nothing, and nothing follows.
    if (cancelled_) {
        removeBatch(db_);
        outcome_ = WriterOutcome::NotWritten;
        return;
    }
    if (!heard) {
        removeBatch(db_);
        stopped_ = true;
        return;
    }
    using Outcome = ipoddb::WriteAnswer::Outcome;
    if (answer.outcome && *answer.outcome != Outcome::Written)
        AppendDebugDump(QStringLiteral("the writer tool did not write: ") +
                        QString::fromStdString(answer.reason));
    // Handed edits it could not use, with no work file it could take instead: the work file
    // is handed whole in a run of its own.
    if (handsEdits_ && answer.outcome == Outcome::RequestUnusable) {
        AppendDebugDump(
            QStringLiteral("the writer tool took the whole work file: it could not use the "
                           "edits"));
        rerunWhole_ = true;
        return;
    }
    removeBatch(db_);
    ++attempt_;
    // Written, perhaps with some smart-playlist rules not kept.
    written_ = answer.written();
    if (!written_ && answer.outcome != Outcome::DatabaseChanged) stopped_ = true;
}

WriterOutcome WriterRun::finish() {
    // The model follows the merged file once the caller's work is done, written or not.
    if (merged_) noteMerged(db_, *base_, seen_);
    // A writer that ended without its word (ended from outside once its database stood, or
    // failing after that) wrote all the same when the iPod holds the database it put down:
    // the user is never told of a write the iPod took as one it did not.
    if (!written_ && !writtenStamp_.isEmpty() && iPodDbStamp(db_) == writtenStamp_) {
        AppendDebugDump(
            QStringLiteral("the writer tool ended without its word; the iPod holds "
                           "the database it wrote"));
        written_ = true;
    }
    if (!written_) return notWritten();
    writeBack(db_).noteIPodWritten();
    // Whichever write took the deleted songs out, their files go with it.
    DeleteFilesOfWrittenDeletions(db_);
    // The iPod holds the work file as it stands: the close measures from here, whoever ran
    // the tool (the write-back, the import, the clean-up), and writes nothing again.
    model(db_).dbModTime = lastModified(db_.workFilePath());
    // After a merge the start stays where it was until the model holds the merged file: a
    // write of the model asked for meanwhile merges once more instead of undoing it.
    if (!merged_) {
        // The database as the tool left it: taken from its word when it gave it.
        if (writtenStamp_.isEmpty())
            NoteIPodDatabaseRead(db_);
        else
            writeBack(db_).noteIPodDatabaseSeen(writtenStamp_);
        NoteWorkFileIsIPods(db_);
    }
    return WriterOutcome::Written;
}

}  // namespace detail

void ReadFromIPodIfAsked(SongDatabase& db, std::function<void()> then) {
    // A write-back under way reads back at its own end.
    if (db.writeJob().running()) {
        if (then) then();
        return;
    }
    readBackAsked(db, std::move(then));
}

void TellIPodNotUpdated(SongDatabase& db, const Answerer& ask) {
    // A full iPod is the usual cause; it is named when it is the cause.
    bool full = false;
    if (const auto root = platform::fs::toNative(
            (db.identity().root.left(2) + QStringLiteral("\\")).toStdString())) {
        std::error_code ec;
        const auto space = std::filesystem::space(*root, ec);
        const auto dbSize = std::filesystem::file_size(iPodDbNative(db).toStdString(), ec);
        full = !ec && space.available < 2 * dbSize + (1u << 20);
    }
    (ask ? ask : Answerer(platform::ui::MsgBox))(
        QStringLiteral("The iPod was not updated: ") +
            (full ? QStringLiteral("the iPod is full.")
                  : QStringLiteral("its song database could not be written.")) +
            QStringLiteral("\r\n\r\nYour changes are kept in Mellowin and are written to the "
                           "iPod with the next change, or when Mellowin closes.") +
            (full ? QStringLiteral(" Make room on the iPod first.") : QString()),
        platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, QStringLiteral("Mellowin"));
}

}  // namespace modDB
