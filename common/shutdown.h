#pragma once
// What the main window's close leaves behind and what it ends: temp files of the
// suite's own, the deferred-delete batch, and the suite's own programs.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace shell {

// A file name against a wildcard the Windows way, letter case aside: "*" any run,
// "?" one character, or none at the end of the name or of the part before a dot.
bool wildcardMatch(const QString& pattern, const QString& fileName);

// Deletes the plain files (no folders, no links) directly in `folder` whose names match
// one of the patterns. Returns how many went.
int deleteMatchingFiles(const QStringList& patterns, const std::filesystem::path& folder);
// The same in the suite's private temp folder only: the wide patterns ("*.m??") would
// take other programs' files from a shared one.
int deleteTempFiles(const QStringList& patterns);

// The deferred-delete batch for "path#path#...": one "del" line per path, the path in
// quotes so that blanks and batch characters stay part of it; the empty piece after
// the last "#" gives a "del" line that deletes nothing.
QByteArray deferredDeleteBatch(const QString& deferredDeletes);

// A running process as the close sees it.
struct RunningProgram {
    qint64 pid = 0;
    QString exeName;         // the suite's name for it, "Brindle.exe"
    QString executablePath;  // native path of its executable
};
QList<RunningProgram> runningPrograms();
// Those whose name ends with `name`, as ownProgramsNamed matches it: the others' files
// are not read.
QList<RunningProgram> runningProgramsNamed(const QString& name);
// Those whose name ends with any of `names`, in one look at the running processes.
QList<RunningProgram> runningProgramsNamed(const QStringList& names);

// The processes the close may end for a program name: those whose name ends with it
// (letter case aside) and whose executable lies in our own program folder; never this
// process, and never another running copy of Mellowin. The list holds this user's
// processes only, so no other user's process is ever among them.
QList<qint64> ownProgramsNamed(const QList<RunningProgram>& running, const QString& name,
                               const QString& programFolderNative, qint64 selfPid);
// Ends them (a polite request, then force after `graceMs`).
void endOwnProgramsNamed(const QString& name, int graceMs = 1500);
// The same for several names, from one look at the running processes: each look reads
// every process's files, which a close that ends several programs paid once a name.
void endOwnProgramsNamed(const QStringList& names, int graceMs = 1500);

// Whether the work file changed since the stored time: a missing file or a stored
// text that is no date counts as changed, so the write-back is never skipped unsure.
bool workFileChanged(const QString& storedTime, const QString& workFileNative);

}  // namespace shell
