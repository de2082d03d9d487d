#include "backup/wizard/wizard_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "common/date_format.h"
#include "common/ipod_discovery.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/keyring/keyring.h"
#include "platform/registry/settings_store.h"

namespace modWizard {

std::function<void()> gEndProgram = [] { QCoreApplication::quit(); };

platform::registry::SettingsStore& settings() {
    static platform::registry::SettingsStore store(
        QString::fromLatin1(settings::kUserStoreApplication));
    return store;
}

QString SetBytes(double bytes) {
    const QLocale locale = QLocale::system();
    if (bytes >= 1073741824.0) return locale.toString(bytes / 1024 / 1024 / 1024, 'f', 2) + " GB";
    if (bytes >= 1048576.0) return locale.toString(bytes / 1024 / 1024, 'f', 2) + " MB";
    if (bytes >= 1024.0) return locale.toString(bytes / 1024, 'f', 2) + " KB";
    if (!(bytes >= 0) && !(bytes < 0)) return QStringLiteral("0 Bytes");  // not a number
    return QString::number(static_cast<qint64>(bytes)) + " Bytes";
}

double GetDoubleFromTwoLongs(qint32 high, qint32 low) {
    const double h = high < 0 ? high + 4294967296.0 : high;
    const double l = low < 0 ? low + 4294967296.0 : low;
    return h * 4294967296.0 + l;
}

QString findSourceDrive() {
    const QString list = ModMainCode::GetDriveStrings();
    for (qsizetype at = 0; at < list.size() && list[at] != QChar(0); at += 4) {
        const QString root = list.mid(at, 3);
        if (root.toUpper() == "A:\\") continue;
        QString probe = root.toUpper() + "iPod_Control\\iTunes\\iTunesDB";
        if (ModMainCode::PathExists(probe)) {
            QString drive = root;
            drive.replace("\\\\", "\\");
            if (drive.endsWith('\\')) drive.chop(1);
            return drive;
        }
    }
    return {};
}

QString folderOfDrive(const QString& drive) {
    if (drive.size() < 2 || drive[1] != ':') return {};
    const auto native = platform::fs::toNative((drive.left(2) + "\\").toStdString());
    if (!native) return {};
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(*native, ec);
    return ec ? QString() : QString::fromStdString(canonical.string());
}

QString driveOfFolder(const QString& folder) {
    if (folder.isEmpty()) return {};
    for (char letter : platform::fs::DriveMap::current().letters()) {
        const QString drive = QString(QChar(letter)) + ':';
        if (folderOfDrive(drive) == folder) return drive;
    }
    return {};
}

namespace {
// Whether the folder is an iPod now (it holds iPod_Control) or a disk of its own (the root of
// a mount, as a wiped iPod's is): not a bare folder of the computer, such as the empty folder
// an unmounted iPod leaves.
bool ipodOrDisk(const QString& folder) {
    if (folder.isEmpty()) return false;
    const std::filesystem::path path = folder.toStdString();
    if (platform::fs::lookAtIpod(path) == platform::fs::IpodLook::Present) return true;
    struct stat self {
    }, parent{};
    return ::stat(path.c_str(), &self) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
           (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}
}  // namespace

QString originalLocation(const QString& sourceFolder, const QString& sourceDrive,
                         const QString& found) {
    const QString sameFolder = driveOfFolder(sourceFolder);
    QString letter = sourceDrive.trimmed().left(2).toUpper();
    if (letter.size() != 2 || letter[1] != ':' || folderOfDrive(letter).isEmpty()) letter.clear();
    // The iPod where it is now: at the folder it was backed up from, or under the letter it
    // had, mounted wherever that letter leads now; wiped, it holds no database to be found by.
    if (ipodOrDisk(folderOfDrive(sameFolder))) return sameFolder;
    if (ipodOrDisk(folderOfDrive(letter))) return letter;
    if (!found.isEmpty()) return found;
    // A plain folder kept as an iPod (as a test's or the demo's) is found by its place alone.
    return sameFolder.isEmpty() ? letter : sameFolder;
}

namespace {
bool insideFolder(const QString& path, const QString& folder) {
    if (folder.isEmpty()) return false;
    const std::filesystem::path p = path.toStdString(), f = folder.toStdString();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi)
        if (pi == p.end() || *pi != *fi) return false;
    return true;
}
}  // namespace

std::optional<double> freeSpace(const QString& path) {
    if (path.size() < 2 || path[1] != ':') return std::nullopt;
    const auto space = platform::fs::space((path.left(2) + "\\").toStdString());
    if (!space) return std::nullopt;
    return static_cast<double>(space->free);
}

DriveSpace largestFreeDrive(const QString& excludeFolder) {
    DriveSpace best;
    const QString list = ModMainCode::GetDriveStrings();
    for (qsizetype at = 0; at < list.size() && list[at] != QChar(0); at += 4) {
        const QString drive = list.mid(at, 2);
        const QString folder = folderOfDrive(drive);
        if (folder.isEmpty() || insideFolder(folder, excludeFolder)) continue;
        // A drive the user cannot write to cannot take a backup folder.
        if (!QFileInfo(folder).isWritable()) continue;
        const auto space = freeSpace(drive);
        if (space && *space > best.bytes) {
            best.bytes = *space;
            best.letter = drive.left(1);
        }
    }
    return best;
}

QString escapeControls(const QString& text) {
    // Most texts hold none: they are passed on as they are, not copied letter by letter.
    if (std::none_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        switch (u) {
            case '\n':
                out += QLatin1String("<LF>");
                break;
            case '\r':
                out += QLatin1String("<CR>");
                break;
            case '\t':
                out += QLatin1String("<TAB>");
                break;
            default:
                out += QStringLiteral("<0x%1>").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString logLine(const QString& text, const QDateTime& when) {
    // The stamp changes once a second, and a run logs thousands of lines in one: each is
    // made once. (Called on the window's thread only.)
    static qint64 second = std::numeric_limits<qint64>::min();
    static int offset = 0;
    static QString stamp;
    if (when.toSecsSinceEpoch() != second || when.offsetFromUtc() != offset) {
        stamp = ModMainCode::GeneralDate(when);
        second = when.toSecsSinceEpoch();
        offset = when.offsetFromUtc();
    }
    return stamp + ' ' + escapeControls(text);
}

QString logLine(const QString& text) {
    static qint64 second = std::numeric_limits<qint64>::min();
    static QString stamp;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        stamp = ModMainCode::GeneralDate(QDateTime::fromSecsSinceEpoch(now));
        second = now;
    }
    return stamp + ' ' + escapeControls(text);
}

QString listLine(const QString& line) {
    QString cleaned = line;
    cleaned.remove('\r');
    cleaned.remove('\n');
    cleaned.remove(QChar(0));
    return cleaned;
}

bool appendLine(const QString& windowsPath, const QString& line) {
    return appendLines(windowsPath, QStringList{line});
}

void addToList(QListWidget* list, const QStringList& lines, int keep) {
    if (lines.isEmpty()) return;
    // Only what the list can keep is added; the oldest entries then go as each addition
    // past the limit would take them.
    list->addItems(lines.mid(std::max<qsizetype>(0, lines.size() - keep)));
    while (list->count() > keep) delete list->takeItem(0);
    list->setCurrentRow(list->count() - 1);
}

void flushPendingLog(const QString& procedure, const std::function<QString()>& logPath,
                     QStringList& pendingFile, QStringList& pendingList, QListWidget* list) {
    using platform::errors::Procedure;
    if (pendingFile.isEmpty() && pendingList.isEmpty()) return;
    const QStringList file = std::exchange(pendingFile, {});
    const QStringList shown = std::exchange(pendingList, {});
    Procedure proc(procedure);
    proc.step(100, [&] { appendLines(logPath(), file); });
    Procedure silent(procedure, Procedure::Mode::Silent);
    silent.step(104, [&] { addToList(list, shown); });
}

bool appendLines(const QString& windowsPath, const QStringList& lines) {
    QString path = windowsPath;
    // A rooted path without a drive names that path on the drive of the current folder.
    if (path.startsWith('\\') && !path.startsWith("\\\\")) {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (!ec) path = QString::fromStdString(platform::fs::toWindows(cwd)).left(2) + path;
    }
    const auto native = platform::fs::toNative(path.toStdString());
    // Before the backup folder is made (a first start) there is no place for the log yet;
    // the line is kept in the event list alone rather than reported as a failure.
    std::error_code ec;
    if (native && !std::filesystem::is_directory(native->parent_path(), ec)) return false;
    QFile file(native ? QString::fromStdString(native->string()) : QString());
    QByteArray bytes;
    for (const QString& line : lines) bytes += (line + "\r\n").toUtf8();
    if (!native || !file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) < 0)
        throw platform::errors::Error(75, QString(), QStringLiteral("Path/File access error"));
    return true;
}

QString besideFolder(const QString& folder, const QString& name, const QString& extension) {
    QString path = folder;
    if (!path.endsWith('\\')) path += '\\';
    return path + name.trimmed() + extension;
}

QString restoreLogPath(const QString& backupSet) {
    QString path = (backupSet + "_Restore Log.txt").toLower();
    path.remove(".zip");
    return path;
}

bool isPlainFileName(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == "." || trimmed == "..") return false;
    for (QChar c : trimmed)
        if (c.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(c)) return false;
    return true;
}

namespace {
const QString kKeyringApp = QStringLiteral("Mellowin");
const QString kKeyringKey = QStringLiteral("Backup\\Password");

// Whether the keyring now holds `password`, asked to take it first.
bool keyringHolds(const QString& password) {
    return platform::keyring::store(kKeyringApp, kKeyringKey,
                                    QStringLiteral("Stowfold backup password"), password) &&
           platform::keyring::lookup(kKeyringApp, kKeyringKey) == password;
}

}  // namespace

QString loadPassword() {
    auto& store = settings();
    const QString plain =
        store.value(settings::kBackupPassword.section(), settings::kBackupPassword.key());
    if (!plain.isEmpty()) {
        // Moved, never dropped: without a keyring that holds it, the user would lose it.
        if (keyringHolds(plain))
            store.removeValue(settings::kBackupPassword.section(), settings::kBackupPassword.key());
        return plain;
    }
    return platform::keyring::lookup(kKeyringApp, kKeyringKey).value_or(QString());
}

void savePassword(const QString& password) {
    auto& store = settings();
    if (password.isEmpty()) {
        store.removeValue(settings::kBackupPassword.section(), settings::kBackupPassword.key());
        platform::keyring::remove(kKeyringApp, kKeyringKey);
        return;
    }
    // A clear-text password of an older version goes once the keyring holds the one in use,
    // or when the user has replaced it; the new one is never written in the clear.
    const QString plain =
        store.value(settings::kBackupPassword.section(), settings::kBackupPassword.key());
    if (keyringHolds(password) || (!plain.isEmpty() && plain != password))
        store.removeValue(settings::kBackupPassword.section(), settings::kBackupPassword.key());
}

}  // namespace modWizard
