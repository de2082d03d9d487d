#pragma once
// For the tests only: the clean-up window's designed controls, through the friend the window
// keeps for its tests. Each control is the window's own member, read and pressed as a user
// would.
#include "main/database/frm_cleanup.h"

struct CleanupControls {
    explicit CleanupControls(frmCleanup& w)
        : lvFiles(w.lvFiles),
          lblInfo(w.lblInfo),
          lblIntro(w.lblIntro),
          cmdUnselectAll(w.cmdUnselectAll),
          cmdSelectAll(w.cmdSelectAll),
          cmdAddToiPodDB(w.cmdAddToiPodDB),
          cmdRemoveFiles(w.cmdRemoveFiles),
          cmdScan(w.cmdScan),
          cmdCancelScan(w.cmdCancelScan),
          cmdOk(w.cmdOk),
          cmdCancel(w.cmdCancel),
          chkIsPodCast(w.chkIsPodCast) {}
    platform::ui::ListView* lvFiles;
    QLabel* lblInfo;
    QLabel* lblIntro;
    QPushButton* cmdUnselectAll;
    QPushButton* cmdSelectAll;
    QPushButton* cmdAddToiPodDB;
    QPushButton* cmdRemoveFiles;
    QPushButton* cmdScan;
    QPushButton* cmdCancelScan;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    QCheckBox* chkIsPodCast;
};

// The controls of the window given, as a test reaches them: ui(window).cmdScan.
inline CleanupControls ui(frmCleanup& w) {
    return CleanupControls(w);
}
