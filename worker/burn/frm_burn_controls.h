#pragma once
// For the tests only: the burn window's controls and its start timer, through the friend the
// window keeps for its tests. Each control is the window's own member, read and pressed as a
// user would.
#include "worker/burn/frm_burn.h"

struct BurnWindowControls {
    explicit BurnWindowControls(frmBurn& w)
        : grdBurnList(w.grdBurnList),
          progConversion(w.progConversion),
          progTrackWrite(w.progTrackWrite),
          progTrackProgress(w.progTrackProgress),
          ProgTotalTrackWritten(w.ProgTotalTrackWritten),
          lblBurnInfo(w.lblBurnInfo),
          cmdAbort(w.cmdAbort),
          cmdClose(w.cmdClose),
          Timer1(w.Timer1) {}
    platform::ui::ListView* grdBurnList;
    XP_ProgressBar* progConversion;
    XP_ProgressBar* progTrackWrite;
    XP_ProgressBar* progTrackProgress;
    XP_ProgressBar* ProgTotalTrackWritten;
    QLabel* lblBurnInfo;
    QPushButton* cmdAbort;
    QPushButton* cmdClose;
    platform::ui::IntervalTimer& Timer1;
};

// The controls of the window given, as a test reaches them: ui(window).cmdAbort.
inline BurnWindowControls ui(frmBurn& w) {
    return BurnWindowControls(w);
}
