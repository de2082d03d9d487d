#pragma once
// For the tests only: the small windows' controls, through the friend each window keeps for
// its tests. Each control is the window's own member, read and moved as a user would.
#include "main/app/small_dialogs.h"

struct AboutControls {
    explicit AboutControls(frmAbout& w)
        : cmdWeb(w.cmdWeb),
          cmdContact(w.cmdContact),
          cmdForum(w.cmdForum),
          cmdUpdates(w.cmdUpdates),
          cmdClose(w.cmdClose),
          Label3(w.Label3) {}
    QPushButton *cmdWeb, *cmdContact, *cmdForum, *cmdUpdates, *cmdClose;
    QLabel* Label3;
};

struct GetInfoControls {
    explicit GetInfoControls(frmGetInfo& w)
        : label(w.label), txtValue(w.txtValue), cmdChange(w.cmdChange) {}
    QLabel* label;
    QLineEdit* txtValue;
    QPushButton* cmdChange;
};

struct UserOptionControls {
    explicit UserOptionControls(frmUserOption& w)
        : Message(w.Message), Button1(w.Button1), Button2(w.Button2), Button3(w.Button3) {}
    QPlainTextEdit* Message;
    QPushButton *Button1, *Button2, *Button3;
};

struct DebugControls {
    explicit DebugControls(frmDebug& w)
        : Option1{w.Option1[0], w.Option1[1], w.Option1[2]}, Command1(w.Command1) {}
    QRadioButton* Option1[3];
    QPushButton* Command1;
};

// The controls of the window given, as a test reaches them: ui(window).cmdChange.
inline AboutControls ui(frmAbout& w) {
    return AboutControls(w);
}
inline GetInfoControls ui(frmGetInfo& w) {
    return GetInfoControls(w);
}
inline UserOptionControls ui(frmUserOption& w) {
    return UserOptionControls(w);
}
inline DebugControls ui(frmDebug& w) {
    return DebugControls(w);
}
