/*
 * Runs zip, test, unzip and check operations, either on a worker thread or in the caller's thread,
 * and turns their codes into text. The start methods hand a copy of the request to start(), which
 * allows one worker run at a time and announces its end with the finished signal. The plain
 * methods go through runHere and return the Result directly. Both ways give the operation a Run,
 * through which finish() raises its completion event. The flags abort_ and running_ are shared by
 * these paths and are set before an operation begins.
 */
#include "platform/zip/zip.h"

#include <zip.h>

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QMetaMethod>
#include <QPasswordDigestor>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/thread_parts.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_names.h"
#include "platform/zip/zip_run.h"
#include "platform/zip/zip_target.h"

namespace platform::zip {

namespace stdfs = std::filesystem;
using namespace parts;

// Cuts a 64-bit count into two signed 32-bit halves for the completion signal. 5000000000 becomes
// high 1 and low 705032704; 3000000000 becomes high 0 and low -1294967296. A receiver must
// therefore read the low half as unsigned before joining the two.
Halves split(std::uint64_t value) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xffffffffu)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32))};
}

ZipControl::ZipControl(QObject* parent) : QObject(parent) {
    // A write past the file size limit would end the process with no word; ignored, it
    // fails with an error the operation reports.
    static std::once_flag once;
    // A signal's handling belongs to the whole process, so it is set once however many controls
    // are created.
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

ZipControl::~ZipControl() {
    // Both flags are set before the join, because once the worker has ended there is nobody left
    // to see them. The join itself must come before the members go, since the worker's function
    // uses this object.
    closing_ = true;
    abort_ = true;
    worker_.join();
}

// Reports the end of an operation in two ways: as an event with the total in halves, and as the
// returned Result with the total whole.
Result ZipControl::finish(Run& run, int op, int code, int processed, int skipped,
                          std::uint64_t total) {
    const Halves t = split(total);
    // The values are captured by copy, so the event does not depend on this call's locals.
    run.raise([this, op, processed, skipped, t, code] {
        // The operation is set only around the signal: a slot called directly can ask which
        // operation ended, and afterwards the state is Idle again.
        currentOperation_ = op;
        emit ProcessCompleted64(processed, skipped, t.low, t.high, code);
        currentOperation_ = operation::Idle;
    });
    return {code, processed, skipped, total};
}

// Returns false without touching anything while a run is in progress; otherwise the previous
// thread is joined before its place is reused.
bool ZipControl::start(Operation operation) {
    if (running_) return false;
    // The last run has told its end; its thread may still be on its way out.
    worker_.join();
    // Cleared before the thread starts. If the worker cleared it, an abort asked for right after
    // the start could be lost.
    abort_ = false;
    running_ = true;
    // The operation is moved into the thread's function because it has to outlive this call.
    return worker_.start([this, operation = std::move(operation)] {
        Run run{this};
        // Set before the operation runs, so the Run is marked as a worker's from its first event
        // on.
        run.onWorker = true;
        const Result result = operation(run);
        run.raise([this, result] {
            // Cleared before the signal goes out, so a slot connected to finished can start the
            // next run at once.
            running_ = false;
            emit finished(result);
        });
        // Comes after the finished event has been raised, so that event is already among the Run's
        // when it posts.
        run.post();
        return platform::process::WorkerThread::Then{};
    });
}

// Runs the operation to its end in the calling thread and reports by return value; it does not
// emit finished itself. An abort left over from an earlier run is cleared first.
Result ZipControl::runHere(const Operation& operation) {
    abort_ = false;
    Run run{this};
    return operation(run);
}

// The request is captured by copy, here and in the other start methods, because the caller's
// object may be gone while the worker still reads it.
bool ZipControl::startZip(const Request& request) {
    return start([this, request](Run& run) { return doZip(request, run); });
}
bool ZipControl::startTest(const Request& request) {
    return start([this, request](Run& run) { return doTest(request, run); });
}
bool ZipControl::startUnzip(const Request& request) {
    return start([this, request](Run& run) { return doUnzip(request, run); });
}
bool ZipControl::startCheck(const Request& request) {
    return start([this, request](Run& run) { return doCheck(request, run); });
}
// Capturing by reference is enough in the direct methods, since runHere returns only after the
// operation has ended.
Result ZipControl::zip(const Request& request) {
    return runHere([&](Run& run) { return doZip(request, run); });
}
Result ZipControl::testZipFile(const Request& request) {
    return runHere([&](Run& run) { return doTest(request, run); });
}
Result ZipControl::unzip(const Request& request) {
    return runHere([&](Run& run) { return doUnzip(request, run); });
}
Result ZipControl::checkArchive(const Request& request) {
    return runHere([&](Run& run) { return doCheck(request, run); });
}

// Gives the text for a code within its kind. The same names occur in several kinds, such as
// UnsupportedMethod in all three, so a code means nothing without its kind. Any kind other than
// Warning or Skipping is read as a result.
QString ZipControl::description(int kind, int code) {
    // The parameter does not hide the scope of the same name: before "::" the language looks only
    // for namespaces and types.
    if (kind == kind::Warning) {
        switch (code) {
            // Warnings speak of a single entry; the result codes further down speak of the whole
            // run.
            case warning::UnsafePath:
                return QStringLiteral("The entry's path leaves the target folder.");
            case warning::SymbolicLink:
                return QStringLiteral("The entry is a link, which is not restored.");
            case warning::ControlCharacters:
                return QStringLiteral(
                    "The entry's name holds control characters, which no file name on the iPod "
                    "can hold.");
            case warning::UnsupportedMethod:
                return QStringLiteral(
                    "The entry is compressed or encrypted by a method this program cannot read "
                    "(such as Deflate64 or PPMd).");
            case warning::ForbiddenCharacters:
                return QStringLiteral(
                    "The entry's name holds \":\" or \"\\\", which no file name on the iPod can "
                    "hold.");
        }
        // Each kind ends in its own fallback, so an unknown code never runs on into the texts of
        // the next kind.
        return QStringLiteral("Unknown warning.");
    }
    if (kind == kind::Skipping) {
        // These texts say why one file or entry was left out, and cover both directions: files not
        // taken into a backup and entries not restored.
        switch (code) {
            case skipping::Unreadable:
                return QStringLiteral("The file cannot be read.");
            case skipping::NotAFile:
                return QStringLiteral(
                    "Not a regular file or folder (a pipe, socket or device); it was left out.");
            case skipping::CorruptData:
                return QStringLiteral("The entry's data is damaged.");
            case skipping::UnsupportedMethod:
                return QStringLiteral("The entry cannot be opened (unsupported method).");
            case skipping::OutsideTarget:
                return QStringLiteral("The entry would be written outside the target folder.");
            // Concerns one entry; result::InvalidPassword is the answer for the run and also
            // covers a missing password.
            case skipping::WrongPassword:
                return QStringLiteral("The password is not correct for this entry.");
            case skipping::NameTooLong:
                return QStringLiteral(
                    "The entry's name is longer than the target's file system allows; it was not "
                    "restored.");
            // A link met while backing up. A link met at the target during a restore is
            // LinkInTheWay, and a link stored in the archive is the SymbolicLink warning.
            case skipping::Link:
                return QStringLiteral("A link, which a backup does not hold; it was left out.");
            case skipping::NotEncrypted:
                return QStringLiteral(
                    "The entry is not protected by the archive's password, so nothing shows it "
                    "belongs to the backup; it was not restored.");
            // When a name occurs twice, the last one counts, and the earlier entry is listed with
            // this reason.
            case skipping::LaterEntry:
                return QStringLiteral(
                    "The archive holds this name again further on; the later entry is restored "
                    "in its place.");
            // This and the next three codes tell apart what blocks an entry at the target: a
            // folder, a file, a link or something else. A new kind of obstacle needs its own text
            // or falls to the unknown reason.
            case skipping::FolderInTheWay:
                return QStringLiteral(
                    "A folder stands where the entry's file would go; it was not restored.");
            case skipping::FileInTheWay:
                return QStringLiteral(
                    "A file stands where the entry's folder would go; it was not restored.");
            case skipping::LinkInTheWay:
                return QStringLiteral(
                    "A link stands on the entry's way at the target; nothing is written through "
                    "a link, and it was not restored.");
            case skipping::OtherInTheWay:
                return QStringLiteral(
                    "Something that is no file or folder (a pipe, socket or device) stands where "
                    "the entry would go; it was not restored.");
        }
        return QStringLiteral("Unknown reason.");
    }
    // Reached for results, since both kinds above have returned by now.
    switch (code) {
        case result::Success:
            return QStringLiteral("The operation completed successfully.");
        case result::EmptyZipFile:
            return QStringLiteral("The archive holds no files.");
        case result::OpenZipFile:
            return QStringLiteral("The archive cannot be opened.");
        case result::ReadZipFile:
            return QStringLiteral("The archive cannot be read.");
        // The text promises that the previous archive is unchanged, so this code fits only
        // failures that leave it intact.
        case result::WriteTempZipFile:
            return QStringLiteral(
                "The archive cannot be written; the previous archive is unchanged.");
        // The general write failure at the target; TargetNotWritable, DiskFull and FileTooLarge
        // name particular causes and tell the user more.
        case result::WriteFile:
            return QStringLiteral("A file cannot be written at the target.");
        case result::NothingToDo:
            return QStringLiteral("There are no files to process.");
        case result::Busy:
            return QStringLiteral("Another operation is running.");
        case result::InsertDiskAbort:
            return QStringLiteral("Archives spread over several disks are not supported.");
        case result::UserAbort:
            return QStringLiteral("The operation was aborted by the user.");
        case result::NotAZipFile:
            return QStringLiteral("The file is not a zip archive, or it is damaged or incomplete.");
        // A run that ended but left something out; the reasons come from the skipping texts above.
        case result::FilesSkipped:
            return QStringLiteral("Not every file was processed; the skipped files are listed.");
        case result::InvalidPassword:
            return QStringLiteral("The password is missing or not correct.");
        // The counterpart for the run of the UnsafePath warning: the warning names the entry, and
        // this says that nothing was restored.
        case result::UnsafePath:
            return QStringLiteral(
                "The archive holds paths that leave the target folder; nothing was restored.");
        // Speaks of the space the operation needs as a whole, whereas DiskFull tells of a file
        // that could not be written.
        case result::NotEnoughSpace:
            return QStringLiteral("There is not enough free space for the operation.");
        case result::ArchiveInsideSource:
            return QStringLiteral(
                "The archive cannot be stored inside the folder being backed up.");
        // For a target that does not exist; one that disappears during the restore is TargetGone.
        case result::NoTargetFolder:
            return QStringLiteral("The target folder does not exist.");
        case result::BadSource:
            return QStringLiteral("The files to back up cannot be read.");
        case result::CorruptData:
            return QStringLiteral("The archive's data is damaged.");
        // Covers the process's file size limit too: with SIGXFSZ ignored in the constructor, such
        // a write returns an error instead of ending the program.
        case result::FileTooLarge:
            return QStringLiteral(
                "File too large: a file is larger than the file size limit or the target's file "
                "system allows; the previous files are unchanged.");
        // Goes with the warning of the same name, which lists the entries concerned.
        case result::UnsupportedMethod:
            return QStringLiteral(
                "The archive holds entries compressed or encrypted by a method this program "
                "cannot read; they are listed, and nothing was restored.");
        case result::TargetNotWritable:
            return QStringLiteral(
                "The target cannot be written: it is read-only, or this user may not write to "
                "it.");
        case result::DiskFull:
            return QStringLiteral("A file cannot be written at the target: the disk is full.");
        // One result for two warnings, ControlCharacters and ForbiddenCharacters; the list of
        // warnings shows which applies to an entry.
        case result::BadEntryName:
            return QStringLiteral(
                "The archive holds entry names with characters no file name on the iPod can "
                "hold (control characters, \":\" or \"\\\"); they are listed, and nothing was "
                "restored.");
        // Unlike the results that say nothing was restored, this one admits a partial restore, so
        // files written before the loss may exist.
        case result::TargetGone:
            return QStringLiteral(
                "The target folder, or a folder the restore wrote in, was disconnected or "
                "replaced during the restore (the iPod unplugged or unmounted, or a link put in "
                "its place); nothing was written in its place, and the restore is not complete.");
    }
    // Also the answer for a result code that has no case above, so a new code needs a text here to
    // be told apart.
    return QStringLiteral("Internal error.");
}

}  // namespace platform::zip
