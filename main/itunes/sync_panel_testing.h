#pragma once
// For the tests: a scan of the Sync panel clicked and waited for.
#include <QPushButton>
#include <QSignalSpy>

#include "main/itunes/frm_sync_panel.h"
#include "platform/ui/designed/test_view.h"

// Clicks Scan and waits for the scan's end; false when none ended (refused, or still running
// after `ms`).
inline bool scanned(frmSyncPanel& p, int ms = 60000) {
    QSignalSpy ended(&p, &frmSyncPanel::scanEnded);
    ui(p).cmdSyncScan->click();
    return ended.count() > 0 || ended.wait(ms);
}
