#include "controls/see_through.h"

#include <QBitmap>

namespace corvalen {

namespace gdi = platform::gdi;

void applyColorKey(QWidget& widget, QImage& surface, gdi::ColorLong key) {
    const QRgb keyBits = gdi::toQRgb(key) & 0xFFFFFF;
    QImage shaped = surface.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shaped.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(shaped.scanLine(y));
        for (int x = 0; x < shaped.width(); ++x)
            if ((line[x] & 0xFFFFFF) == keyBits) line[x] = 0;
    }
    surface = shaped;
    const QRegion shape(QBitmap::fromImage(shaped.createAlphaMask()));
    // An empty mask means no mask at all, so a wholly see-through control keeps one pixel
    // outside itself instead.
    widget.setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
}

void clearColorKey(QWidget& widget) {
    widget.clearMask();
}

}  // namespace corvalen
