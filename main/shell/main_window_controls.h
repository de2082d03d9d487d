#pragma once
// For the tests only: every designed control of the main window and the state no control
// shows, through the friend the window keeps for its tests. Each control is the window's
// own member, read and set through, as the window's code sees it.
#include "main/shell/frm_main.h"

struct MainWindowControls {
    explicit MainWindowControls(frmMain& window)
        : w(window)
#define MLW_BIND(name, ...) , name(window.name)
#define MLW_NO_BIND(...)
              MLW_MAIN_CONTROLS(MLW_BIND, MLW_BIND, MLW_NO_BIND)
#undef MLW_BIND
#undef MLW_NO_BIND
    {
    }

    static long playingRow(const frmMain& w) {
        return w.mPlayingRow;
    }
    static long playlistRow(const frmMain& w) {
        return w.mPlaylistRow;
    }

    frmMain& w;
#define MLW_FIELD(name, ...) main_control::name& name;
#define MLW_NO_FIELD(...)
    MLW_MAIN_CONTROLS(MLW_FIELD, MLW_FIELD, MLW_NO_FIELD)
#undef MLW_FIELD
#undef MLW_NO_FIELD
};

// The controls of the window given, as a test reaches them: ui(window).butPlay.
inline MainWindowControls ui(frmMain& window) {
    return MainWindowControls(window);
}
