#pragma once
// For the tests only: the deletion's progress window's controls, through the friend the
// window keeps for its tests.
#include "main/library/library_browser.h"

namespace library {

struct DeleteSongControls {
    explicit DeleteSongControls(frmDeleteSong& w)
        : Label1(w.Label1), List1(w.List1), pgbFreeSpace(w.pgbFreeSpace) {}
    QLabel*& Label1;
    QListView*& List1;
    XP_ProgressBar*& pgbFreeSpace;
};

// The controls of the window given, as a test reaches them: ui(window).List1.
inline DeleteSongControls ui(frmDeleteSong& w) {
    return DeleteSongControls(w);
}

}  // namespace library
