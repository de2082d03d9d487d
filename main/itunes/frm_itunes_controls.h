#pragma once
// For the tests only: the controls of the "Missing iTunes program file" dialog and its drive
// list, through the friend the dialog keeps for its tests.
#include "main/itunes/frm_itunes.h"

struct ITunesControls {
    explicit ITunesControls(frmiTunes& w)
        : lblPath(w.lblPath),
          lstFound(w.lstFound),
          lblFound(w.lblFound),
          cmdOk(w.cmdOk),
          cmdSearch(w.cmdSearch),
          cmdCancel(w.cmdCancel),
          driveList(w.driveList) {}
    QPlainTextEdit*& lblPath;
    QListWidget*& lstFound;
    QLabel*& lblFound;
    QPushButton*& cmdOk;
    QPushButton*& cmdSearch;
    QPushButton*& cmdCancel;
    // The drives searched, in place of the machine's own.
    std::function<QString()>& driveList;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).cmdSearch.
inline ITunesControls ui(frmiTunes& w) {
    return ITunesControls(w);
}
