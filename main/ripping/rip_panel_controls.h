#pragma once
// For the tests only: the rip panel's controls, its test hooks and the state no control
// shows, through the friend the panel keeps for its tests. Each is the panel's own member,
// read and set through, as the panel's code sees it.
#include "main/ripping/frm_rip_panel.h"

struct RipPanelControls {
    explicit RipPanelControls(frmRipPanel& p)
        : grdRipCD(p.grdRipCD),
          ComboCDPlayers(p.ComboCDPlayers),
          opCDrecordType(p.opCDrecordType),
          cboRipCDoptions(p.cboRipCDoptions),
          cmdRipCD(p.cmdRipCD),
          cmdEditRipCD(p.cmdEditRipCD),
          cmdRefreshCD1(p.cmdRefreshCD1),
          progRipProgress(p.progRipProgress),
          progRipTotal(p.progRipTotal),
          txtCDplaylist(p.txtCDplaylist),
          chkEjectRipCd(p.chkEjectRipCd),
          picAlbumCover(p.picAlbumCover),
          LabelAuthor(p.LabelAuthor),
          LabelAlbumTitle(p.LabelAlbumTitle),
          LabelGenre(p.LabelGenre),
          LabelYear(p.LabelYear),
          LabelComment(p.LabelComment),
          mRipRunning(p.mRipRunning),
          mTrackRipping(p.mTrackRipping),
          importWindowShown(p.importWindowShown),
          detailsShown(p.detailsShown),
          freeBytes(p.freeBytes) {}

    platform::ui::ListView*& grdRipCD;
    QComboBox*& ComboCDPlayers;
    OptionBox_Zol* (&opCDrecordType)[3];
    QComboBox*& cboRipCDoptions;
    QPushButton*& cmdRipCD;
    QPushButton*& cmdEditRipCD;
    QPushButton*& cmdRefreshCD1;
    XP_ProgressBar*& progRipProgress;
    XP_ProgressBar*& progRipTotal;
    QLineEdit*& txtCDplaylist;
    QCheckBox*& chkEjectRipCd;
    QLabel*& picAlbumCover;
    QLabel*& LabelAuthor;
    QLabel*& LabelAlbumTitle;
    QLabel*& LabelGenre;
    QLabel*& LabelYear;
    QLabel*& LabelComment;
    const bool& mRipRunning;
    const bool& mTrackRipping;
    std::function<void(frmImportToIpod*)>& importWindowShown;
    std::function<void(frmChangeAlbumDetails*)>& detailsShown;
    std::function<std::optional<qint64>()>& freeBytes;
};

// The controls of the panel given, as a test reaches them: ui(panel).cmdRipCD.
inline RipPanelControls ui(frmRipPanel& panel) {
    return RipPanelControls(panel);
}
