#pragma once
// The info log "Mellowin-Info.txt" on the iPod root: a header describing the PC's folders
// and regional settings, written when the file is created, then one line per event. It
// travels with the iPod, so a user can hand it to support together with the device.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace ModMainCode {

// Where the log goes: the iPod root ("E:") as discovery last found it. The start-up code
// connects this to the iPod root; until then (and while the root is empty) the log is
// written under its bare name into the current folder.
void setInfoLogRootSource(std::function<QString()> source);

// Writes one event line "<timestamp>> <module> <message> <detail>", preceded by the
// header when this call creates the file. Never fails: a gone or write-protected iPod
// just leaves the log unwritten.
void debugLog(const QString& module, const QString& message, const QString& detail);

// The 61 header lines, asked of the system now.
QStringList InfoLogHeader();

// The system's general date: short date, blank, long time; at exactly midnight the
// date alone.
QString LogTimestamp(const QDateTime& when);

}  // namespace ModMainCode
