#include "drawn/progress_bar_ex.h"

#include <QPainter>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi.h"

namespace gdi = platform::gdi;

namespace {

constexpr gdi::ColorLong kFillColor = 0x404040;
constexpr int kBorder = 2;  // the single fixed border, drawn sunken

}  // namespace

ctlProgressBarEx::ctlProgressBarEx(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(gdi::twipsToWholePixels(4800), gdi::twipsToWholePixels(855));
    flood_ = QImage(floodSize(), QImage::Format_RGB32);
    flood_.fill(Qt::white);
}

QSize ctlProgressBarEx::floodSize() const {
    const int inset = borders_ ? 2 * kBorder : 0;
    return QSize(std::max(1, width() - inset), std::max(1, height() - inset));
}

void ctlProgressBarEx::setCurrentValue(int value) {
    currentValue_ = value;
    Redraw();
}

void ctlProgressBarEx::setText(const QString& value) {
    text_ = value;
    Redraw();
}

void ctlProgressBarEx::setBorders(bool value) {
    borders_ = value;
    resizeEvent(nullptr);
}

void ctlProgressBarEx::Increment() {
    ++currentValue_;
    Redraw();
}

void ctlProgressBarEx::Redraw() {
    // Past the end, or with no full value, the box keeps its last drawing.
    if (maxValue_ == 0 || currentValue_ > maxValue_) return;
    gdi::Dc dc(flood_);
    const int W = flood_.width(), H = flood_.height();
    dc.fillRect(gdi::Rect{0, 0, W, H}, 0xFFFFFF);
    // The box's horizontal scale runs from 0 to MaxValue; its vertical one stays in twips.
    const double unitsPerPixel = double(maxValue_) / W;
    dc.setFont(gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    dc.setTextColor(0x0);
    dc.setBkMode(gdi::TRANSPARENT);
    if (!text_.isEmpty()) {
        const QSize extent = dc.textExtent(text_);
        const double xUnits =
            double(gdi::roundToLong(maxValue_ - extent.width() * unitsPerPixel) / 2);
        const double yTwips = double(gdi::roundToLong(gdi::pixelsToTwips(H - extent.height())) / 2);
        dc.textOut(int(gdi::roundToLong(xUnits / unitsPerPixel)), gdi::twipsToWholePixels(yTwips),
                   text_);
    }
    const int right = int(gdi::roundToLong(currentValue_ / unitsPerPixel));
    dc.setRop2(gdi::R2_NOTXORPEN);
    dc.setPen(kFillColor);
    dc.setBrush(gdi::Brush::solid(kFillColor));
    if (right > 0) dc.rectangle(gdi::Rect{0, 0, right, H});
    // Shown at once, so a loop that steps the bar need not return to the event loop.
    repaint();
}

QImage ctlProgressBarEx::picture() const {
    QImage out(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    gdi::Dc dc(out);
    gdi::Rect r{0, 0, out.width(), out.height()};
    dc.fillRect(r, gdi::systemColor(gdi::COLOR_BTNFACE));
    if (borders_) dc.drawEdge(r, gdi::EDGE_SUNKEN, gdi::BF_RECT | gdi::BF_ADJUST);
    dc.bitBlt(r.left, r.top, flood_.width(), flood_.height(), flood_, 0, 0, gdi::SRCCOPY);
    return out;
}

void ctlProgressBarEx::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, picture());
}

void ctlProgressBarEx::resizeEvent(QResizeEvent* e) {
    if (e) QWidget::resizeEvent(e);
    // The box follows the control; what it held stays in its top-left corner.
    if (flood_.size() == floodSize()) return;
    QImage grown(floodSize(), QImage::Format_RGB32);
    grown.fill(Qt::white);
    QPainter(&grown).drawImage(0, 0, flood_);
    flood_ = grown;
    update();
}
