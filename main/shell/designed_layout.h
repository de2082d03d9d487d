#pragma once
// The designed places of a window's controls, in twips as they were laid out, and the
// placing of controls by them in the pixels the windows are drawn in.
#include <QRect>
#include <QString>

class QWidget;

namespace designed {

// Left, top, width and height in twips; a width or height of 0 keeps the control's own.
struct Place {
    int left = 0, top = 0, width = 0, height = 0;
};

QRect toPixels(const Place& p);
// Moves (and sizes) the control to its designed place.
void place(QWidget* w, const Place& p);
// A window's client area of the designed size.
void sizeClient(QWidget* window, int widthTwips, int heightTwips);

}  // namespace designed
