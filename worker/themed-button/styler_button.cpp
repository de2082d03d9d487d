/*
 * A themed push button drawn into an off-screen surface from one state struct, s_. The property
 * setters store a value there, announce its name and redraw; a redraw has the styler draw the
 * surface, takes the window mask from it and asks for a paint. Qt's key and mouse events are
 * passed to the control's own handlers, which emit signals and change the pressed look, while
 * hovering is found by a polling timer. Saved properties pass through checked conversions that
 * throw an Error, and are loaded through the same setters, so the order of loading matters.
 */
#include "worker/themed-button/styler_button.h"

#include "platform/ui/input/input.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace gdi = platform::gdi;
using platform::errors::Error;
using platform::gdi::rgb;
using styler::ColorLong;

namespace {

const QString kSource = QStringLiteral("Quillane.StylerButton");

Error typeMismatch(const QString& name) {
    return Error(styler::kErrTypeMismatch, kSource,
                 QStringLiteral("Type mismatch in the saved value of %1").arg(name));
}
Error overflow(const QString& name) {
    return Error(styler::kErrOverflow, kSource,
                 QStringLiteral("Overflow in the saved value of %1").arg(name));
}

// Bool is not counted as a number, because the callers treat it apart: it becomes -1 or 0 in
// numberOf and a word in textOf.
bool isNumber(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Float:
        case QMetaType::Double:
            return true;
        default:
            return false;
    }
}

// A saved value as a number: numbers and numeric text convert, True counts as -1.
double numberOf(const QVariant& v, const QString& name) {
    if (isNumber(v)) return v.toDouble();
    if (v.metaType().id() == QMetaType::Bool) return v.toBool() ? -1 : 0;
    if (v.metaType().id() == QMetaType::QString || v.metaType().id() == QMetaType::QByteArray) {
        bool ok = false;
        // Spaces around the number are dropped, so " 12 " reads as 12. Qt also parses "inf" and
        // "nan" with ok set; the finite check turns those away, and they end as a type mismatch
        // like empty text.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    throw typeMismatch(name);
}

// Two different errors can come out of here: numberOf throws the type mismatch for a value that is
// no number, and an empty result from toInt32 becomes the overflow.
std::int32_t longOf(const QVariant& v, const QString& name) {
    const auto r = gdi::toInt32(numberOf(v, name));
    if (!r) throw overflow(name);
    return *r;
}

std::int16_t integerOf(const QVariant& v, const QString& name) {
    const auto r = gdi::toInt16(numberOf(v, name));
    if (!r) throw overflow(name);
    return *r;
}

// The words are tried before the number, in any letter case. Other text goes to numberOf, so "0"
// is false, "-1" is true and "yes" throws a type mismatch.
bool booleanOf(const QVariant& v, const QString& name) {
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    if (v.metaType().id() == QMetaType::QString) {
        const QString t = v.toString().trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    }
    return numberOf(v, name) != 0;
}

// An invalid value throws here, unlike in fontOf and pictureOf, so the default for a text property
// has to be an empty QString and not an empty QVariant.
QString textOf(const QVariant& v, const QString& name) {
    if (v.metaType().id() == QMetaType::QString) return v.toString();
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (isNumber(v)) return v.toString();
    throw typeMismatch(name);
}

// No font is a legal saved state, kept apart from a value of the wrong type, which throws.
std::optional<QFont> fontOf(const QVariant& v, const QString& name) {
    if (!v.isValid() || v.isNull()) return std::nullopt;
    if (v.metaType().id() == QMetaType::QFont) return v.value<QFont>();
    throw typeMismatch(name);
}

QImage pictureOf(const QVariant& v, const QString& name) {
    if (!v.isValid() || v.isNull()) return {};
    if (v.metaType().id() == QMetaType::QImage) return v.value<QImage>();
    throw typeMismatch(name);
}

}  // namespace

// A new instance gets its defaults and its hover timer from InitProperties. With another start
// value neither happens here; ReadProperties then fills the properties and starts the timer.
StylerButton::StylerButton(QWidget* parent, const Ambient& ambient, Start start)
    : QWidget(parent), surface_(153, 98), ambient_(ambient), tmrCheck_(this, 50, false) {
    setFocusPolicy(Qt::StrongFocus);
    // The window reports every move over it, not only those with a button held.
    setMouseTracking(true);
    // Qt does not erase the background before a paint, which holds only as long as paintEvent
    // covers the whole widget with the surface's image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(153, 98);
    // Set before any property is loaded, so the surface has a font to draw with even if
    // setFontObject is later given none.
    s_.Font = gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    surface_.setFont(*s_.Font);
    connect(&tmrCheck_, &platform::ui::IntervalTimer::Timer, this, &StylerButton::tmrCheck_Timer);
    if (start == Start::NewInstance) InitProperties();
}

StylerButton::~StylerButton() = default;

StylerButton::Ambient StylerButton::defaultAmbient() {
    return Ambient{QStringLiteral("StylerButton1"),
                   gdi::makeFont(QStringLiteral("MS Sans Serif"), 8.25), true};
}

// The setters call this after storing the value and before Redraw, so a listener already reads the
// new value while the surface still holds the old look.
void StylerButton::changed(const char* name) {
    emit PropertyChanged(QString::fromLatin1(name));
}

// Set the alignment first and the offsets after it: an offset of 3 followed by this call ends as
// 0. The reset of the offsets is not announced, only the alignment is.
void StylerButton::setCaptionAlignment(std::int32_t value) {
    s_.CaptionAlignment = value;
    // A new alignment starts from its own place, even when it is the same one again.
    s_.CaptionOffsetX = 0;
    s_.CaptionOffsetY = 0;
    changed("CaptionAlignment");
    Redraw();
}

void StylerButton::setIconAlignment(std::int32_t value) {
    s_.IconAlignment = value;
    changed("IconAlignment");
    Redraw();
}

void StylerButton::setCaption(const QString& value) {
    s_.Caption = value;
    changed("Caption");
    Redraw();
}

void StylerButton::setForeColor(ColorLong value) {
    s_.ForeColor = value;
    changed("ForeColor");
    Redraw();
}

void StylerButton::setCaptionDisableColor(ColorLong value) {
    s_.CaptionDisableColor = value;
    changed("CaptionDisableColor");
    Redraw();
}

void StylerButton::setCaptionEffectColor(ColorLong value) {
    s_.CaptionEffectColor = value;
    changed("CaptionEffectColor");
    Redraw();
}

void StylerButton::setCaptionEffect(std::int32_t value) {
    s_.CaptionEffect = value;
    changed("CaptionEffect");
    Redraw();
}

void StylerButton::setCaptionOffsetX(short value) {
    s_.CaptionOffsetX = value;
    changed("CaptionOffsetX");
    Redraw();
}

void StylerButton::setCaptionOffsetY(short value) {
    s_.CaptionOffsetY = value;
    changed("CaptionOffsetY");
    Redraw();
}

void StylerButton::setShadowOffsetX(short value) {
    s_.ShadowOffsetX = value;
    changed("ShadowOffsetX");
    Redraw();
}

void StylerButton::setShadowOffsetY(short value) {
    s_.ShadowOffsetY = value;
    changed("ShadowOffsetY");
    Redraw();
}

void StylerButton::setIconDisableColor(ColorLong value) {
    s_.IconDisableColor = value;
    changed("IconDisableColor");
    Redraw();
}

// Enabled is tested as it stands at this call. An enabled button keeps its disable colours, and
// disabling it later does not fetch the theme's greys.
void StylerButton::setTheme(std::int32_t value) {
    // A disabled button takes the new theme's greys for its caption and icon.
    if (!s_.Enabled) {
        switch (value) {
            case 1:
                s_.CaptionDisableColor = rgb(183, 182, 186);
                s_.IconDisableColor = rgb(183, 182, 186);
                break;
            case 2:
            case 4:
                s_.CaptionDisableColor = rgb(154, 182, 200);
                s_.IconDisableColor = rgb(161, 189, 207);
                break;
            case 3:
                s_.CaptionDisableColor = rgb(183, 182, 186);
                s_.IconDisableColor = rgb(178, 178, 178);
                break;
            // Another theme number leaves both disable colours alone and is still stored below.
            default:
                break;
        }
    }
    s_.Theme = value;
    changed("Theme");
    Redraw();
}

void StylerButton::setFocusDottedRect(bool value) {
    s_.FocusDottedRect = value;
    changed("FocusDottedRect");
    Redraw();
}

// This sets the control's own flag and not QWidget's, so Qt goes on delivering input to a disabled
// button. That is why the handlers test s_.Enabled themselves; a new handler needs the same test.
void StylerButton::setEnabledProperty(bool value) {
    s_.Enabled = value;
    changed("Enabled");
    Redraw();
}

void StylerButton::setFontProperty(const QFont& value) {
    setFontObject(value);
}

// With no font, s_.Font becomes empty but the surface keeps the last font it was given.
void StylerButton::setFontObject(const std::optional<QFont>& value) {
    s_.Font = value;
    if (value) surface_.setFont(*value);
    changed("Font");
    Redraw();
}

void StylerButton::setIconTransparentColour(ColorLong value) {
    s_.IconTransparentColour = value;
    changed("IconTransparentColour");
    Redraw();
}

// The picture is kept twice: Icon as it was given, which WriteProperties saves, and imgIcon laid
// on the window colour. Saving the second would make the background part of the icon.
void StylerButton::setIcon(const QImage& value) {
    s_.Icon = value;
    s_.imgIcon = styler::pictureOnBackground(value, gdi::systemColor(gdi::COLOR_WINDOW));
    changed("Icon");
    Redraw();
}

void StylerButton::setRoundedValue(std::int32_t value) {
    s_.RoundedValue = value;
    changed("RoundedValue");
    Redraw();
}

// Draws on the device context the caller passes and leaves the button's state alone. The returned
// QVariant is empty and carries no result.
QVariant StylerButton::DrawGradientFourColour(gdi::Dc& objectHdc, std::int32_t Left,
                                              std::int32_t Top, std::int32_t Width,
                                              std::int32_t Height, std::int32_t TopLeftColour,
                                              std::int32_t TopRightColour,
                                              std::int32_t BottomLeftColour,
                                              std::int32_t BottomRightColour) {
    styler::DrawGradientFourColour(objectHdc, Left, Top, Width, Height, TopLeftColour,
                                   TopRightColour, BottomLeftColour, BottomRightColour);
    return QVariant();
}

void StylerButton::startHoverTimer() {
    // In the designer the pointer never makes the button hover.
    if (ambient_.userMode) tmrCheck_.setEnabled(true);
}

void StylerButton::InitProperties() {
    setCaption(ambient_.displayName);
    setForeColor(0);
    setTheme(1);
    setFocusDottedRect(true);
    setEnabledProperty(true);
    setFontObject(ambient_.font);
    setIcon(QImage());
    setIconTransparentColour(rgb(255, 0, 255));
    setRoundedValue(5);
    setCaptionAlignment(5);
    setCaptionOffsetX(0);
    setCaptionOffsetY(0);
    setShadowOffsetX(2);
    setShadowOffsetY(2);
    // A new button starts with white, whereas ReadProperties and WriteProperties both name
    // rgb(200, 200, 200) as the default. Those two must agree with each other, not with this line.
    setCaptionEffectColor(0xFFFFFF);
    setCaptionEffect(1);
    setIconAlignment(1);
    // These two follow setTheme, which may have put the theme's greys in their place.
    setCaptionDisableColor(rgb(212, 212, 212));
    setIconDisableColor(rgb(212, 212, 212));
    startHoverTimer();
}

// A value that cannot be converted throws out of the middle of the load: the properties before it
// are already set, those after it keep their old values, and startHoverTimer is not reached.
void StylerButton::ReadProperties(const platform::ui::PropertyBag& bag) {
    auto read = [&](const char* name, const QVariant& def) {
        return bag.ReadProperty(QString::fromLatin1(name), def);
    };
    // Theme comes before the disable colours and CaptionAlignment before the offsets, so
    // neither writer's side effect replaces a saved value.
    setCaption(textOf(read("Caption", QString()), QStringLiteral("Caption")));
    setTheme(longOf(read("Theme", 1), QStringLiteral("Theme")));
    // On a disabled button with Theme 2 saved, setTheme has just put rgb(154, 182, 200) here; this
    // call replaces it with the saved colour or the default.
    setCaptionDisableColor(longOf(read("CaptionDisableColor", int(rgb(212, 212, 212))),
                                  QStringLiteral("CaptionDisableColor")));
    setIconDisableColor(longOf(read("IconDisableColor", int(rgb(212, 212, 212))),
                               QStringLiteral("IconDisableColor")));
    setCaptionEffectColor(longOf(read("CaptionEffectColor", int(rgb(200, 200, 200))),
                                 QStringLiteral("CaptionEffectColor")));
    setCaptionEffect(longOf(read("CaptionEffect", 1), QStringLiteral("CaptionEffect")));
    setCaptionAlignment(longOf(read("CaptionAlignment", 5), QStringLiteral("CaptionAlignment")));
    setCaptionOffsetY(integerOf(read("CaptionOffsetY", 0), QStringLiteral("CaptionOffsetY")));
    setCaptionOffsetX(integerOf(read("CaptionOffsetX", 0), QStringLiteral("CaptionOffsetX")));
    setShadowOffsetY(integerOf(read("ShadowOffsetY", 2), QStringLiteral("ShadowOffsetY")));
    setShadowOffsetX(integerOf(read("ShadowOffsetX", 2), QStringLiteral("ShadowOffsetX")));
    setForeColor(longOf(read("ForeColor", 0), QStringLiteral("ForeColor")));
    setFocusDottedRect(booleanOf(read("FocusDottedRect", true), QStringLiteral("FocusDottedRect")));
    // Read after Theme, so setTheme above judged by the Enabled value the button had before the
    // load.
    setEnabledProperty(booleanOf(read("Enabled", true), QStringLiteral("Enabled")));
    setFontObject(fontOf(read("Font", ambient_.font), QStringLiteral("Font")));
    setIcon(pictureOf(read("Icon", QVariant()), QStringLiteral("Icon")));
    setIconTransparentColour(longOf(read("IconTransparentColour", int(rgb(255, 0, 255))),
                                    QStringLiteral("IconTransparentColour")));
    setRoundedValue(longOf(read("RoundedValue", 5), QStringLiteral("RoundedValue")));
    setIconAlignment(longOf(read("IconAlignment", 1), QStringLiteral("IconAlignment")));
    startHoverTimer();
}

// Each default here must equal the one ReadProperties passes for the same name; otherwise a value
// left out as the default would come back as another. Colours and choices go in as int, a type
// that numberOf accepts.
void StylerButton::WriteProperties(platform::ui::PropertyBag& bag) const {
    auto write = [&](const char* name, const QVariant& value, const QVariant& def) {
        bag.WriteProperty(QString::fromLatin1(name), value, def);
    };
    write("Caption", s_.Caption, QString());
    write("ForeColor", int(s_.ForeColor), 0);
    write("CaptionDisableColor", int(s_.CaptionDisableColor), int(rgb(212, 212, 212)));
    write("CaptionEffectColor", int(s_.CaptionEffectColor), int(rgb(200, 200, 200)));
    write("CaptionEffect", int(s_.CaptionEffect), 1);
    write("CaptionOffsetX", int(s_.CaptionOffsetX), 0);
    write("CaptionOffsetY", int(s_.CaptionOffsetY), 0);
    write("ShadowOffsetX", int(s_.ShadowOffsetX), 2);
    write("ShadowOffsetY", int(s_.ShadowOffsetY), 2);
    write("IconDisableColor", int(s_.IconDisableColor), int(rgb(212, 212, 212)));
    write("Theme", int(s_.Theme), 1);
    write("FocusDottedRect", s_.FocusDottedRect, true);
    write("Enabled", s_.Enabled, true);
    // A missing font is written as an invalid QVariant, which fontOf turns back into no font. It
    // differs from the ambient font given as the default, so the two states stay distinct.
    write("Font", s_.Font ? QVariant(*s_.Font) : QVariant(), QVariant(ambient_.font));
    write("Icon", s_.Icon.isNull() ? QVariant() : QVariant(s_.Icon), QVariant());
    write("IconTransparentColour", int(s_.IconTransparentColour), int(rgb(255, 0, 255)));
    write("RoundedValue", int(s_.RoundedValue), 5);
    write("CaptionAlignment", int(s_.CaptionAlignment), 5);
    write("IconAlignment", int(s_.IconAlignment), 1);
}

// The timer stops first, so no later tick sets hover again. The update leads to a paint that draws
// the button from s_, now at rest.
void StylerButton::Terminate() {
    tmrCheck_.setEnabled(false);
    s_.pressed = s_.hover = s_.focus = false;
    surface_.clear();
    update();
}

// Resizes only on a real difference, so a redraw at the same size keeps the surface it has.
void StylerButton::fitSurface() {
    if (surface_.image().size() != size()) surface_.resize(width(), height());
}

void StylerButton::Redraw() {
    // The surface is the client area, also while a new size waits for the widget to show.
    fitSurface();
    styler::Redraw(s_, surface_);
    applyRegion();
    update();
}

void StylerButton::applyRegion() {
    // Cleared before the comparison, so a later paint can queue again. If Redraw has applied the
    // region meanwhile, the queued call finds the mask equal and does nothing.
    regionQueued_ = false;
    // Only a changed region is applied, so applying it cannot set off paints without end.
    if (mask() != surface_.windowRegion()) setMask(surface_.windowRegion());
}

// Draws afresh from s_ instead of trusting what the surface last held. The mask is not set in
// here, since changing it during a paint would ask for another paint; it waits for the next turn
// of the event loop, and regionQueued_ keeps paints in between from queuing it twice.
void StylerButton::paintEvent(QPaintEvent*) {
    ++paints_;
    fitSurface();
    surface_.clear();
    styler::Redraw(s_, surface_);
    if (mask() != surface_.windowRegion() && !regionQueued_) {
        regionQueued_ = true;
        // Passing this as the context drops the call if the button is destroyed before it runs.
        QTimer::singleShot(0, this, [this] { applyRegion(); });
    }
    QPainter p(this);
    p.drawImage(0, 0, surface_.image());
}

void StylerButton::resizeEvent(QResizeEvent*) {
    // Only the surface's size follows here; the drawing is left to the paint that Qt sends a
    // visible widget after a resize.
    fitSurface();
}

// ---- The control's handlers; each does nothing while the button is disabled ----------

void StylerButton::onClick() {
    if (!s_.Enabled) return;
    emit Click();
}

void StylerButton::onDoubleClick() {
    if (!s_.Enabled) return;
    emit DoubleClick();
}

void StylerButton::onKeyDown(short keyCode, short shift) {
    if (!s_.Enabled) return;
    // Emitted before the test below, so the key the button acts on is the one the handlers leave
    // behind.
    emit KeyDown(keyCode, shift);
    // The window's handler may have changed the key.
    if (keyCode == 32) {
        s_.pressed = true;
        Redraw();
    }
}

void StylerButton::onKeyPress(short keyAscii) {
    if (!s_.Enabled) return;
    emit KeyPress(keyAscii);
    // 13 is the carriage return that the Return key types, and it clicks at once. Space, 32, only
    // changes the pressed look in onKeyDown and onKeyUp.
    if (keyAscii == 13) emit Click();
}

void StylerButton::onKeyUp(short keyCode, short shift) {
    if (!s_.Enabled) return;
    emit KeyUp(keyCode, shift);
    if (keyCode == 32) {
        s_.pressed = false;
        Redraw();
    }
}

void StylerButton::onMouseDown(short button, short shift, float x, float y) {
    if (!s_.Enabled) return;
    emit MouseDown(button, shift, x, y);
    // Other buttons are reported by the signal but do not press the button.
    if (button == 1) {
        s_.pressed = true;
        Redraw();
    }
}

void StylerButton::onMouseMove(short button, short shift, float x, float y) {
    if (!s_.Enabled) return;
    emit MouseMove(button, shift, x, y);
}

void StylerButton::onMouseUp(short button, short shift, float x, float y) {
    if (!s_.Enabled) return;
    emit MouseUp(button, shift, x, y);
    if (button == 1) {
        s_.pressed = false;
        Redraw();
    }
}

// Compares where the pointer is now with the hover state of the last tick, so entering and leaving
// are each reported once, at the change, and a resting pointer reports nothing.
void StylerButton::tmrCheck_Timer() {
    // Returning here leaves the timer running, so the first tick after the button is enabled again
    // picks up the pointer.
    if (!s_.Enabled) return;
    // Off for the tick, so a tick cannot start again while its event is being handled.
    tmrCheck_.setEnabled(false);
    const QPoint at = QCursor::pos();
    // The topmost widget there: one that covers part of the button hides it from the pointer.
    const QWidget* under = QApplication::widgetAt(at);
    // Screen coordinates, not relative to the button; the two signals below carry them.
    s_.hoverX = at.x();
    s_.hoverY = at.y();
    const bool over = under == this;
    // A handler of either signal may delete the button. The guarded pointer is then null, and the
    // timer, a member that went with it, is not touched.
    QPointer<StylerButton> alive(this);
    if (s_.hover && !over) {
        // The state is stored and drawn before the signal, so a handler already finds the new
        // look.
        s_.hover = false;
        Redraw();
        emit MouseLeaves(s_.hoverX, s_.hoverY);
    } else if (!s_.hover && over) {
        s_.hover = true;
        Redraw();
        emit MouseEnters(s_.hoverX, s_.hoverY);
    }
    if (alive) tmrCheck_.setEnabled(true);
}

// ---- The platform's notifications -----------------------------------------------------

void StylerButton::keyPressEvent(QKeyEvent* e) {
    // Key down is reported first, then one key press for each UTF-16 unit of the typed text; a key
    // without text, such as an arrow, gives none. QWidget's own handler is not called, so the
    // event stays accepted and does not pass on to the parent.
    onKeyDown(platform::ui::keyCode(*e), platform::ui::shiftState(e->modifiers()));
    for (const QChar ch : e->text()) onKeyPress(short(ch.unicode()));
}

void StylerButton::keyReleaseEvent(QKeyEvent* e) {
    // A held key repeats its going down only; the window system's paired releases would
    // make the pressed look flicker.
    if (e->isAutoRepeat()) return;
    onKeyUp(platform::ui::keyCode(*e), platform::ui::shiftState(e->modifiers()));
}

void StylerButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) clickArmed_ = true;
    onMouseDown(platform::ui::mouseButton(*e), platform::ui::shiftState(*e),
                float(e->position().x()), float(e->position().y()));
}

void StylerButton::mouseMoveEvent(QMouseEvent* e) {
    onMouseMove(platform::ui::mouseButtons(*e), platform::ui::shiftState(*e),
                float(e->position().x()), float(e->position().y()));
}

void StylerButton::mouseReleaseEvent(QMouseEvent* e) {
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the place is tested: pressed at x 10 and released at x 200, a button 153 wide gives no
    // click. This is worked out before the flag is cleared below.
    const bool click =
        e->button() == Qt::LeftButton && clickArmed_ && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) clickArmed_ = false;
    onMouseUp(platform::ui::mouseButton(*e), platform::ui::shiftState(*e), float(e->position().x()),
              float(e->position().y()));
    // A click is a left press and release both over the button, reported after the release.
    if (click) onClick();
}

// Qt sends press, release, double click, release. The signals are thus MouseDown, MouseUp, Click,
// DoubleClick and a last MouseUp that has no MouseDown of its own.
void StylerButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click is reported as the double click alone, and its
    // release gives no further click.
    clickArmed_ = false;
    if (e->button() == Qt::LeftButton) onDoubleClick();
}

// QWidget's handler, which would ask for a repaint, is not called; Redraw asks for it once the
// focus is stored for the drawing.
void StylerButton::focusInEvent(QFocusEvent*) {
    if (!s_.Enabled) return;
    s_.focus = true;
    Redraw();
}

void StylerButton::focusOutEvent(QFocusEvent*) {
    if (!s_.Enabled) return;
    s_.focus = false;
    Redraw();
}
