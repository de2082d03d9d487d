#pragma once
// For the tests only: the sync window's controls and the end it calls when the job is over,
// through the friend the window keeps for its tests. Each control is the window's own
// member, read and pressed as a user would.
#include <functional>

#include "worker/sync/frm_sync.h"

struct SyncControls {
    explicit SyncControls(frmSync& w)
        : grdiTunes(w.grdiTunes),
          progTrackWrite(w.progTrackWrite),
          lblExportPath(w.lblExportPath),
          lblInfo(w.lblInfo),
          lblConvertType(w.lblConvertType),
          cmdCancel(w.cmdCancel),
          endProgram(w.endProgram) {}
    platform::ui::ListView* grdiTunes;
    XP_ProgressBar* progTrackWrite;
    QLabel* lblExportPath;
    QLabel* lblInfo;
    QLabel* lblConvertType;
    QPushButton* cmdCancel;
    // Ends the worker; a test keeps it running.
    std::function<void()>& endProgram;
};

// The controls of the window given, as a test reaches them: ui(window).cmdCancel.
inline SyncControls ui(frmSync& w) {
    return SyncControls(w);
}
