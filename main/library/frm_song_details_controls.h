#pragma once
// For the tests only: the "Change song details" dialog's controls, through the friend the
// dialog keeps for its tests. Each is the dialog's own member, read and moved as a user would.
#include "main/library/frm_song_details.h"

struct SongDetailsControls {
    explicit SongDetailsControls(frmEditSongGrdMusic& w)
        : txtsong(w.txtsong),
          txtAlbum(w.txtAlbum),
          txtArtist(w.txtArtist),
          txtYear(w.txtYear),
          cboGenre(w.cboGenre),
          cboMediaType(w.cboMediaType),
          cboRating(w.cboRating),
          txtSongNum(w.txtSongNum),
          txtSongNums(w.txtSongNums),
          txtCDnum(w.txtCDnum),
          txtCDnums(w.txtCDnums),
          txtComment(w.txtComment),
          cmdOk(w.cmdOk),
          cmdCancel(w.cmdCancel) {}
    QLineEdit*& txtsong;
    QLineEdit*& txtAlbum;
    QLineEdit*& txtArtist;
    QLineEdit*& txtYear;
    QComboBox*& cboGenre;
    QComboBox*& cboMediaType;
    QComboBox*& cboRating;
    QLineEdit*& txtSongNum;
    QLineEdit*& txtSongNums;
    QLineEdit*& txtCDnum;
    QLineEdit*& txtCDnums;
    QPlainTextEdit*& txtComment;
    QPushButton*& cmdOk;
    QPushButton*& cmdCancel;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).txtsong.
inline SongDetailsControls ui(frmEditSongGrdMusic& w) {
    return SongDetailsControls(w);
}
