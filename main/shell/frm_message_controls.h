#pragma once
// For the tests only: the message window's tag, through the friend the window keeps for its
// tests.
#include "main/shell/frm_message.h"

struct MessageControls {
    explicit MessageControls(frmMessage& w) : Tag(w.Tag) {}
    QString& Tag;
};

// The message window's state, as a test reaches it: ui(window).Tag.
inline MessageControls ui(frmMessage& w) {
    return MessageControls(w);
}
