#pragma once
// The job files that carry one job's song list from the main program to the worker: one
// record a line, fields joined by the file-separator character, no quoting. The main
// program writes a file whole and only then starts the worker; the worker reads it once.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace modJobFiles {

// The separator between the fields of a record (ASCII file separator).
inline constexpr QChar kFieldSeparator = QChar(28);

// Field counts of the three record kinds.
inline constexpr int kExportFields = 14;
inline constexpr int kBurnFields = 13;
inline constexpr int kSyncFields = 15;

// "Mlw.dat" (export and sync) and "Mlwburn.dat" (disc write) in the temp folder.
QString ExportJobPath();
QString BurnJobPath();

// A list cell made fit for a field: every character 0, then every separator removed, and
// every line break (CR LF, CR or LF) made one blank.
QString CleanJobCell(const QString& cell);

// Fields joined by the separator, a line break in any of them made a blank (the line end is
// the writer's).
QString ComposeWorkerJobLine(const QStringList& fields);
// A line without its line end split at every separator, untrimmed; an empty line gives no
// field at all.
QStringList ParseWorkerJobLine(const QString& line);

// Writes the records, each followed by CR LF, beside the job file and renames the whole
// file into place, so a worker that reads at that moment sees the old job or the new one,
// never half of one. False with `error` set when it could not be written.
bool WriteJobFile(const QString& windowsPath, const QStringList& records, QString* error);

// The records of a job file, one per line (CR LF, CR or LF end a line; the line end of
// the last record adds no record; empty lines are dropped). Nothing, with `error` set,
// when the file cannot be opened.
std::optional<std::vector<QStringList>> ReadJobFile(const QString& windowsPath, QString* error);

// Takes a job file for this process: renames it to a name of its own beside it, so that a
// later request can write the next job while this one is read. The Windows path of the
// taken file, or the original path when there was nothing to take.
QString ClaimJobFile(const QString& windowsPath);

}  // namespace modJobFiles
