/*
 * Finds running programs by name and ends them. The public calls take a process snapshot and hand
 * it to a function that works only on the list it is given. Case is ignored throughout, but the
 * rules differ: asking needs the whole name, ending needs only the tail.
 */
#include "common/process_helpers.h"

namespace ModMainCode {

namespace {

// Blanks only, as the name fields are compared: other white space is part of a name.
QString trimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' ')) ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}

}  // namespace

bool isRunningAmong(const QList<platform::process::ProcessEntry>& entries, const QString& name) {
    const QString wanted = name.toLower();
    if (wanted.isEmpty()) return false;
    bool found = false;
    for (const auto& e : entries) {
        const QString exe = e.exeName.toLower();
        // Names of five characters or fewer are passed over, so "a.exe" is never reported as
        // running.
        if (trimBlanks(exe).isEmpty() || exe.size() <= 5) continue;
        if (exe == wanted) found = true;
    }
    return found;
}

QList<qint64> endingWith(const QList<platform::process::ProcessEntry>& entries,
                         const QString& name) {
    QList<qint64> out;
    // This guard is vital: the last zero characters of a name are empty, so an empty name would
    // match every process.
    if (name.isEmpty()) return out;
    const QString wanted = trimBlanks(name.toLower());
    for (const auto& e : entries) {
        // Only the tail is compared: "tunes.exe" also selects "iTunes.exe".
        if (trimBlanks(e.exeName.toLower().right(name.size())) == wanted) out << e.pid;
    }
    return out;
}

bool IsProcessRunning(const QString& name) {
    if (name.isEmpty()) return false;
    const QString wanted = name.toLower();
    return isRunningAmong(
        platform::process::snapshot([&](const QString& exe) { return exe.toLower() == wanted; }),
        name);
}

void KillProcessByName(const QString& name) {
    if (name.isEmpty()) return;
    platform::process::endProcesses(endingWith(platform::process::snapshot(), name));
}

}  // namespace ModMainCode
