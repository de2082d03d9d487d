// What this copy knows of the iPod's database, and the base its edits are measured from.
#include "main/database/merge_base.h"

#include <QTimer>
#include <filesystem>

#include "common/whole_file.h"
#include "main/database/db_classes.h"
#include "main/database/db_internal.h"
#include "main/database/mapped_base.h"
#include "main/database/write_back_job.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"

namespace modDB {

using namespace detail;

void NoteIPodDatabaseRead(SongDatabase& db) {
    writeBack(db).noteIPodDatabaseSeen(iPodDbStamp(db));
}

void NoteIPodDatabaseStamp(SongDatabase& db, const QByteArray& stamp) {
    writeBack(db).noteIPodDatabaseSeen(stamp);
}

namespace {

// The base kept anew: the one mapped for the last is no longer wanted, and the new one is
// mapped for the next write while the user works.
void forgetBase(SongDatabase& db) {
    if (const auto waiting = writeBack(db).forgetBase()) waiting->letGo();
}
// Mapped once the events that kept it are over: a write's end reads the model back first, on
// every core, and the mapping is only wanted by the next write.
void baseKept(SongDatabase& db, const std::filesystem::path& kept) {
    if (!writeBack(db).baseKept()) return;
    QTimer::singleShot(
        0, &db.writeJob(),
        [&db, kept = kept.string(), database = writeBack(db).iPodDbSeen().toStdString(),
         asked = writeBack(db).basesKept()] {
            if (!writeBack(db).baseWantsMapping(asked)) return;
            writeBack(db).noteBaseInWaiting(detail::BaseInWaiting::start(kept, database));
        });
}

}  // namespace

void NoteWorkFileIsIPods(SongDatabase& db) {
    forgetBase(db);
    const auto work = platform::fs::toNative(db.workFilePath().toStdString());
    const auto kept = platform::fs::toNative(db.iPodDbTextPath().toStdString());
    if (!work || !kept) return;
    // A second name on the file, not a copy: every writer of the work file leaves the file
    // under that name as it is. A base that could not be kept counts as none: the next write
    // then asks before writing over another program's songs.
    try {
        writeBack(db).noteBaseKept(
            static_cast<qint64>(ipoddb::keepWorkFileBase(work->string(), kept->string())));
    } catch (const std::exception& e) {
        std::error_code ec;
        std::filesystem::remove(*kept, ec);
        AppendDebugDump(QStringLiteral("the iPod's database kept to merge from: ") + e.what());
        return;
    }
    baseKept(db, *kept);
}

void NoteIPodDatabaseText(SongDatabase& db, const QByteArray& text, const QByteArray& stamp) {
    forgetBase(db);
    writeBack(db).noteIPodDatabaseSeen(stamp);
    const auto kept = platform::fs::toNative(db.iPodDbTextPath().toStdString());
    // A copy that could not be put down counts as none: the next write then asks before
    // writing over another program's songs instead of merging from a wrong start.
    if (!kept || ModMainCode::WriteFileWhole(*kept, text)) return;
    writeBack(db).noteBaseKept(text.size());
    baseKept(db, *kept);
}

}  // namespace modDB
