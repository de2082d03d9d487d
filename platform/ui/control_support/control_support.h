#pragma once
// What the self-drawn controls of every program share: the mouse arguments of their events
// and the pointer their MousePointer property names. Their property bag is
// platform::ui::PropertyBag and the error a setter refuses a value with is
// platform::errors::invalidPropertyValue().
#include <QImage>

class QMouseEvent;
class QWidget;

namespace platform::ui {

// Mouse arguments as the controls' events carry them: Button 1 left, 2 right, 4 middle;
// Shift 1 shift, 2 control, 4 alt.
short mouseButton(const QMouseEvent& e);   // the button that went down or up
short mouseButtons(const QMouseEvent& e);  // the buttons held during a move
short shiftState(const QMouseEvent& e);

// The pointer the MousePointer values name; 99 uses the custom picture.
void applyMousePointer(QWidget* w, int pointer, const QImage& icon);

}  // namespace platform::ui
