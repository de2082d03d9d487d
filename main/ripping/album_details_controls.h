#pragma once
// For the tests only: the album-details dialog's controls, through the friend the dialog
// keeps for its tests. Each is the dialog's own member, read and set through, as the
// dialog's code sees it.
#include "main/ripping/frm_change_album_details.h"

struct AlbumDetailsControls {
    explicit AlbumDetailsControls(frmChangeAlbumDetails& d)
        : txtArtist(d.txtArtist),
          txtAlbum(d.txtAlbum),
          txtGenre(d.txtGenre),
          txtYear(d.txtYear),
          txtComment(d.txtComment),
          grdCDList(d.grdCDList),
          cmdOk(d.cmdOk),
          cmdCancel(d.cmdCancel) {}

    QLineEdit*& txtArtist;
    QLineEdit*& txtAlbum;
    QComboBox*& txtGenre;
    QComboBox*& txtYear;
    QLineEdit*& txtComment;
    platform::ui::ListView*& grdCDList;
    QPushButton*& cmdOk;
    QPushButton*& cmdCancel;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).cmdOk.
inline AlbumDetailsControls ui(frmChangeAlbumDetails& dialog) {
    return AlbumDetailsControls(dialog);
}
