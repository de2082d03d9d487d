#pragma once
// For the tests only: the "Stream info" dialog's controls, through the friend the dialog
// keeps for its tests. Each is the dialog's own member, read and set through, as the
// dialog's code sees it.
#include "main/streaming/frm_stream_info.h"

namespace streaming {

struct StreamInfoControls {
    explicit StreamInfoControls(frmStreamInfo& d)
        : txtName(d.txtName),
          txtGenre(d.txtGenre),
          TxtUrl(d.TxtUrl),
          cboMP3Bitrate(d.cboMP3Bitrate),
          txtPort(d.txtPort),
          cmdOK(d.cmdOK),
          cmdCancel(d.cmdCancel) {}

    QLineEdit*& txtName;
    QComboBox*& txtGenre;
    QLineEdit*& TxtUrl;
    QComboBox*& cboMP3Bitrate;
    QLineEdit*& txtPort;
    QPushButton*& cmdOK;
    QPushButton*& cmdCancel;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).cmdOK.
inline StreamInfoControls ui(frmStreamInfo& dialog) {
    return StreamInfoControls(dialog);
}

}  // namespace streaming
