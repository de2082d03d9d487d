#pragma once
// The main window's Sync panel: "Scan iTunes" lists the iPod songs that the iTunes
// library lacks, each with the path its copy will get; "Syncronize" writes them as the
// worker's sync job and starts the worker. The sync list is the window's grdiTunes.
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/process/worker_thread.h"

class QLabel;
class QMenu;
class QPushButton;
class XP_ProgressBar;
namespace platform::ui {
class ListView;
}

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
namespace modFindiTunesXML {
struct IndexedLibrary;
}
namespace modSyncScan {
struct SyncListRow;
}
namespace designed {
struct TestView;
}

// The panel's designed controls, each named as its row in the panel's table names it.
struct SyncPanelControls {
    QLabel* lbliTunesVer = nullptr;
    QPushButton* cmdSyncScan = nullptr;
    QPushButton* cmdCancelSync = nullptr;
    QPushButton* cmdSyncUpdates = nullptr;
    XP_ProgressBar* progSyncBar = nullptr;
    // The sync list: the main window places it in its middle column (syncList()).
    platform::ui::ListView* grdiTunes = nullptr;
};

class frmSyncPanel : public QWidget, private SyncPanelControls {
    Q_OBJECT
public:
    using Controls = SyncPanelControls;

    // The iPod and the songs the scan compares the library with.
    frmSyncPanel(const ModMainCode::IPodIdentity& ipod, const modDB::SongModel& songs,
                 QWidget* parent = nullptr);
    // Waits for a scan still running: it reads nothing of the panel's.
    ~frmSyncPanel() override;

    // What the panel needs of the window around it; each is set when the panel is plugged in.
    struct Hooks {
        // The rows the song grid shows.
        std::function<int()> songGridRows;
        // The window's name cleaning, for the paths the sync job writes.
        std::function<QString(const QString&)> cleanNameText;
        // Starts the worker with its switch; false (with `error`) when it could not start.
        std::function<bool(const QString& workerSwitch, QString* error)> startWorker;
        // Runs on the scan's thread at each step of its compare, before the step's report (for
        // the tests: a Cancel that comes at a known step).
        std::function<void()> scanStepped;
    };
    Hooks& hooks() { return hooks_; }

    // The sync list, which the main window shows in its middle column.
    platform::ui::ListView* syncList() const { return grdiTunes; }
    // Nothing is listed to synchronize yet and a scan may start: the Sync mode's button
    // starts one.
    bool waitsForScan() const;
    // True from the moment the scan walks the songs until it ends.
    bool scanRunning() const { return mSyncScanRunning; }
    // "1" once the automatic scan has run (the list's Tag).
    const QString& listTag() const { return listTag_; }

    // Starts the scan and returns at once: the library is read and the songs compared with it
    // on a thread of their own, the bar moved by their reports; scanEnded() tells the end.
    // A scan asked while one runs is refused.
    void cmdSyncScan_Click();
    void cmdCancelSync_Click();
    void cmdSyncUpdates_Click();
    void tmrSync_Timer();
    void grdiTunes_KeyUp(short KeyCode, short Shift);
    void grdiTunes_ColumnClick(int column);

signals:
    void scanEnded();

private:
    // The tests' one way in: the controls above.
    friend designed::TestView;

    QMenu* mnuOther = nullptr;

    bool mSyncScanRunning = false;
    QString listTag_;
    // The scan's thread while it runs; Cancel reaches it through stopScan_.
    platform::process::WorkerThread scan_;
    std::atomic<bool> stopScan_{false};
    void libraryRead(std::optional<modFindiTunesXML::IndexedLibrary>& read, const QString& error);
    void songsCompared(std::vector<modSyncScan::SyncListRow>& rows);
    void endScan();

    Hooks hooks_;
    const ModMainCode::IPodIdentity& ipod_;
    const modDB::SongModel& model_;
};
