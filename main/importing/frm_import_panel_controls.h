#pragma once
// For the tests only: the controls and the state of the import panel, of its transfer window
// and of its search window, through the friend each keeps for its tests. Each is the window's
// own member, read and set through, as the window's code sees it.
#include "main/importing/frm_import_panel.h"

struct ImportPanelControls {
    explicit ImportPanelControls(frmImportPanel& panel)
        : grdImport(panel.grdImport),
          cmdAddFile(panel.cmdAddFile),
          cmdAddFolder(panel.cmdAddFolder),
          cmdScaniTunes(panel.cmdScaniTunes),
          cmdRecord(panel.cmdRecord),
          cmdImportChangeTrack(panel.cmdImportChangeTrack),
          cmdEditSongFile(panel.cmdEditSongFile),
          cmdTransferToiPod(panel.cmdTransferToiPod),
          cboImportPlaylist(panel.cboImportPlaylist),
          txtNewPlaylist(panel.txtNewPlaylist),
          chkPlaylistMakePodcast(panel.chkPlaylistMakePodcast),
          lblImportFileCount(panel.lblImportFileCount),
          progEstImportSpaceFree(panel.progEstImportSpaceFree),
          mnuOther(panel.mnuOther),
          mnuRemoveSelected(panel.mnuRemoveSelected),
          imlTree(panel.imlTree),
          mImportSortColumn(panel.mImportSortColumn),
          mImportSortOrder(panel.mImportSortOrder),
          transferWindowShown(panel.transferWindowShown),
          searchWindowShown(panel.searchWindowShown) {}
    platform::ui::ListView*& grdImport;
    QPushButton*& cmdAddFile;
    QPushButton*& cmdAddFolder;
    QPushButton*& cmdScaniTunes;
    QPushButton*& cmdRecord;
    QPushButton*& cmdImportChangeTrack;
    QPushButton*& cmdEditSongFile;
    QPushButton*& cmdTransferToiPod;
    QComboBox*& cboImportPlaylist;
    QLineEdit*& txtNewPlaylist;
    QCheckBox*& chkPlaylistMakePodcast;
    QLabel*& lblImportFileCount;
    XP_ProgressBar*& progEstImportSpaceFree;
    QMenu*& mnuOther;
    QAction*& mnuRemoveSelected;
    const platform::ui::ImageList& imlTree;
    const int& mImportSortColumn;
    const QString& mImportSortOrder;
    // Called with the transfer and the search windows as they open.
    std::function<void(frmImportToIpod*)>& transferWindowShown;
    std::function<void(frmSearchFolders*)>& searchWindowShown;
};

struct ImportToIpodControls {
    explicit ImportToIpodControls(frmImportToIpod& w)
        : List1(w.List1), pgbFreeSpace(w.pgbFreeSpace), cmdCancel(w.cmdCancel) {}
    QListWidget*& List1;
    XP_ProgressBar*& pgbFreeSpace;
    QPushButton*& cmdCancel;
};

struct SearchFoldersControls {
    explicit SearchFoldersControls(frmSearchFolders& w) : cmdCancel(w.cmdCancel) {}
    QPushButton*& cmdCancel;
};

// The controls of the window given, as a test reaches them: ui(panel).cmdAddFolder.
inline ImportPanelControls ui(frmImportPanel& panel) {
    return ImportPanelControls(panel);
}
inline ImportToIpodControls ui(frmImportToIpod& w) {
    return ImportToIpodControls(w);
}
inline SearchFoldersControls ui(frmSearchFolders& w) {
    return SearchFoldersControls(w);
}
