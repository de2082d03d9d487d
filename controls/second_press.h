#pragma once
// The window system reports the second press of a double click twice: as a press and then
// as the double click. The controls answer it once, as the double click.
#include <QMouseEvent>
#include <QPoint>

namespace corvalen {

class SecondPress {
public:
    // True when this left press and the one before it make a double click, by the
    // platform's time and distance.
    bool isSecond(const QMouseEvent& e);

private:
    ulong lastTime_ = 0;
    QPoint lastPos_;
    bool lastLeft_ = false;
};

}  // namespace corvalen
