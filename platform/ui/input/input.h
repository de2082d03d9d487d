#pragma once
// Keyboard and mouse arguments as the suite's controls hand them to their events: key
// codes numbered as the window system numbers its keys, Button 1 left / 2 right /
// 4 middle, Shift 1 shift / 2 control / 4 alt.
#include <Qt>

class QKeyEvent;

namespace platform::ui {

short keyCode(const QKeyEvent& e);  // 0 for a key without a code
short mouseButton(Qt::MouseButtons buttons);
short shiftState(Qt::KeyboardModifiers modifiers);

}  // namespace platform::ui
