// A write that finds the iPod changed by another program: this copy's edits brought onto it.
#include "main/database/db_internal.h"

#include "common/extraction.h"
#include "common/whole_file.h"
#include "main/database/db_classes.h"
#include "main/database/db_folder_index.h"
#include "main/database/db_merge.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

namespace detail {

// The iPod's database changed since this copy read it: it is read again and this copy's
// edits, which the work file holds, are brought onto it, so that what the other program
// deleted stays deleted and what it added stays. Failed: the iPod's database could not be
// read or the merged file not written (the work file is as it was); Impossible: there is
// nothing to measure the edits from, or a file is no work file.
// `base` is the database the work file's edits are measured from; `theirs` gives the database
// as it was read for the merge, from which a merge once more in the same write measures.
// What the merge left out of this copy's work is said: the edits of songs and playlists the
// other program deleted, and songs added here whose files are gone from the iPod.
void tellLeftOutOfMerge(const MergeAnswer& merged) {
    if (merged.dropped.empty() && merged.lost.empty()) return;
    const auto lines = [](const std::vector<std::string>& what) {
        QString text;
        for (const std::string& w : what)
            text += QStringLiteral("\r\n") + QString::fromStdString(w);
        return text;
    };
    QString text;
    if (!merged.dropped.empty())
        text += QStringLiteral(
                    "Another program deleted from the iPod what was changed here, so "
                    "these changes are not on the iPod:") +
                lines(merged.dropped);
    if (!merged.lost.empty())
        text += QString(text.isEmpty() ? "" : "\r\n\r\n") +
                QStringLiteral(
                    "These songs added here are left out: their files are no longer "
                    "on the iPod.") +
                lines(merged.lost);
    platform::ui::MsgBox(text, platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                         QStringLiteral("Mellowin"));
}

struct MergeRead::Kept {
    std::filesystem::path native;
    QByteArray ours;
    ModMainCode::StaleWorkFile stale;
    Kept(std::filesystem::path n, QByteArray o, const QString& root)
        : native(std::move(n)), ours(std::move(o)), stale(root) {}
};

MergeRead::MergeRead() = default;
MergeRead::~MergeRead() = default;
MergeRead::MergeRead(MergeRead&&) noexcept = default;
MergeRead& MergeRead::operator=(MergeRead&&) noexcept = default;

std::optional<MergeRead> beginMerge(SongDatabase& db, const QByteArray& base) {
    const auto native = platform::fs::toNative(db.workFilePath().toStdString());
    std::optional<QByteArray> ours = workFileBytes(db);
    if (base.isEmpty() || !native || !ours) return std::nullopt;
    MergeRead read;
    read.kept = std::make_unique<MergeRead::Kept>(*native, std::move(*ours), db.identity().root);
    if (ModMainCode::ExtractionBatchReady(db.identity().root, true))
        read.batch = db.identity().root + QStringLiteral("mlw.bat");
    return read;
}

Merge finishMerge(SongDatabase& db, MergeRead& read, const QByteArray& base,
                  QByteArray& theirsRead) {
    read.kept->stale.removeIfUnchanged();
    const std::filesystem::path native = read.kept->native;
    const QByteArray* ours = &read.kept->ours;
    const auto putOursBack = [&] { ModMainCode::WriteFileWhole(native, *ours); };
    const std::optional<QByteArray> theirs = workFileBytes(db);
    if (!theirs || theirs->isEmpty()) {
        putOursBack();
        return Merge::Failed;
    }
    const QString drive = db.identity().root.left(2);
    FolderIndex folders(platform::fs::toNative((drive + QLatin1Char('\\')).toStdString()));
    MergeQuestions questions;
    questions.fileExists = [&](const std::string& colonPath) {
        return folders.exists(ColonPathToBackslash(QString::fromStdString(colonPath)).toLower());
    };
    questions.keepOurs = [](int count, const std::string& example) {
        return platform::ui::MsgBox(
                   QStringLiteral("The songs on this iPod were changed by another program after "
                                  "Mellowin read them. Both changes are kept, but %1 of the same "
                                  "values were changed here too (such as %2).\r\n\r\nWrite the "
                                  "values changed here over them? (No keeps the other program's "
                                  "values.)")
                       .arg(count)
                       .arg(QString::fromStdString(example)),
                   platform::ui::mb::YesNo | platform::ui::mb::Question,
                   QStringLiteral("Mellowin")) == platform::ui::mb::Yes;
    };
    MergeAnswer merged;
    try {
        merged = MergeWorkFiles(std::string_view(base.constData(), base.size()),
                                std::string_view(ours->constData(), ours->size()),
                                std::string_view(theirs->constData(), theirs->size()), questions);
    } catch (const std::exception& e) {
        AppendDebugDump(QStringLiteral("merge with the iPod's database: ") + e.what());
        putOursBack();
        return Merge::Impossible;
    }
    if (merged.droppedEdits > 0 || merged.lostSongs > 0)
        AppendDebugDump(QStringLiteral("merge with the iPod's database: %1 edits of songs or "
                                       "playlists another program deleted, %2 songs without "
                                       "their file left out")
                            .arg(merged.droppedEdits)
                            .arg(merged.lostSongs));
    if (ModMainCode::WriteFileWhole(native, QByteArray::fromStdString(merged.text))) {
        putOursBack();
        return Merge::Failed;
    }
    theirsRead = *theirs;
    tellLeftOutOfMerge(merged);
    return Merge::Done;
}

}  // namespace detail

}  // namespace modDB
