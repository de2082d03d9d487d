#pragma once
// Running programs, as the suite sees them: a list of processes with the executable
// names the suite knows ("Brindle.exe", "iTunes.exe"), ending them, and starting
// programs without a window. Only this user's processes are ever listed or touched.
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace platform::process {

struct ProcessEntry {
    qint64 pid = 0;
    // The name the suite looks for: our own programs carry the original's name
    // ("brindle" is listed as "Brindle.exe"); any other program keeps its own file name.
    QString exeName;
};

// The original's executable name of one of our programs ("brindle" -> "Brindle.exe"),
// or the name unchanged when it is not ours.
QString originalName(const QString& nativeName);
// Our executable for an original name ("Brindle.exe", "topc.EXE" -> "brindle", "topc"),
// or nothing when the name is not one of the suite's programs.
std::optional<QString> nativeName(const QString& originalName);

// The running processes of this user (zombies left out), in no particular order.
QList<ProcessEntry> snapshot();
// Those of them whose name (as listed) `named` accepts. A process whose name the kernel
// keeps whole is judged by it before any other of its files is read: a look for one
// program reads little of the many others.
QList<ProcessEntry> snapshot(const std::function<bool(const QString& exeName)>& named);
// The file name of a process's executable, as snapshot() would list it before the
// mapping ("brindle", "iTunes.exe"); empty when the process is gone or not ours.
QString executableFileName(qint64 pid);
// The full native path of a process's executable; empty when the process is gone or
// not ours. A program run by an interpreter reports the interpreter.
QString executablePath(qint64 pid);

// Ends each process: a polite request first, then, for those still there after the
// grace period, a forced end. Processes of other users are passed over. When the list
// holds the calling process it is ended last, after the others are gone.
void endProcesses(const QList<qint64>& pids, int graceMs = 1500);

// Where the suite's programs lie: MLW_PROGRAM_FOLDER when set (tests put stand-ins
// there), else the folder of the running executable.
QString programFolderNative();
// Its Windows form, without a trailing backslash.
QString programFolder();
// The full native path of one of our programs named the original's way ("topc.exe"),
// when it is there and executable.
std::optional<QString> resolveProgram(const QString& originalName);

// The environment every program the suite starts gets: this process's own, with the iPod
// its session works on (platform::fs::kIdentityVariable) and this process as the program's
// starter (kOwnerVariable, owner.h). This process's own environment is never changed for
// them: it runs other threads, which read it meanwhile.
QProcessEnvironment programEnvironment();

// Starts a program without a window and without waiting; it outlives the caller.
// Output goes nowhere. False (with `error` set) when it could not be started.
bool startDetached(const QString& program, const QStringList& arguments,
                   const QString& workingFolder = {}, qint64* pid = nullptr,
                   QString* error = nullptr);

// The calling thread gives way to the others of the program by `steps` of niceness below the
// program's own: work nobody waits for yet never takes a processor from the window's thread.
// Counted from the program, not from the thread, so a thread lowered twice stands at the lower
// of the two; never raised back.
void lowerThisThreadsPriority(int steps);

// How far the program's background work stands below the window's thread. On a busy machine the
// two shared its processors alike, and the window waited its turn for tenths of a second while
// a load, an analysis or a write ran on. A niceness, not the idle class: the kernel weighs it
// only among the program's own threads, so against other programs the work keeps its share, and
// with the window idle it has a whole core.
inline constexpr int kBackgroundNiceness = 5;

// The calling thread becomes background work of the program: every worker thread of the
// suite's own starts with this.
void becomeBackgroundWork();

}  // namespace platform::process
