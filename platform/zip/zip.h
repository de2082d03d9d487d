#pragma once
// The zip control the backup wizard drives: three operations (zip, test, unzip), each given
// a request, and events while they run.
// A window starts an operation, which runs on a worker thread and returns at once; its events
// reach the control's thread in order, and `finished` comes last. A program without a window
// (a tool, a test) may run one on its own thread instead and wait for its result. Archives are
// standard zip files (Zip64 when needed, UTF-8 names and comments); a password means
// AES-256 when writing, and AES or the traditional scheme when reading. Extraction never
// writes outside the target folder and replaces each file only once it is complete.
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/fs/ipod_root.h"
#include "platform/process/worker_thread.h"

namespace platform::zip {

// Result codes of the operations (0 is success), warning codes and skipping reasons.
namespace result {
constexpr int Success = 0;
constexpr int EmptyZipFile = 500;
constexpr int OpenZipFile = 503;
constexpr int ReadZipFile = 505;
constexpr int WriteTempZipFile = 506;
constexpr int WriteFile = 507;
constexpr int NothingToDo = 509;
constexpr int Busy = 516;
constexpr int InsertDiskAbort = 517;
constexpr int UserAbort = 518;
constexpr int NotAZipFile = 519;
constexpr int FilesSkipped = 527;
constexpr int InvalidPassword = 540;
constexpr int UnsafePath = 541;
constexpr int NotEnoughSpace = 542;
constexpr int ArchiveInsideSource = 543;
constexpr int NoTargetFolder = 544;
constexpr int BadSource = 545;
constexpr int CorruptData = 546;
constexpr int FileTooLarge = 547;
constexpr int UnsupportedMethod = 548;
constexpr int TargetNotWritable = 549;
constexpr int DiskFull = 550;
constexpr int BadEntryName = 551;
constexpr int TargetGone = 552;
constexpr int InternalError = 999;
}  // namespace result
namespace warning {
constexpr int UnsafePath = 1;
constexpr int SymbolicLink = 2;
constexpr int ControlCharacters = 3;
constexpr int UnsupportedMethod = 4;
constexpr int ForbiddenCharacters = 5;
}  // namespace warning
namespace skipping {
constexpr int Unreadable = 1;
constexpr int NotAFile = 2;
constexpr int CorruptData = 3;
constexpr int UnsupportedMethod = 4;
constexpr int OutsideTarget = 5;
constexpr int WrongPassword = 6;
constexpr int NameTooLong = 7;
constexpr int Link = 8;
constexpr int NotEncrypted = 9;
constexpr int LaterEntry = 10;
constexpr int FolderInTheWay = 11;
constexpr int FileInTheWay = 12;
constexpr int LinkInTheWay = 13;
constexpr int OtherInTheWay = 14;
}  // namespace skipping

// What the control is doing, as the completion event reads it.
namespace operation {
constexpr int Idle = 0;
constexpr int Zipping = 3;
constexpr int Unzipping = 4;
constexpr int Removing = 5;
constexpr int Testing = 6;
}  // namespace operation

// Description lookup kinds.
namespace kind {
constexpr int Result = 0;
constexpr int Warning = 1;
constexpr int Skipping = 2;
}  // namespace kind

// The low and high 32-bit halves of a 64-bit size, as the events carry them.
struct Halves {
    std::int32_t low;
    std::int32_t high;
};
Halves split(std::uint64_t value);

// What one operation is asked to do. Paths are in Windows form.
struct Request {
    QString archivePath;
    // What a backup takes: "E:\*" is every file below that folder, stored under its path
    // relative to it.
    QString filesToProcess;
    // Where a restore writes. The folder is held from the start of the run: everything is
    // written beneath it, never through a link, and the run stops when its name no longer
    // leads to it (the iPod unplugged or unmounted).
    QString targetFolder;
    // The folder the target must be (as the caller found it when the run began); unset, it
    // is the one the name leads to now, or the iPod the session handed for it.
    std::optional<platform::fs::RootIdentity> targetIdentity;
    // Empty: no encryption. Never logged or shown by the control.
    QString password;
    // 0 stores, 1 to 9 deflate at that level.
    int compressionLevel = 6;
    // Accepted for the callers that set it; a new archive is always written beside the old
    // one and renamed over it when complete.
    QString tempFolder;
};

// What one operation did: its result code, the files it processed and skipped, and the
// bytes of the files it took in hand (the archive's, for a test or a restore).
struct Result {
    int code = result::Success;
    int processed = 0;
    int skipped = 0;
    std::uint64_t totalBytes = 0;
    bool ok() const { return code == result::Success; }
};

class ZipControl : public QObject {
    Q_OBJECT
public:
    explicit ZipControl(QObject* parent = nullptr);
    ~ZipControl() override;

    // Asks a running operation to stop; it returns UserAbort soon after.
    void requestAbort() { abort_ = true; }
    int currentOperation() const { return currentOperation_; }
    // Whether a started operation has not yet told `finished`.
    bool running() const { return running_; }

    // Each operation works on its request alone: nothing of one call is kept for the next.
    // The start of one returns at once; false, and nothing done, while another runs.
    bool startZip(const Request& request);
    bool startTest(const Request& request);
    bool startUnzip(const Request& request);
    // What unzip checks before it writes anything (target, archive, names, methods,
    // password, room), without extracting; success when an unzip can go ahead. The unzip
    // makes the same checks again, at its own time. In an archive whose entries are
    // encrypted, an entry that is not is never restored: nothing proves it part of the
    // backup the password protects.
    bool startCheck(const Request& request);

    // The same operations run on the calling thread, their events raised as they happen; they
    // return when the run is over. For programs and tests without a window to keep answering.
    Result zip(const Request& request);
    Result testZipFile(const Request& request);
    Result unzip(const Request& request);
    Result checkArchive(const Request& request);
    static QString description(int kind, int code);

    // The state one operation shares with the events it raises.
    struct Run;
    // An archive found fit to restore.
    struct RestorePlan;

signals:
    // Before a file is added: its full Windows-form path, and the entry comment, which the
    // handler may change. Raised on worker threads, several at once for different files and
    // not in the archive's order, so that slow handlers (a tag lookup for the comment) keep
    // off the window's thread and use every core: connect it directly, keep the handler safe
    // to run on several threads at once, and touch no widget in it.
    // The other events reach the calling thread in batches, in order, while the operation
    // runs, and all of them before it returns.
    void ZipPreprocessingFile(const QString& fileName, QString& comment);
    // The same for a handler that makes the comment from the file's first bytes: raised on
    // the thread that writes the archive, in the archive's order, as it has read `head` (the
    // first few KiB, or all, of the file's `size` bytes), so that the file is opened once.
    // While this one is connected, ZipPreprocessingFile is not raised. Keep it quick: the
    // archive waits for it.
    void ZipPreprocessingFileHead(const QString& fileName, QByteArrayView head, quint64 size,
                                  QString& comment);
    // Before an entry is extracted: its name and entry comment.
    void UnzipPreprocessingFile64(const QString& name, const QString& comment);
    // Entry name (Windows form, relative to the archive root); its size and compressed
    // size; the percentage of that entry done; whether it is finished.
    void FileStatus64(const QString& name, qint32 sizeLow, qint32 sizeHigh, qint32 compressedLow,
                      qint32 compressedHigh, int percent, bool finished);
    void GlobalStatus64(int percent);
    void WritingZipContentsStatus(int percent);
    void MovingTempFileStatus(int percent);
    void SkippingFile64(const QString& name, int reason);
    void Warning(const QString& name, int code);
    void TestingFile64(const QString& name, const QString& comment);
    void ProcessCompleted64(int filesProcessed, int filesSkipped, qint32 totalLow, qint32 totalHigh,
                            int resultCode);
    // Questions: raised on the control's thread, the run waiting for the handler to return
    // before it goes on. The handler sets `inserted`.
    void InsertDisk(int diskNumber, bool& inserted);
    void InvalidPassword();
    // A started operation is over; after every other event it raised.
    void finished(const platform::zip::Result& result);

private:
    using Operation = std::function<Result(Run&)>;
    bool start(Operation operation);
    Result runHere(const Operation& operation);
    Result doZip(const Request& request, Run& run);
    Result doTest(const Request& request, Run& run);
    Result doUnzip(const Request& request, Run& run);
    Result doCheck(const Request& request, Run& run);
    Result finish(Run& run, int op, int code, int processed, int skipped, std::uint64_t total);
    // The checks of a restore, filling `plan`; the result code.
    int prepareRestore(const Request& request, Run& run, RestorePlan& plan);
    // Says what it can of an archive that did not open.
    int unopened(Run& run, const QString& archivePath, int code);

    std::atomic<bool> abort_{false};
    std::atomic<int> currentOperation_{operation::Idle};
    std::atomic<bool> running_{false};
    // Set as the control goes: a run waiting for an answer stops waiting.
    std::atomic<bool> closing_{false};
    platform::process::WorkerThread worker_;
};

}  // namespace platform::zip
