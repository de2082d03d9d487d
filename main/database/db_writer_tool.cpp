// The writer tool's run on the iPod, its outcome and what follows it.
#include "main/database/mod_db.h"

#include <QFile>

#include "common/paths.h"
#include "main/database/db_internal.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

namespace {

// The work file holds this copy's edits brought onto the database read as `theirs`, whose
// stamp was `stamp`: the model follows it once the caller's work is done.
void noteMerged(SongDatabase& db, const QByteArray& theirs, const QByteArray& stamp) {
    db.writeBack.rereadMerged = true;
    db.writeBack.mergedOnto = theirs;
    db.writeBack.mergedOntoStamp = stamp;
}

// Where the writer tool leaves the stamp of the database it wrote.
std::optional<std::string> writtenStampFile(SongDatabase& db) {
    const auto work = platform::fs::toNative(db.workFilePath().toStdString());
    if (!work) return std::nullopt;
    return ipoddb::writtenStampPath(work->string());
}

// Runs the writer tool on the work file; the database it replaces must still carry
// `expected`. Empty when it did not run. `written` is the stamp the tool left of the
// database it wrote, or empty when it left none.
std::optional<int> runWriter(SongDatabase& db, const QByteArray& expected, QByteArray& written,
                             const std::string& editList = {}) {
    written.clear();
    // Handed to the tool for the run alone.
    const platform::process::HandedVariable expect(
        QString::fromLatin1(ipoddb::kExpectedDatabaseVariable), QString::fromLatin1(expected));
    std::optional<platform::process::HandedVariable> edits;
    if (!editList.empty())
        edits.emplace(QString::fromLatin1(ipoddb::kEditListVariable),
                      QFile::decodeName(QByteArray::fromStdString(editList)));
    // Only a stamp this run left is taken: one an earlier run left is put away first.
    std::optional<std::string> stampFile = writtenStampFile(db);
    if (stampFile && ::unlink(stampFile->c_str()) != 0 && errno != ENOENT) stampFile.reset();
    writeBatch(db);
    if (!services().shellAndWait) return std::nullopt;
    const std::optional<int> code = services().shellAndWait(batchPath(db), 0);
    if (stampFile) {
        QFile f(QString::fromStdString(*stampFile));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.read(128);
            if (ipoddb::looksLikeStamp(std::string_view(text.constData(), text.size())))
                written = text;
        }
        std::error_code ec;
        std::filesystem::remove(*stampFile, ec);
    }
    return code;
}

// The tool found the database changed by another program since it was read: not written.
constexpr int kWriterFoundDatabaseChanged = 5;
// The tool could not use the edit list handed to it: not written.
constexpr int kWriterCannotUseEdits = 6;
// How often a write merges again onto a database another program keeps changing: the first
// attempt finds a change only through the tool, so four merges take five attempts.
constexpr int kWriteAttempts = 5;

}  // namespace

WriterOutcome RunWriterTool(SongDatabase& db) {
    // An iPod pulled out, its mount folder left: nothing is written into the folder. The
    // presence check tells the user.
    if (!ModMainCode::IPodPresent(db.identity().root)) {
        db.writeBack.iPodBehind = true;
        return WriterOutcome::Gone;
    }
    // The database this write's edits are measured from: as this copy read it (kept as a
    // file, read only when a merge needs it), then as each merge of this write read it.
    std::optional<QByteArray> base;
    QByteArray seen = db.writeBack.iPodDbSeen;
    QByteArray writtenStamp;
    bool merged = false;
    bool written = false;
    // An iPod taken away while the writer ran is gone, not merely not written: its database
    // holds none of this write, and the caller must not tell the songs of the work file as
    // on the iPod.
    auto notWritten = [&] {
        db.writeBack.iPodBehind = true;
        return ModMainCode::IPodPresent(db.identity().root) ? WriterOutcome::NotWritten
                                                            : WriterOutcome::Gone;
    };
    for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
        // The tool replaces the database only while it still is this one, so a write of
        // another program between the merge and the write is merged in turn instead of
        // overwritten. The first attempt hands it the stamp the database was read with, not
        // read again here: a database changed since is refused by the tool, and the next
        // attempt reads it (all of it, for its hash) and merges.
        QByteArray expected = attempt == 0 && !seen.isEmpty() ? seen : iPodDbStamp(db);
        const bool changedElsewhere = !seen.isEmpty() && expected != seen;
        bool mergedNow = false;
        if (changedElsewhere) {
            QByteArray theirs;
            if (!base) base = iPodDbText(db).value_or(QByteArray());
            switch (mergeOntoIPod(db, *base, theirs)) {
                case Merge::Done:
                    mergedNow = merged = true;
                    base = theirs;
                    seen = expected;
                    break;
                case Merge::Failed:
                    if (merged) noteMerged(db, *base, seen);
                    return notWritten();
                case Merge::Impossible:
                    break;
            }
        }
        if (changedElsewhere && !mergedNow) {
            const int answer = platform::ui::MsgBox(
                QStringLiteral("The songs on this iPod were changed by another program after "
                               "Mellowin read them.\r\n\r\nWrite the changes made here over "
                               "them? (No keeps the iPod as the other program left it, reads its "
                               "songs again and drops the changes made here.)"),
                platform::ui::mb::YesNo | platform::ui::mb::Question, QStringLiteral("Mellowin"));
            if (answer != platform::ui::mb::Yes) {
                // The model follows the iPod once the caller's work is done
                // (ReadFromIPodIfAsked).
                db.writeBack.rereadFromIPod = true;
                return WriterOutcome::Declined;
            }
            // The user chose this copy's changes over the database as it stood when asked.
            seen = expected;
        }
        std::optional<int> code;
        bool ran = true;
        try {
            // The edits this write found were measured from the database as it was read: they
            // stand for the work file only while it still is that one. A list the tool
            // refuses is made good by a second run on the whole work file, which only a
            // runner that tells how the tool ended can ask for.
            const std::string edits = attempt == 0 && !changedElsewhere &&
                                              expected == db.writeBack.iPodDbSeen &&
                                              services().shellAndWait.tellsExitCode()
                                          ? db.writeBack.editList
                                          : std::string();
            code = runWriter(db, expected, writtenStamp, edits);
            // A list the tool cannot use costs nothing but the time: the work file holds the
            // same edits.
            if (!edits.empty() && code && *code == kWriterCannotUseEdits) {
                AppendDebugDump(
                    QStringLiteral("the writer tool took the whole work file: it "
                                   "could not use the edits"));
                code = runWriter(db, expected, writtenStamp);
            }
        } catch (const std::exception&) {
            ran = false;
        }
        removeBatch(db);
        if (!ran) break;
        // Without a runner (a benchmark of the model alone) there is no writer to fail.
        // 4: written, but some smart-playlist rules could not be kept.
        written = !code || *code == 0 || *code == 4;
        if (!written && *code != kWriterFoundDatabaseChanged) break;
    }
    // The model follows the merged file once the caller's work is done, written or not.
    if (merged) noteMerged(db, *base, seen);
    if (!written) return notWritten();
    db.writeBack.iPodBehind = false;
    db.writeBack.workFileAhead = false;
    // After a merge the start stays where it was until the model holds the merged file: a
    // write of the model asked for meanwhile merges once more instead of undoing it.
    if (!merged) {
        // The database as the tool left it: taken from its word when it gave it.
        if (writtenStamp.isEmpty())
            NoteIPodDatabaseRead(db);
        else
            db.writeBack.iPodDbSeen = writtenStamp;
        NoteWorkFileIsIPods(db);
    }
    return WriterOutcome::Written;
}

void ReadFromIPodIfAsked(SongDatabase& db) {
    if (db.writeBack.rereadFromIPod && !db.writeBack.writing) rereadFromIPod(db);
    if (db.writeBack.rereadMerged && !db.writeBack.writing) rereadMerged(db);
}

void TellIPodNotUpdated(SongDatabase& db) {
    // A full iPod is the usual cause; it is named when it is the cause.
    bool full = false;
    if (const auto root = platform::fs::toNative(
            (db.identity().root.left(2) + QStringLiteral("\\")).toStdString())) {
        std::error_code ec;
        const auto space = std::filesystem::space(*root, ec);
        const auto dbSize = std::filesystem::file_size(iPodDbNative(db).toStdString(), ec);
        full = !ec && space.available < 2 * dbSize + (1u << 20);
    }
    platform::ui::MsgBox(
        QStringLiteral("The iPod was not updated: ") +
            (full ? QStringLiteral("the iPod is full.")
                  : QStringLiteral("its song database could not be written.")) +
            QStringLiteral("\r\n\r\nYour changes are kept in Mellowin and are written to the "
                           "iPod with the next change, or when Mellowin closes.") +
            (full ? QStringLiteral(" Make room on the iPod first.") : QString()),
        platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, QStringLiteral("Mellowin"));
}

}  // namespace modDB
