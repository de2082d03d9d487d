// How a label draws itself: ground, gradient, shadow layers, text, border or outline, and
// the see-through mask, into its persistent picture.
#include <algorithm>
#include <limits>

#include "controls/colors.h"
#include "controls/label.h"
#include "controls/see_through.h"
#include "platform/errors/errors.h"

namespace gdi = platform::gdi;

namespace {

// Corner sums are made in 64 bits and pass through here, so a border of 2147483647 plus an edge
// space of 1 throws instead of turning negative.
qint32 checked32(qint64 v) {
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw platform::errors::overflow();
    return qint32(v);
}

// Loop counters of the drawing are 16-bit: a count beyond their range is an overflow.
void check16(qint64 v) {
    if (v > std::numeric_limits<qint16>::max() || v < std::numeric_limits<qint16>::min())
        throw platform::errors::overflow();
}

// The right and bottom values lie one past the drawn line: on a 40 x 20 label, 0, 0, 40, 20
// touches column 39 and row 19. The null brush leaves the inside untouched.
void ring(gdi::Dc& dc, int l, int t, int r, int b, gdi::ColorLong c) {
    dc.setPen(c);
    dc.setBrush(gdi::Brush::null());
    dc.rectangle(gdi::Rect{l, t, r, b});
}

// `x` and `y` are the new corner, not a distance. The size is kept so that the moved text wraps
// the same way.
gdi::Rect moved(const gdi::Rect& r, int x, int y) {
    return gdi::Rect{x, y, x + r.width(), y + r.height()};
}

// Fixed shades for the bevels, which do not follow the system colours.
constexpr gdi::ColorLong kGrey = gdi::rgb(167, 166, 170);
constexpr gdi::ColorLong kWhite = gdi::rgb(255, 255, 255);
constexpr gdi::ColorLong kDark = gdi::rgb(133, 135, 140);
constexpr gdi::ColorLong kLight = gdi::rgb(220, 223, 228);

}  // namespace

// Serves measuring, shadow layers, outline and text alike, so they agree on alignment and
// wrapping.
int Label_Zol::DrawLabelText(gdi::Dc& dc, const QString& text, const gdi::Rect& r,
                             bool wordWrap) const {
    // Only spaces count as nothing to draw; a tab or a line break is text.
    if (std::all_of(text.begin(), text.end(), [](QChar ch) { return ch == QLatin1Char(' '); }))
        return 0;
    unsigned flags = alignment_ == aLeft    ? gdi::DT_LEFT
                     : alignment_ == aRight ? gdi::DT_RIGHT
                                            : gdi::DT_CENTER;
    if (wordWrap) flags |= gdi::DT_WORDBREAK;
    // Without clipping, a text larger than the box is not cut at the box.
    flags |= gdi::DT_NOCLIP;
    gdi::Rect box = r;
    return dc.drawText(text, box, flags);
}

// Paints back to front: ground, shadow, text, border, then the see-through mask. The text's place
// is worked out from BorderSize before the border branch may change it.
void Label_Zol::PaintLabel(const QString& text) {
    // A QImage with a zero side is null and cannot be drawn on, hence at least 1 px.
    const int W = std::max(1, width()), H = std::max(1, height());
    surface_ = QImage(W, H, QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    const gdi::ColorLong face = gdi::systemColor(gdi::COLOR_BTNFACE);
    // A transparent label is filled with the button face colour, which serves as the key colour at
    // the end; BackColor then plays no part.
    dc.fillRect(gdi::Rect{0, 0, W, H}, transparent_ ? face : backColor_);
    dc.setFont(corvalen::drawingFont(font_));
    dc.setBkMode(gdi::TRANSPARENT);

    const qint64 B = borderSize_, E = edgeSpace_, D = shadowDepth_;
    const bool towardsLeft = shadowStyle_ == sLeftTop || shadowStyle_ == sLeftBottom;
    const bool towardsTop = shadowStyle_ == sLeftTop || shadowStyle_ == sRightTop;
    // Room for the shadow is made only on the sides it leans to. Border 1, edge space 1 and depth
    // 2 put the corner at 4, 4 for sLeftTop and at 2, 2 for sRightBottom.
    const gdi::Rect r{checked32(B + E + (shadow_ && towardsLeft ? D : 0)),
                      checked32(B + E + (shadow_ && towardsTop ? D : 0)),
                      checked32(qint64(W) - B - E), checked32(qint64(H) - B - E)};

    if (backColorStyle_ == aGradientColor && !transparent_) PaintGradientBack(dc, gradientStyle_);
    if (shadow_) DrawTextShadow(dc, text, r);

    // DrawTextShadow leaves the colour of its last layer set, so the text colour is set after it.
    dc.setTextColor(forecolor_);
    const int h1 = dc.textExtent(text.left(1)).height();
    const int h = DrawLabelText(dc, text, r, wordWrap_);
    // Three lines of 15 px give 45 / 15 = 3. The test on h1 avoids a division by zero.
    lineCount_ = h1 > 0 ? qint32(gdi::roundHalfEven(double(h) / h1)) : 0;

    switch (borderStyle_) {
        case Flat:
            check16(B);
            // Rings grow inwards: size 2 on a 40 x 20 label draws 0, 0, 40, 20 and then 1, 1, 39,
            // 19. Size 0 draws none.
            for (int i = 1; i <= B; ++i) ring(dc, i - 1, i - 1, W - i + 1, H - i + 1, borderColor_);
            break;
        case Outline:
            // The outline is drawn over the text from above, so the text has to be drawn once more
            // on top of it in its own colour.
            dc.setTextColor(outlineColor_);
            DrawTextOutline(dc, text, r, int(B));
            dc.setTextColor(forecolor_);
            DrawLabelText(dc, text, r, wordWrap_);
            break;
        case Border3D:
        case Frame1: {
            // This bevel is 2 px thick. B was read earlier, so the current paint still places the
            // text with the old size and the next one uses 2.
            borderSize_ = 2;
            markChanged(QStringLiteral("BorderSize"));
            const bool sunken = borderStyle_ == Border3D;
            dc.drawLine(0, 0, W - 1, 0, kGrey);
            dc.drawLine(0, 0, 0, H - 1, kGrey);
            // Drawn after the grey edges, so the top right and bottom left corners come out white.
            dc.drawLine(W - 1, 0, W - 1, H, kWhite);
            dc.drawLine(0, H - 1, W, H - 1, kWhite);
            // Dark above and light below make Border3D look sunken; Frame1 takes white above and
            // grey below, which together with the outer lines reads as a groove.
            dc.drawLine(1, 1, W - 2, 1, sunken ? kDark : kWhite);
            dc.drawLine(1, 1, 1, H - 2, sunken ? kDark : kWhite);
            dc.drawLine(W - 2, 1, W - 2, H - 1, sunken ? kLight : kGrey);
            dc.drawLine(1, H - 2, W - 1, H - 2, sunken ? kLight : kGrey);
            break;
        }
        case Frame2:
            borderSize_ = 3;
            markChanged(QStringLiteral("BorderSize"));
            // Three nested rings, grey between two white ones, fill the 3 px.
            ring(dc, 0, 0, W, H, kWhite);
            ring(dc, 2, 2, W - 2, H - 2, kWhite);
            ring(dc, 1, 1, W - 1, H - 1, kGrey);
            break;
        default:
            break;
    }

    // Comes last because it works on the finished picture. The other branch removes what an
    // earlier transparent paint left on the widget.
    if (transparent_)
        corvalen::applyColorKey(*this, surface_, face);
    else
        corvalen::clearColorKey(*this);
    // Schedules the widget's repaint; drawing on surface_ alone shows nothing on screen.
    update();
}

void Label_Zol::DrawTextShadow(gdi::Dc& dc, const QString& text, const gdi::Rect& r) {
    const int D = shadowDepth_;
    if (D <= 0) return;
    mColor::Ramp c;
    // The ramp has one entry more than there are layers. For depth 3 the layers at distance 3, 2
    // and 1 take entries 0, 1 and 2; entry 3, the start colour, would be the text's own place and
    // is not drawn.
    mColor::GradientColors(shadowColorEnd_, shadowColorStart_, D + 1, c);
    int dx = 0, dy = 0;
    switch (shadowStyle_) {
        case sLeftTop:
            dx = -1, dy = -1;
            break;
        case sRightTop:
            dx = 1, dy = -1;
            break;
        case sLeftBottom:
            dx = -1, dy = 1;
            break;
        case sRightBottom:
            dx = 1, dy = 1;
            break;
        // An unknown style leaves both steps 0, so the layers lie under the text.
        default:
            break;
    }
    // Farthest first, so that nearer layers cover it.
    for (int d = D; d >= 1; --d) {
        dc.setTextColor(c[std::size_t(D - d)]);
        DrawLabelText(dc, text, moved(r, r.left + dx * d, r.top + dy * d), wordWrap_);
    }
}

void Label_Zol::DrawTextOutline(gdi::Dc& dc, const QString& text, const gdi::Rect& r, int n) {
    // Tested before the loops, whose bounds depend on the thickness. A thickness of 0 draws the
    // text once, in place.
    check16(n);
    for (int y = r.top - n; y <= r.top + n; ++y)
        for (int x = r.left - n; x <= r.left + n; ++x)
            DrawLabelText(dc, text, moved(r, x, y), wordWrap_);
}

void Label_Zol::PaintGradientBack(gdi::Dc& dc, int style) {
    // A ground that cannot be drawn leaves the plain one; the label still shows its text.
    try {
        const int Wi = width(), Hi = height();
        const int W = Wi, H = Hi;
        int n = W;
        switch (style) {
            case aTopToBottom:
            case aBottomToTop:
                n = H;
                break;
            case aLeftTopToRightBottom:
            case aLeftBottomToRightTop:
                // The two corners and the slanted lines between them number 2W - 1, which is 59
                // for a width of 30.
                n = 2 * W - 1;
                break;
            case aCenterToLeftRight:
                n = (W + 1) / 2;
                break;
            case aCenterToTopBottom:
                n = (H + 1) / 2;
                break;
            default:
                break;
        }
        // Twice the larger side must fit 16 bits: 16383 px gives 32766 and passes, 16384 px gives
        // 32768 and leaves the plain ground.
        check16(std::max(2 * qint64(Wi), 2 * qint64(Hi)));
        mColor::Ramp c;
        mColor::GradientColors(gradientStart_, gradientEnd_, n, c);
        auto at = [&](qint64 i) { return c.at(std::size_t(i)); };
        switch (style) {
            case aLeftToRight:
                for (int i = 0; i < Wi; ++i) dc.drawLine(i, 0, i, H, at(i));
                break;
            case aRightToLeft:
                for (int i = 0; i < Wi; ++i) dc.drawLine(i, 0, i, H, at(Wi - i - 1));
                break;
            case aTopToBottom:
                for (int i = 0; i < Hi; ++i) dc.drawLine(0, i, W, i, at(i));
                break;
            case aBottomToTop:
                for (int i = 0; i < Hi; ++i) dc.drawLine(0, i, W, i, at(Hi - i - 1));
                break;
            case aLeftTopToRightBottom:
                dc.setPixel(0, 0, at(0));
                dc.setPixel(W - 1, H - 1, at(2 * Wi - 2));
                // The corners took the first and last entries; the rest get a slanted line each, 1
                // px further right every time. At width 30, entry 29 runs from the bottom left
                // corner towards the top right.
                for (int i = 1; i <= 2 * Wi - 3; ++i)
                    dc.drawLine(i - W + 1, H - 1, i + 1, -1, at(i));
                break;
            case aLeftBottomToRightTop:
                dc.setPixel(0, H - 1, at(0));
                dc.setPixel(W - 1, 0, at(2 * Wi - 2));
                for (int i = 1; i <= 2 * Wi - 3; ++i)
                    dc.drawLine(i - W + 1, -1, i + 1, H - 1, at(i));
                break;
            case aCenterToLeftRight: {
                // The last index of a half: 3 for width 7, 2 for width 6. At width 7 both halves
                // draw column 3 with entry 0; at width 6 they meet between columns 2 and 3.
                const int m = (Wi % 2) + (Wi / 2) - 1;
                for (int i = 0; i <= m; ++i) {
                    dc.drawLine(i, 0, i, H, at(m - i));
                    dc.drawLine(Wi / 2 + i, 0, Wi / 2 + i, H, at(i));
                }
                break;
            }
            case aCenterToTopBottom: {
                // The same by rows: height 7 puts entry 0 in row 3 and entry 3 in rows 0 and 6.
                const int m = (Hi % 2) + (Hi / 2) - 1;
                for (int i = 0; i <= m; ++i) {
                    dc.drawLine(0, i, W, i, at(m - i));
                    dc.drawLine(0, Hi / 2 + i, W, Hi / 2 + i, at(i));
                }
                break;
            }
            case aCenterToLeftTopNRightBottom:
                for (int i = 0; i <= n; ++i) {
                    dc.drawLine(i - W + 1, H - 1, i + 1, -1, at(n - i));
                    dc.drawLine(i, H - 1, i + W, -1, at(i));
                }
                break;
            case aCenterToLeftBottomNRightTop:
                for (int i = 0; i <= n; ++i) {
                    dc.drawLine(i - W + 1, 0, i + 1, H, at(n - i));
                    dc.drawLine(i, 0, i + W, H, at(i));
                }
                break;
            default:
                break;
        }
    } catch (...) {
        // A paint has no caller to tell: a gradient that cannot be drawn leaves the plain back.
    }
}
