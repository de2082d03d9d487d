#include "common/paths.h"

#include <utility>

#include "common/ipod_session.h"
#include "platform/fs/fs.h"

namespace ModMainCode {

namespace {
void dropTrailingBackslash(QString& path) {
    if (path.endsWith(QLatin1Char('\\'))) path.chop(1);
}
}  // namespace

QString GetTempFolder() {
    return QString::fromStdString(platform::fs::tempFolder());
}

bool PathExists(QString& path) {
    dropTrailingBackslash(path);
    // "E:" alone names the drive's root; it exists when the drive does.
    QString probe = path.size() == 2 && path[1] == QLatin1Char(':') ? path + '\\' : path;
    return platform::fs::exists(probe.toStdString());
}

bool FolderExists(QString& path) {
    dropTrailingBackslash(path);
    QString probe = path.size() == 2 && path[1] == QLatin1Char(':') ? path + '\\' : path;
    return platform::fs::isFolder(probe.toStdString());
}

QString GetDriveList() {
    std::string list = platform::fs::logicalDriveStrings();
    return QString::fromLatin1(list.data(), static_cast<qsizetype>(list.size())).trimmed();
}

int GetDriveTypeCode(QString& drive) {
    QString t = drive.trimmed();
    if (t.isEmpty()) return 0;
    drive = t.left(1).toUpper() + QLatin1Char(':');
    char letter = drive[0].toLatin1();
    int type = static_cast<int>(platform::fs::DriveMap::current().driveType(letter));
    return (type >= 1 && type <= 6) ? type : 0;
}

bool DriveExists(const QString& path) {
    QString p = path.trimmed();
    if (p.endsWith(QLatin1Char('\\'))) p.chop(1);
    QString letter = p.left(1).toLower();
    if (!GetDriveList().toLower().contains(letter)) return false;
    QString drive = p;
    if (GetDriveTypeCode(drive) == 0) return false;
    if (p.size() == 2) return true;
    return platform::fs::exists(p.toStdString());
}

namespace {
std::function<QString()>& goneHook() {
    static std::function<QString()> hook;
    return hook;
}
}  // namespace

void SetIPodGoneHook(std::function<QString()> hook) {
    goneHook() = std::move(hook);
}

QString RunIPodGoneHook() {
    // Taken out first: the work it settles may end, and clear it, while it runs.
    const std::function<QString()> hook = goneHook();
    return hook ? hook() : QString();
}

bool IPodPresent(const QString& root) {
    if (root.size() < 2) return false;
    const auto folder = platform::fs::toNative((root.left(2) + QStringLiteral("\\")).toStdString());
    if (!folder) return false;
    // One look, by the one rule of what tells an iPod gone: a look this process could not
    // make (no descriptor or memory left) is no answer of gone. The session's iPod must
    // still be the one found at start: an unmounted iPod leaves its mount folder, and
    // another device or folder may stand under its name.
    if (const auto session = IPodSessionHolding(*folder)) return session->present();
    return platform::fs::ipodFolderPresent(*folder);
}

bool IPodSwappedOut(const QString& root) {
    if (root.size() < 2) return false;
    const auto folder = platform::fs::toNative((root.left(2) + QStringLiteral("\\")).toStdString());
    const auto session = folder ? IPodSessionHolding(*folder) : std::nullopt;
    if (!session) return false;
    // Another disk in the folder (the first still held open elsewhere) that is an iPod too.
    const platform::fs::IpodLook look = session->look();
    return look == platform::fs::IpodLook::Another ||
           (look == platform::fs::IpodLook::Replaced &&
            platform::fs::lookAtIpod(*folder) == platform::fs::IpodLook::Present);
}

bool IPodLockLost(const QString& root) {
    if (root.size() < 2) return false;
    const auto folder = platform::fs::toNative((root.left(2) + QStringLiteral("\\")).toStdString());
    const auto session = folder ? IPodSessionHolding(*folder) : std::nullopt;
    return session && session->look() == platform::fs::IpodLook::LockLost;
}

QString IPodGoneText(const QString& root) {
    if (IPodLockLost(root))
        return QStringLiteral(
            "Mellowin no longer holds the iPod: its lock file iPod_Control\\Mellowin.lock was "
            "replaced by another program, or another iPod made from the same image was connected "
            "in its place, and another copy of Mellowin may be working on it. Nothing more is "
            "written to it.");
    if (IPodSwappedOut(root))
        return QStringLiteral(
            "Another iPod has been connected in place of the iPod Mellowin was working on. "
            "Nothing is written to it.");
    return QStringLiteral("The iPod has been disconnected from the PC.");
}

}  // namespace ModMainCode
