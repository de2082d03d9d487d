#pragma once
// For the tests only: the export window's and the message window's controls, through the
// friend each window keeps for its tests. Each control is the window's own member, read and
// pressed as a user would.
#include "worker/export/frm_export.h"
#include "worker/export/frm_msg.h"

struct ExportWindowControls {
    explicit ExportWindowControls(frmExport& w)
        : grdExportList(w.grdExportList),
          progTrackWrite(w.progTrackWrite),
          lblConvertType(w.lblConvertType),
          lblExportPath(w.lblExportPath),
          lblInfo(w.lblInfo),
          cmdCancel(w.cmdCancel) {}
    platform::ui::ListView* grdExportList;
    XP_ProgressBar* progTrackWrite;
    QLabel* lblConvertType;
    QLabel* lblExportPath;
    QLabel* lblInfo;
    QPushButton* cmdCancel;
};

struct MsgControls {
    explicit MsgControls(frmMsg& w) : Text(w.Text), cmdOk(w.cmdOk) {}
    QPlainTextEdit* Text;
    QPushButton* cmdOk;
};

// The controls of the window given, as a test reaches them: ui(window).cmdCancel.
inline ExportWindowControls ui(frmExport& w) {
    return ExportWindowControls(w);
}
inline MsgControls ui(frmMsg& w) {
    return MsgControls(w);
}
