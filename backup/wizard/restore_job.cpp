/*
 * Restores a backup archive in two passes of one zip control: a check that must succeed, then the
 * unzip, with the iPod's folders made in between. A start fills one request that both passes use,
 * and from then on the zip control's signals drive the run, with the stage telling which pass has
 * just ended. Questions go out through the answerer, while progress, counts and log lines are
 * gathered from the zip reports. Success and failure leave by the same exit, which logs the
 * outcome, frees the job for another run and emits the result.
 */
#include "backup/wizard/restore_job.h"

#include <filesystem>

#include "backup/wizard/wizard_support.h"
#include "backup/wizard/zip_reports.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs/dialogs.h"

using platform::errors::Procedure;
namespace mb = platform::ui::mb;
using platform::zip::ZipControl;

namespace {
// The folders every iPod has.
const char* const kIPodFolders[] = {
    "\\iPod_Control",
    "\\Calendars",
    "\\Contacts",
    "\\Notes",
    "\\Recordings",
    "\\iPod_Control\\Music",
    "\\iPod_Control\\Games_RO",
    "\\iPod_Control\\Artwork",
    "\\iPod_Control\\Tones",
    "\\iPod_Control\\iTunes",
    "\\iPod_Control\\Device",
};
}  // namespace

RestoreJob::RestoreJob(QObject* parent) : QObject(parent) {
    connect(&zip_, &ZipControl::UnzipPreprocessingFile64, this,
            [this](const QString& name, const QString& comment) {
                emit fileLabel(comment.isEmpty() ? name : comment);
            });
    connect(&zip_, &ZipControl::FileStatus64, this, &RestoreJob::fileStatus);
    modWizard::keepProgress(zip_, this, progress_);
    modWizard::passOnZipReports(zip_, this);
    connect(&zip_, &ZipControl::ProcessCompleted64, this,
            [this](int processed, int skipped, qint32 low, qint32 high, int) {
                processCompleted(processed, skipped, low, high);
            });
    // The slot answers through a reference that the emitter reads once the signal returns, so it
    // has to run inside the emit; a queued call would answer too late. Disk number 0 asks for the
    // last disk of the set, while 3 gives "Please insert disk #3".
    connect(
        &zip_, &ZipControl::InsertDisk, this,
        [this](int diskNumber, bool& inserted) {
            const QString text = diskNumber == 0
                                     ? QStringLiteral(
                                           "This zip file is part of a multiple disks zip file. "
                                           "Please insert the last disk of the set.")
                                     : "Please insert disk #" + QString::number(diskNumber);
            inserted = question(text, mb::OkCancel | mb::Information) == mb::Ok;
        },
        Qt::DirectConnection);
    // The answer is dropped and the request stays as it is: another password takes a new start().
    connect(&zip_, &ZipControl::InvalidPassword, this, [this] {
        question("The password is not correct.  Please enter a password for this backup:",
                 mb::OkOnly, "Invalid archive password");
    });
    // Both passes report their end here, so stage_ decides what follows. A report that comes while
    // the job is idle is ignored.
    connect(&zip_, &ZipControl::finished, this, [this](const platform::zip::Result& result) {
        if (stage_ == Stage::Checking)
            checked(result.code);
        else if (stage_ == Stage::Restoring)
            end(result.code);
    });
}

// With no answerer set, a request for a disk counts as refused, since Cancel is not Ok.
int RestoreJob::question(const QString& text, int buttons, const QString& caption) {
    // Nobody to ask: the job takes the careful way, which is not to go on.
    return ask_ ? ask_(text, buttons, caption) : mb::Cancel;
}

// Gives nullopt for a name that has no native form or is not an existing directory; the error_code
// overload turns a file system error into that same answer instead of an exception.
std::optional<platform::fs::IpodRoot> RestoreJob::heldFolder(const QString& folder) {
    QString root = folder.trimmed();
    // A bare drive such as "E:" becomes "E:\", the drive's root.
    if (root.size() == 2 && root[1] == ':') root += '\\';
    const auto native = platform::fs::toNative(root.toStdString());
    std::error_code ec;
    if (!native || !std::filesystem::is_directory(*native, ec)) return std::nullopt;
    return platform::fs::IpodRoot::takeHanded(std::filesystem::canonical(*native, ec));
}

// Each listed folder is walked one part at a time from the mount point: "\iPod_Control\Music"
// resolves "iPod_Control" first, then "Music" beneath it, so a folder already there in other
// letter case is used. Parents stand before their children in the list, so they are made first.
void RestoreJob::makeIPodFolders(const QString& drive, bool restoringThere,
                                 const platform::zip::Request& request) {
    if (drive.trimmed().isEmpty()) return;
    auto ipod = heldFolder(drive);
    if (!ipod) return;
    // Where the restore goes, the iPod is made again: its folder is the one the run holds,
    // and a wiped iPod gets its iPod_Control back. Elsewhere only an iPod found there gets
    // the folders it lacks; a folder without iPod_Control (an emptied mount folder) is
    // never made one.
    if (restoringThere && request.targetIdentity && ipod->identity() == *request.targetIdentity)
        ipod = ipod->beingRestored();
    else if (restoringThere)
        return;
    try {
        const platform::fs::HeldIpodRoot held(*ipod);
        for (const char* folder : kIPodFolders) {
            std::filesystem::path at = ipod->mountpoint();
            for (const QString& part : QString::fromLatin1(folder).split('\\', Qt::SkipEmptyParts))
                at = platform::fs::resolveCaseInsensitive(at, {part.toStdString()});
            // One that exists, or cannot be made, is passed over.
            held.makeFolder(at);
        }
    } catch (const platform::fs::IpodGone&) {
        // No iPod there: nothing is made.
    }
}

QString RestoreJob::archiveName(const QString& archive) {
    return archive.right(4).toLower() == ".zip" ? archive : archive + ".zip";
}

bool RestoreJob::start(const Inputs& in) {
    if (running()) return false;
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    result_ = Result{};
    currentFile_.clear();
    progress_ = {};
    // Kept because checked() needs the drive and the choice of folder after start() has returned.
    in_ = in;
    platform::zip::Request& request = request_;
    // Cleared whole, so that no target identity from an earlier run is left when this target
    // cannot be held.
    request = {};
    run.step(104, [&] { request.password = in.password.trimmed(); });
    // The other folder wins when both are given: with "D:\Old" and "E:", the files go to D:\Old
    // and E: gets at most its missing folders.
    run.step(106, [&] { request.targetFolder = in.elsewhere.value_or(in.ipodDrive); });
    run.step(110, [&] { request.archivePath = archiveName(in.archive).trimmed(); });
    run.step(112, [&] { emit log("Starting restore.", false); });
    // Set before the check starts, so that running() holds from here and the check's end is
    // recognized.
    stage_ = Stage::Checking;
    // Stays -1 while the check is under way; a code of 0 or more means the run never got going and
    // must be ended below.
    int result = -1;
    run.step(114, [&] {
        if (in.ipodDrive.trimmed().isEmpty() && !in.elsewhere) {
            result = platform::zip::result::NoTargetFolder;
            return;
        }
        // The target is the folder its name leads to now (or the iPod the session handed):
        // held from here to the run's end, so the folders below and the files go there or
        // nowhere.
        if (const auto target = heldFolder(request.targetFolder))
            request.targetIdentity = target->identity();
        if (!zip_.startCheck(request)) result = platform::zip::result::Busy;
    });
    // Ended at its next turn, as a run that started: whoever started it hears of it then.
    if (result >= 0)
        QMetaObject::invokeMethod(
            this, [this, result] { end(result); }, Qt::QueuedConnection);
    return true;
}

// Folders are made only after a check that returned 0, so a refused archive leaves the target as
// it was.
void RestoreJob::checked(int result) {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    run.step(114, [&] {
        if (result != 0) return;
        makeIPodFolders(in_.ipodDrive, !in_.elsewhere, request_);
        // Moved on before the unzip starts, so that its end leads to end() and not back here.
        stage_ = Stage::Restoring;
        if (!zip_.startUnzip(request_)) result = platform::zip::result::Busy;
    });
    // After a good start of the unzip this does nothing, because the zip control's own finish ends
    // the run; ending here too would emit finished twice.
    if (stage_ != Stage::Restoring || result != 0) end(result);
}

void RestoreJob::end(int result) {
    Procedure run("Stowfold.frmRestore.tmrRestore_Timer", Procedure::Mode::Silent);
    result_.code = result;
    run.step(118, [&] {
        // Skipped files get their own wording, as the rest of the archive may still have been
        // restored.
        if (result == platform::zip::result::FilesSkipped)
            emit log("Restore incomplete. " +
                         ZipControl::description(platform::zip::kind::Result, result),
                     false);
        else if (result != 0)
            emit log("Unsuccessful restore. Error # " + QString::number(result) +
                         " occurred. Description: " +
                         ZipControl::description(platform::zip::kind::Result, result),
                     false);
        else
            emit log("Restore complete.", false);
    });
    // Idle comes before the signal, so a listener can call start() again from its handler.
    stage_ = Stage::Idle;
    emit finished(result_);
}

void RestoreJob::fileStatus(const QString& name, qint32 sizeLow, qint32 sizeHigh,
                            qint32 compressedLow, qint32 compressedHigh, int percent,
                            bool finished) {
    progress_.file = percent;
    Procedure proc(QStringLiteral("Stowfold.frmRestore.XceedZip1_FileStatus64"));
    // Status comes repeatedly for one entry, so the label and the "Restore file" line go out only
    // when the name changes.
    if (name != currentFile_) {
        currentFile_ = name;
        proc.step(102, [&] { emit fileLabel(name); });
        proc.step(104, [&] {
            emit log("Restore file " + name + " (" +
                         modWizard::SetBytes(
                             modWizard::GetDoubleFromTwoLongs(compressedHigh, compressedLow)) +
                         ") compressed.",
                     true);
        });
    }
    if (finished)
        proc.step(106, [&] {
            emit log("Restored file " + name + " (" +
                         modWizard::SetBytes(modWizard::GetDoubleFromTwoLongs(sizeHigh, sizeLow)) +
                         "). ",
                     true);
        });
}

// The counts go into result_, which end() sends on, so they must arrive before the zip control's
// finish; a run that ends without them reports zeros.
void RestoreJob::processCompleted(int processed, int skipped, qint32 totalLow, qint32 totalHigh) {
    result_.processed = processed;
    result_.skipped = skipped;
    emit log("Total files processed: " + QString::number(processed), false);
    emit log("Files skipped: " + QString::number(skipped), false);
    emit log("Total size of restore: " +
                 modWizard::SetBytes(modWizard::GetDoubleFromTwoLongs(totalHigh, totalLow)) + ".",
             false);
}
