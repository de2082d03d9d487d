/*
 * Draws a progress bar into an off-screen image and copies that image to the screen when Qt asks
 * for a paint. The setters write into one shared state struct, and several of them then call
 * DrawProgressBar, which renders at once and requests a paint. A resize only marks the image
 * stale, so the next paint renders it. Set the range before the value, because a later change of
 * range leaves the stored percentage as it was. Settings travel to and from a property bag, and
 * screen readers get the percentage through an accessibility interface.
 */
#include "drawn/xp_progress_bar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <limits>

namespace gdi = platform::gdi;

namespace {

// The high bit marks 0x0D as a system colour index instead of an RGB value; TranslateColor turns
// it into the actual highlight colour.
constexpr drawn::ColorLong kHighlight = drawn::ColorLong(0x8000000D);

// What a screen reader sees: a progress bar whose value is the share it shows, out of 100.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(XP_ProgressBar* w)
        : QAccessibleWidget(w, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The value interface is a second base class with its own address inside the object, so
        // the cast has to happen before the type is lost in void*.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QStringLiteral("%1%").arg(shown());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return shown(); }
    // Read only: the bar shows what its run has done.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // As drawn: a share past the whole shows as the whole.
    int shown() const {
        // The repaint cuts Percent at 100 but leaves negative values alone, so -5 is read out as
        // 0.
        return std::clamp(static_cast<XP_ProgressBar*>(widget())->Percent(), 0, 100);
    }
};

// Qt calls the factory with class names while it climbs the inheritance chain; null tells it to go
// on looking.
QAccessibleInterface* progressInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("XP_ProgressBar") && object && object->isWidgetType())
        return new ProgressAccessible(static_cast<XP_ProgressBar*>(object));
    return nullptr;
}

}  // namespace

XP_ProgressBar::XP_ProgressBar(QWidget* parent) : QWidget(parent) {
    // The static's initialiser runs once per process, so a second bar does not install the factory
    // again.
    static const bool accessible = [] {
        QAccessible::installFactory(progressInterface);
        return true;
    }();
    (void)accessible;
    state_.Font = gdi::makeFont(QStringLiteral("MS Sans Serif"), 8.25);
    // Qt then skips clearing the background, so paintEvent has to cover the whole control itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(150, 17);
    // Called by hand because Qt holds back the resize event of a widget that is not shown yet;
    // without it DrawProgressBar below would have no image to draw into.
    rebindDrawingTarget();
    state_.Max = 100;
    state_.Min = 0;
    state_.Percent = 0;
    state_.Orientation = 0;
    state_.Scrolling = 0;
    state_.Color = drawn::TranslateColor(kHighlight);
    DrawProgressBar();
}

void XP_ProgressBar::rebindDrawingTarget() {
    // The picture only grows, so shrinking and growing again back and forth costs nothing;
    // it is made anew only when the control became larger than it.
    const int w = width(), h = height();
    if (!memory_.isNull()) {
        // One side outgrowing the image is enough, and the new image takes the control's exact
        // size: 150 x 17 resized to 100 x 20 becomes 100 x 20.
        if (memory_.width() < w || memory_.height() < h) {
            memory_ = QImage(w, h, QImage::Format_RGB32);
            memory_.fill(Qt::white);
        }
    } else if (w > 0 && h > 0) {
        memory_ = QImage(w, h, QImage::Format_RGB32);
        memory_.fill(Qt::white);
    }
}

void XP_ProgressBar::render() {
    if (memory_.isNull()) return;
    drawn::Dc dc(memory_);
    // The image may be larger than the control, so the control's size is passed; pixels beyond it
    // keep old content, which paintEvent and picture() leave out.
    drawn::PaintXpProgressBar(dc, width(), height(), state_);
    stale_ = false;
}

void XP_ProgressBar::DrawProgressBar() {
    render();
    update();
}

void XP_ProgressBar::DrawLine(int X, int y, int Width, int Height, drawn::Dc& cHdc,
                              drawn::ColorLong Color) {
    drawn::DrawLine(X, y, Width, Height, cHdc, Color);
}

void XP_ProgressBar::DrawGradient(drawn::ColorLong& lEndColor, drawn::ColorLong& lStartcolor, int X,
                                  int y, int X2, int Y2, drawn::Dc& hDC, bool& bH) {
    drawn::DrawGradient(lEndColor, lStartcolor, X, y, X2, Y2, hDC, bH);
}

void XP_ProgressBar::pDraw(drawn::Dc& hDC, int xSrc, int ySrc, int WidthSrc, int HeightSrc,
                           int xDst, int yDst) {
    if (memory_.isNull()) return;
    if (WidthSrc <= 0) WidthSrc = memory_.width();
    if (HeightSrc <= 0) HeightSrc = memory_.height();
    hDC.bitBlt(xDst, yDst, WidthSrc, HeightSrc, memory_, xSrc, ySrc, gdi::SRCCOPY);
}

// Repaints without emitting PropertyChanged.
void XP_ProgressBar::setColor(int lColor) {
    state_.Color = drawn::TranslateColor(lColor);
    DrawProgressBar();
}

// Percent is not worked out again: a bar at 50 percent stays there until the next setValue divides
// by the new Max.
void XP_ProgressBar::setMax(int cMax) {
    state_.Max = cMax;
    emit PropertyChanged(QStringLiteral("Max"));
}

void XP_ProgressBar::setMin(int cMin) {
    state_.Min = cMin;
    emit PropertyChanged(QStringLiteral("Min"));
}

void XP_ProgressBar::setOrientation(int cOrientation) {
    state_.Orientation = cOrientation;
    emit PropertyChanged(QStringLiteral("Orientation"));
    DrawProgressBar();
}

void XP_ProgressBar::setScrolling(int lScrolling) {
    state_.Scrolling = lScrolling;
    emit PropertyChanged(QStringLiteral("Scrolling"));
    DrawProgressBar();
}

void XP_ProgressBar::setShowText(bool bShowText) {
    state_.ShowText = bShowText;
    emit PropertyChanged(QStringLiteral("ShowText"));
    DrawProgressBar();
}

// Does not repaint; a new hatch shows with the next render.
void XP_ProgressBar::setBrushStyle(int Style) {
    state_.BrushStyle = Style;
    emit PropertyChanged(QStringLiteral("BrushStyle"));
}

void XP_ProgressBar::setImage(const QImage& handle) {
    state_.Image = handle;
    emit PropertyChanged(QStringLiteral("Image"));
    DrawProgressBar();
}

void XP_ProgressBar::setValue(int cValue) {
    // A value that cannot be turned into a percentage (no range, or a hundredfold beyond
    // 32 bits) is ignored and the bar stays as it is.
    const std::int64_t hundredfold = std::int64_t(cValue) * 100;
    if (state_.Max == 0 || hundredfold > std::numeric_limits<std::int32_t>::max() ||
        hundredfold < std::numeric_limits<std::int32_t>::min())
        return;
    // With Max 200 and Min 0, a value of 50 gives 5000 / 200 + 0 = 25 percent. Min is added as
    // percentage points after the division.
    const auto percent = gdi::toInt32(double(hundredfold) / state_.Max + state_.Min);
    if (!percent) return;
    const bool changed = state_.Percent != *percent;
    state_.Percent = *percent;
    DrawProgressBar();
    // The event follows the repaint, which has cut Percent to 100 by then, so setting 150
    // announces 100.
    if (changed && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, state_.Percent);
        QAccessible::updateAccessibility(&event);
    }
}

int XP_ProgressBar::Value() const {
    // The inverse of the let, so a value read back is the value set.
    const double v = double(state_.Percent - state_.Min) * state_.Max / 100.0;
    return gdi::toInt32(v).value_or(0);
}

void XP_ProgressBar::InitProperties() {
    state_.ShowText = false;
    state_.BrushStyle = 0;
    state_.Image = QImage();
}

// Value comes last because setValue divides by Max and adds Min. BrushStyle and Image go straight
// into the state, and the setters after them repaint with both in place. An unusable font entry
// leaves the present font.
void XP_ProgressBar::ReadProperties(const platform::ui::PropertyBag& bag) {
    const QVariant font = bag.ReadProperty(QStringLiteral("Font"));
    if (font.canConvert<QFont>() && font.isValid()) state_.Font = font.value<QFont>();
    state_.BrushStyle = bag.ReadProperty(QStringLiteral("BrushStyle"), 4).toInt();
    setColor(bag.ReadProperty(QStringLiteral("Color"), int(kHighlight)).toInt());
    state_.Image = bag.ReadProperty(QStringLiteral("Image")).value<QImage>();
    setMax(bag.ReadProperty(QStringLiteral("Max"), 100).toInt());
    setMin(bag.ReadProperty(QStringLiteral("Min"), 0).toInt());
    setOrientation(bag.ReadProperty(QStringLiteral("Orientation"), 0).toInt());
    setScrolling(bag.ReadProperty(QStringLiteral("Scrolling"), 0).toInt());
    setShowText(bag.ReadProperty(QStringLiteral("ShowText"), false).toBool());
    setValue(bag.ReadProperty(QStringLiteral("Value"), 0).toInt());
}

// The defaults given here have to match those in ReadProperties: a value equal to its default is
// left out of the bag and comes back as the reader's default.
void XP_ProgressBar::WriteProperties(platform::ui::PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("Font"), state_.Font);
    bag.WriteProperty(QStringLiteral("BrushStyle"), state_.BrushStyle, 4);
    bag.WriteProperty(QStringLiteral("Color"), state_.Color, int(kHighlight));
    bag.WriteProperty(QStringLiteral("Image"), state_.Image);
    bag.WriteProperty(QStringLiteral("Max"), state_.Max, 100);
    bag.WriteProperty(QStringLiteral("Min"), state_.Min, 0);
    bag.WriteProperty(QStringLiteral("Orientation"), state_.Orientation, 0);
    bag.WriteProperty(QStringLiteral("Scrolling"), state_.Scrolling, 0);
    bag.WriteProperty(QStringLiteral("ShowText"), state_.ShowText, false);
    bag.WriteProperty(QStringLiteral("Value"), state_.Percent, 0);
}

QImage XP_ProgressBar::picture() const {
    if (memory_.isNull()) return {};
    // An unshown control can already be larger than its image, since its resize event is still
    // pending; the smaller size keeps the copy inside the image.
    return memory_.copy(0, 0, std::min(width(), memory_.width()),
                        std::min(height(), memory_.height()));
}

void XP_ProgressBar::paintEvent(QPaintEvent*) {
    // A resize leaves the picture to the next paint, which draws it at the new size.
    if (stale_) render();
    if (memory_.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, memory_, 0, 0, width(), height());
}

void XP_ProgressBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    rebindDrawingTarget();
    // Several resizes before the next paint then cost one rendering.
    stale_ = true;
    update();
}
