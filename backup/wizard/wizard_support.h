#pragma once
// What the wizard's windows share and what needs no window: drive searches, sizes as text,
// log files and their names, the backup name rule, and where the remembered password lives.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QListWidget;

namespace platform::registry {
class SettingsStore;
}

namespace modWizard {

// Ends the program; tests replace it to see that it was asked for.
extern std::function<void()> gEndProgram;

// The per-user settings store both halves of the wizard share.
platform::registry::SettingsStore& settings();

// "1.50 MB": the count in GB, MB, KB (two decimals, the user's decimal mark) or bytes.
QString SetBytes(double bytes);
// The unsigned 64-bit value of two 32-bit halves.
double GetDoubleFromTwoLongs(qint32 high, qint32 low);

// The first drive root other than "A:\" that holds "iPod_Control\iTunes\iTunesDB", as "E:";
// empty when there is none.
QString findSourceDrive();
// The folder a drive letter stands for now (native, canonical), or empty.
QString folderOfDrive(const QString& drive);
// The letter ("E:") that stands for that folder now, or empty.
QString driveOfFolder(const QString& folder);
// The restore's original location: the drive that stands now for the iPod the last backup
// was made of (`sourceFolder` and `sourceDrive` as it stored them), else the iPod `found` now.
QString originalLocation(const QString& sourceFolder, const QString& sourceDrive,
                         const QString& found);

// The ready drive with the most space available to the user, as the free-space choice
// makes it. Drives that hold `excludeFolder` or lie inside it are passed over: a backup
// can never be kept on the device it copies.
struct DriveSpace {
    QString letter;  // "F", or empty when no drive is ready
    double bytes = 0;
};
DriveSpace largestFreeDrive(const QString& excludeFolder);
// Space available to the user on the drive of a path ("F:" or longer); nothing when the
// drive cannot be read.
std::optional<double> freeSpace(const QString& path);

// Control characters written out ("<LF>", "<CR>", "<TAB>", "<0x1b>"), so that a name from
// an archive or a device can neither break a log line nor forge one.
QString escapeControls(const QString& text);
// "<date> <time> <text>", the form of every log line, its control characters written out.
QString logLine(const QString& text, const QDateTime& when);
// The same at the current time; the clock is read without the time zone, which is looked up
// (a file read by the C library) only when the second changes.
QString logLine(const QString& text);
// The line as the event list shows it: line breaks and NULs removed.
QString listLine(const QString& line);
// Appends one line to a log file, creating it when missing; false when the file's folder
// does not exist (yet). Throws platform::errors::Error when the file cannot be written.
bool appendLine(const QString& windowsPath, const QString& line);

// Appends lines to a log file in one go, as appendLine does one.
bool appendLines(const QString& windowsPath, const QStringList& lines);
// Adds lines to an event list that keeps the newest `keep` of them, and selects the last.
void addToList(QListWidget* list, const QStringList& lines, int keep = 500);
// Writes out a batch of held-back log lines and empties it: `pendingFile` to the log file
// `logPath` names, `pendingList` to the event list, each under the window's WriteLog
// procedure (`procedure`), the list silently. Nothing is done for an empty batch.
void flushPendingLog(const QString& procedure, const std::function<QString()>& logPath,
                     QStringList& pendingFile, QStringList& pendingList, QListWidget* list);

// Folder text, a backslash unless it ends in one, the trimmed name and the extension.
QString besideFolder(const QString& folder, const QString& name, const QString& extension);
// The restore log of a backup set: "<set>_Restore Log.txt" lower-cased, every ".zip" gone.
QString restoreLogPath(const QString& backupSet);

// A backup name names a file in the backup folder and nothing else: no folder separators,
// drive colons, wildcards or control characters, and not "." or "..".
bool isPlainFileName(const QString& name);

// The remembered backup password: the desktop keyring where one runs, never the settings
// store. A password found there in clear text (written by an older version) is moved out.
QString loadPassword();
void savePassword(const QString& password);

}  // namespace modWizard
