#include "main/drawn/control_support.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

namespace drawn {

static short buttonsOf(Qt::MouseButtons b) {
    short out = 0;
    if (b & Qt::LeftButton) out |= 1;
    if (b & Qt::RightButton) out |= 2;
    if (b & Qt::MiddleButton) out |= 4;
    return out;
}

short mouseButton(const QMouseEvent& e) {
    return buttonsOf(e.button());
}
short mouseButtons(const QMouseEvent& e) {
    return buttonsOf(e.buttons());
}

short shiftState(const QMouseEvent& e) {
    short out = 0;
    if (e.modifiers() & Qt::ShiftModifier) out |= 1;
    if (e.modifiers() & Qt::ControlModifier) out |= 2;
    if (e.modifiers() & Qt::AltModifier) out |= 4;
    return out;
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

}  // namespace drawn
