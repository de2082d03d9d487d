// Reading the work file again, and what the views are told about it.
#include "main/database/mod_db.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QStringTokenizer>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "common/paths.h"
#include "common/rating.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "main/database/db_internal.h"
#include "main/database/db_merge.h"
#include "main/database/ipod_read.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/work_file.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

// ----------------------------------------------------------------- reading again

DatabaseEvents& events() {
    static DatabaseEvents e;
    return e;
}

bool ChangeRunning() {
    return changesRunning > 0;
}

void WhenWorkIsOver(std::function<void()> command) {
    if (!workUnderWay()) return command();
    commandsAfterWork().push_back(std::move(command));
}

bool ReadAgain(SongDatabase& db, AfterReread after, const std::function<bool()>& change) {
    // Among the events of a write, a read or a change: the work file is about to change,
    // and the model holds edits no file has yet. Nothing runs; the user tries again.
    if (workUnderWay()) {
        platform::ui::MsgBox(QStringLiteral("Mellowin is still updating the iPod's songs. "
                                            "Please try again once it is done."),
                             platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                             QStringLiteral("Mellowin"));
        return false;
    }
    // The tools the change runs work on the work file: never on one that does not hold the
    // model.
    ModMainCode::AwaitWorkFile();
    if (db.writeBack.workFileLost) return false;
    // The read replaces the model by the file: edits only the model holds would be lost.
    if (db.songs.changed) {
        bool xmlOnly = true;
        WriteDb(db, xmlOnly);
    }
    if (change) {
        const Counted running(changesRunning);
        if (!change()) return false;
    }
    emit events().aboutToReread();
    const bool read = ParseDB(db, db.workFilePath());
    emit events().reread(after);
    return read;
}

bool ReadBackWritten(SongDatabase& db, AfterReread after) {
    ModMainCode::AwaitWorkFile();
    // An edit made among the events of a write or a read under way: the write it asked for
    // comes after that one, and the file holds neither it nor the model's other edits yet.
    // Read back now, the file would take them away; it is read back once they are in it.
    if (db.writeBack.writing || ModelBeingRead()) {
        readBackAfterWork = after;
        return true;
    }
    // A write the work file did not take is told by the write; reading the old file back
    // would take the user's edits away, so they stay in the model for the next write.
    if (db.writeBack.workFileRefused) return false;
    if (db.writeBack.writtenInStep.isEmpty() || workFileStamp(db) != db.writeBack.writtenInStep) {
        emit events().aboutToReread();
        const bool read = ParseDB(db, db.workFilePath());
        emit events().reread(after);
        return read;
    }
    readBackInPlace(db);
    emit events().refreshed();
    return true;
}

}  // namespace modDB
