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
#include <memory>

#include "platform/process/worker_thread.h"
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
    // Waits for a command still running on the device: `system` outlives none of it.
    ~VolumeEject() override;

    // Called after a successful eject: the main window unloads, which shuts the program down.
    std::function<void()> unloadMainWindow;

    // The Windows device-control code of a request, kept for callers that build one.
    static void CtlCode(std::uint32_t deviceType, std::uint32_t function, std::uint32_t method,
                        std::uint32_t access, std::uint32_t& code);

    // Only a removable (or CD) drive whose folder is itself a mount point and holds
    // iPod_Control is opened: nothing else is ever unmounted.
    bool OpenVolume(const QString& drive, VolumeHandle& handle);
    void DismountVolume(VolumeHandle& handle, bool& ok);
    void AllowMediaRemoval(VolumeHandle& handle, bool& ok);
    void CloseVolume(VolumeHandle& handle, bool& ok);
    // The whole sequence for one drive letter; a colon is appended to the caller's text.
    // Returns at once: the lock (a flush and unmount, retried for about a second while the
    // volume is busy) and the power-off run on a thread of their own, one command at a
    // time, while the window keeps handling its events; finished() tells the end. False,
    // and nothing done, while a sequence runs.
    bool EjectVolume(QString& driveLetter);
    bool running() const { return running_; }

    QTimer Timer_Eject;
    void Timer_Eject_Timer();

signals:
    // True when the iPod can be unplugged.
    void finished(bool ejected);

private:
    void attemptLock();
    void lockAttempted(bool ok);
    void locked();
    void mediaEjected(bool ok);
    void end(bool ejected);
    // Runs `command` on a thread of its own; `then` gets its answer on this object's thread.
    void offThread(std::function<bool()> command, void (VolumeEject::*then)(bool));

    platform::volume::System& system_;
    platform::process::WorkerThread command_;
    VolumeHandle handle_;
    QString drive_;
    int period_ = 0;
    bool running_ = false;
    bool lockPeriodFlag_ = false;
    bool awaitingPeriod_ = false;
};
