#pragma once
// Finding and ending running programs by the name of their executable file, as the
// suite knows them ("itunes.exe", "Brindle.exe"); only this user's processes count.
#include <QList>
#include <QString>

#include "platform/process/process.h"

namespace ModMainCode {

// True when a running process has exactly that executable name (letter case aside).
// Names of 5 characters or fewer are never found; an empty name finds nothing.
bool IsProcessRunning(const QString& name);

// Ends every process whose executable name ends with `name` (letter case aside), the
// calling program included when its own name matches; it then goes last.
void KillProcessByName(const QString& name);

// The two rules over a given process list.
bool isRunningAmong(const QList<platform::process::ProcessEntry>& entries, const QString& name);
QList<qint64> endingWith(const QList<platform::process::ProcessEntry>& entries,
                         const QString& name);

}  // namespace ModMainCode
