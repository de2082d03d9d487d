#pragma once
// For the tests only: the burn panel's controls, through the friend the panel keeps for its
// tests. Each is the panel's own member, read and set through, as the panel's code sees it.
#include "main/jobs/burn_panel.h"

struct BurnPanelControls {
    explicit BurnPanelControls(BurnPanel& p)
        : grdBurnList(p.grdBurnList),
          cboDevices(p.cboDevices),
          cboWriteSpeed(p.cboWriteSpeed),
          txtVolIdentifier(p.txtVolIdentifier),
          OptCDwriteDataTypeA(p.OptCDwriteDataTypeA),
          chkBurnTest(p.chkBurnTest),
          lblSelectedMins(p.lblSelectedMins),
          lblSizeMB(p.lblSizeMB),
          cmdDiskInfo(p.cmdDiskInfo),
          cmdEraseDisk(p.cmdEraseDisk),
          cmdBurnDel(p.cmdBurnDel),
          cmdBurnCD(p.cmdBurnCD),
          mnuOther(p.mnuOther),
          mnuRemoveSelected(p.mnuRemoveSelected) {}

    platform::ui::ListView*& grdBurnList;
    QComboBox*& cboDevices;
    QComboBox*& cboWriteSpeed;
    QLineEdit*& txtVolIdentifier;
    OptionBox_Zol* (&OptCDwriteDataTypeA)[2];
    CheckBox_Zol*& chkBurnTest;
    QLabel*& lblSelectedMins;
    QLabel*& lblSizeMB;
    QPushButton*& cmdDiskInfo;
    QPushButton*& cmdEraseDisk;
    QPushButton*& cmdBurnDel;
    QPushButton*& cmdBurnCD;
    QMenu*& mnuOther;
    QAction*& mnuRemoveSelected;
};

// The controls of the panel given, as a test reaches them: ui(panel).cmdBurnCD.
inline BurnPanelControls ui(BurnPanel& panel) {
    return BurnPanelControls(panel);
}
