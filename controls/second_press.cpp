/*
 * Remembers the time, place and button of the previous press and compares each new one with it;
 * presses must come in order, since every call replaces that record.
 */
#include "controls/second_press.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <cstdlib>

namespace corvalen {

bool SecondPress::isSecond(const QMouseEvent& e) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPoint at = e.position().toPoint();
    const bool left = e.button() == Qt::LeftButton;
    // A right press in between clears lastLeft_, so left, right, left gives no second.
    const bool second = left && lastLeft_ &&
                        e.timestamp() - lastTime_ < ulong(hints->mouseDoubleClickInterval()) &&
                        std::abs(at.x() - lastPos_.x()) <= hints->mouseDoubleClickDistance() &&
                        std::abs(at.y() - lastPos_.y()) <= hints->mouseDoubleClickDistance();
    // A third press starts counting afresh.
    lastLeft_ = left && !second;
    lastTime_ = e.timestamp();
    lastPos_ = at;
    return second;
}

}  // namespace corvalen
