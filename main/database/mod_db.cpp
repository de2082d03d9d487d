#include "main/database/mod_db.h"

#include <unistd.h>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "common/extraction.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "common/shutdown.h"
#include "common/whole_file.h"
#include "main/database/db_internal.h"
#include "main/database/mapped_base.h"
#include "main/database/write_back_job.h"
#include "outside/ipoddb/database_stamp.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

// The settle put off and who runs it. Lines are read on any thread: the first to find the
// settle pending runs it, and every other waits until the lines stand, so none reads a line
// the settle has yet to put in place.
class LinesGate {
public:
    void putOff(std::function<void()> settle) {
        await();
        const std::lock_guard hold(lock_);
        settle_ = std::move(settle);
        pending_.store(true, std::memory_order_release);
    }

    void await() {
        if (!pending()) return;
        std::unique_lock hold(lock_);
        // What follows the lines names the work file as well: the settle passes its own gate.
        if (settling_ == std::this_thread::get_id()) return;
        settled_.wait(hold, [this] { return settling_ == std::thread::id{}; });
        std::function<void()> settle = std::exchange(settle_, nullptr);
        if (!settle) return;
        settling_ = std::this_thread::get_id();
        hold.unlock();
        struct Over {
            LinesGate& gate;
            ~Over() {
                const std::lock_guard again(gate.lock_);
                gate.settling_ = {};
                // A settle the settle put off in its turn stays pending.
                gate.pending_.store(static_cast<bool>(gate.settle_), std::memory_order_release);
                gate.settled_.notify_all();
            }
        } over{*this};
        settle();
    }

    // Asked before every read of a line: a look at one flag once the lines stand.
    bool pending() const { return pending_.load(std::memory_order_acquire); }

private:
    std::mutex lock_;
    std::condition_variable settled_;
    std::function<void()> settle_;
    std::thread::id settling_;  // none while no settle runs
    std::atomic<bool> pending_{false};
};

SongDatabase::SongDatabase(Services program, ModMainCode::IPodIdentity ipod)
    : program_(std::move(program)),
      ipod_(std::move(ipod)),
      events_(std::make_unique<DatabaseEvents>()),
      lines_(std::make_unique<LinesGate>()),
      writeJob_(std::make_unique<WriteBackJob>(*this)) {}

void SongDatabase::putOffLines(std::function<void()> settle) {
    lines_->putOff(std::move(settle));
}

void SongDatabase::settleLines() const {
    lines_->await();
}

bool SongDatabase::linesPending() const {
    return lines_->pending();
}

SongDatabase::~SongDatabase() = default;

bool SongDatabase::writeRunning() const {
    return writeJob_->running();
}

void SongDatabase::changeIdentity(const std::function<void(ModMainCode::IPodIdentity&)>& change) {
    change(ipod_);
    if (program_.identityChanged) program_.identityChanged(ipod_);
}

namespace {

// The work file's name after the drive's letter.
const QString kWorkFileName = QStringLiteral(".TMPtunesDB.xml");

}  // namespace

QString SongDatabase::workFilePath() const {
    settleLines();
    return ModMainCode::GetTempFolder() + identity().root.left(1) + kWorkFileName;
}

bool SongDatabase::workFileChangedElsewhere() const {
    settleLines();
    return !writeBack_.workFileSeen().isEmpty() &&
           workFileStamp(*this) != writeBack_.workFileSeen();
}

bool SongDatabase::iPodDatabaseChangedElsewhere() const {
    return !writeBack_.iPodDbSeen().isEmpty() && iPodDbStamp(*this) != writeBack_.iPodDbSeen();
}

bool SongDatabase::needsWrite() const {
    // A work file that cannot be compared counts as changed: writing back is the safe side.
    // One another program changed since this copy read or wrote it holds no edit of this
    // copy's. The file's time tells only whole seconds: an edit written to the work file
    // alone in the same second as the last write to the iPod is known by the flag.
    const auto native = platform::fs::toNative(workFilePath().toStdString());
    const bool fileChanged =
        shell::workFileChanged(model_.dbModTime,
                               native ? QString::fromStdString(native->string()) : QString()) &&
        !workFileChangedElsewhere();
    return fileChanged || model_.changed || iPodBehind() || workFileAhead();
}

namespace detail {

QString iPodDbNative(const SongDatabase& db) {
    const auto native = platform::fs::toNative(
        (db.identity().root.left(2) + QStringLiteral("\\iPod_Control\\iTunes\\iTunesDB"))
            .toStdString());
    return native ? QString::fromStdString(native->string()) : QString();
}

// Its size and a hash of its bytes, as the writer tool measures it (database_stamp.h): a
// large iPod's database is read whole before and after every write.
QByteArray iPodDbStamp(const SongDatabase& db) {
    const QString path = iPodDbNative(db);
    if (path.isEmpty()) return {};
    return QByteArray::fromStdString(
        ipoddb::databaseStampOf(QFile::encodeName(path).toStdString()));
}

QString workFileStamp(const SongDatabase& db) {
    const auto native = platform::fs::toNative(db.workFilePath().toStdString());
    if (!native) return {};
    const QFileInfo info(QString::fromStdString(native->string()));
    if (!info.exists()) return {};
    return QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
           QString::number(info.size());
}

const char* const kSmartNames[7] = {"",           "60's Music", "70's Music",  "80's Music",
                                    "90's Music", "Videos",     "My Top Rated"};

const QString kCriticalNoData = QStringLiteral(
    "Critical error. No data can be read from extracted work file. Check PC available space.");

// Painted at once by the splash itself.
void splash(const SongDatabase& db, const QString& text) {
    if (db.program().splashActivity) db.program().splashActivity(text);
}

void resetModel(SongDatabase& db) {
    // The lines made late go into the songs they were made for, never into the next model's.
    db.settleLines();
    model(db).songs.assign(1, clsDbSong{});
    model(db).playlists.assign(1, clsDbPlayList{});
    model(db).smartPlaylistText.clear();
    model(db).iPodSmartPlaylists.clear();
    model(db).playlistCount = 0;
    model(db).songCount = 0;
    model(db).changed = false;
    for (int i = 0; i <= 6; ++i) {
        model(db).smartPlaylists[i] = clsDbSmartPlaylist{};
        model(db).smartPlaylists[i].setPlayListName(QString::fromLatin1(kSmartNames[i]));
    }
    clsDbPlayList all;
    all.setIsPlayListPodCast(false);
    all.setPlayListPLID(QStringLiteral("1"));
    all.setPlayListName(QStringLiteral("All songs"));
    model(db).playlists.push_back(std::move(all));
}

// A work file the reader can trust: its head, its root element and its closing line are
// all there, and no song line was cut. Anything else would load a partial database that

void criticalNoData(const SongDatabase& db) {
    platform::ui::MsgBox(kCriticalNoData);
    if (db.program().endProgram) db.program().endProgram();
}

}  // namespace detail

Services::Services()
    : startBatch(ModMainCode::ShellHiddenTalking),
      saveSetting([](const QString& section, const QString& key, const QString& value) {
          platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
              .setValue(section, key, value);
      }),
      endProgram([] { std::quick_exit(1); }) {}

Services Following(const Services& table) {
    Services s;
    s.splashActivity = [&table](const QString& text) {
        if (table.splashActivity) table.splashActivity(text);
    };
    s.startBatch = [&table](const QString& batch) -> std::unique_ptr<platform::process::Started> {
        if (!table.startBatch) return nullptr;
        return table.startBatch(batch);
    };
    s.saveSetting = [&table](const QString& section, const QString& key, const QString& value) {
        if (table.saveSetting) table.saveSetting(section, key, value);
    };
    s.endProgram = [&table] {
        if (table.endProgram) table.endProgram();
    };
    s.openProgress = [&table]() -> std::unique_ptr<ProgressView> {
        if (!table.showProgressWindow || !table.openProgress) return nullptr;
        return table.openProgress();
    };
    s.progressInterval = table.progressInterval;
    s.holdWhileReading = [&table]() -> std::shared_ptr<void> {
        return table.holdWhileReading ? table.holdWhileReading() : nullptr;
    };
    s.editsAllowed = [&table] { return !table.editsAllowed || table.editsAllowed(); };
    s.startingUp = [&table] { return table.startingUp && table.startingUp(); };
    s.splashShowsLoad = [&table] { return table.splashShowsLoad && table.splashShowsLoad(); };
    s.identityChanged = [&table](const ModMainCode::IPodIdentity& now) {
        if (table.identityChanged) table.identityChanged(now);
    };
    return s;
}

void Reset(SongDatabase& db) {
    resetModel(db);
    model(db).playlists.assign(1, clsDbPlayList{});
    model(db).songPathPieces.clear();
    Work::songPathSet(db).clear();
    Work::songPathsToIndex(db).clear();
    model(db).currentDbLine.clear();
    model(db).maxDbid = 0;
    model(db).dbModTime.clear();
    model(db).deferredDeletes.clear();
    writeBack(db) = WriteBack{};
}

namespace {

// The merge base's name: each copy keeps its own, so that no copy's write can take
// another's, whatever temp folder they share.
const QString kBaseInfix = QStringLiteral(".TMPtunesDB.ipod.");
// An edit list handed to a writer started before it was made: named by the process too.
const QString kEditsInfix = kWorkFileName + QLatin1String(detail::kEditListInfix);

}  // namespace

QString SongDatabase::iPodDbTextPath() const {
    // Kept from the work file: never from one still being written.
    settleLines();
    return ModMainCode::GetTempFolder() + identity().root.left(1) + kBaseInfix +
           QString::number(::getpid()) + QStringLiteral(".xml");
}

namespace {

// Removes the merge bases and edit lists of the copies `whose` accepts (by process number).
int removeMergeBases(const QString& tempFolder, const std::function<bool(qint64 pid)>& whose) {
    const auto folder = platform::fs::toNative(tempFolder.toStdString());
    if (!folder) return 0;
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        // The process a name belongs to: a merge base's, or an edit list's (and the file that
        // said it was coming) left by a copy that ended while it made its write.
        QString owner;
        if (name.size() >= 2 && name.mid(1, kBaseInfix.size()) == kBaseInfix &&
            name.endsWith(QStringLiteral(".xml")))
            owner = name.mid(1 + kBaseInfix.size(), name.size() - 1 - kBaseInfix.size() - 4);
        else if (const qsizetype at = name.indexOf(kEditsInfix); at > 0)
            owner = name.mid(at + kEditsInfix.size()).section(QLatin1Char('-'), 0, 0);
        else
            continue;
        bool number = false;
        const qint64 pid = owner.toLongLong(&number);
        if (!number || pid <= 0 || !whose(pid)) continue;
        std::error_code rm;
        if (std::filesystem::remove(entry.path(), rm)) ++removed;
    }
    return removed;
}

}  // namespace

int RemoveStaleMergeBases(const QString& tempFolder) {
    // Only what a copy that has ended left: a living copy's stays with it.
    return removeMergeBases(tempFolder, [](qint64 pid) {
        return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    });
}

int RemoveOwnMergeBases(const QString& tempFolder) {
    return removeMergeBases(tempFolder, [](qint64 pid) { return pid == ::getpid(); });
}

bool RemoveWorkFileHeldByIPod(SongDatabase& db) {
    // Asked first, as its path waits for a work file still being written from the start's read.
    if (db.writeRunning() || db.needsWrite() || db.workFileChangedElsewhere()) return false;
    const auto work = platform::fs::toNative(db.workFilePath().toStdString());
    if (!work) return false;
    const QString seen = workFileStamp(db);
    return ModMainCode::RemoveWorkFileUnlessHeld(*work, [&] { return workFileStamp(db) == seen; });
}

QString GetParm(SongDatabase& db, QString& name) {
    // The line last read may be a song's, made late.
    db.settleLines();
    if (!name.endsWith(QLatin1Char('='))) name += QLatin1Char('=');
    qsizetype at = model(db).currentDbLine.indexOf(QLatin1Char(' ') + name, 0, Qt::CaseInsensitive);
    if (at < 0) return {};
    return valueViewAt(model(db).currentDbLine, at + name.size()).toString();
}

QString FormatMsAsTime(double ms) {
    long long h, m, secs;
    if (!msAsTimeParts(ms, h, m, secs)) return QStringLiteral("0:00:00");
    // As "%1:%2:%3" with the minutes and seconds two digits wide, in fewer steps: the
    // reader shows every song's length this way.
    char text[64];
    const int len = std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, secs);
    return QString::fromLatin1(text, len);
}

QString ColonPathToBackslash(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char(':'), QLatin1Char('\\'));
    return out;
}

void AppendDebugDump(const QString& dumpText) {
    // The dump lives in the temp folder: there is no drive C: to put it on.
    auto native = platform::fs::toNative(
        (ModMainCode::GetTempFolder() + QStringLiteral("dump_mlw.txt")).toStdString());
    if (!native) return;
    QFile f(QString::fromStdString(native->string()));
    if (f.open(QIODevice::Append)) f.write((dumpText + QStringLiteral("\r\n")).toUtf8());
}

void WaitForWorkAside() {
    detail::waitForWorkAside();
}

}  // namespace modDB
