#pragma once
// For the tests only: the stream panel's controls, through the friend the panel keeps for
// its tests. Each is the panel's own member, read and set through, as the panel's code
// sees it.
#include "main/streaming/frm_stream_panel.h"

namespace streaming {

struct StreamPanelControls {
    explicit StreamPanelControls(frmStreamPanel& p)
        : grdStream(p.grdStream),
          txtPort(p.txtPort),
          lblStreamStatus(p.lblStreamStatus),
          lblStreamIP(p.lblStreamIP),
          cmdStreamStart(p.cmdStreamStart),
          cmdStreamStop(p.cmdStreamStop),
          cmdStreamInfo(p.cmdStreamInfo),
          chkStreamAuto(p.chkStreamAuto),
          mnuOther(p.mnuOther),
          mnuRemoveSelected(p.mnuRemoveSelected),
          dropMarker(p.dropMarker) {}

    platform::ui::ListView*& grdStream;
    QLabel*& txtPort;
    QLabel*& lblStreamStatus;
    QLabel*& lblStreamIP;
    QPushButton*& cmdStreamStart;
    QPushButton*& cmdStreamStop;
    QPushButton*& cmdStreamInfo;
    CheckBox_Zol*& chkStreamAuto;
    QMenu*& mnuOther;
    QAction*& mnuRemoveSelected;
    QLabel*& dropMarker;
};

// The controls of the panel given, as a test reaches them: ui(panel).cmdStreamStart.
inline StreamPanelControls ui(frmStreamPanel& panel) {
    return StreamPanelControls(panel);
}

}  // namespace streaming
