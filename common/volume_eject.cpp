/*
 * Takes an iPod's volume through an eject as a chain of callbacks. EjectVolume opens the volume
 * and makes the first unmount attempt; lockAttempted either retries, paced by Timer_Eject, or
 * passes on to locked, which powers the device off and leads to mediaEjected. Device commands run
 * on the worker thread, while the steps between them, and the state they share, stay on this
 * object's thread. A sequence that was accepted ends with finished().
 */
#include "common/volume_eject.h"

#include "platform/fs/fs.h"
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
    // Nothing is masked, so method must fit 2 bits, function 12 and access 2, or they run into the
    // next field. Type 9 with function 6 gives 0x90000 | 0x18 = 0x90018.
    code = deviceType * 65536u | access * 16384u | function * 4u | method;
}

bool VolumeEject::OpenVolume(const QString& drive, VolumeHandle& handle) {
    // Cleared first, so each early return leaves the handle invalid.
    handle = {};
    if (drive.isEmpty()) return false;
    // Only the first character counts: "e" and "e:" both give 'E'.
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

namespace {

constexpr int kLockTimeoutMs = 1000;
constexpr int kLockRetries = 20;

}  // namespace

VolumeEject::~VolumeEject() {
    // A running command uses this object and system_, so both must last until it is done.
    command_.join();
}

void VolumeEject::offThread(std::function<bool()> command, void (VolumeEject::*then)(bool)) {
    command_.start([this, command = std::move(command), then] {
        const bool ok = command();
        return [this, ok, then] { (this->*then)(ok); };
    });
}

// One request per period: each is a whole unmount attempt, not a cheap call.
void VolumeEject::attemptLock() {
    // The period is counted from the start of the attempt, 1000 / 20 = 50 ms, not from its answer.
    lockPeriodFlag_ = false;
    Timer_Eject.setInterval(kLockTimeoutMs / kLockRetries);
    Timer_Eject.start();
    offThread(
        [this, mount = handle_.mount] {
            return platform::volume::unmount(system_, mount) == platform::volume::Outcome::Done;
        },
        &VolumeEject::lockAttempted);
}

void VolumeEject::lockAttempted(bool ok) {
    if (ok) {
        Timer_Eject.stop();
        return locked();
    }
    // The count is raised before the test, so the 21st failure gives up, not the 20th.
    if (++period_ > kLockRetries) {
        Timer_Eject.stop();
        warnInUse();
        bool closed = false;
        CloseVolume(handle_, closed);
        return end(false);
    }
    // The next attempt waits for its period.
    if (lockPeriodFlag_)
        attemptLock();
    else
        awaitingPeriod_ = true;
}

void VolumeEject::Timer_Eject_Timer() {
    // The timer repeats: ticks during a slow unmount only set the flag. A failure after 10 ms
    // waits for the tick at 50; one after 300 ms retries at once.
    lockPeriodFlag_ = true;
    if (!awaitingPeriod_) return;
    awaitingPeriod_ = false;
    attemptLock();
}

void VolumeEject::DismountVolume(VolumeHandle& handle, bool& ok) {
    // Unmounts nothing itself: it checks that the mount has really left the system's list.
    ok = handle.valid && !platform::volume::isMounted(system_, handle.mount.mountPoint);
}

void VolumeEject::AllowMediaRemoval(VolumeHandle& handle, bool& ok) {
    // Linux does not hold a USB disk's media in place; nothing to release.
    ok = handle.valid;
}

void VolumeEject::CloseVolume(VolumeHandle& handle, bool& ok) {
    ok = handle.valid;
    handle.valid = false;
}

bool VolumeEject::EjectVolume(QString& driveLetter) {
    if (running_) return false;
    driveLetter += QLatin1Char(':');
    drive_ = driveLetter;
    // A refused drive still returns true, and finished(false) comes before the return, so
    // listeners must be connected beforehand.
    if (!OpenVolume(driveLetter, handle_)) {
        warnInUse();
        emit finished(false);
        return true;
    }
    running_ = true;
    period_ = 0;
    attemptLock();
    return true;
}

void VolumeEject::locked() {
    bool ok = true;
    DismountVolume(handle_, ok);
    if (ok) AllowMediaRemoval(handle_, ok);
    if (!ok) {
        warnInUse();
        CloseVolume(handle_, ok);
        return end(false);
    }
    // Powering a disk off waits on the device: off the window's thread, as the unmount.
    offThread([this, mount = handle_.mount] { return platform::volume::powerOff(system_, mount); },
              &VolumeEject::mediaEjected);
}

void VolumeEject::mediaEjected(bool) {
    platform::ui::MsgBox(QStringLiteral("You can now unplug iPod drive ") + drive_.toUpper() +
                             QStringLiteral(" from the computer."),
                         platform::ui::mb::OkOnly);
    bool ok = false;
    CloseVolume(handle_, ok);
    if (!ok) {
        warnInUse();
        return end(false);
    }
    // Held here: the window that unloads may own this object.
    const auto unload = unloadMainWindow;
    end(true);
    if (unload) unload();
}

void VolumeEject::end(bool ejected) {
    // Cleared before the signal, so a listener may start another eject.
    running_ = false;
    emit finished(ejected);
}
