#include "platform/ui/control_support/control_support.h"

#include "platform/ui/input/input.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <iterator>

namespace platform::ui {

short mouseButton(const QMouseEvent& e) {
    return mouseButton(e.button());
}
short mouseButtons(const QMouseEvent& e) {
    return mouseButton(e.buttons());
}
short shiftState(const QMouseEvent& e) {
    return shiftState(e.modifiers());
}

void applyMousePointer(QWidget* w, int pointer, const QImage& icon) {
    static const Qt::CursorShape shapes[] = {
        Qt::ArrowCursor,     Qt::ArrowCursor,   Qt::CrossCursor,     Qt::IBeamCursor,
        Qt::ArrowCursor,     Qt::SizeAllCursor, Qt::SizeBDiagCursor, Qt::SizeVerCursor,
        Qt::SizeFDiagCursor, Qt::SizeHorCursor, Qt::UpArrowCursor,   Qt::WaitCursor,
        Qt::ForbiddenCursor, Qt::BusyCursor,    Qt::WhatsThisCursor, Qt::SizeAllCursor,
    };
    if (pointer == 99 && !icon.isNull()) {
        w->setCursor(QCursor(QPixmap::fromImage(icon)));
    } else if (pointer > 0 && pointer < int(std::size(shapes))) {
        w->setCursor(shapes[pointer]);
    } else {
        w->unsetCursor();
    }
}

}  // namespace platform::ui
