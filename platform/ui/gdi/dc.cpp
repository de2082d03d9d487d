/*
 * Draws in the manner of the platform's device contexts on a 32-bit QImage, by the processor
 * alone: lines, fills, shapes, edges, gradients, text and picture copies. A drawing context keeps
 * a pen, brush, raster operation, colours, font and current position between calls. Most drawing
 * calls clip to the image, reduce each target pixel to its 24 colour bits, combine it with pen,
 * brush or source, and write it back with full alpha. Pen and shape drawing combine through
 * applyRop2(), block copies through applyRop3(), while plain fills overwrite. Text is the
 * exception: it is laid out here but painted by QPainter. Rounded shapes and their regions come
 * from one span calculation, so that they cover the same pixels.
 */
#include "platform/ui/gdi/dc.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace platform::gdi {

namespace {

// Complementing a pixel also flips its top byte, so results are cut back with this before the
// alpha byte is put on again.
constexpr std::uint32_t kRgbMask = 0xFFFFFF;

// Images hold 0xAARRGGBB; the raster operations work on the 24 colour bits only, which is
// the same whichever order the bytes are in.
inline std::uint32_t rgbBits(ColorLong c) {
    return toQRgb(c) & kRgbMask;
}

// The platform's 8 x 8 hatch patterns, bit 7 being the leftmost pixel.
constexpr std::uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xff, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// Which system colour each side of an edge takes, by the four border bits (outer in the low
// two, inner in the next two); -1 draws nothing. A lone inner border takes the outer place.
constexpr signed char kLtInner[16] = {-1,
                                      -1,
                                      -1,
                                      -1,
                                      -1,
                                      COLOR_BTNHIGHLIGHT,
                                      COLOR_BTNHIGHLIGHT,
                                      -1,
                                      -1,
                                      COLOR_3DDKSHADOW,
                                      COLOR_3DDKSHADOW,
                                      -1,
                                      -1,
                                      -1,
                                      -1,
                                      -1};
// For example, index 5 (outer bit 1 with inner bit 4) draws the left and top in COLOR_3DLIGHT with
// COLOR_BTNHIGHLIGHT inside it. Index 4, the inner bit alone, has its colour here and -1 in the
// inner table, so one ring is drawn and not two.
constexpr signed char kLtOuter[16] = {-1,
                                      COLOR_3DLIGHT,
                                      COLOR_BTNSHADOW,
                                      -1,
                                      COLOR_BTNHIGHLIGHT,
                                      COLOR_3DLIGHT,
                                      COLOR_BTNSHADOW,
                                      -1,
                                      COLOR_3DDKSHADOW,
                                      COLOR_3DLIGHT,
                                      COLOR_BTNSHADOW,
                                      -1,
                                      -1,
                                      COLOR_3DLIGHT,
                                      COLOR_BTNSHADOW,
                                      -1};
// The four tables must agree on which entries are -1: drawEdge() moves inward by one pixel for a
// ring as soon as either of its two colours is present.
constexpr signed char kRbInner[16] = {
    -1, -1, -1, -1, -1, COLOR_BTNSHADOW, COLOR_BTNSHADOW, -1, -1, COLOR_3DLIGHT, COLOR_3DLIGHT,
    -1, -1, -1, -1, -1};
constexpr signed char kRbOuter[16] = {-1,
                                      COLOR_3DDKSHADOW,
                                      COLOR_BTNHIGHLIGHT,
                                      -1,
                                      COLOR_BTNSHADOW,
                                      COLOR_3DDKSHADOW,
                                      COLOR_BTNHIGHLIGHT,
                                      -1,
                                      COLOR_3DLIGHT,
                                      COLOR_3DDKSHADOW,
                                      COLOR_BTNHIGHLIGHT,
                                      -1,
                                      -1,
                                      COLOR_3DDKSHADOW,
                                      COLOR_BTNHIGHLIGHT,
                                      -1};

// The row loops read pixels as QRgb, so each picture they are given must have four bytes a pixel.
// A picture already in such a format is returned as it is, sharing its data and keeping its alpha
// byte; others lose their alpha.
QImage to32(const QImage& src) {
    if (src.format() == QImage::Format_RGB32 || src.format() == QImage::Format_ARGB32) return src;
    return src.convertToFormat(QImage::Format_RGB32);
}

// Left inset of each row of an ellipse corner, counted from the corner's outer row; a pixel
// belongs to the shape when its centre lies inside the ellipse.
std::vector<int> cornerInsets(int w, int h) {
    std::vector<int> insets;
    // No insets means square corners: rectangle() relies on this by asking for a 0 by 0 ellipse.
    if (w < 2 || h < 2) return insets;
    const double a = w / 2.0, b = h / 2.0;
    const int rows = int(std::ceil(b));
    for (int j = 0; j < rows; ++j) {
        const double dy = b - (j + 0.5);
        // Met on the middle row of an odd height: with h = 3, b is 1.5 and row 1 has dy = 0, where
        // the ellipse is at its full width.
        if (dy <= 0) {
            insets.push_back(0);
            continue;
        }
        const double dx = a * std::sqrt(std::max(0.0, 1.0 - (dy / b) * (dy / b)));
        // Pixel k has its centre at k + 0.5, and the first one inside the curve is the inset. For
        // w = h = 4, row 0 has dy = 1.5 and dx about 1.32, giving ceil(0.18) = 1; row 1 has dx
        // about 1.94, giving 0.
        insets.push_back(std::max(0, int(std::ceil(a - dx - 0.5))));
    }
    return insets;
}

// The pixel rows of a rounded rectangle as [left, right) spans.
std::vector<std::pair<int, int>> roundRectSpans(const Rect& r, int w, int h) {
    std::vector<std::pair<int, int>> spans;
    if (r.isEmpty()) return spans;
    // The ellipse's sign does not matter, and it is never larger than the rectangle, so the insets
    // from two opposite corners can meet in the middle but not cross.
    w = std::min(std::abs(w), r.width());
    h = std::min(std::abs(h), r.height());
    const std::vector<int> insets = cornerInsets(w, h);
    const int n = int(insets.size());
    for (int y = r.top; y < r.bottom; ++y) {
        int inset = 0;
        const int fromTop = y - r.top, fromBottom = r.bottom - 1 - y;
        // When the ellipse is as high as the rectangle and that height is odd, the middle row
        // belongs to the top and the bottom corner alike; the larger inset is taken.
        if (fromTop < n) inset = std::max(inset, insets[std::size_t(fromTop)]);
        if (fromBottom < n) inset = std::max(inset, insets[std::size_t(fromBottom)]);
        // A row is added even when its span is empty, as can happen at the tip of a narrow, tall
        // ellipse. Callers depend on index i being row r.top + i.
        spans.emplace_back(r.left + inset, std::max(r.left + inset, r.right - inset));
    }
    return spans;
}

}  // namespace

// Bit i of the code is the result for one combination of inputs, where i is 4 for a set pattern
// bit plus 2 for source plus 1 for destination. 0x88 has bits 3 and 7, source and destination both
// set whatever the pattern, hence s & d. The cases give what the loop below would, only faster.
// Some return an input unmasked, so the inputs must already be 24-bit values.
std::uint32_t applyRop3(std::uint8_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    switch (code) {
        case 0xCC:
            return s;
        case 0x88:
            return s & d;
        case 0xEE:
            return s | d;
        case 0x66:
            return s ^ d;
        case 0x33:
            return ~s & kRgbMask;
        case 0xF0:
            return p;
        case 0x5A:
            return p ^ d;
        case 0x55:
            return ~d & kRgbMask;
        case 0x00:
            return 0;
        case 0xFF:
            return kRgbMask;
        default:
            break;
    }
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!((code >> i) & 1)) continue;
        // Each set bit of the code adds the pixels' bits where that combination holds: i = 5 adds
        // p & ~s & d. All 24 colour bits are worked out at once.
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r & kRgbMask;
}

// The operations are numbered from 1, and the number less one is a four-entry truth table: bit i
// is the result for a pen bit worth 2 and a destination bit worth 1. Operation 7 gives table 6,
// bits 1 and 2, which is pen ^ dst. As the plain copy returns the pen unmasked, pass it as 24
// bits.
std::uint32_t applyRop2(int rop2, std::uint32_t pen, std::uint32_t dst) {
    // The mask keeps an out-of-range number inside the table: 17 wraps round to operation 1, and 0
    // to operation 16.
    const int table = (rop2 - 1) & 0xF;
    if (table == 12) return pen;  // the plain copy, by far the most common
    std::uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
        if (!((table >> i) & 1)) continue;
        r |= ((i & 2) ? pen : ~pen) & ((i & 1) ? dst : ~dst);
    }
    return r & kRgbMask;
}

Brush Brush::patterned(const QImage& picture) {
    Brush b{Kind::Pattern, 0, 0, to32(picture)};
    // A null picture has width and height 0, and brushPixel() takes remainders by both. As a Null
    // brush it paints nothing instead of dividing by zero.
    if (b.pattern.isNull()) b.kind = Kind::Null;
    return b;
}

// Vertex channels have 16 bits, with the 8-bit value in the high byte: 255 becomes 0xFF00, and the
// shift right by 8 in gradientFill() turns it back into 255.
TriVertex TriVertex::of(int x, int y, ColorLong c) {
    const ColorLong t = translateColor(c);
    return TriVertex{x,
                     y,
                     std::uint16_t(redOf(t) << 8),
                     std::uint16_t(greenOf(t) << 8),
                     std::uint16_t(blueOf(t) << 8),
                     0};
}

// Only a pointer to the picture is kept, so the picture must outlive this object. One that is not
// 32-bit is converted in place: the caller's own QImage changes format, which every later cast of
// a row to QRgb depends on.
Dc::Dc(QImage& image) : image_(&image) {
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    font_ = makeFont(QStringLiteral("MS Sans Serif"), 8.25);
}

// The pattern is converted once here, since brushPixel() reads its rows as QRgb for each pixel
// painted.
void Dc::setBrush(const Brush& b) {
    brush_ = b;
    if (b.kind == Brush::Kind::Pattern) brush_.pattern = to32(b.pattern);
}

// Returns the colour it replaces, so that a caller can put it back afterwards.
ColorLong Dc::setTextColor(ColorLong c) {
    const ColorLong old = textColor_;
    textColor_ = c;
    return old;
}

// Sets the pixel outright: neither the pen nor the raster operation takes part. A point outside
// the image is ignored.
void Dc::setPixel(int x, int y, ColorLong c) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    reinterpret_cast<QRgb*>(image_->scanLine(y))[x] = toQRgb(c);
}

// Gives -1 for a point outside the image, which is also the value transparentBlt() takes as "no
// key colour".
ColorLong Dc::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return -1;
    return fromQRgb(reinterpret_cast<const QRgb*>(image_->constScanLine(y))[x]);
}

// Draws from the current position up to, but not including, the end point, so joined lines do not
// put their shared pixel through the raster operation twice. A line of no length draws nothing.
void Dc::lineTo(int x, int y) {
    const int x0 = curX_, y0 = curY_;
    // The position moves before the test for a null pen, so an invisible line still sets where the
    // next one starts.
    curX_ = x, curY_ = y;
    if (nullPen_) return;
    const int dx = x - x0, dy = y - y0;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const int steps = std::max(adx, ady);
    const std::uint32_t pen = rgbBits(penColor_);
    const int w = width(), h = height();
    for (int k = 0; k < steps; ++k) {
        int px, py;
        // Along the major axis one pixel a step; the minor axis follows the ideal line,
        // a tie staying on the side of the start.
        if (adx >= ady) {
            px = x0 + (dx > 0 ? k : -k);
            // Rounds k * ady / adx to the nearest whole number, halves going down, in 64 bits so
            // that long lines do not overflow. From (0,0) to (4,2) the offsets are 0, 0, 1, 1: at
            // k = 1 the ideal 0.5 stays at 0. The loop runs only when adx is above 0 in this
            // branch.
            const int m = ady == 0 ? 0 : int((2LL * k * ady + adx - 1) / (2LL * adx));
            py = y0 + (dy > 0 ? m : -m);
        } else {
            py = y0 + (dy > 0 ? k : -k);
            // The same rounding with the axes exchanged; ady exceeds adx here, so the divisor is
            // never zero.
            const int m = adx == 0 ? 0 : int((2LL * k * adx + ady - 1) / (2LL * ady));
            px = x0 + (dx > 0 ? m : -m);
        }
        // Pixels are tested one by one rather than the ends being cut to the image, which would
        // change the slope and so the pixels that remain.
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        QRgb& p = reinterpret_cast<QRgb*>(image_->scanLine(py))[px];
        p = 0xFF000000u | applyRop2(rop2_, pen, p & kRgbMask);
    }
}

// Pen colour and null state are restored, but the current position is left at (x2, y2). The line
// goes through lineTo(), so the current raster operation applies and the last pixel is left out.
void Dc::drawLine(int x1, int y1, int x2, int y2, ColorLong c) {
    const ColorLong saved = penColor_;
    const bool savedNull = nullPen_;
    setPen(c);
    moveTo(x1, y1);
    lineTo(x2, y2);
    setPen(saved, savedNull);
}

void Dc::fillRect(const Rect& r, ColorLong c) {
    fillRect(r, Brush::solid(c));
}

// Gives the brush's 24 colour bits at an image position, or `dst` where the brush leaves the pixel
// alone. Hatches and patterns are aligned to the image's corner and not to the shape, so
// neighbouring fills join without a seam. A pattern must be 32-bit and not null here.
std::uint32_t Dc::brushPixel(const Brush& b, int x, int y, std::uint32_t dst) const {
    switch (b.kind) {
        case Brush::Kind::Solid:
            return rgbBits(b.color);
        case Brush::Kind::Hatch: {
            const int style = std::clamp(b.hatch, 0, 5);
            // The lowest three bits of x and y choose the cell: x = 9 is column 1, held in bit 6.
            const bool fore = (kHatch[style][y & 7] >> (7 - (x & 7))) & 1;
            if (fore) return rgbBits(b.color);
            return bkMode_ == TRANSPARENT ? dst : rgbBits(bkColor_);
        }
        case Brush::Kind::Pattern: {
            const int pw = b.pattern.width(), ph = b.pattern.height();
            // The remainder of a negative number is negative in C++; adding the size corrects it,
            // so x = -1 in a pattern 8 wide reads column 7.
            const int px = ((x % pw) + pw) % pw, py = ((y % ph) + ph) % ph;
            return reinterpret_cast<const QRgb*>(b.pattern.constScanLine(py))[px] & kRgbMask;
        }
        case Brush::Kind::Null:
            break;
    }
    return dst;
}

void Dc::fillRect(const Rect& r, const Brush& b) {
    // Fills ignore the raster operation set for pen and shapes; it plays no part in either path
    // below.
    if (b.kind == Brush::Kind::Null) return;
    const int l = std::max(0, r.left), t = std::max(0, r.top);
    // A rectangle beyond the image, or with its sides reversed, leaves an end below its start: the
    // row loop does not run, or the count for std::fill_n is held at 0. On an image 100 wide,
    // sides 120 and 130 give l = 120 and rr = 100.
    const int rr = std::min(width(), r.right), bb = std::min(height(), r.bottom);
    if (b.kind == Brush::Kind::Solid) {
        const QRgb c = toQRgb(b.color);
        for (int y = t; y < bb; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(image_->scanLine(y)) + l, std::max(0, rr - l), c);
        return;
    }
    for (int y = t; y < bb; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
        for (int x = l; x < rr; ++x) row[x] = 0xFF000000u | brushPixel(b, x, y, row[x] & kRgbMask);
    }
}

// The frame lies inside the rectangle, whose right and bottom are exclusive, hence the - 1.
// Corners are painted twice, which does no harm as each fill overwrites.
void Dc::frameRect(const Rect& r, ColorLong c) {
    if (r.isEmpty()) return;
    fillRect(Rect{r.left, r.top, r.right, r.top + 1}, c);
    fillRect(Rect{r.left, r.bottom - 1, r.right, r.bottom}, c);
    fillRect(Rect{r.left, r.top, r.left + 1, r.bottom}, c);
    fillRect(Rect{r.right - 1, r.top, r.right, r.bottom}, c);
}

// Complements the colour bits, so a second call on the same rectangle brings the picture back.
void Dc::invertRect(const Rect& r) {
    patBlt(r.left, r.top, r.width(), r.height(), DSTINVERT);
}

void Dc::rectangle(const Rect& r) {
    roundRect(r, 0, 0);
}

void Dc::roundRect(const Rect& r, int w, int h) {
    const auto spans = roundRectSpans(r, w, h);
    if (spans.empty()) return;
    const std::uint32_t pen = rgbBits(penColor_);
    const int n = int(spans.size());
    // Neighbours are looked up in the shape and not in the image, so a shape cut off by the
    // image's edge gets no false border along the cut.
    auto inside = [&](int x, int row) {
        return row >= 0 && row < n && x >= spans[std::size_t(row)].first &&
               x < spans[std::size_t(row)].second;
    };
    for (int i = 0; i < n; ++i) {
        const int y = r.top + i;
        if (y < 0 || y >= height()) continue;
        QRgb* line = reinterpret_cast<QRgb*>(image_->scanLine(y));
        for (int x = std::max(0, spans[std::size_t(i)].first);
             x < std::min(width(), spans[std::size_t(i)].second); ++x) {
            // A shape pixel with at least one of its four neighbours outside is border and belongs
            // to the pen; the rest belong to the brush. Each pixel is thus combined once, which
            // matters for operations such as XOR. A shape one pixel thin is all border.
            const bool border =
                !inside(x - 1, i) || !inside(x + 1, i) || !inside(x, i - 1) || !inside(x, i + 1);
            const std::uint32_t dst = line[x] & kRgbMask;
            std::uint32_t out = dst;
            if (border && !nullPen_) {
                out = applyRop2(rop2_, pen, dst);
            } else if (!border && brush_.kind != Brush::Kind::Null) {
                out = applyRop2(rop2_, brushPixel(brush_, x, y, dst), dst);
            }
            line[x] = 0xFF000000u | out;
        }
    }
}

// Paints up to two one-pixel rings, the second inside the first. With index 5 and all four sides
// asked for, a rectangle 0,0,10,10 leaves 2,2,8,8 as the middle; BF_ADJUST hands that back through
// `r`, which is otherwise unchanged.
bool Dc::drawEdge(Rect& r, unsigned edge, unsigned flags) {
    const unsigned idx = edge & 0xF;
    Rect inner = r;
    auto sides = [&](signed char lt, signed char rb) {
        if (inner.isEmpty()) return;
        if (lt >= 0) {
            const ColorLong c = systemColor(lt);
            if (flags & BF_TOP)
                fillRect(Rect{inner.left, inner.top, inner.right, inner.top + 1}, c);
            if (flags & BF_LEFT)
                fillRect(Rect{inner.left, inner.top, inner.left + 1, inner.bottom}, c);
        }
        // Painted after the left and top, so the right and bottom colour wins the two corner
        // pixels that both pairs reach.
        if (rb >= 0) {
            const ColorLong c = systemColor(rb);
            if (flags & BF_BOTTOM)
                fillRect(Rect{inner.left, inner.bottom - 1, inner.right, inner.bottom}, c);
            if (flags & BF_RIGHT)
                fillRect(Rect{inner.right - 1, inner.top, inner.right, inner.bottom}, c);
        }
        // Only a ring that has a colour takes up room, and only on the sides asked for; a side
        // left out stays flush with the rectangle.
        if (lt >= 0 || rb >= 0) {
            if (flags & BF_LEFT) ++inner.left;
            if (flags & BF_TOP) ++inner.top;
            if (flags & BF_RIGHT) --inner.right;
            if (flags & BF_BOTTOM) --inner.bottom;
        }
    };
    sides(kLtOuter[idx], kRbOuter[idx]);
    sides(kLtInner[idx], kRbInner[idx]);
    if (flags & BF_MIDDLE) fillRect(inner, systemColor(COLOR_BTNFACE));
    if (flags & BF_ADJUST) r = inner;
    return true;
}

// Inverts every other pixel of the outline, so the same call again removes it. The dots follow x +
// y of the image, and both calls therefore hit the same pixels.
void Dc::drawFocusRect(const Rect& r) {
    if (r.isEmpty()) return;
    auto dotted = [&](int l, int t, int rr, int bb) {
        for (int y = std::max(0, t); y < std::min(height(), bb); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image_->scanLine(y));
            for (int x = std::max(0, l); x < std::min(width(), rr); ++x)
                if (((x + y) & 1) == 0) line[x] ^= kRgbMask;
        }
    };
    dotted(r.left, r.top, r.right, r.top + 1);
    // A pixel inverted twice would vanish. This test, the one for the width, and the side strips
    // starting and ending one row inside the corners keep each pixel to one pass.
    if (r.height() > 1) dotted(r.left, r.bottom - 1, r.right, r.bottom);
    dotted(r.left, r.top + 1, r.left + 1, r.bottom - 1);
    if (r.width() > 1) dotted(r.right - 1, r.top + 1, r.right, r.bottom - 1);
}

bool Dc::gradientFill(const TriVertex& a, const TriVertex& b, GradientMode mode) {
    // The rectangle runs from the upper-left to the lower-right corner whatever order the
    // vertices come in; each colour stays with its vertex.
    const TriVertex& first = (mode == GRADIENT_FILL_RECT_H ? a.x <= b.x : a.y <= b.y) ? a : b;
    // Compares addresses, not values: `first` is a reference to one of the two arguments, and this
    // takes the other.
    const TriVertex& last = &first == &a ? b : a;
    const Rect r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    if (r.isEmpty()) return true;
    const int span = mode == GRADIENT_FILL_RECT_H ? r.width() : r.height();
    for (int i = 0; i < span; ++i) {
        auto mix = [&](std::uint16_t c0, std::uint16_t c1) {
            // Weighs the two colours in 64 bits, as the sum of products can pass 32. From 0 to
            // 0xFF00 over 4 steps the results are 0, 63, 127 and 191: the first colour is reached
            // exactly, the last only approached.
            return int(((std::int64_t(c0) * (span - i) + std::int64_t(c1) * i) / span) >> 8);
        };
        const ColorLong c =
            rgb(mix(first.red, last.red), mix(first.green, last.green), mix(first.blue, last.blue));
        if (mode == GRADIENT_FILL_RECT_H)
            fillRect(Rect{r.left + i, r.top, r.left + i + 1, r.bottom}, c);
        else
            fillRect(Rect{r.left, r.top + i, r.right, r.top + i + 1}, c);
    }
    return true;
}

// `from` belongs to the left or top side and `to` to the right or bottom one, by the rectangle's
// own fields, even when those are reversed.
bool Dc::gradientFill(const Rect& r, ColorLong from, ColorLong to, GradientMode mode) {
    return gradientFill(TriVertex::of(r.left, r.top, from), TriVertex::of(r.right, r.bottom, to),
                        mode);
}

namespace {

struct PreparedText {
    QString text;
    int underlineAt = -1;  // index of the character the ampersand marks
};

// Drops the ampersand and notes the place of the character after it: "Save &As" gives "Save As"
// and 5. A doubled one becomes a plain "&", one at the very end is kept, and with several marks
// the last counts.
PreparedText stripPrefix(const QString& text, bool noPrefix) {
    if (noPrefix) return {text, -1};
    PreparedText out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
            if (text[i] != QLatin1Char('&')) out.underlineAt = int(out.text.size());
        }
        out.text += text[i];
    }
    return out;
}

QString expandTabs(const QString& line, const QFontMetrics& fm, bool expand) {
    if (!line.contains(QLatin1Char('\t'))) return line;
    // Without DT_EXPANDTABS a tab takes no room at all, so the words on both sides of it touch.
    if (!expand) return QString(line).remove(QLatin1Char('\t'));
    // Tab stops every eight average character widths.
    const int stop = std::max(1, 8 * fm.averageCharWidth());
    const int space = std::max(1, fm.horizontalAdvance(QLatin1Char(' ')));
    QString out;
    for (QChar ch : line) {
        if (ch != QLatin1Char('\t')) {
            out += ch;
            continue;
        }
        const int at = fm.horizontalAdvance(out);
        // Text that already ends on a stop moves on to the following one, so a tab is never empty.
        const int next = (at / stop + 1) * stop;
        // Rounded up to whole spaces, so text never starts short of the stop but may start
        // slightly past it: from 25 to a stop at 40 with spaces of 4, four spaces reach 41.
        out += QString((next - at + space - 1) / space, QLatin1Char(' '));
    }
    return out;
}

}  // namespace

// Measures the string as one line, just as it stands: ampersands are counted and line breaks do
// not add height.
QSize Dc::textExtent(const QString& text) const {
    const QFontMetrics fm(font_);
    return QSize(fm.horizontalAdvance(text), fm.height());
}

void Dc::drawTextLines(const QStringList& lines, int x0, int y, int width, unsigned align,
                       int underlineAt, const Rect* clip) {
    QPainter p(image_);
    // Asks for plain glyphs, as blended edges would put colours on the picture that are neither
    // the text's nor the background's.
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (clip) p.setClipRect(QRect(clip->left, clip->top, clip->width(), clip->height()));
    p.setFont(font_);
    p.setPen(QColor(toQRgb(textColor_)));
    const QFontMetrics fm(font_);
    for (const QString& line : lines) {
        const int w = fm.horizontalAdvance(line);
        int x = x0;
        if (align & DT_CENTER)
            x = x0 + (width - w) / 2;
        else if (align & DT_RIGHT)
            x = x0 + width - w;
        // Only the box behind each line's own text is filled, not the full width of the rectangle.
        if (bkMode_ == OPAQUE) p.fillRect(QRect(x, y, w, fm.height()), QColor(toQRgb(bkColor_)));
        // QPainter places text by its baseline while y is the line's top, hence the ascent.
        p.drawText(QPoint(x, y + fm.ascent()), line);
        if (underlineAt >= 0 && underlineAt < line.size()) {
            const int ux = x + fm.horizontalAdvance(line.left(underlineAt));
            const int uw = fm.horizontalAdvance(line.mid(underlineAt, 1));
            p.fillRect(QRect(ux, y + fm.ascent() + 1, uw, 1), QColor(toQRgb(textColor_)));
        }
        underlineAt = -1;  // the marked letter is on the first line
        y += fm.height();
    }
}

// With left alignment the width of 0 is never used. The ampersand is drawn like any other
// character here.
void Dc::textOut(int x, int y, const QString& text) {
    drawTextLines(QStringList{text}, x, y, 0, DT_LEFT, -1, nullptr);
}

// Works in stages: strip the ampersand, split, expand tabs and wrap, shorten, measure, then paint.
// DT_CALCRECT stops after measuring, so it gives the size of just what would be painted. The
// result is the text's height.
int Dc::drawText(const QString& text, Rect& r, unsigned format) {
    const QFontMetrics fm(font_);
    const int lineHeight = fm.height();
    const PreparedText prepared = stripPrefix(text, format & DT_NOPREFIX);
    const bool single = format & DT_SINGLELINE;
    // Read even for DT_CALCRECT: a caller measuring wrapped text must set the rectangle's width
    // beforehand.
    const int width = r.width();

    // Split into lines, then wrap each at spaces when asked; a word wider than the
    // rectangle keeps its own line.
    QStringList raw;
    if (single) {
        QString t = prepared.text;
        // The pair goes first, or a "\r\n" would turn into two spaces; the branch below likewise
        // avoids an extra empty line.
        t.replace(QLatin1String("\r\n"), QLatin1String(" "));
        t.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        raw << t;
    } else {
        QString t = prepared.text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'));
        raw = t.split(QLatin1Char('\n'));
    }
    QStringList lines;
    for (const QString& rawLine : raw) {
        const QString line = expandTabs(rawLine, fm, format & DT_EXPANDTABS);
        if (!(format & DT_WORDBREAK) || single || fm.horizontalAdvance(line) <= width) {
            lines << line;
            continue;
        }
        QString current;
        int pos = 0;
        while (pos < line.size()) {
            int end = pos;
            while (end < line.size() && line[end] != QLatin1Char(' ')) ++end;
            const QString word = line.mid(pos, end - pos);
            // Words are joined again by one space, so a line that has to wrap loses its repeated
            // spaces, whereas one that fits was kept as it is above.
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // With characters 10 wide and a width of 80, "one two" takes 70 and stays, while
            // adding "three" makes 130 and starts a new line. The test for an empty `current`
            // keeps an overlong word from leaving a blank line before it.
            if (!current.isEmpty() && fm.horizontalAdvance(candidate) > width) {
                lines << current;
                current = word;
            } else {
                current = candidate;
            }
            pos = end;
            while (pos < line.size() && line[pos] == QLatin1Char(' ')) ++pos;
        }
        lines << current;
    }

    // Applies to every line that is too wide, not just the last. Characters go from the end until
    // the dots fit; if they never do, the dots stand alone.
    if (format & DT_END_ELLIPSIS) {
        for (QString& line : lines) {
            if (fm.horizontalAdvance(line) <= width) continue;
            const QString dots = QStringLiteral("...");
            while (!line.isEmpty() && fm.horizontalAdvance(line + dots) > width) line.chop(1);
            line += dots;
        }
    }

    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    const int total = lineHeight * int(lines.size());

    if (format & DT_CALCRECT) {
        r.right = r.left + widest;
        r.bottom = r.top + total;
        return total;
    }

    int y = r.top;
    // Vertical placement needs DT_SINGLELINE. A line higher than the rectangle starts above its
    // top, and DT_BOTTOM wins if both flags are set.
    if (single && (format & DT_VCENTER)) y = r.top + (r.height() - lineHeight) / 2;
    if (single && (format & DT_BOTTOM)) y = r.bottom - lineHeight;
    const Rect* clip = (format & DT_NOCLIP) ? nullptr : &r;
    drawTextLines(lines, r.left, y, width, format, prepared.underlineAt, clip);
    y += lineHeight * int(lines.size());
    // For a placed line the result runs from the rectangle's top to the text's bottom: height 30
    // with a line of 13 starts at 8 and returns 21.
    if (single && (format & (DT_VCENTER | DT_BOTTOM))) return y - r.top;
    return total;
}

void Dc::bitBlt(int x, int y, int w, int h, const QImage& srcIn, int sx, int sy,
                std::uint32_t rop) {
    // The truth table for applyRop3() is the third byte of the operation's number: SRCCOPY,
    // 0x00CC0020, gives 0xCC.
    const std::uint8_t code = std::uint8_t(rop >> 16);
    // The source matters only if the table's entries with the source bit set differ from those
    // with it clear. For 0x55 both sides are 0x11, so no source is needed; for 0xCC they are 0x33
    // and 0. The next line does the same for the pattern.
    const bool usesSource = ((code >> 2) & 0x33) != (code & 0x33);
    const bool usesPattern = ((code >> 4) & 0x0F) != (code & 0x0F);
    QImage copy;
    const QImage* src = &srcIn;
    // A picture copied onto itself is read from a copy. Otherwise a move one pixel to the right
    // would read pixels it had just written and smear the first across the row.
    if (usesSource && (&srcIn == image_ || srcIn.cacheKey() == image_->cacheKey())) {
        copy = image_->copy();
        src = &copy;
    } else if (usesSource && srcIn.format() != QImage::Format_RGB32 &&
               srcIn.format() != QImage::Format_ARGB32) {
        copy = to32(srcIn);
        src = &copy;
    }
    for (int j = 0; j < h; ++j) {
        const int dy = y + j, syy = sy + j;
        if (dy < 0 || dy >= height()) continue;
        // Where the source has no pixel the target keeps its own; nothing is clamped or filled in.
        if (usesSource && (syy < 0 || syy >= src->height())) continue;
        QRgb* out = reinterpret_cast<QRgb*>(image_->scanLine(dy));
        const QRgb* in =
            usesSource ? reinterpret_cast<const QRgb*>(src->constScanLine(syy)) : nullptr;
        for (int i = 0; i < w; ++i) {
            const int dx = x + i, sxx = sx + i;
            if (dx < 0 || dx >= width()) continue;
            if (usesSource && (sxx < 0 || sxx >= src->width())) continue;
            const std::uint32_t d = out[dx] & kRgbMask;
            const std::uint32_t s = in ? in[sxx] & kRgbMask : 0;
            const std::uint32_t p = usesPattern ? brushPixel(brush_, dx, dy, d) : 0;
            out[dx] = 0xFF000000u | applyRop3(code, p, s, d);
        }
    }
}

// Passes an empty picture, which works for operations that ignore the source. One that needs it
// finds every source row out of range and paints nothing.
void Dc::patBlt(int x, int y, int w, int h, std::uint32_t rop) {
    bitBlt(x, y, w, h, QImage(), 0, 0, rop);
}

void Dc::stretchBlt(int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw, int sh,
                    std::uint32_t rop) {
    // The unstretched case skips places outside the source, while the stretching below repeats the
    // source's nearest edge pixel there.
    if (w == sw && h == sh) return bitBlt(x, y, w, h, src, sx, sy, rop);
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
    // Nearest source pixel, as the platform's default stretching mode for colour pictures.
    QImage scaled(w, h, QImage::Format_RGB32);
    const QImage in = to32(src);
    for (int j = 0; j < h; ++j) {
        // Multiplying before dividing, in 64 bits, spreads the rows evenly: 2 source rows over 5
        // target rows are read as 0, 0, 0, 1, 1.
        const int syy = std::clamp(sy + int(std::int64_t(j) * sh / h), 0, in.height() - 1);
        const QRgb* row = reinterpret_cast<const QRgb*>(in.constScanLine(syy));
        QRgb* out = reinterpret_cast<QRgb*>(scaled.scanLine(j));
        for (int i = 0; i < w; ++i)
            out[i] = row[std::clamp(sx + int(std::int64_t(i) * sw / w), 0, in.width() - 1)];
    }
    // The stretched picture is complete before the target is touched, so the raster operation runs
    // once for each target pixel.
    bitBlt(x, y, w, h, scaled, 0, 0, rop);
}

void Dc::transparentBlt(int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw,
                        int sh, ColorLong key) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || src.isNull()) return;
    // Shares the source's data. If the source is the picture being drawn on, the first scanLine()
    // below gives the target its own copy, and the pixels read here stay as they were.
    const QImage in = to32(src);
    const bool keyed = key != -1;
    const std::uint32_t keyBits = keyed ? rgbBits(key) : 0;
    for (int j = 0; j < h; ++j) {
        const int dy = y + j;
        const int syy = sy + int(std::int64_t(j) * sh / h);
        if (dy < 0 || dy >= height() || syy < 0 || syy >= in.height()) continue;
        const QRgb* row = reinterpret_cast<const QRgb*>(in.constScanLine(syy));
        QRgb* out = reinterpret_cast<QRgb*>(image_->scanLine(dy));
        for (int i = 0; i < w; ++i) {
            const int dx = x + i;
            const int sxx = sx + int(std::int64_t(i) * sw / w);
            if (dx < 0 || dx >= width() || sxx < 0 || sxx >= in.width()) continue;
            const std::uint32_t s = row[sxx] & kRgbMask;
            // Compared on the colour bits alone, so the source's alpha has no say. With a key of
            // -1 no pixel is left out.
            if (keyed && s == keyBits) continue;
            out[dx] = 0xFF000000u | s;
        }
    }
}

void Dc::drawIcon(int x, int y, int w, int h, const QImage& icon) {
    if (icon.isNull() || w <= 0 || h <= 0) return;
    // Not to32(), which would drop the alpha of a picture in another format, and alpha decides
    // below what is drawn.
    const QImage in = icon.convertToFormat(QImage::Format_ARGB32);
    for (int j = 0; j < h; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= height()) continue;
        const QRgb* row =
            reinterpret_cast<const QRgb*>(in.constScanLine(int(std::int64_t(j) * in.height() / h)));
        QRgb* out = reinterpret_cast<QRgb*>(image_->scanLine(dy));
        for (int i = 0; i < w; ++i) {
            const int dx = x + i;
            if (dx < 0 || dx >= width()) continue;
            const QRgb s = row[std::int64_t(i) * in.width() / w];
            // There is no blending: a pixel with alpha 128 or more is drawn solid, one with 127 or
            // less is skipped.
            if (qAlpha(s) >= 128) out[dx] = 0xFF000000u | (s & kRgbMask);
        }
    }
}

void Dc::setDIBitsToDevice(int x, int y, int w, int h, const std::uint8_t* bits, bool bottomUp) {
    if (!bits || w <= 0 || h <= 0) return;
    // Rows of three-byte pixels are padded to a multiple of four bytes: 5 pixels take 15 and
    // occupy 16. `bits` must hold h such rows.
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    for (int j = 0; j < h; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= height()) continue;
        // In bottom-up data the first row in memory is the lowest on the image, so target row 0
        // reads row h - 1.
        const std::uint8_t* row = bits + stride * std::size_t(bottomUp ? h - 1 - j : j);
        QRgb* out = reinterpret_cast<QRgb*>(image_->scanLine(dy));
        for (int i = 0; i < w; ++i) {
            const int dx = x + i;
            if (dx < 0 || dx >= width()) continue;
            // The bytes lie in the order blue, green, red.
            out[dx] = qRgb(row[3 * i + 2], row[3 * i + 1], row[3 * i]);
        }
    }
}

QRegion roundRectRegion(const Rect& r, int w, int h) {
    QRegion region;
    const auto spans = roundRectSpans(r, w, h);
    // Runs of equal rows make one rectangle each, so a plain rectangle stays one.
    int i = 0;
    const int n = int(spans.size());
    // A 10 by 10 rectangle with a 4 by 4 corner ellipse has insets 1 and 0, so its ten rows become
    // three rectangles: the top row, the eight full rows and the bottom row.
    while (i < n) {
        int j = i + 1;
        while (j < n && spans[std::size_t(j)] == spans[std::size_t(i)]) ++j;
        const auto [l, rr] = spans[std::size_t(i)];
        if (rr > l) region += QRect(l, r.top + i, rr - l, j - i);
        i = j;
    }
    return region;
}

}  // namespace platform::gdi
