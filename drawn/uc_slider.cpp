/*
 * Turns mouse, keyboard and screen reader input into a whole number and draws the slider into a
 * kept image. Drags run from the pointer to a thumb position, then to a rounded value that snaps
 * the thumb back; other changes run from the value to the thumb. Both ways meet in setValue, which
 * repaints and raises the signals. Layout sizes the control first, since the thumb and groove are
 * placed from that size, and then repaints. paintEvent only copies the image and adds the focus
 * frame. range_ must stay equal to max_ - min_, as both conversions depend on it.
 */
#include "drawn/uc_slider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace gdi = platform::gdi;
using gdi::roundToLong;

namespace {

// The sizes the picture holders keep while they have no picture.
constexpr QSize kThumbHolder(11, 21);
constexpr QSize kRailHolder(100, 8);

// Returns an int, so a division by 2 after it drops the fraction: rnd(17) / 2 is 8.
int rnd(double v) {
    return int(roundToLong(v));
}

// What a screen reader sees: a slider with its value, its ends and a step, that it can set.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(ucSlider* w) : QAccessibleWidget(w, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The value interface is the second base class, so its address differs from that of the
        // object's first base. The cast adjusts the pointer before it becomes void*, after which
        // no conversion could correct it.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(slider()->Value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->Value(); }
    // Goes through moveAsUser, so a disabled or dragged slider ignores it, and listeners get the
    // same MouseDown and MouseUp as from the keyboard.
    void setCurrentValue(const QVariant& value) override { slider()->moveAsUser(value.toInt()); }
    QVariant maximumValue() const override { return slider()->Max(); }
    QVariant minimumValue() const override { return slider()->Min(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    ucSlider* slider() const { return static_cast<ucSlider*>(widget()); }
};

QAccessibleInterface* sliderInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("ucSlider") && object && object->isWidgetType())
        return new SliderAccessible(static_cast<ucSlider*>(object));
    // Null tells Qt to go on to its other factories for this object.
    return nullptr;
}

}  // namespace

ucSlider::ucSlider(QWidget* parent) : QWidget(parent) {
    // The static makes the installation happen once per process, however many sliders are built.
    static const bool accessible = [] {
        QAccessible::installFactory(sliderInterface);
        return true;
    }();
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers the widget with surface_, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A hidden widget gets no resize event until it is shown, so the first layout comes from
    // InitProperties below.
    resize(kThumbHolder.width(), 120);
    InitProperties();
}

QSize ucSlider::thumbSize() const {
    return thumbPicture_.isNull() ? kThumbHolder : thumbPicture_.size();
}
QSize ucSlider::railSize() const {
    return railPicture_.isNull() ? kRailHolder : railPicture_.size();
}

// Writes the fields directly, so no signal is raised. Colours, pointer and pictures keep what they
// hold.
void ucSlider::InitProperties() {
    enabled_ = true;
    showValueTip_ = true;
    orientation_ = 1;
    railStyle_ = 0;
    min_ = 0;
    max_ = 10;
    value_ = 0;
    range_ = 10;
    lastValue_ = 0;
    resetThumb();
    layoutControl();
}

// Puts the thumb at the Min end, which is the bottom when vertical: 120 high with a 21 high thumb
// gives a top of 99.
void ucSlider::resetThumb() {
    if (orientation_ == 0) {
        thumbLeft_ = 0, thumbTop_ = 0;
    } else if (orientation_ == 1) {
        thumbLeft_ = 0, thumbTop_ = float(height() - thumbSize().height());
    }
}

void ucSlider::setBackColor(int color) {
    backColor_ = color;
    paint();
}

void ucSlider::setMousePointer(int pointer) {
    mousePointer_ = pointer;
    platform::ui::applyMousePointer(this, mousePointer_, mouseIcon_);
}

void ucSlider::setMouseIcon(const QImage& icon) {
    mouseIcon_ = icon;
    platform::ui::applyMousePointer(this, mousePointer_, mouseIcon_);
}

void ucSlider::setMax(int New_Max) {
    // The check precedes both assignments, so a refused call changes nothing. It also keeps range_
    // above zero, which the thumb formulas divide by.
    if (New_Max <= min_) throw platform::errors::invalidPropertyValue();
    max_ = New_Max;
    range_ = max_ - min_;
}

void ucSlider::setMin(int New_Min) {
    if (New_Min >= max_) throw platform::errors::invalidPropertyValue();
    min_ = New_Min;
    // min_ is already set, so New_Min passes the bounds check in setValue. The offset New_Min -
    // min_ is zero there, so the range_ not yet updated divides only a zero.
    setValue(New_Min);
    range_ = max_ - min_;
}

void ucSlider::setValue(int New_Value) {
    if (New_Value < min_ || New_Value > max_) return;
    value_ = New_Value;
    // lastValue_ is the value last painted and announced. Returning here without painting is fine
    // in a drag, because valueFromThumb has put the thumb back where this value was already drawn.
    if (New_Value == lastValue_) return;
    // During a drag valueFromThumb has already placed the thumb.
    if (!dragging_) {
        if (range_ == 0) return;
        const float tw = float(thumbSize().width()), th = float(thumbSize().height());
        // Position is the free length times the fraction of the range. With width 215, thumb 11
        // and 10 of 0..100 the left is 204 * 10 / 100 = 20.4. Vertically the product is taken from
        // the bottom position, so larger values stand higher.
        if (orientation_ == 0)
            thumbLeft_ = (float(width()) - tw) * float(New_Value - min_) / float(range_);
        else if (orientation_ == 1)
            thumbTop_ = float(height()) - th -
                        (float(height()) - th) * float(New_Value - min_) / float(range_);
    }
    paint();
    // Updated before the signals go out, so a slot on Change that sets the same value again
    // returns at the comparison above instead of recursing.
    lastValue_ = value_;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, value_);
        QAccessible::updateAccessibility(&changed);
    }
    emit Change();
    if (value_ == max_) emit ArrivedLast();
    if (value_ == min_) emit ArrivedFirst();
}

// The old length does not carry over to the new axis: a fresh 11 by 120 vertical slider turned
// horizontal becomes 11 by 21. Set the length after the orientation.
void ucSlider::setOrientation(int value) {
    orientation_ = value;
    resetThumb();
    layoutControl();
}

void ucSlider::setRailStyle(int value) {
    railStyle_ = value;
    layoutControl();
}

// The thumb's size decides the control's thickness and the thumb's travel, so a new picture needs
// a full layout. A null picture brings back the drawn thumb at the holder size.
void ucSlider::setSliderImage(const QImage& picture) {
    thumbPicture_ = picture;
    layoutControl();
}

void ucSlider::setRailImage(const QImage& picture) {
    railPicture_ = picture;
    layoutControl();
}

void ucSlider::layoutControl() {
    // On a visible widget resize() delivers resizeEvent at once, and that calls this method again.
    // The flag stops the inner call, and the outer one finishes with the new size.
    if (inLayout_) return;
    inLayout_ = true;
    const int tw = thumbSize().width(), th = thumbSize().height();
    const int rw = railSize().width(), rh = railSize().height();
    // A rail picture counts only with style 99; under another style it is kept but affects neither
    // size nor drawing.
    const bool railPicture = !railPicture_.isNull() && railStyle_ == 99;

    // Size.
    if (orientation_ == 0) {
        // With a rail picture the length is the picture's, so a length set from outside is
        // replaced here. Otherwise the given length stays and only the thickness follows the
        // thumb.
        if (railPicture)
            resize(rw, std::max(rh, th));
        else
            resize(width() == 0 ? tw : width(), th);
    } else if (orientation_ == 1) {
        // The 4 extra rows leave 2 above and 2 below the picture, matching the top of 2 used in
        // paint().
        if (railPicture)
            resize(std::max(rw, tw), rh + 4);
        else
            resize(tw, height() == 0 ? th : height());
    }
    // Read back after resizing, because the positions below must fit the size the widget really
    // took.
    const int SW = width(), SH = height();

    // Thumb: across the rail centred on a rail picture, along it at the value.
    if (orientation_ == 0) {
        // A 15 high thumb on a 21 high rail gets a top of 6 / 2 = 3. A thumb at least as tall as
        // the rail stays at 0, and paint() centres the rail instead.
        thumbTop_ = (railPicture && th < rh) ? float(rnd(rh - th) / 2) : 0;
        if (range_ != 0) thumbLeft_ = float(SW - tw) * float(value_ - min_) / float(range_);
    } else if (orientation_ == 1) {
        thumbLeft_ = (railPicture && tw < rw) ? float(rnd(rw - tw) / 2) : 0;
        if (range_ != 0)
            thumbTop_ = float(SH - th) - float(SH - th) * float(value_ - min_) / float(range_);
    }

    // The groove runs between the thumb's centres at the two ends, 2 pixels beyond them.
    if (orientation_ == 0) {
        // For a 100 by 21 control with an 11 by 21 thumb: top 17 / 2 = 8, bottom 12, left 5 - 2 =
        // 3, right 100 + 3 - 11 + 4 = 96. The thumb's centres at the ends are 5 and 94.
        railRect_.top = rnd(th - 4) / 2;
        railRect_.bottom = railRect_.top + 4;
        railRect_.left = rnd(tw) / 2 - 2;
        railRect_.right = rnd(SW + railRect_.left - tw + 4);
    } else if (orientation_ == 1) {
        railRect_.left = rnd(tw - 4) / 2;
        railRect_.right = railRect_.left + 4;
        railRect_.top = rnd(th) / 2 - 2;
        railRect_.bottom = rnd(SH + railRect_.top - th + 4);
    }
    inLayout_ = false;
    paint();
}

// Redraws the whole image from the current fields, back to front: ground, rail, thumb. Code that
// changes a drawn field must call this, since update() alone only copies the old image to the
// screen again.
void ucSlider::paint() {
    // At least one pixel each way, because a QImage with a zero side is null and has nothing to
    // draw on.
    const int SW = std::max(1, width()), SH = std::max(1, height());
    if (surface_.size() != QSize(SW, SH)) surface_ = QImage(SW, SH, QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    dc.fillRect(gdi::Rect{0, 0, SW, SH}, backColor_);
    const int tw = thumbSize().width(), th = thumbSize().height();
    if (railStyle_ == 99) {
        if (!railPicture_.isNull()) {
            const int rw = railPicture_.width(), rh = railPicture_.height();
            if (orientation_ == 0)
                dc.bitBlt(0, rnd(SH - rh) / 2, rw, rh, railPicture_, 0, 0, gdi::SRCCOPY);
            else if (orientation_ == 1)
                dc.bitBlt(rnd(SW - rw) / 2, 2, rw, rh, railPicture_, 0, 0, gdi::SRCCOPY);
        }
    } else {
        static const unsigned edges[] = {gdi::EDGE_SUNKEN, gdi::EDGE_RAISED, gdi::BDR_SUNKENOUTER,
                                         gdi::BDR_RAISEDINNER};
        // The style indexes the table, so the bounds check must stay in step with its four
        // entries. Other styles show no groove.
        if (railStyle_ >= 0 && railStyle_ <= 3) {
            // A copy, so nothing done to r while drawing can alter railRect_.
            gdi::Rect r = railRect_;
            dc.drawEdge(r, edges[railStyle_], gdi::BF_RECT);
        }
    }
    if (!thumbPicture_.isNull()) {
        dc.bitBlt(rnd(thumbLeft_), rnd(thumbTop_), tw, th, thumbPicture_, 0, 0, gdi::SRCCOPY);
    } else {
        // Positions stay fractional in the fields and are rounded only for drawing, so 20.4 is
        // drawn from 20 to 31 with an 11 wide thumb.
        const int left = rnd(thumbLeft_), top = rnd(thumbTop_);
        thumbRect_ = gdi::Rect{left, top, rnd(tw + thumbLeft_), rnd(th + thumbTop_)};
        dc.fillRect(thumbRect_, gdi::systemColor(gdi::COLOR_BTNFACE));
        gdi::Rect r = thumbRect_;
        dc.drawEdge(r, gdi::EDGE_RAISED, gdi::BF_RECT);
    }
    // The value tip asked for while dragging shows nothing.
    update();
}

// The inverse of the placement in setValue. It rounds the thumb's fraction of the free length to a
// value, then moves the thumb to that value's exact position, so a drag advances in whole steps.
void ucSlider::valueFromThumb() {
    const float tw = float(thumbSize().width()), th = float(thumbSize().height());
    const float SW = float(width()), SH = float(height());
    int v = 0;
    // A thumb as long as the control gives no value to divide by; the value is then 0.
    if (orientation_ == 0) {
        if (SW - tw != 0) {
            // With 204 pixels free and range 0..100, a left of 103 gives 50.49, hence 50, and the
            // thumb snaps to 102.
            v = rnd(double(thumbLeft_) / (SW - tw) * range_ + min_);
            if (range_ != 0) thumbLeft_ = (SW - tw) * float(v - min_) / float(range_);
        }
    } else if (orientation_ == 1) {
        if (SH - th != 0) {
            // Measured up from the bottom: with 99 free, a top of 50 gives 49 / 99 * 100 = 49.49,
            // hence 49.
            v = rnd(double(SH - th - thumbTop_) / (SH - th) * range_ + min_);
            if (range_ != 0) thumbTop_ = SH - th - (SH - th) * float(v - min_) / float(range_);
        }
    } else {
        return;
    }
    // The thumb must be in place by now, since setValue does not move it during a drag. A value
    // outside Min..Max is dropped there.
    setValue(v);
}

void ucSlider::dragTo(float X, float Y) {
    if (!dragging_) return;
    const float tw = float(thumbSize().width()), th = float(thumbSize().height());
    if (orientation_ == 0) {
        // Subtracting the grab offset keeps the same spot of the thumb under the pointer. The
        // result is then held to the ends: pointer 400 with grab 5 gives 395, cut to 204 on a 215
        // wide slider.
        const float n = X - grabX_;
        const float limit = float(width()) - tw;
        thumbLeft_ = n < 0 ? 0 : (n > limit ? limit : n);
    } else if (orientation_ == 1) {
        const float n = Y - grabY_;
        const float limit = float(height()) - th;
        thumbTop_ = n < 0 ? 0 : (n > limit ? limit : n);
    }
    valueFromThumb();
}

void ucSlider::mousePressEvent(QMouseEvent* e) {
    if (!enabled_ || platform::ui::mouseButton(*e) != 1) return;
    // Must be set before dragTo below, which does nothing without it.
    dragging_ = true;
    const float X = float(e->position().x()), Y = float(e->position().y());
    const float tw = float(thumbSize().width()), th = float(thumbSize().height());
    // The right and bottom edges are excluded, so an 11 wide thumb at 0 is hit from 0 up to but
    // not including 11.
    if (thumbLeft_ <= X && X < thumbLeft_ + tw && thumbTop_ <= Y && Y < thumbTop_ + th) {
        grabX_ = X - thumbLeft_;
        grabY_ = Y - thumbTop_;
    } else {
        grabX_ = float(rnd(tw) / 2);
        grabY_ = float(rnd(th) / 2);
        // A press on the rail moves the value first, so listeners get Change before MouseDown.
        dragTo(X, Y);
    }
    emit MouseDown(platform::ui::shiftState(*e));
}

void ucSlider::mouseMoveEvent(QMouseEvent* e) {
    dragTo(float(e->position().x()), float(e->position().y()));
}

void ucSlider::mouseReleaseEvent(QMouseEvent* e) {
    const double X = e->position().x(), Y = e->position().y();
    // Click depends only on the left button and the release point, not on a drag or on enabled_,
    // so a disabled slider still raises it.
    if (platform::ui::mouseButton(*e) == 1 && X >= 0 && X < width() && Y >= 0 && Y < height())
        emit Click();
    if (dragging_) emit MouseUp(platform::ui::shiftState(*e));
    // Cleared after the signals, so dragging() is still true in slots for Click and MouseUp.
    dragging_ = false;
}

void ucSlider::moveAsUser(int value) {
    if (!enabled_ || dragging_) return;
    // setValue would ignore a value past the end. Clamping lets Page Up from 95 by 10 reach 100.
    value = std::clamp(value, min_, max_);
    emit MouseDown(0);
    // dragging_ is false here, so setValue places the thumb itself. MouseDown and MouseUp go out
    // even if the value stays the same.
    setValue(value);
    emit MouseUp(0);
}

void ucSlider::keyPressEvent(QKeyEvent* e) {
    // Integer division gives 0 for a range below 10, so the page is held to at least one step.
    const int page = std::max(1, range_ / 10);
    // Up and Right go towards Max whichever way the slider stands, as Qt's own sliders do.
    int to = value_;
    switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            to = value_ - 1;
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            to = value_ + 1;
            break;
        case Qt::Key_PageDown:
            to = value_ - page;
            break;
        case Qt::Key_PageUp:
            to = value_ + page;
            break;
        case Qt::Key_Home:
            to = min_;
            break;
        case Qt::Key_End:
            to = max_;
            break;
        default:
            // Leaves keys the slider does not use to the base class, which passes them on to the
            // parent.
            QWidget::keyPressEvent(e);
            return;
    }
    moveAsUser(to);
}

void ucSlider::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void ucSlider::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

// Loads the fields directly, with no bounds checks and no signals. The defaults must match those
// in WriteProperties, which leaves out a property equal to its default.
void ucSlider::ReadProperties(const platform::ui::PropertyBag& bag) {
    backColor_ = bag.ReadProperty(QStringLiteral("BackColor"), int(0x8000000F)).toInt();
    mousePointer_ = bag.ReadProperty(QStringLiteral("MousePointer"), 0).toInt();
    mouseIcon_ = bag.ReadProperty(QStringLiteral("MouseIcon")).value<QImage>();
    platform::ui::applyMousePointer(this, mousePointer_, mouseIcon_);
    enabled_ = bag.ReadProperty(QStringLiteral("Enabled"), true).toBool();
    orientation_ = bag.ReadProperty(QStringLiteral("Orientation"), 1).toInt();
    railStyle_ = bag.ReadProperty(QStringLiteral("RailStyle"), 0).toInt();
    showValueTip_ = bag.ReadProperty(QStringLiteral("ShowValueTip"), true).toBool();
    min_ = bag.ReadProperty(QStringLiteral("Min"), 0).toInt();
    max_ = bag.ReadProperty(QStringLiteral("Max"), 10).toInt();
    value_ = bag.ReadProperty(QStringLiteral("Value"), 0).toInt();
    thumbPicture_ = bag.ReadProperty(QStringLiteral("SliderImage")).value<QImage>();
    railPicture_ = bag.ReadProperty(QStringLiteral("RailImage")).value<QImage>();
    range_ = max_ - min_;
    // Counts the loaded value as already announced, so setting it again raises no Change.
    lastValue_ = value_;
    // A stored range of nothing leaves the thumb where it is rather than dividing by it.
    if (range_ != 0) {
        // Needs the thumb picture, so it comes after the pictures are read. layoutControl then
        // places the thumb again for the final size.
        const float tw = float(thumbSize().width()), th = float(thumbSize().height());
        thumbLeft_ = (float(width()) - tw) * float(value_ - min_) / float(range_);
        thumbTop_ =
            float(height()) - th - (float(height()) - th) * float(value_ - min_) / float(range_);
    }
    layoutControl();
}

// The order of these writes is the order of names in the bag, which the bag test checks.
void ucSlider::WriteProperties(platform::ui::PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("BackColor"), int(backColor_), int(0x8000000F));
    bag.WriteProperty(QStringLiteral("Enabled"), enabled_, true);
    bag.WriteProperty(QStringLiteral("MouseIcon"), mouseIcon_);
    bag.WriteProperty(QStringLiteral("MousePointer"), mousePointer_, 0);
    bag.WriteProperty(QStringLiteral("SliderImage"), thumbPicture_);
    bag.WriteProperty(QStringLiteral("Orientation"), orientation_, 1);
    bag.WriteProperty(QStringLiteral("RailImage"), railPicture_);
    bag.WriteProperty(QStringLiteral("RailStyle"), railStyle_, 0);
    bag.WriteProperty(QStringLiteral("ShowValueTip"), showValueTip_, true);
    bag.WriteProperty(QStringLiteral("Min"), min_, 0);
    bag.WriteProperty(QStringLiteral("Max"), max_, 10);
    bag.WriteProperty(QStringLiteral("Value"), value_, 0);
}

// The focus frame goes on the widget and not into surface_, so the kept picture is the same with
// or without focus, and a focus change needs only update().
void ucSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
    if (!hasFocus()) return;
    // The picture has no focus of its own to show: a dotted frame around it, light or dark
    // against the ground it is drawn on (the style's own frame vanishes on a dark one).
    const QColor ground = QColor::fromRgb(gdi::toQRgb(backColor_));
    p.setPen(QPen(platform::ui::focusFrameColour({ground}), 1, Qt::DotLine));
    // A one pixel outline of a QRect reaches one pixel beyond its width and height; the -1 keeps
    // the right and bottom sides visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ucSlider::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutControl();
}
