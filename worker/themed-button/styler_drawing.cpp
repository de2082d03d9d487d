/*
 * Paints the parts of a button (icon, caption, focus dots, gradients) onto a surface or device
 * context and does the colour arithmetic behind them. Real coordinates and gradient values pass
 * through toLong or toByte, which throw on a value that does not fit instead of wrapping it. The
 * four-corner block is built in two stages from BuildGradientLine: first the left and right edges,
 * then each row between them. FillGradient takes its area from the state's paintRect, so
 * SetPaintRect has to run before it. Errors thrown here reach the caller, except in DrawIcon,
 * which runs its steps under a silent Procedure.
 */
#include "worker/themed-button/styler_drawing.h"

#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace styler {

namespace gdi = platform::gdi;
using platform::errors::Error;

namespace {

const QString kSource = QStringLiteral("Quillane.StylerButton");

Error subscriptError() {
    return Error(kErrSubscript, kSource, QStringLiteral("Subscript out of range"));
}

// A colour component for RGB(): above 255 counts as 255, and a value that does not fit the
// 16-bit argument overflows.
int rgbComponent(std::int64_t v) {
    // The range test comes before the sign test, so -40000 is an overflow while -5 is an invalid
    // argument. A value such as 300 passes both and is cut to 255.
    if (v < std::numeric_limits<std::int16_t>::min() ||
        v > std::numeric_limits<std::int16_t>::max())
        throw overflowError();
    if (v < 0) throw Error(5, kSource, QStringLiteral("Invalid procedure call or argument"));
    return int(std::min<std::int64_t>(v, 255));
}

// Throws unless the value fits a signed 16-bit integer. It hands the value back still 64 bits
// wide, and the caller narrows it.
std::int64_t checked16(std::int64_t v) {
    if (v < std::numeric_limits<std::int16_t>::min() ||
        v > std::numeric_limits<std::int16_t>::max())
        throw overflowError();
    return v;
}

}  // namespace

Error overflowError() {
    return Error(kErrOverflow, kSource, QStringLiteral("Overflow"));
}

std::int32_t toLong(double v) {
    // Infinities and NaN are turned away before the conversion; a finite value that does not fit
    // comes back from toInt32 empty and ends in the same error.
    if (!std::isfinite(v)) throw overflowError();
    const auto r = gdi::toInt32(v);
    if (!r) throw overflowError();
    return *r;
}

std::uint8_t toByte(double v) {
    if (!std::isfinite(v)) throw overflowError();
    const double r = gdi::roundHalfEven(v);
    // The range is tested after rounding, so values slightly outside it can still pass: 255.4
    // becomes 255 and -0.5 becomes 0, while 255.5 rounds to 256 and overflows.
    if (r < 0 || r > 255) throw overflowError();
    return std::uint8_t(r);
}

QImage pictureOnBackground(const QImage& picture, ColorLong background) {
    if (picture.isNull()) return {};
    QImage out(picture.size(), QImage::Format_RGB32);
    // The ground is laid first over the whole image, because a new QImage holds uninitialised
    // pixels and the picture may be partly transparent.
    out.fill(gdi::toQRgb(background));
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

std::int32_t RedOf(std::int32_t colour) {
    return colour & 0xFF;
}
// Red sits in the lowest byte, green in the next and blue in the third. Masking before dividing
// drops the other bytes, so the result stays within 0 to 255 even for a negative colour.
std::int32_t GreenOf(std::int32_t colour) {
    return (colour & 0xFF00) / 256;
}
std::int32_t BlueOf(std::int32_t colour) {
    return (colour & 0xFF0000) / 65536;
}

// A zero divisor gives 0 instead of an infinity, which lets BuildGradientLine accept a count of 0.
// The quotient is worked out in double and then narrowed to float.
float SafeDivide(double a, double b) {
    if (a == 0 || b == 0) return 0.0f;
    return float(a / b);
}

// Folds 32768 to 65535 onto the negative half of the 16-bit range: 65280 becomes -256. Only 65536
// is taken off, so 98303 still fits as 32767 and 98304 overflows.
std::int16_t UnsignedToInteger(std::int32_t value) {
    const std::int64_t v = value < 32768 ? std::int64_t(value) : std::int64_t(value) - 65536;
    return std::int16_t(checked16(v));
}

// Fills line with count + 1 colours, both ends included, replacing what it held, so one vector can
// serve many calls. A count of 0 leaves just the start colour, and a negative count throws before
// the vector is touched.
void BuildGradientLine(std::vector<Triple>& line, std::int32_t count, const Triple& start,
                       const Triple& end) {
    if (count < 0) throw subscriptError();
    line.assign(std::size_t(count) + 1, Triple{});
    // The step keeps single precision; multiplying it by the whole-number index does not,
    // which decides the halves the rounding meets.
    const float stepR = SafeDivide(int(end.red) - int(start.red), count);
    const float stepG = SafeDivide(int(end.green) - int(start.green), count);
    const float stepB = SafeDivide(int(end.blue) - int(start.blue), count);
    for (std::int32_t i = 0; i <= count; ++i) {
        Triple& t = line[std::size_t(i)];
        // Each entry is computed from the start colour rather than from the entry before it, so
        // rounding does not build up along the line. From 0 to 255 in 2 steps the middle is 127.5,
        // which becomes 128.
        t.red = toByte(double(stepR) * i + start.red);
        t.green = toByte(double(stepG) * i + start.green);
        t.blue = toByte(double(stepB) * i + start.blue);
    }
}

// Takes the distance of each component from 255, so 300 gives 45 rather than a negative number.
// The 16-bit check matters only for very low input: -32768 would give 33023 and overflows.
ColorLong InvertColour(std::int16_t r, std::int16_t g, std::int16_t b) {
    auto part = [](std::int16_t c) { return rgbComponent(std::llabs(checked16(255 - c))); };
    return rgb(part(r), part(g), part(b));
}

void SplitColour(std::int16_t& r, std::int16_t& g, std::int16_t& b, std::int32_t colour) {
    r = std::int16_t(colour % 256);
    // The low byte is cleared so that the division by 256 is exact for negative colours too, where
    // it would otherwise round towards zero. The remainder that follows drops blue and the top
    // byte: 0x1E140A gives 0x1E14, then 0x14, which is 20.
    const std::int32_t highBytes = std::int32_t(std::uint32_t(colour) & 0xFFFFFF00u);
    g = std::int16_t((highBytes / 256) % 256);
    b = std::int16_t((colour & 0xFF0000) / 65536);
}

// The sum is formed in 64 bits, then made positive and limited by rgbComponent: 250 + 10 gives
// 255, and 0 + 40000 overflows.
ColorLong LightenColour(std::int16_t r, std::int16_t g, std::int16_t b, std::int32_t amount) {
    auto part = [&](std::int16_t c) {
        return rgbComponent(std::llabs(std::int64_t(c) + std::int64_t(amount)));
    };
    return rgb(part(r), part(g), part(b));
}

// A component smaller than the amount comes back as the distance past zero: 0 less 20 gives 20,
// not 0.
ColorLong DarkenColour(std::int16_t r, std::int16_t g, std::int16_t b, std::int32_t amount) {
    auto part = [&](std::int16_t c) {
        return rgbComponent(std::llabs(std::int64_t(c) - std::int64_t(amount)));
    };
    return rgb(part(r), part(g), part(b));
}

namespace {

// Pixel by pixel over the box, both bounds included as the original loops them; the pixels
// one past the edge read as no colour and take no write.
template <typename Rule>
void recolour(QImage& box, Rule rule) {
    if (box.isNull()) return;
    // The loop below treats each scan line as an array of QRgb, which holds only for a 32-bit
    // format.
    if (box.format() != QImage::Format_RGB32) box = box.convertToFormat(QImage::Format_RGB32);
    for (int x = 0; x <= box.width(); ++x) {
        for (int y = 0; y <= box.height(); ++y) {
            if (x >= box.width() || y >= box.height()) continue;
            // scanLine detaches a shared QImage, so other copies of the picture keep their pixels.
            QRgb& p = reinterpret_cast<QRgb*>(box.scanLine(y))[x];
            if (const auto c = rule(gdi::fromQRgb(p))) p = gdi::toQRgb(*c);
        }
    }
}

}  // namespace

// Only an exact match is replaced; a neighbouring shade, such as a smoothed edge, stays as it is.
void ReplaceColour(QImage& box, ColorLong oldColour, ColorLong newColour) {
    recolour(box, [&](ColorLong c) -> std::optional<ColorLong> {
        if (c == oldColour) return newColour;
        return std::nullopt;
    });
}

void RecolourExcept(QImage& box, ColorLong keepColour, ColorLong newColour) {
    recolour(box, [&](ColorLong c) -> std::optional<ColorLong> {
        if (c != keepColour) return newColour;
        return std::nullopt;
    });
}

QPoint CaptionPoint(std::int32_t alignment, double W, double H, double TW, double TH,
                    std::int16_t offsetX, std::int16_t offsetY) {
    // An alignment outside the grid returns before the offsets are looked at, so a bad offset
    // raises no error here.
    if (alignment < 1 || alignment > 9) return QPoint(0, 0);
    const double ox = toByte(offsetX), oy = toByte(offsetY);
    // Alignments run down the columns: 1 to 3 left, 4 to 6 centre, 7 to 9 right. Alignment 6 is
    // column 1, row 2; with W 100, H 30 and a 40 by 13 text that gives x = 50 - 20 - 1 = 29 and y
    // = 30 - 13 - 1 = 16.
    const int column = (alignment - 1) / 3, row = (alignment - 1) % 3;
    const double x = column == 0 ? ox + 1 : column == 1 ? W / 2 - TW / 2 - 1 + ox : W - TW - 3 + ox;
    const double y = row == 0 ? oy : row == 1 ? H / 2 - TH / 2 - 1 + oy : H - TH - 1 + oy;
    // Rounding happens once, after the offset is added, so the offset can change which way a half
    // goes: 7.5 becomes 8, but 7.5 + 3 = 10.5 becomes 10.
    return QPoint(toLong(x), toLong(y));
}

void DrawIcon(const ButtonState& s, Surface& surface) {
    if (s.imgIcon.isNull()) return;
    // A step that fails is passed over; the icon is decoration and must not stop the paint.
    platform::errors::Procedure proc(kSource + QStringLiteral(".DrawIcon"),
                                     platform::errors::Procedure::Mode::Silent);
    int line = 0;
    const int iconW = s.imgIcon.width(), iconH = s.imgIcon.height();
    std::int32_t x = 0, y = 0;
    // If this step fails, y keeps its 0 and the icon is drawn at the top. Dividing by 2.0 keeps
    // the half of an odd icon height for toLong to round.
    proc.step(line += 2, [&] { y = toLong(surface.H() / 2 - iconH / 2.0); });
    QImage source = s.imgIcon;
    if (!s.Enabled) {
        // A flat silhouette: the picture on the disabled box's black ground, every pixel
        // but the see-through key in the disabled colour.
        proc.step(line += 2, [&] {
            // Starts again from Icon because imgIcon already has the window colour behind its
            // see-through pixels. Here those pixels turn black and so take the disabled colour,
            // unless the key itself is black.
            source = pictureOnBackground(s.Icon, 0);
            RecolourExcept(source, s.IconTransparentColour, s.IconDisableColor);
        });
    }
    if (s.IconAlignment == 1) {
        x = 5;
    } else if (s.IconAlignment == 2) {
        if (!proc.step(line += 2, [&] { x = toLong(surface.W() - iconW - 5); })) x = 0;
    } else {
        return;
    }
    proc.step(line += 2, [&] {
        // Pixels equal to the key colour are left out, so the surface shows through them. In the
        // silhouette these are the pixels RecolourExcept kept.
        surface.dc().transparentBlt(x, y, source.width(), source.height(), source, 0, 0,
                                    source.width(), source.height(), s.IconTransparentColour);
    });
}

// The disabled caption and effect 1 print in whatever foreground colour the surface already has,
// so the caller sets it first. Effects 2 to 5 set their own colours and finish with ForeColor in
// place. Any other effect prints nothing while the button is enabled.
void DrawCaption(const ButtonState& s, Surface& surface, const QString& caption,
                 std::int32_t alignment) {
    QPoint at(0, 0);
    if (alignment >= 1 && alignment <= 9) {
        // The offsets are checked before the text is measured.
        toByte(s.CaptionOffsetX), toByte(s.CaptionOffsetY);
        const QSize extent = surface.textExtent(caption);
        at = CaptionPoint(alignment, surface.W(), surface.H(), extent.width(), extent.height(),
                          s.CaptionOffsetX, s.CaptionOffsetY);
    }
    // Held in 64 bits so that adding an effect's offset cannot wrap; printAt then raises an
    // overflow if the sum does not fit 32 bits.
    const std::int64_t x = at.x(), y = at.y();
    auto printAt = [&](std::int64_t px, std::int64_t py) {
        surface.print(toLong(double(px)), toLong(double(py)), caption);
    };
    auto printIn = [&](ColorLong colour, std::int64_t px, std::int64_t py) {
        surface.setForeColor(colour);
        printAt(px, py);
    };
    if (!s.Enabled) {
        printAt(x, y);
        return;
    }
    const ColorLong effect = s.CaptionEffectColor;
    const ColorLong grey = rgb(128, 128, 128);
    switch (s.CaptionEffect) {
        case 1:
            printAt(x, y);
            break;
        // The copies go down first and the foreground text last, so only their edges show around
        // it. The same order holds in cases 3 to 5.
        case 2:
            printIn(effect, x - 1, y - 1);
            printIn(grey, x + 1, y + 1);
            printIn(s.ForeColor, x, y);
            break;
        case 3:
            printIn(effect, x + 1, y + 1);
            printIn(grey, x - 1, y);
            printIn(s.ForeColor, x, y);
            break;
        case 4:
            printIn(effect, x + 1, y);
            printIn(effect, x - 1, y);
            printIn(effect, x, y - 1);
            printIn(effect, x, y + 1);
            printIn(s.ForeColor, x, y);
            break;
        case 5: {
            surface.setForeColor(effect);
            // Both shadow offsets are checked before the first print, so a bad one leaves no
            // half-drawn caption, though the effect colour stays set on the surface.
            const int sx = toByte(s.ShadowOffsetX), sy = toByte(s.ShadowOffsetY);
            printAt(x + sx, y + sy);
            printIn(s.ForeColor, x, y);
            break;
        }
        default:
            break;
    }
}

// On a 20 by 10 surface the horizontal dots run over x = 3, 5 to 15 at y = 2 and 6, and the
// vertical ones over y = 4 and 6 at x = 2 and 16. When right is below 3 or bottom below 4, the
// loops concerned do not run.
void DrawFocusDottedRect(Surface& surface) {
    const double W = surface.W(), H = surface.H();
    const std::int32_t right = toLong(W - 5), bottom = toLong(H - 4);
    for (std::int64_t x = 3; x <= right; x += 2) surface.pset(double(x), 2, 0);
    for (std::int64_t y = 4; y <= bottom; y += 2) surface.pset(2, double(y), 0);
    for (std::int64_t x = 3; x <= right; x += 2) surface.pset(double(x), H - 4, 0);
    for (std::int64_t y = 4; y <= bottom; y += 2) surface.pset(W - 4, double(y), 0);
}

// Stores the edges as given, without ordering or clamping them; FillGradient reads them back.
void SetPaintRect(ButtonState& s, std::int32_t left, std::int32_t top, std::int32_t right,
                  std::int32_t bottom) {
    s.paintRect = gdi::Rect{left, top, right, bottom};
}

void FillGradient(const ButtonState& s, gdi::Dc& dc, std::int32_t direction, ColorLong startColour,
                  ColorLong endColour) {
    // 16-bit channels travel in signed fields; the bit pattern is what counts.
    auto channel = [](std::int32_t byte) { return std::uint16_t(UnsignedToInteger(byte * 256)); };
    gdi::TriVertex a{s.paintRect.left,
                     s.paintRect.top,
                     channel(RedOf(startColour)),
                     channel(GreenOf(startColour)),
                     channel(BlueOf(startColour)),
                     0};
    gdi::TriVertex b{s.paintRect.right,          s.paintRect.bottom,
                     channel(RedOf(endColour)),  channel(GreenOf(endColour)),
                     channel(BlueOf(endColour)), 0};
    // Modes other than the two rectangle gradients draw nothing, as the platform refuses them.
    if (direction != gdi::GRADIENT_FILL_RECT_H && direction != gdi::GRADIENT_FILL_RECT_V) return;
    dc.gradientFill(a, b, gdi::GradientMode(direction));
}

void DrawGradientFourColour(gdi::Dc& dc, std::int32_t left, std::int32_t top, std::int32_t width,
                            std::int32_t height, std::int32_t topLeftColour,
                            std::int32_t topRightColour, std::int32_t bottomLeftColour,
                            std::int32_t bottomRightColour) {
    auto triple = [](std::int32_t c) {
        return Triple{toByte(BlueOf(c)), toByte(GreenOf(c)), toByte(RedOf(c))};
    };
    const Triple tl = triple(topLeftColour), tr = triple(topRightColour);
    const Triple bl = triple(bottomLeftColour), br = triple(bottomRightColour);
    std::vector<Triple> leftEdge, rightEdge, row;
    // An edge gets height + 1 entries, so a negative height throws here, before anything is drawn.
    // A height of 0 passes and the row loop does not run.
    BuildGradientLine(leftEdge, height, tl, bl);
    BuildGradientLine(rightEdge, height, tr, br);
    if (width < 1) throw subscriptError();
    // DIB rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
    std::vector<std::uint8_t> buffer((std::size_t(width) * 3 + 3) & ~std::size_t(3), 0);
    for (std::int32_t r = 0; r < height; ++r) {
        BuildGradientLine(row, width, leftEdge[std::size_t(r)], rightEdge[std::size_t(r)]);
        // The row holds width + 1 colours and the last is not used, just as the last edge entry is
        // not. From 0 to 255 over 4 pixels the step is 63.75, giving 0, 64, 128 and 191.
        for (std::int32_t i = 0; i < width; ++i) {
            const Triple& t = row[std::size_t(i)];
            // A 24-bit DIB stores its bytes as blue, green, red.
            buffer[std::size_t(i) * 3] = t.blue;
            buffer[std::size_t(i) * 3 + 1] = t.green;
            buffer[std::size_t(i) * 3 + 2] = t.red;
        }
        dc.setDIBitsToDevice(left, toLong(double(top) + r), width, 1, buffer.data(), false);
    }
}

}  // namespace styler
