#pragma once
// Extracting the iPod's database into the XML work file: a four-line batch on the iPod
// root runs the outside converter, started hidden; its end comes by signal.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/process/shell.h"

namespace ModMainCode {

// The extraction batch: the program folder's drive, "CD" into it, the converter's
// command line for the iPod's drive, and the deletion of the converter's checksum file
// in the temp folder; each line ended by CR LF.
QByteArray ExtractionBatchText(const QString& programFolder, const QString& ipodRoot,
                               const QString& tempFolder);

// Writes root & "mlw.bat" anew, whole or not at all. False when it could not be written
// (with why in `failure` when the drive is there); the caller goes on, since the work
// file's presence is what tells whether the extraction worked.
bool WriteExtractionBatch(const QString& ipodRoot, QString* failure = nullptr);

// Writes the extraction batch anew; on an iPod too full for it, the batch an earlier start
// left does when it says the same. False when neither is there: nothing may be extracted
// then, and with `tell` the user is told why.
bool ExtractionBatchReady(const QString& ipodRoot, bool tell);

// Where the extraction puts the iPod's work file (temp folder, drive letter,
// ".TMPtunesDB.xml"), native; nothing when the temp folder has no native form. A write the
// song database put off is its own to wait for (SongDatabase::settleLines).
std::optional<std::filesystem::path> WorkFileOf(const QString& ipodRoot);

// The work file as it stood before an extraction. One the extraction left as it was (perhaps
// of another iPod on this letter) must never pass for this iPod's database: it goes, unless
// a program holds its lock. It is not deleted up front: a second copy of the program may be
// reading the one its own extraction just wrote.
class StaleWorkFile {
public:
    explicit StaleWorkFile(const QString& ipodRoot);
    ~StaleWorkFile();
    StaleWorkFile(const StaleWorkFile&) = delete;
    StaleWorkFile& operator=(const StaleWorkFile&) = delete;
    void removeIfUnchanged() const;

private:
    struct Seen;
    std::unique_ptr<Seen> seen_;
};

// Removes the work file unless a program holds its lock (the song adder, while it changes
// the file) or `same`, asked with the lock held, says it is no longer the file seen before.
// True when it went.
bool RemoveWorkFileUnlessHeld(const std::filesystem::path& file, const std::function<bool()>& same);

// The converter's checksum file in the temp folder, which the batch's last line deletes.
void RemoveConverterChecksum(const QString& ipodRoot);

// Runs the command hidden and returns at once: the caller hears its end by the command's
// finished signal. A command path holding a backslash first makes its folder the current
// folder of its drive. Each failing statement is reported and the next one runs. Nothing when
// it could not start.
std::unique_ptr<platform::process::Started> ShellHidden(const QString& commandPath);
// The same for a batch whose program the caller talks with (platform::process::Started::send,
// heard): the writer tool, handed its write request.
std::unique_ptr<platform::process::Started> ShellHiddenTalking(const QString& commandPath);

}  // namespace ModMainCode
