#include "platform/ui/control_support/control_support.h"

#include <cmath>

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

QColor textColourOn(const QColor& background) {
    // Relative luminance as contrast is judged: black reads on anything lighter than the
    // middle, white on anything darker.
    auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double l = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) +
                     0.0722 * linear(background.blueF());
    return l > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

void setColours(QWidget* w, QPalette::ColorRole role, const QColor& background,
                const QColor& text) {
    const QPalette::ColorRole textRole = role == QPalette::Base     ? QPalette::Text
                                         : role == QPalette::Button ? QPalette::ButtonText
                                                                    : QPalette::WindowText;
    QPalette p = w->palette();
    p.setColor(role, background);
    p.setColor(textRole, text.isValid() ? text : textColourOn(background));
    w->setPalette(p);
    if (role == QPalette::Window) w->setAutoFillBackground(true);
}

}  // namespace platform::ui
