/*
 * Deletes files by wildcard, builds a batch of delete commands, finds and ends running programs,
 * and tells whether a work file changed. File patterns become regular expressions in
 * wildcardRegex, used for single matches and for sweeps of a folder. Programs come from a process
 * snapshot, matched by the end of their name; endOwnProgramsNamed narrows them through
 * ownProgramsNamed to those in the program's own folder and ends them in one call.
 */
#include "common/shutdown.h"

#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "common/date_format.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"

namespace shell {

namespace {

QRegularExpression wildcardRegex(const QString& pattern) {
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            rx += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            // A run of "?" that ends the name or the part before a dot may match fewer.
            qsizetype j = i;
            while (j < pattern.size() && pattern.at(j) == QLatin1Char('?')) ++j;
            const bool atEnd = j == pattern.size() || pattern.at(j) == QLatin1Char('.');
            rx += atEnd ? QStringLiteral("[^.]?").repeated(j - i)
                        : QStringLiteral(".").repeated(j - i);
            i = j - 1;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    // Anchored to the whole name, so "*.tmp" does not take "a.tmp.bak".
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption);
}

}  // namespace

bool wildcardMatch(const QString& pattern, const QString& fileName) {
    return wildcardRegex(pattern).match(fileName).hasMatch();
}

int deleteMatchingFiles(const QStringList& patterns, const std::filesystem::path& folder) {
    int deleted = 0;
    QList<QRegularExpression> rxs;
    for (const auto& p : patterns) rxs << wildcardRegex(p);
    const QDir dir(QString::fromStdString(folder.string()));
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& fi : entries) {
        // QDir::System also lists pipes, sockets and broken links on Unix; only regular files go
        // on. isFile follows a link to its target, so links need their own check.
        if (fi.isSymLink() || !fi.isFile()) continue;
        bool match = false;
        for (const auto& rx : rxs) match = match || rx.match(fi.fileName()).hasMatch();
        // A file that cannot be removed is left out of the count and the sweep goes on.
        if (match && QFile::remove(fi.absoluteFilePath())) ++deleted;
    }
    return deleted;
}

int deleteTempFiles(const QStringList& patterns) {
    return deleteMatchingFiles(patterns, platform::fs::tempFolderNative());
}

QByteArray deferredDeleteBatch(const QString& deferredDeletes) {
    QByteArray out;
    // "a.tmp#b.tmp" gives two lines. An empty part, or an empty text, still gives a bare del line.
    const QStringList parts = deferredDeletes.split(QLatin1Char('#'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            out += "del \r\n";
        else
            out += "del \"" + part.toUtf8() + "\"\r\n";
    }
    return out;
}

namespace {

QList<RunningProgram> programsOf(const QList<platform::process::ProcessEntry>& entries) {
    QList<RunningProgram> out;
    for (const auto& e : entries)
        out.append({e.pid, e.exeName, platform::process::executablePath(e.pid)});
    return out;
}

// Whether a program's name ends with the name looked for (letter case aside).
bool endsWithName(const QString& exeName, const QString& wanted) {
    // wanted must already be trimmed and in lower case. "x.exe" matches "YX.EXE"; an empty wanted
    // matches every name.
    return exeName.toLower().right(wanted.size()).trimmed() == wanted;
}

}  // namespace

QList<RunningProgram> runningPrograms() {
    return programsOf(platform::process::snapshot());
}

QList<RunningProgram> runningProgramsNamed(const QString& name) {
    return runningProgramsNamed(QStringList{name});
}

QList<RunningProgram> runningProgramsNamed(const QStringList& names) {
    QStringList wanted;
    for (const QString& name : names) wanted << name.trimmed().toLower();
    return programsOf(platform::process::snapshot([&](const QString& exeName) {
        return std::any_of(wanted.cbegin(), wanted.cend(),
                           [&](const QString& w) { return endsWithName(exeName, w); });
    }));
}

QList<qint64> ownProgramsNamed(const QList<RunningProgram>& running, const QString& name,
                               const QString& programFolderNative, qint64 selfPid) {
    QList<qint64> out;
    const QString wanted = name.trimmed().toLower();
    // An empty name would match every program in the folder.
    if (wanted.isEmpty()) return out;
    // absolutePath below gives a folder without a trailing slash, so this one is brought to the
    // same form. Programs in subfolders do not count.
    const QString folder = QDir::cleanPath(programFolderNative);
    for (const auto& p : running) {
        if (p.pid == selfPid) continue;
        if (!endsWithName(p.exeName, wanted)) continue;
        if (QFileInfo(p.executablePath).absolutePath() != folder) continue;
        // Another copy of the program is the user's, not ours to end.
        if (p.exeName.compare(QLatin1String("Mellowin.exe"), Qt::CaseInsensitive) == 0) continue;
        out << p.pid;
    }
    return out;
}

void endOwnProgramsNamed(const QString& name, int graceMs) {
    endOwnProgramsNamed(QStringList{name}, graceMs);
}

void endOwnProgramsNamed(const QStringList& names, int graceMs) {
    // One snapshot serves all names. With "x.exe" and "yx.exe" asked for, a program "yx.exe"
    // matches both, so its id is added once.
    const QList<RunningProgram> running = runningProgramsNamed(names);
    const QString folder = platform::process::programFolderNative();
    QList<qint64> pids;
    for (const QString& name : names)
        for (const qint64 pid : ownProgramsNamed(running, name, folder, ::getpid()))
            if (!pids.contains(pid)) pids << pid;
    if (!pids.isEmpty()) platform::process::endProcesses(pids, graceMs);
}

bool workFileChanged(const QString& storedTime, const QString& workFileNative) {
    const QFileInfo fi(workFileNative);
    // When there is nothing to compare, the answer is changed: no path, no file or no stored time.
    if (workFileNative.isEmpty() || !fi.exists() || storedTime.trimmed().isEmpty()) return true;
    // Compared as text, so the stored time must be in the form GeneralDate writes.
    return ModMainCode::GeneralDate(fi.lastModified()) != storedTime;
}

}  // namespace shell
