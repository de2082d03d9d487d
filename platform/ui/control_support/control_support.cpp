#include "platform/ui/control_support/control_support.h"

#include <cmath>

#include "platform/ui/input/input.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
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

namespace {

constexpr const char* kActsAsButton = "mlwActsAsButton";

void clickAtCentre(QWidget* w) {
    const QPointF centre = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(centre);
    QPointer<QWidget> alive(w);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    if (!alive) return;
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The style's focus frame over a picture that draws none of its own.
class FocusFrame : public QWidget {
public:
    explicit FocusFrame(QWidget* picture) : QWidget(picture) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
};

class ButtonKeys : public QObject {
public:
    ButtonKeys(QWidget* picture) : QObject(picture), frame_(new FocusFrame(picture)) {}

    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* w = static_cast<QWidget*>(watched);
        switch (e->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(e);
                const bool press = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                                   key->key() == Qt::Key_Enter;
                if (!press || key->modifiers() & ~Qt::KeypadModifier) return false;
                if (!key->isAutoRepeat()) clickAtCentre(w);
                return true;
            }
            case QEvent::FocusIn:
                frame_->setGeometry(w->rect());
                frame_->raise();
                frame_->show();
                break;
            case QEvent::FocusOut:
                frame_->hide();
                break;
            case QEvent::Resize:
                frame_->setGeometry(w->rect());
                break;
            default:
                break;
        }
        return false;
    }

private:
    FocusFrame* frame_;
};

class PictureButtonAccessible : public QAccessibleWidget {
public:
    explicit PictureButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            clickAtCentre(widget());
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* pictureButtonInterface(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (w && w->property(kActsAsButton).toBool()) return new PictureButtonAccessible(w);
    return nullptr;
}

}  // namespace

void actAsButton(QWidget* w, const QString& name) {
    static const bool installed = [] {
        QAccessible::installFactory(pictureButtonInterface);
        return true;
    }();
    (void)installed;
    w->setProperty(kActsAsButton, true);
    w->setAccessibleName(name);
    // Tab reaches it; a click leaves the focus where the user had it, as the mouse did before.
    w->setFocusPolicy(Qt::TabFocus);
    w->installEventFilter(new ButtonKeys(w));
}

}  // namespace platform::ui
