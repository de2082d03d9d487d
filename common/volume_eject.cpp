#include "common/volume_eject.h"

#include <QCoreApplication>

#include "platform/fs/fs.h"
#include "platform/process/shell.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

const QString kInUse = QStringLiteral("iPod in use, unable to eject.");

void warnInUse() {
    platform::ui::MsgBox(kInUse, platform::ui::mb::OkOnly, QStringLiteral("Warning"));
}

}  // namespace

VolumeEject::VolumeEject(platform::volume::System& system, QObject* parent)
    : QObject(parent), system_(system) {
    connect(&Timer_Eject, &QTimer::timeout, this, &VolumeEject::Timer_Eject_Timer);
}

void VolumeEject::CtlCode(std::uint32_t deviceType, std::uint32_t function, std::uint32_t method,
                          std::uint32_t access, std::uint32_t& code) {
    code = deviceType * 65536u | access * 16384u | function * 4u | method;
}

bool VolumeEject::OpenVolume(const QString& drive, VolumeHandle& handle) {
    handle = {};
    if (drive.isEmpty()) return false;
    const char letter = static_cast<char>(drive.at(0).toUpper().toLatin1());
    auto& map = platform::fs::DriveMap::current();
    auto type = map.driveType(letter);
    if (type != platform::fs::DriveType::Removable && type != platform::fs::DriveType::CdRom)
        return false;
    auto folder = map.folderOf(letter);
    if (!folder) return false;
    auto mount =
        platform::volume::mountAt(platform::volume::parseMountInfo(system_.mountInfo()), *folder);
    if (!mount) return false;
    std::string control = std::string(1, letter) + ":\\iPod_Control";
    if (!platform::fs::isFolder(control)) return false;
    handle.valid = true;
    handle.mount = *mount;
    return true;
}

bool VolumeEject::LockVolume(VolumeHandle& handle) {
    if (!handle.valid) return false;
    const int timeout = 1000;
    const int retries = 20;
    bool lastOk = false;
    // One request per period: each is a whole unmount attempt, not a cheap call, and it
    // runs off the window's thread so the window keeps painting while the device answers.
    for (int period = 0; period <= retries; ++period) {
        lockPeriodFlag_ = false;
        Timer_Eject.setInterval(timeout / retries);
        Timer_Eject.start();
        platform::process::runPumpingEvents([&] {
            lastOk =
                platform::volume::unmount(system_, handle.mount) == platform::volume::Outcome::Done;
        });
        if (lastOk) {
            Timer_Eject.stop();
            return true;
        }
        while (!lockPeriodFlag_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    Timer_Eject.stop();
    return false;
}

void VolumeEject::Timer_Eject_Timer() {
    lockPeriodFlag_ = true;
}

void VolumeEject::DismountVolume(VolumeHandle& handle, bool& ok) {
    ok = handle.valid && !platform::volume::isMounted(system_, handle.mount.mountPoint);
}

void VolumeEject::AllowMediaRemoval(VolumeHandle& handle, bool& ok) {
    // Linux does not hold a USB disk's media in place; nothing to release.
    ok = handle.valid;
}

void VolumeEject::EjectMedia(VolumeHandle& handle, bool& ok) {
    ok = false;
    if (!handle.valid) return;
    // Powering a disk off waits on the device: off the window's thread, as the unmount.
    platform::process::runPumpingEvents(
        [&] { ok = platform::volume::powerOff(system_, handle.mount); });
}

void VolumeEject::CloseVolume(VolumeHandle& handle, bool& ok) {
    ok = handle.valid;
    handle.valid = false;
}

void VolumeEject::EjectVolume(QString& driveLetter) {
    driveLetter += QLatin1Char(':');
    VolumeHandle handle;
    if (!OpenVolume(driveLetter, handle)) {
        warnInUse();
        return;
    }
    bool ok = LockVolume(handle);
    if (ok) DismountVolume(handle, ok);
    if (ok) AllowMediaRemoval(handle, ok);
    if (!ok) {
        warnInUse();
        CloseVolume(handle, ok);
        return;
    }
    EjectMedia(handle, ok);
    platform::ui::MsgBox(QStringLiteral("You can now unplug iPod drive ") + driveLetter.toUpper() +
                             QStringLiteral(" from the computer."),
                         platform::ui::mb::OkOnly);
    CloseVolume(handle, ok);
    if (!ok) {
        warnInUse();
        return;
    }
    if (unloadMainWindow) unloadMainWindow();
}
