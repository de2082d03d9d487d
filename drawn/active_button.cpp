/*
 * Draws a push or toggle button from pictures and turns mouse events into signals, value changes
 * and picture changes. Property setters and mouse handlers pick a picture and pass it to
 * showPicture(), which stores it and has refresh() rebuild surface_ and the widget mask;
 * paintEvent() only copies surface_. Property fields such as backStyle_ have working copies such
 * as controlBackStyle_, and refresh() reads the copies, so a setter must update the copy before it
 * redraws. The size follows the up picture, so imageUp_ has to be stored before any resize.
 */
#include "drawn/active_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/gdi/dc.h"

namespace gdi = platform::gdi;

namespace {

// The size an up holder without a picture keeps.
constexpr QSize kEmptyHolder(32, 32);

}  // namespace

// The size is set before InitProperties() because refresh() there allocates surface_ from the
// widget's current width and height.
ActiveButton::ActiveButton(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);  // hover needs moves without a button held
    resize(kEmptyHolder);
    InitProperties();
}

// Writes the fields directly instead of through the setters, so no PropertyChanged is raised.
void ActiveButton::InitProperties() {
    enabled_ = true;
    imageDown_ = imageHot_ = imageDisabled_ = imageUp_ = QImage();
    style_ = 0;
    value_ = 0;
    maskColor_ = 0xC0C0C0;
    backStyle_ = 1;
    maskPicture_ = QImage();
    controlBackStyle_ = 1;
    controlMaskColor_ = 0xC0C0C0;
    refresh();
}

QSize ActiveButton::upHolderSize() const {
    return imageUp_.isNull() ? kEmptyHolder : imageUp_.size();
}

// The picture also becomes its own mask picture, so with a transparent background the button's
// outline changes with each picture shown.
void ActiveButton::showPicture(const QImage& picture) {
    picture_ = picture;
    maskPicture_ = picture;
    refresh();
}

void ActiveButton::refresh() {
    // A zero width or height would give a null QImage that cannot be painted on, hence the minimum
    // of 1.
    const int w = std::max(1, width()), h = std::max(1, height());
    surface_ = QImage(w, h, QImage::Format_ARGB32);
    const bool transparent = controlBackStyle_ == 0;
    surface_.fill(transparent ? QColor(0, 0, 0, 0)
                              : QColor(gdi::toQRgb(gdi::systemColor(gdi::COLOR_BTNFACE))));
    if (!picture_.isNull()) {
        // RGB32 drops any alpha the picture carries, so see-through pixels come from the mask
        // colour alone.
        QImage pic = picture_.convertToFormat(QImage::Format_RGB32);
        if (transparent) {
            // Only the mask picture's pixels that are not the mask colour belong to the
            // button; elsewhere the window behind shows.
            const QImage mask = maskPicture_.convertToFormat(QImage::Format_RGB32);
            const QRgb key = gdi::toQRgb(controlMaskColor_);
            QRegion shape;
            // Each row is cut into runs of pixels that differ from the key, and each run becomes a
            // rectangle one pixel high. For a 24 pixel wide row whose first 3 pixels have the mask
            // colour, x stops at 3, start is 3, the run ends at 24 and QRect(3, y, 21, 1) is
            // added. The OR with 0xFF000000 keeps the unused top byte of RGB32 out of the
            // comparison.
            for (int y = 0; y < std::min(h, mask.height()); ++y) {
                const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
                int x = 0;
                const int mw = std::min(w, mask.width());
                while (x < mw) {
                    while (x < mw && (m[x] | 0xFF000000u) == key) ++x;
                    const int start = x;
                    while (x < mw && (m[x] | 0xFF000000u) != key) ++x;
                    if (x > start) shape += QRect(start, y, x - start, 1);
                }
            }
            // The picture is composed on the button face first and only the shape's pixels are
            // copied over, leaving alpha 0 elsewhere. Where the mask picture is larger than the
            // picture shown, the extra pixels come out in the face colour.
            QImage back(w, h, QImage::Format_ARGB32);
            back.fill(gdi::toQRgb(gdi::systemColor(gdi::COLOR_BTNFACE)));
            QPainter(&back).drawImage(0, 0, pic);
            for (const QRect& r : shape)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        surface_.setPixel(x, y, back.pixel(x, y));
            // An empty shape still has to hide the whole control.
            setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
        } else {
            QPainter(&surface_).drawImage(0, 0, pic);
            clearMask();
        }
    } else {
        // With nothing to draw, a transparent button is hidden by a mask lying wholly outside the
        // widget.
        if (transparent)
            setMask(QRegion(-1, -1, 1, 1));
        else
            clearMask();
    }
    update();
}

// A value other than 0 or 1 has no picture of its own, so enabling with, say, 7 leaves the current
// picture in place.
void ActiveButton::setEnabledProperty(bool value) {
    enabled_ = value;
    if (value) {
        if (value_ == 0)
            showPicture(imageUp_);
        else if (value_ == 1)
            showPicture(imageDown_);
    } else {
        showPicture(imageDisabled_);
    }
    emit PropertyChanged(QStringLiteral("Enabled"));
}

// Only stores the picture; it appears the next time a state change selects it. The hot and
// disabled setters work the same way.
void ActiveButton::setImageDown(const QImage& picture) {
    imageDown_ = picture;
    emit PropertyChanged(QStringLiteral("ImageDown"));
}

void ActiveButton::setImageHot(const QImage& picture) {
    imageHot_ = picture;
    emit PropertyChanged(QStringLiteral("ImageHot"));
}

void ActiveButton::setImageDisabled(const QImage& picture) {
    imageDisabled_ = picture;
    emit PropertyChanged(QStringLiteral("ImageDisabled"));
}

// PropertyChanged goes out before value_ is cleared, so a directly connected handler still reads
// the old value.
void ActiveButton::setStyle(int value) {
    style_ = value;
    emit PropertyChanged(QStringLiteral("Style"));
    showPicture(imageUp_);
    value_ = 0;
}

void ActiveButton::setValue(int value) {
    // The picture follows the value even on a disabled button.
    value_ = value;
    emit PropertyChanged(QStringLiteral("Value"));
    if (value == 1)
        showPicture(imageDown_);
    else if (value == 0)
        showPicture(imageUp_);
    // For values other than 0 and 1 this is the only redraw, and the picture stays as it was.
    refresh();
}

// The up picture is shown whatever the value or enabled state. The background is forced opaque
// while picture and size change, then the real style is restored and drawn.
void ActiveButton::setImageUp(const QImage& picture) {
    imageUp_ = picture;
    emit PropertyChanged(QStringLiteral("ImageUp"));
    controlBackStyle_ = 1;
    showPicture(imageUp_);
    resize(upHolderSize());
    controlBackStyle_ = backStyle_;
    refresh();
}

// Takes the outline from the up picture, even if another one is showing, until the next
// showPicture() replaces the mask picture.
void ActiveButton::setMaskColor(int color) {
    maskColor_ = color;
    emit PropertyChanged(QStringLiteral("MaskColor"));
    controlMaskColor_ = color;
    maskPicture_ = imageUp_;
    refresh();
}

void ActiveButton::setBackStyle(int value) {
    backStyle_ = value;
    emit PropertyChanged(QStringLiteral("BackStyle"));
    controlBackStyle_ = value;
    maskPicture_ = picture_;
    controlMaskColor_ = maskColor_;
    refresh();
}

void ActiveButton::ReadProperties(const platform::ui::PropertyBag& bag) {
    enabled_ = bag.ReadProperty(QStringLiteral("Enabled"), true).toBool();
    imageDown_ = bag.ReadProperty(QStringLiteral("ImageDown")).value<QImage>();
    imageHot_ = bag.ReadProperty(QStringLiteral("ImageHot")).value<QImage>();
    imageDisabled_ = bag.ReadProperty(QStringLiteral("ImageDisabled")).value<QImage>();
    style_ = bag.ReadProperty(QStringLiteral("Style"), 0).toInt();
    value_ = bag.ReadProperty(QStringLiteral("Value"), 0).toInt();
    imageUp_ = bag.ReadProperty(QStringLiteral("ImageUp")).value<QImage>();
    maskColor_ = bag.ReadProperty(QStringLiteral("MaskColor"), 0xC0C0C0).toInt();
    backStyle_ = bag.ReadProperty(QStringLiteral("BackStyle"), 1).toInt();
    // Must come before showPicture() below, which draws with the working copy.
    controlBackStyle_ = backStyle_;
    resize(upHolderSize());
    if (enabled_) {
        if (value_ == 1)
            showPicture(imageDown_);
        else if (value_ == 0)
            showPicture(imageUp_);
        else
            refresh();
    } else {
        showPicture(imageDisabled_);
    }
}

// The defaults given here must match those in ReadProperties(): a property equal to its default is
// left out of the bag and gets its value from the default on loading.
void ActiveButton::WriteProperties(platform::ui::PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("Enabled"), enabled_, true);
    bag.WriteProperty(QStringLiteral("ImageDown"), imageDown_);
    bag.WriteProperty(QStringLiteral("ImageHot"), imageHot_);
    bag.WriteProperty(QStringLiteral("ImageDisabled"), imageDisabled_);
    bag.WriteProperty(QStringLiteral("ImageUp"), imageUp_);
    bag.WriteProperty(QStringLiteral("Style"), style_, 0);
    bag.WriteProperty(QStringLiteral("Value"), value_, 0);
    bag.WriteProperty(QStringLiteral("MaskColor"), int(maskColor_), 0xC0C0C0);
    bag.WriteProperty(QStringLiteral("BackStyle"), backStyle_, 1);
}

void ActiveButton::takeCapture() {
    capture_ = true;
    if (isVisible()) grabMouse();
}

// capture_ can be set without a real grab, since takeCapture() skips grabMouse() on a hidden
// button, so Qt is asked who holds the mouse.
void ActiveButton::releaseCapture() {
    capture_ = false;
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

bool ActiveButton::moveInside(const QPointF& px) const {
    // Strictly inside, in twips, as the pointer position is compared.
    const double x = gdi::pixelsToTwips(px.x()), y = gdi::pixelsToTwips(px.y());
    return x > 0 && x < gdi::pixelsToTwips(width()) && y > 0 && y < gdi::pixelsToTwips(height());
}

bool ActiveButton::releaseInside(float X, float Y) const {
    // The event's twips are compared with the size the host gives the control in the
    // host's own units; hosts that measure in pixels rely on this never holding there.
    const double unit = hostScale_ == HostScale::Twips ? gdi::kTwipsPerPixel : 1;
    // At 15 twips to a pixel, a release at x = 10 gives X = 150. On a button 24 pixels wide that
    // is inside for a Twips host (limit 360) and outside for a Pixels host (limit 24).
    return X > 0 && X < width() * unit && Y > 0 && Y < height() * unit;
}

void ActiveButton::mousePressEvent(QMouseEvent* e) {
    const short button = platform::ui::mouseButton(*e);
    // Recorded before the enabled test because a disabled button still raises Click.
    pressedHere_ = button == 1;
    afterDoubleClick_ = false;
    if (!enabled_) return;
    const float X = float(gdi::pixelsToTwips(e->position().x()));
    const float Y = float(gdi::pixelsToTwips(e->position().y()));
    emit MouseDown(button, platform::ui::shiftState(*e), X, Y);
    if (button == 1) showPicture(pressedPicture());
}

void ActiveButton::mouseMoveEvent(QMouseEvent* e) {
    if (!enabled_) return;
    const short button = platform::ui::mouseButtons(*e);
    const float X = float(gdi::pixelsToTwips(e->position().x()));
    const float Y = float(gdi::pixelsToTwips(e->position().y()));
    emit MouseMove(button, platform::ui::shiftState(*e), X, Y);
    const bool inside = moveInside(e->position());
    if (button == 1) {
        QWidget* grabber = QWidget::mouseGrabber();
        if (grabber && grabber != this) {
            showPicture(normalPicture());
        } else {
            takeCapture();
            showPicture(inside ? pressedPicture() : normalPicture());
        }
    } else if (button == 0) {
        // The capture is taken before the inside test; a move that turns out to be outside gives
        // it up again at once.
        if (!capture_) takeCapture();
        if (inside) {
            // A button with a nonzero value gets no hot picture on hover; it keeps the one it has,
            // and keeps the capture.
            if (value_ != 0) return refresh();
            showPicture(imageHot_);
        } else {
            releaseCapture();
            showPicture(normalPicture());
        }
    } else {
        return refresh();
    }
    refresh();
}

void ActiveButton::mouseReleaseEvent(QMouseEvent* e) {
    const short button = platform::ui::mouseButton(*e);
    // Worked out before the flags are cleared. This test uses the widget's pixel rectangle, not
    // releaseInside(), so Click does not depend on the host scale.
    const bool clicked = button == 1 && pressedHere_ && !afterDoubleClick_ &&
                         rect().contains(e->position().toPoint());
    pressedHere_ = false;
    afterDoubleClick_ = false;
    if (enabled_) {
        const float X = float(gdi::pixelsToTwips(e->position().x()));
        const float Y = float(gdi::pixelsToTwips(e->position().y()));
        emit MouseUp(button, platform::ui::shiftState(*e), X, Y);
        if (button == 1 && releaseInside(X, Y)) {
            // Toggling falls between the two signals: MouseUp handlers see the old value, Click
            // handlers the new one. Any value but 1 becomes 1, so 7 turns into 1 and then 0.
            if (style_ == 1) value_ = value_ == 1 ? 0 : 1;
            showPicture(style_ != 1 || value_ == 0 ? imageHot_ : imageDown_);
        } else if (button == 1) {
            showPicture(normalPicture());
        }
        releaseCapture();
    }
    if (clicked) emit Click();
}

void ActiveButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click raises DblClick in place of MouseDown and Click.
    pressedHere_ = false;
    // Holds back Click on the coming release; MouseUp and the toggle still happen there if the
    // button is enabled. DblClick itself does not depend on enabled_.
    afterDoubleClick_ = true;
    if (e->button() == Qt::LeftButton) emit DblClick();
}

void ActiveButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}

void ActiveButton::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The button always has the size of its up picture.
    if (size() != upHolderSize()) {
        // This resize brings its own resize event, which finds the size matching and does the
        // refresh, so the outer call returns. A button with a 24 x 12 up picture resized to 80 x
        // 80 goes straight back to 24 x 12.
        resize(upHolderSize());
        return;
    }
    refresh();
}
