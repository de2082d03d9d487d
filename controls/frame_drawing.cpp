/*
 * Works out colours and coordinates for the decorations and passes the drawing itself to the
 * caller's context, keeping no state between calls. The gradient routines first have mColor fill a
 * ramp, then use one entry per row or ring. Right and bottom edges are exclusive, so shapes end
 * one pixel before them.
 */
#include "controls/frame_drawing.h"

#include <algorithm>
#include <limits>

#include "controls/colors.h"
#include "platform/errors/errors.h"

namespace frame_drawing {

namespace gdi = platform::gdi;

namespace {

void outline(Dc& dc, const Rect& r, ColorLong c) {
    dc.setPen(c);
    dc.setBrush(gdi::Brush::null());
    dc.rectangle(r);
}

// A dot of a two-pixel pen: the point is its lower right pixel.
void dot(Dc& dc, int x, int y, ColorLong c) {
    dc.fillRect(Rect{x - 1, y - 1, x + 1, y + 1}, c);
}

}  // namespace

ColorLong MixColor(ColorLong ColorA, ColorLong ColorB) {
    auto mean = [](int a, int b) { return int(gdi::roundHalfEven((a + b) / 2.0)); };
    const int r = mean(ColorA & 255, ColorB & 255);
    const int g = mean((ColorA / 256) & 255, (ColorB / 256) & 255);
    const int b = mean((ColorA / 65536) & 255, (ColorB / 65536) & 255);
    return gdi::rgb(r, g, b);
}

int DrawAlignedText(Dc& dc, const QString& Text, const Rect& r, int alignment) {
    // An empty string passes this test too and returns 0; a tab is not a space and gets drawn.
    if (std::all_of(Text.begin(), Text.end(), [](QChar c) { return c == QLatin1Char(' '); }))
        return 0;
    const unsigned align = alignment == 0   ? gdi::DT_LEFT
                           : alignment == 1 ? gdi::DT_RIGHT
                                            : gdi::DT_CENTER;
    Rect box = r;
    dc.setBkMode(gdi::TRANSPARENT);
    return dc.drawText(
        Text, box,
        align | gdi::DT_SINGLELINE | gdi::DT_VCENTER | gdi::DT_NOCLIP | gdi::DT_NOPREFIX);
}

void GradientBox(Dc& dc, ColorLong TopColor, ColorLong BottomColor, const Rect& r,
                 ColorLong EdgeColor, bool WithEdge) {
    // Widened before subtracting, so extreme coordinates reach the range check instead of
    // overflowing int. A negative height within the range gives no rows.
    const long long n = (long long)r.bottom - r.top;
    if (n > std::numeric_limits<short>::max() || n < std::numeric_limits<short>::min())
        throw platform::errors::overflow();
    mColor::Ramp ramp;
    mColor::GradientColorsN(TopColor, BottomColor, int(n), ramp);
    for (int i = 0; i < n; ++i) dc.drawLine(r.left, r.top + i, r.right, r.top + i, ramp.at(i));
    if (WithEdge) outline(dc, r, EdgeColor);
}

void GradientBorder(Dc& dc, ColorLong OutColor, ColorLong InColor, int Width) {
    if (Width <= 0) return;
    mColor::Ramp ramp;
    mColor::GradientColorList({OutColor, InColor, OutColor}, Width, ramp);
    for (int i = 0; i < Width; ++i)
        outline(dc, Rect{i, i, dc.width() - i, dc.height() - i}, ramp.at(i));
}

void GradientBand(Dc& dc, ColorLong OutColor, ColorLong InColor, const Rect& r) {
    const int n = r.bottom - r.top;
    if (n <= 0) return;
    mColor::Ramp ramp;
    mColor::GradientColorList({OutColor, InColor, OutColor}, n, ramp);
    // Rows are drawn in pairs from both edges inwards. With n = 7, row 0 takes entry 6 and starts
    // 7 pixels in, beside ring 6; i = 3 is the middle row, where both lines coincide.
    for (int i = 0; i <= (n + 1) / 2 - 1; ++i) {
        const ColorLong c = ramp.at(std::size_t(n - i - 1));
        dc.drawLine(r.left + n - i, r.top + i, r.right - n + i, r.top + i, c);
        dc.drawLine(r.left + n - i, r.bottom - 1 - i, r.right - n + i, r.bottom - 1 - i, c);
    }
}

void DrawGrip(Dc& dc, const Rect& r, ColorLong DotColor, int Count) {
    // For 9 dots spaced 4 apart half is 17, so a width of 200 starts them at 83.
    const int half = (4 * Count - 1) / 2;
    const int x0 = (r.right - r.left) / 2 - half;
    const int y = (r.bottom - r.top) / 2 - 1;
    for (int i = 0; i < Count; ++i) {
        // The highlight goes first because the dot overlaps it by one pixel, which must end in
        // DotColor.
        dot(dc, x0 + 4 * i + 1, y + 1, 0xFFFFFF);
        dot(dc, x0 + 4 * i, y, DotColor);
    }
}

}  // namespace frame_drawing
