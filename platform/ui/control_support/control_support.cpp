/*
 * Gives widgets their pointer shapes, readable colours and the behaviour of a button. Text and
 * frame colours rest on one measure, the relative luminance, and choose between black and white.
 * actAsButton marks a widget and attaches a ButtonKeys filter, which turns Space and Enter into a
 * mouse click at the centre and shows a FocusFrame while the widget has the focus. Accessibility
 * tools reach the same click through an interface made for marked widgets.
 */
#include "platform/ui/control_support/control_support.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/input/input.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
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

// Pointers 1 to 15 pick from the table, 11 for example the wait cursor, and 99 takes the icon.
// Anything else, such as 0, 16 or 99 with a null icon, removes the widget's own cursor so that it
// shows its parent's.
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

namespace {

// Relative luminance, as contrast is judged.
double luminance(const QColor& c) {
    // Undoes the sRGB curve, since the weights below hold for linear light. They add up to 1, so
    // black gives 0 and white 1.
    auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

// At 0.179 both choices contrast about equally: 0.229 / 0.05 and 1.05 / 0.229 are both near 4.58.
// Pure red at 0.2126 gets black text, pure blue at 0.0722 white.
QColor textColourOn(const QColor& background) {
    // Black reads on anything lighter than the middle, white on anything darker.
    return luminance(background) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

// Runs from 1 for equal luminances to 21 for black and white, in either order.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Picks the colour whose worst contrast over the ground is better. For a ground of black and red,
// black scores 1 and white about 4, so white wins; a tie or an empty list gives black.
QColor focusFrameColour(const QList<QColor>& ground) {
    double black = 21, white = 21;
    for (const QColor& c : ground) {
        black = std::min(black, contrastRatio(c, Qt::black));
        white = std::min(white, contrastRatio(c, Qt::white));
    }
    return black >= white ? QColor(Qt::black) : QColor(Qt::white);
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
    // A child widget does not paint its window colour unless told to.
    if (role == QPalette::Window) w->setAutoFillBackground(true);
}

namespace {

constexpr const char* kActsAsButton = "mlwActsAsButton";

void clickAtCentre(QWidget* w) {
    const QPointF centre = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(centre);
    // Handling the press may delete the widget; the release is then skipped.
    QPointer<QWidget> alive(w);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    if (!alive) return;
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// A focus frame over a picture that draws none of its own: a band two pixels wide along its
// edge, each pixel in the colour that stands out from the picture's own pixel there (the
// style's frame is a faint dotted line that vanishes on the darker pictures, and one colour
// for the whole frame vanishes where a picture runs into its edge in that colour).
class FocusFrame : public QWidget {
public:
    static constexpr int kWidth = 2;

    explicit FocusFrame(QWidget* picture) : QWidget(picture) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // Hidden explicitly, so that showing the picture does not show the frame.
        hide();
    }

    // Reads the picture where the frame will lie, as it is drawn without the frame.
    void takeGround(QWidget* picture) {
        // grab also draws child widgets, so the frame must be hidden before this is called. The
        // image is in device pixels: at a ratio of 1.5 the band is 3 of them wide.
        frame_ = picture->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int band = int(std::ceil(kWidth * frame_.devicePixelRatio()));
        for (int y = 0; y < frame_.height(); ++y)
            for (int x = 0; x < frame_.width(); ++x) {
                const bool onEdge = x < band || y < band || x >= frame_.width() - band ||
                                    y >= frame_.height() - band;
                frame_.setPixelColor(
                    x, y,
                    onEdge ? focusFrameColour({frame_.pixelColor(x, y)}) : QColor(Qt::transparent));
            }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(rect(), frame_);
    }

private:
    QImage frame_;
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
                // Enter on the keypad carries the keypad modifier and still counts; Ctrl+Enter or
                // another key goes on to the widget.
                if (!press || key->modifiers() & ~Qt::KeypadModifier) return false;
                // A held key clicks once; its repeats are swallowed.
                if (!key->isAutoRepeat()) clickAtCentre(w);
                return true;
            }
            case QEvent::FocusIn:
                frame_->hide();
                frame_->takeGround(w);
                frame_->setGeometry(w->rect());
                frame_->raise();
                frame_->show();
                break;
            case QEvent::FocusOut:
                frame_->hide();
                break;
            case QEvent::Resize:
                frame_->setGeometry(w->rect());
                // The frame's image was made for the old size, so a visible frame is read again.
                if (w->hasFocus()) {
                    frame_->hide();
                    frame_->takeGround(w);
                    frame_->show();
                }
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
    // Null lets Qt go on to its other factories, so unmarked widgets keep their usual interface.
    if (w && w->property(kActsAsButton).toBool()) return new PictureButtonAccessible(w);
    return nullptr;
}

}  // namespace

// Call it once per widget, since each call adds another filter and frame; the widget owns both.
void actAsButton(QWidget* w, const QString& name) {
    static const bool installed = [] {
        QAccessible::installFactory(pictureButtonInterface);
        return true;
    }();
    (void)installed;
    // Marked before it is named: setting the name can make Qt build and keep the interface, and
    // the factory looks for this mark.
    w->setProperty(kActsAsButton, true);
    w->setAccessibleName(name);
    // Tab reaches it; a click leaves the focus where the user had it, as the mouse did before.
    w->setFocusPolicy(Qt::TabFocus);
    w->installEventFilter(new ButtonKeys(w));
}

}  // namespace platform::ui
