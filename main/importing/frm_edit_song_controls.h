#pragma once
// For the tests only: the tag dialog's controls, through the friend the dialog keeps for its
// tests. Each is the dialog's own member, read and moved as a user would.
#include "main/importing/frm_edit_song.h"

struct EditSongControls {
    explicit EditSongControls(frmEditSong& w)
        : txtsong(w.txtsong),
          txtArtist(w.txtArtist),
          txtAlbum(w.txtAlbum),
          cboGenre(w.cboGenre),
          txtYear(w.txtYear),
          cmdOk(w.cmdOk),
          cmdCancel(w.cmdCancel) {}
    QLineEdit*& txtsong;
    QLineEdit*& txtArtist;
    QLineEdit*& txtAlbum;
    QComboBox*& cboGenre;
    QLineEdit*& txtYear;
    QPushButton*& cmdOk;
    QPushButton*& cmdCancel;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).cmdOk.
inline EditSongControls ui(frmEditSong& w) {
    return EditSongControls(w);
}
