#pragma once
// For the tests only: the Sync panel's controls, its state and its worker start, through the
// friend the panel keeps for its tests. Each is the panel's own member, read and set through.
#include <QPushButton>
#include <QSignalSpy>

#include "main/itunes/frm_sync_panel.h"

struct SyncPanelControls {
    explicit SyncPanelControls(frmSyncPanel& p)
        : grdiTunes(p.grdiTunes),
          cmdSyncScan(p.cmdSyncScan),
          cmdCancelSync(p.cmdCancelSync),
          cmdSyncUpdates(p.cmdSyncUpdates),
          progSyncBar(p.progSyncBar),
          mSyncScanRunning(p.mSyncScanRunning),
          listTag(p.listTag),
          startWorker(p.startWorker),
          scanStepped(p.scanStepped) {}
    platform::ui::ListView*& grdiTunes;
    QPushButton*& cmdSyncScan;
    QPushButton*& cmdCancelSync;
    QPushButton*& cmdSyncUpdates;
    XP_ProgressBar*& progSyncBar;
    const bool& mSyncScanRunning;
    const QString& listTag;
    // The worker's start in place of the real one, and a look at each step of the scan.
    std::function<bool(const QString& workerSwitch, QString* error)>& startWorker;
    std::function<void()>& scanStepped;
};

// The controls of the panel given, as a test reaches them: ui(panel).cmdSyncScan.
inline SyncPanelControls ui(frmSyncPanel& p) {
    return SyncPanelControls(p);
}

// Clicks Scan and waits for the scan's end; false when none ended (refused, or still running
// after `ms`).
inline bool scanned(frmSyncPanel& p, int ms = 60000) {
    QSignalSpy ended(&p, &frmSyncPanel::scanEnded);
    SyncPanelControls(p).cmdSyncScan->click();
    return ended.count() > 0 || ended.wait(ms);
}
