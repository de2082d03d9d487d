#pragma once
// The zip control the backup wizard drives: settings written before an operation, three
// operations (zip, test, unzip) that return a result code, and events while they run.
// The heavy work runs on a worker thread; the calling thread waits in an event loop, so
// the window stays drawn and its handlers receive the events in order. Archives are
// standard zip files (Zip64 when needed, UTF-8 names and comments); a password means
// AES-256 when writing, and AES or the traditional scheme when reading. Extraction never
// writes outside the target folder and replaces each file only once it is complete.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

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
constexpr int InternalError = 999;
}  // namespace result
namespace warning {
constexpr int UnsafePath = 1;
constexpr int SymbolicLink = 2;
constexpr int ControlCharacters = 3;
constexpr int UnsupportedMethod = 4;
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

class ZipControl : public QObject {
    Q_OBJECT
public:
    explicit ZipControl(QObject* parent = nullptr);
    ~ZipControl() override;

    // Windows-form paths.
    QString archivePath() const { return archivePath_; }
    void setArchivePath(const QString& path) { archivePath_ = path; }
    // "E:\*": every file below that folder, stored under its path relative to it.
    QString filesToProcess() const { return filesToProcess_; }
    void setFilesToProcess(const QString& pattern) { filesToProcess_ = pattern; }
    QString targetFolder() const { return targetFolder_; }
    void setTargetFolder(const QString& folder) { targetFolder_ = folder; }
    // 0 stores, 1 to 9 deflate at that level.
    int compressionLevel() const { return compressionLevel_; }
    void setCompressionLevel(int level) { compressionLevel_ = level; }
    // Empty: no encryption. Never logged or shown by the control.
    void setPassword(const QString& password) { password_ = password; }
    // Accepted for the callers that set it; a new archive is always written beside the
    // old one and renamed over it when complete.
    void setTempFolder(const QString& folder) { tempFolder_ = folder; }
    QString tempFolder() const { return tempFolder_; }

    // Asks a running operation to stop; it returns UserAbort soon after.
    void requestAbort() { abort_ = true; }
    int currentOperation() const { return currentOperation_; }

    int zip();
    int testZipFile();
    int unzip();
    // What unzip checks before it writes anything (target, archive, names, methods,
    // password, room), without extracting; 0 when an unzip can go ahead. In an archive whose
    // entries are encrypted, an entry that is not is never restored: nothing proves it part
    // of the backup the password protects.
    int checkArchive();
    static QString description(int kind, int code);

    // The state one operation shares with the events it raises.
    struct Run;

signals:
    // Before a file is added: its full Windows-form path, and the entry comment, which the
    // handler may change. Raised on the worker thread, so that slow handlers (a tag lookup
    // for the comment) keep off the window's: connect it directly, and touch no widget in it.
    // The other events reach the calling thread in batches, in order, while the operation
    // runs, and all of them before it returns.
    void ZipPreprocessingFile(const QString& fileName, QString& comment);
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
    // Raised on the calling thread; the handler sets `inserted`.
    void InsertDisk(int diskNumber, bool& inserted);
    void InvalidPassword();

private:
    int finish(int op, int code, int processed, int skipped, std::uint64_t total);

    QString archivePath_, filesToProcess_, targetFolder_, password_, tempFolder_;
    int compressionLevel_ = 6;
    std::atomic<bool> abort_{false};
    int currentOperation_ = operation::Idle;
    bool checkOnly_ = false;
    // What the last check found, for an unzip of the same archive that follows it.
    std::shared_ptr<void> checked_;
};

}  // namespace platform::zip
