#pragma once
// For the tests only: the controls of the burn panel's dialogs and the erase dialog's
// "erasing" state, through the friend each dialog keeps for its tests. A control is the
// dialog's own as it made it; the state is read where the dialog keeps it.
#include "main/jobs/disc_dialogs.h"

struct EraseControls {
    explicit EraseControls(frmErase& window) : w(window) {}
    frmErase& w;
    QLabel* lblEraseMsg = w.lblEraseMsg;
    QLabel* lblStatus = w.lblStatus;
    CheckBox_Zol* chkQuikErase = w.chkQuikErase;
    XP_ProgressBar* prgEraseProgress = w.prgEraseProgress;
    QPushButton* cmdErase = w.cmdErase;
    QPushButton* cmdCancel = w.cmdCancel;
    const bool& mbErasing = w.mbErasing;
};

struct DiscInfoControls {
    explicit DiscInfoControls(frmDiscInfo& window) : w(window) {}
    frmDiscInfo& w;
    QLabel* lblValueMediaType = w.lblValueMediaType;
    QLabel* lblValueDiscStatus = w.lblValueDiscStatus;
    QLabel* lblValueIsOpen = w.lblValueIsOpen;
    QLabel* lblValueSessions = w.lblValueSessions;
    QLabel* lblValueLastSessionStatus = w.lblValueLastSessionStatus;
    QLabel* lblValueCDDiscType = w.lblValueCDDiscType;
    QLabel* lblValuePhysicalFreeSpace = w.lblValuePhysicalFreeSpace;
    QLabel* lblValueLogicalFreeSpace = w.lblValueLogicalFreeSpace;
    QLabel* lblValuePhysicalUsedSpace = w.lblValuePhysicalUsedSpace;
    QLabel* lblValueLogicalUsedSpace = w.lblValueLogicalUsedSpace;
    QLabel* lblValuePhysicalCapacity = w.lblValuePhysicalCapacity;
    QLabel* lblValueLogicalCapacity = w.lblValueLogicalCapacity;
    QTreeWidget* tvwDiscContent = w.tvwDiscContent;
    QPushButton* cmdOk = w.cmdOk;
};

struct CDMessageControls {
    explicit CDMessageControls(frmCDmessage& window) : w(window) {}
    frmCDmessage& w;
    QLabel* Lblinfo = w.Lblinfo;
    CheckBox_Zol* chkNoShow = w.chkNoShow;
    QPushButton* cmdClose = w.cmdClose;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).cmdErase.
inline EraseControls ui(frmErase& window) {
    return EraseControls(window);
}
inline DiscInfoControls ui(frmDiscInfo& window) {
    return DiscInfoControls(window);
}
inline CDMessageControls ui(frmCDmessage& window) {
    return CDMessageControls(window);
}
