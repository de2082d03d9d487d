/*
 * Translates Qt's key, button and modifier values into small integers, keeping no state between
 * calls. Where both numberings run in step, as for letters, digits and function keys, the code is
 * computed; the other keys go through a switch. Qt gives a keypad key the same key value as its
 * twin on the main keyboard, so KeypadModifier has to tell the two apart.
 */
#include "platform/ui/input/input.h"

#include <QKeyEvent>

namespace platform::ui {

short keyCode(const QKeyEvent& e) {
    const int k = e.key();
    // Qt numbers the letter keys by their capital ASCII codes, 65 to 90, so they pass through
    // unchanged, whether or not Shift is down.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return short(k);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        // A keypad 5 gives 0x60 + 5 = 101, while the 5 above the letters gives its ASCII code 53.
        if (e.modifiers() & Qt::KeypadModifier) return short(0x60 + (k - Qt::Key_0));
        return short(k);
    }
    // F1 gives 112, F5 gives 116 and F24 gives 135.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return short(0x70 + (k - Qt::Key_F1));
    switch (k) {
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as a key of its own; it is the same physical key, so it shares the
        // code.
        case Qt::Key_Backtab:
            return 9;
        case Qt::Key_Clear:
            return 12;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Shift:
            return 16;
        case Qt::Key_Control:
            return 17;
        case Qt::Key_Alt:
            return 18;
        case Qt::Key_Pause:
            return 19;
        case Qt::Key_CapsLock:
            return 20;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Space:
            return 32;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Home:
            return 36;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Print:
            return 44;
        case Qt::Key_Insert:
            return 45;
        case Qt::Key_Delete:
            return 46;
        case Qt::Key_Asterisk:
            return 106;
        case Qt::Key_Plus:
            return (e.modifiers() & Qt::KeypadModifier) ? 107 : 187;
        case Qt::Key_Minus:
            return (e.modifiers() & Qt::KeypadModifier) ? 109 : 189;
        case Qt::Key_Period:
            return (e.modifiers() & Qt::KeypadModifier) ? 110 : 190;
        case Qt::Key_Slash:
            return (e.modifiers() & Qt::KeypadModifier) ? 111 : 191;
        case Qt::Key_NumLock:
            return 144;
        case Qt::Key_ScrollLock:
            return 145;
        case Qt::Key_Semicolon:
            return 186;
        case Qt::Key_Comma:
            return 188;
        case Qt::Key_QuoteLeft:
            return 192;
        case Qt::Key_BracketLeft:
            return 219;
        case Qt::Key_Backslash:
            return 220;
        case Qt::Key_BracketRight:
            return 221;
        case Qt::Key_Apostrophe:
            return 222;
        default:
            return 0;
    }
}

// The buttons are separate bits, so left and right held together give 3; other buttons are left
// out.
short mouseButton(Qt::MouseButtons b) {
    short out = 0;
    if (b & Qt::LeftButton) out |= 1;
    if (b & Qt::RightButton) out |= 2;
    if (b & Qt::MiddleButton) out |= 4;
    return out;
}

// Shift with Control gives 3; the keypad and Meta modifiers have no bit here and are dropped.
short shiftState(Qt::KeyboardModifiers m) {
    short out = 0;
    if (m & Qt::ShiftModifier) out |= 1;
    if (m & Qt::ControlModifier) out |= 2;
    if (m & Qt::AltModifier) out |= 4;
    return out;
}

}  // namespace platform::ui
