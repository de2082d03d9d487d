#pragma once
// Taking the iPod's volume away from the system so the user can unplug it. The steps
// keep the names and order of the Windows sequence (open, lock, dismount, allow removal,
// eject, close); on Linux they flush and unmount the iPod's own mount and power the
// device off. The main window owns one of these and unloads itself when it succeeded.
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "platform/volume/volume.h"

// The open volume: the iPod's mount, found from its drive letter.
struct VolumeHandle {
    bool valid = false;
    platform::volume::MountEntry mount;
};

class VolumeEject : public QObject {
    Q_OBJECT
public:
    explicit VolumeEject(platform::volume::System& system = platform::volume::defaultSystem(),
                         QObject* parent = nullptr);

    // Called after a successful eject: the main window unloads, which shuts the program down.
    std::function<void()> unloadMainWindow;

    // The Windows device-control code of a request, kept for callers that build one.
    static void CtlCode(std::uint32_t deviceType, std::uint32_t function, std::uint32_t method,
                        std::uint32_t access, std::uint32_t& code);

    // Only a removable (or CD) drive whose folder is itself a mount point and holds
    // iPod_Control is opened: nothing else is ever unmounted.
    bool OpenVolume(const QString& drive, VolumeHandle& handle);
    // Flushes and unmounts, retrying for about a second while the volume is busy. Each
    // attempt runs on a thread of its own and the window keeps handling its events meanwhile;
    // `system` is only ever used by one thread at a time.
    bool LockVolume(VolumeHandle& handle);
    void DismountVolume(VolumeHandle& handle, bool& ok);
    void AllowMediaRemoval(VolumeHandle& handle, bool& ok);
    void EjectMedia(VolumeHandle& handle, bool& ok);
    void CloseVolume(VolumeHandle& handle, bool& ok);
    // The whole sequence for one drive letter; a colon is appended to the caller's text.
    void EjectVolume(QString& driveLetter);

    QTimer Timer_Eject;
    void Timer_Eject_Timer();

private:
    platform::volume::System& system_;
    bool lockPeriodFlag_ = false;
};
