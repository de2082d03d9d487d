/*
 * Paints into an in-memory 32-bit image through a device context built on it. The foreground
 * colour and font live both in fields and in the context, and their setters update the two
 * together. Callers can change the context through dc(), so roundRect and print select the colours
 * and modes they rely on again before drawing.
 */
#include "worker/themed-button/styler_surface.h"

#include <algorithm>

namespace styler {

namespace gdi = platform::gdi;

// image_ must stay declared before dc_, because members are built in declaration order and dc_
// takes the image.
Surface::Surface(int width, int height)
    : image_(std::max(0, width), std::max(0, height), QImage::Format_RGB32),
      dc_(image_),
      backColor_(gdi::systemColor(gdi::COLOR_BTNFACE)),
      foreColor_(gdi::systemColor(gdi::COLOR_BTNTEXT)),
      font_(gdi::makeFont(QStringLiteral("Tahoma"), 8.25)) {
    dc_.setBkMode(gdi::TRANSPARENT);
    dc_.setBrush(gdi::Brush::null());
    // Until these calls, the starting colour and font sit only in the fields.
    setForeColor(foreColor_);
    setFont(font_);
    clear();
}

void Surface::resize(int width, int height) {
    image_ = QImage(std::max(0, width), std::max(0, height), QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it must be filled before anything reads it.
    clear();
}

void Surface::setBackColor(ColorLong c) {
    backColor_ = c;
    clear();
}

void Surface::setForeColor(ColorLong c) {
    foreColor_ = c;
    dc_.setPen(c);
    dc_.setTextColor(c);
}

void Surface::setFont(const QFont& f) {
    font_ = f;
    dc_.setFont(f);
}

void Surface::setFontBold(bool bold) {
    font_.setBold(bold);
    dc_.setFont(font_);
}

void Surface::clear() {
    // A zero width or height gives a null image: Surface(-5, 20) is clamped to 0 by 20 and has
    // nothing to fill.
    if (!image_.isNull()) image_.fill(gdi::toQRgb(backColor_));
}

void Surface::pset(double x, double y, ColorLong c) {
    dc_.setPixel(int(gdi::roundToLong(x)), int(gdi::roundToLong(y)), c);
}

void Surface::roundRect(int left, int top, int right, int bottom, int cornerW, int cornerH) {
    // The null brush keeps the interior unpainted.
    dc_.setBrush(gdi::Brush::null());
    dc_.setPen(foreColor_);
    // The corners may come in either order; the shape is the same.
    dc_.roundRect(gdi::Rect{std::min(left, right), std::min(top, bottom), std::max(left, right),
                            std::max(top, bottom)},
                  cornerW, cornerH);
}

void Surface::print(int x, int y, const QString& text) {
    dc_.setBkMode(gdi::TRANSPARENT);
    dc_.setTextColor(foreColor_);
    dc_.textOut(x, y, text);
}

}  // namespace styler
