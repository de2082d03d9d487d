#include "common/extraction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <QDir>
#include <QFile>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/paths.h"
#include "common/whole_file.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/ui/dialogs/dialogs.h"

namespace ModMainCode {

namespace {

const QByteArray kLineEnd = "\r\n";

}  // namespace

bool RemoveWorkFileUnlessHeld(const std::filesystem::path& file,
                              const std::function<bool()>& same) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat held {};
    struct stat named {};
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                      ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                      held.st_ino == named.st_ino && same() && ::unlink(file.c_str()) == 0;
    ::close(fd);
    return gone;
}

QByteArray ExtractionBatchText(const QString& programFolder, const QString& ipodRoot,
                               const QString& tempFolder) {
    QByteArray text;
    text += programFolder.left(2).toUtf8() + kLineEnd;
    // Unquoted even with blanks in it: the folder is the rest of the line.
    text += "CD " + programFolder.toUtf8() + kLineEnd;
    text += "topc.exe -m=" + ipodRoot.left(2).toUtf8() + " --force" + kLineEnd;
    text += "DEL " + tempFolder.toUtf8() + ipodRoot.left(1).toUtf8() + ".itunesdb_md5" + kLineEnd;
    return text;
}

bool WriteExtractionBatch(const QString& ipodRoot, QString* failure) {
    const auto native =
        platform::fs::toNative((ipodRoot + QStringLiteral("mlw.bat")).toStdString());
    if (!native) return false;
    // Renamed into place: a second copy of the program starting at the same moment runs
    // either batch whole, never one half written. It is run and deleted within this start,
    // so it is not waited onto the disk.
    const auto failed = WriteFileWhole(
        *native, ExtractionBatchText(platform::process::programFolder(), ipodRoot, GetTempFolder()),
        platform::fs::Kept::WhileRunning);
    if (failed && failure) *failure = *failed;
    return !failed;
}

std::optional<std::filesystem::path> WorkFileOf(const QString& ipodRoot) {
    return platform::fs::toNative(
        (GetTempFolder() + ipodRoot.left(1) + QStringLiteral(".TMPtunesDB.xml")).toStdString());
}

namespace {

using WorkFileIdentity = std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>>;

WorkFileIdentity identityOf(const std::optional<std::filesystem::path>& workFile) {
    std::error_code ec;
    if (!workFile) return std::nullopt;
    const auto when = std::filesystem::last_write_time(*workFile, ec);
    if (ec) return std::nullopt;
    const auto size = std::filesystem::file_size(*workFile, ec);
    if (ec) return std::nullopt;
    return std::make_pair(when, size);
}

// A work file left from an earlier run (perhaps of another iPod on this letter) must
// never pass for this iPod's database when the converter fails. It is not deleted up
// front: a second copy of the program may be reading the one its own converter just
// wrote. The converter replaces the file whole, so a file that is still the one seen
// before the run is the stale one.
void removeIfStale(const std::optional<std::filesystem::path>& workFile,
                   const WorkFileIdentity& before) {
    if (before && identityOf(workFile) == before)
        RemoveWorkFileUnlessHeld(*workFile, [&] { return identityOf(workFile) == before; });
}

}  // namespace

bool ExtractionBatchReady(const QString& ipodRoot, bool tell) {
    QString failure;
    bool ready = WriteExtractionBatch(ipodRoot, &failure);
    if (!ready && !failure.isEmpty()) {
        // On a full iPod the batch an earlier start left still does when it says the same;
        // any other batch, cut short or for another setup, is never run for this one.
        const auto native =
            platform::fs::toNative((ipodRoot + QStringLiteral("mlw.bat")).toStdString());
        QFile earlier(native ? QString::fromStdString(native->string()) : QString());
        ready = earlier.open(QIODevice::ReadOnly) &&
                earlier.readAll() == ExtractionBatchText(platform::process::programFolder(),
                                                         ipodRoot, GetTempFolder());
    }
    if (!ready && !failure.isEmpty() && tell) {
        platform::ui::MsgBox(
            QStringLiteral("The songs could not be read from the iPod: ") + failure +
                QStringLiteral("\r\n\r\nMake room on the iPod and start Mellowin again."),
            platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, QStringLiteral("Mellowin"));
    }
    return ready;
}

struct StaleWorkFile::Seen {
    std::optional<std::filesystem::path> workFile;
    WorkFileIdentity before;
};

StaleWorkFile::StaleWorkFile(const QString& ipodRoot) : seen_(std::make_unique<Seen>()) {
    seen_->workFile = WorkFileOf(ipodRoot);
    seen_->before = identityOf(seen_->workFile);
}
StaleWorkFile::~StaleWorkFile() = default;

void StaleWorkFile::removeIfUnchanged() const {
    removeIfStale(seen_->workFile, seen_->before);
}

void RemoveConverterChecksum(const QString& ipodRoot) {
    const auto native = platform::fs::toNative(
        (GetTempFolder() + ipodRoot.left(1) + QStringLiteral(".itunesdb_md5")).toStdString());
    std::error_code ec;
    if (native) std::filesystem::remove(*native, ec);
}

namespace {

// The command's folder made the current folder of its drive, then the command started.
std::unique_ptr<platform::process::Started> startInItsFolder(platform::errors::Procedure& proc,
                                                             const QString& commandPath,
                                                             bool talks = false) {
    proc.step(2, [&] {
        const qsizetype cut = commandPath.lastIndexOf(QLatin1Char('\\'));
        if (cut < 0) return;
        const QString folder = commandPath.left(cut + 1);
        if (!platform::fs::isFolder(folder.toStdString()))
            throw std::runtime_error("Path not found");
        auto parts = platform::fs::splitWindowsPath(folder.toStdString());
        char drive = parts.drive;
        if (!drive) drive = platform::fs::toWindows(QDir::currentPath().toStdString()).c_str()[0];
        std::string below;
        for (const auto& c : parts.components) below += "\\" + c;
        if (!parts.rooted) {
            const std::string here = platform::fs::DriveMap::current().currentFolder(drive);
            below = (here == "\\" ? std::string() : here) + below;
        }
        platform::fs::DriveMap::current().setCurrentFolder(
            drive, below.empty() ? std::string("\\") : below);
    });
    std::unique_ptr<platform::process::Started> started;
    proc.step(4, [&] { started = platform::process::startHidden(commandPath, talks); });
    return started;
}

platform::errors::Procedure shellProcedure() {
    return platform::errors::Procedure(QStringLiteral("Mellowin.frmMain.ShellandWaitA"),
                                       platform::errors::Procedure::Mode::Report, QString(),
                                       QString());
}

}  // namespace

std::unique_ptr<platform::process::Started> ShellHidden(const QString& commandPath) {
    platform::errors::Procedure proc = shellProcedure();
    return startInItsFolder(proc, commandPath);
}

std::unique_ptr<platform::process::Started> ShellHiddenTalking(const QString& commandPath) {
    platform::errors::Procedure proc = shellProcedure();
    return startInItsFolder(proc, commandPath, true);
}

}  // namespace ModMainCode
