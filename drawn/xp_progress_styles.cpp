// The ten looks of the progress bar and its caption.
#include <algorithm>
#include <cmath>

#include "drawn/xp_progress_bar.h"

namespace drawn {

namespace gdi = platform::gdi;
using gdi::roundToLong;

namespace {

constexpr ColorLong kWhite = 0xFFFFFF;

// Masks to 24 bits and does not translate, so a system colour index must be resolved before it
// gets here.
void FrameWithColor(Dc& dc, const Rect& r, ColorLong c) {
    dc.frameRect(r, c & 0xFFFFFF);
}
void FillWithColor(Dc& dc, const Rect& r, ColorLong c) {
    dc.fillRect(r, TranslateColor(c));
}

// Takes the colours and the flag by value: DrawGradient needs variables it can refer to and writes
// the translated colours back, so callers could not pass literals to it directly.
void DG(Dc& dc, ColorLong end, ColorLong start, int X, int y, int X2, int Y2, bool across) {
    DrawGradient(end, start, X, y, X2, Y2, dc, across);
}
void DL(Dc& dc, int x1, int y1, int x2, int y2, ColorLong c) {
    DrawLine(x1, y1, x2, y2, dc, c);
}

// A half goes to the even neighbour: 28.5 becomes 28 and 127.5 becomes 128. Pixel positions below
// depend on this.
int rnd(double v) {
    return int(roundToLong(v));
}

// The frame of the XP looks, with its rounded corners set pixel by pixel.
void DrawXpFrame(Dc& dc, int W, int H, XpProgressState& s) {
    // DrawXpBar moves the left side to 3 for its own margin; the frame needs the full width again.
    s.ClientRect.left = 0;
    DL(dc, 2, 1, W - 2, 1, 0xBEBEBE);
    DL(dc, 2, H - 2, W - 2, H - 2, 0xEFEFEF);
    DL(dc, 1, 2, 1, H - 2, 0xBEBEBE);
    DL(dc, 2, 2, 2, H - 2, 0xEFEFEF);
    DL(dc, 2, 2, W - 2, 2, 0xEFEFEF);
    DL(dc, W - 2, 2, W - 2, H - 2, 0xEFEFEF);
    // Follows the inner lines and precedes the corner pixels, which overwrite its square corners.
    FrameWithColor(dc, s.ClientRect, 0x686868);
    struct Px {
        int x, y;
        ColorLong c;
    };
    const Px corners[] = {
        {0, 0, 0xFFFFFF},         {0, 1, 0xA6ABAC},         {0, 2, 0x7D7E7F},
        {1, 0, 0xA7ABAC},         {1, 1, 0x777777},         {2, 0, 0x7D7E7F},
        {2, 2, 0xBEBEBE},         {0, H - 1, 0xFFFFFF},     {1, H - 1, 0xA6ABAC},
        {2, H - 1, 0x7D7E7F},     {0, H - 3, 0x7D7E7F},     {0, H - 2, 0xA7ABAC},
        {1, H - 2, 0x777777},     {W - 1, 0, 0xFFFFFF},     {W - 1, 1, 0xBEBEBE},
        {W - 1, 2, 0x7D7E7F},     {W - 2, 2, 0xBEBEBE},     {W - 2, 1, 0x686868},
        {W - 1, H - 1, 0xFFFFFF}, {W - 1, H - 2, 0xBEBEBE}, {W - 1, H - 3, 0x7D7E7F},
        {W - 2, H - 2, 0x777777}, {W - 2, H - 1, 0xBEBEBE}, {W - 3, H - 1, 0x7D7E7F},
    };
    for (const Px& p : corners) dc.setPixel(p.x, p.y, p.c);
}

// Draws styles 0 to 2. The frame comes last because the white gaps run the full height and moving
// blocks can reach the border columns; it covers both.
void DrawXpBar(Dc& dc, int W, int H, XpProgressState& s, int style) {
    const ColorLong C = s.Color;
    const int p = s.Percent;
    s.SegmentWidth = style == 0 ? 6 : 0;
    s.SegmentGap = 2;
    // 8 pixels for segments and 2 for the other styles. The gap must stay above 0, since step is
    // used as a divisor.
    const int step = s.SegmentWidth + s.SegmentGap;
    s.ClientRect.left = 3;  // the frame's margin
    s.BarRect = s.ClientRect;
    double f = p / 98.0;  // the bar's end reaches the right edge at 98 percent
    if (f < 0) f = 0;
    const bool horizontal = s.Orientation == 0;
    if (horizontal) {
        int x = rnd(f * (W - 3) + 3);
        // Cuts the end back to whole steps from the margin. At width 100 and 50 percent, 52
        // becomes 51 with step 8; at 100 percent, 102 becomes 101 with step 2.
        x = x - ((x - 3) % step);
        s.BarRect.right = std::max(x, 3);

        if (s.BarRect.right <= 14) s.BarRect.right = 12;  // an empty bar still shows a stub
        // Keeps the fill off the right side of the frame: an end of 101 at width 100 gives 97, so
        // column 96 is the last one filled.
        const int r = s.BarRect.right + 4 > W ? s.BarRect.right - 4 : s.BarRect.right;
        if (style != 2) {
            const ColorLong c150 = Lighten(C, 150);
            DG(dc, c150, C, 4, 3, r, 6, false);
            // Covers the last rows of the first gradient with the plain colour; the gradient drawn
            // next does the same to the last rows of this fill.
            FillWithColor(dc, Rect{4, 8, r, H - 8}, C);
            DG(dc, C, c150, 4, H - 10, r, 6, false);
        } else {
            for (int i = 0; i < 3; ++i) {
                // The shift shrinks from 45 to 0 as the percentage rises, so the blocks enter from
                // the left and leave on the right. At width 100 and 50 percent: 51 - 22.5 = 28.5,
                // so the first block starts at 28, the others at 40 and 52.
                const int left = rnd(s.BarRect.right + 12 * i - (100 - p) / 100.0 * 45);
                DG(dc, Lighten(C, 220 - 40 * i), Lighten(C, 200 - 40 * i), left, 3, 9, H - 2, true);
            }
        }
        if (style == 0)
            for (int b = s.BarRect.left + s.SegmentWidth; b <= s.BarRect.right; b += 8)
                FillWithColor(dc, Rect{b + 1, 0, b + 3, H}, kWhite);
    } else {
        int y = rnd((1 - f) * H);
        // y - H is zero or negative here for a share of 0 or more, and so is the remainder;
        // subtracting it moves the top down to a whole number of steps from the bottom.
        y = y - ((y - H) % step);
        s.BarRect.top = std::min(y, H);

        const int top = s.BarRect.top;
        if (style != 2) {
            const ColorLong c150 = Lighten(C, 150);
            // Across, so the 4 is a count and gives columns 4 to 8; the plain fill takes over at
            // 9.
            DG(dc, c150, C, 4, top, 4, H, true);
            FillWithColor(dc, Rect{9, top, W - 8, H}, C);
            DG(dc, C, c150, W - 8, top, 4, H, true);
        } else {
            for (int i = 0; i < 3; ++i)
                DG(dc, Lighten(C, 220 - 40 * i), Lighten(C, 200 - 40 * i), W - 2, top + 12 * i, 2,
                   9, false);
        }
        if (style == 0)
            for (int d = s.BarRect.bottom; d >= s.BarRect.top + s.SegmentWidth; d -= 8)
                FillWithColor(dc, Rect{3, d - 2, W, d}, kWhite);
    }
    DrawXpFrame(dc, W, H, s);
}

// Draws on a copy, so the caller's ClientRect stays whole.
void edgeAround(Dc& dc, const Rect& r, unsigned edge) {
    Rect copy = r;
    dc.drawEdge(copy, edge, gdi::BF_RECT);
}

}  // namespace

ColorLong TranslateColor(ColorLong c) {
    return gdi::translateColor(c);
}

// Moves each channel towards 255 by the share a / 255. For 0xC000 and 150, green is 150 + 105 *
// 192 / 255 = 229 and the others are 150, giving 0x96E596.
ColorLong Lighten(ColorLong c, int a) {
    // The channels are taken from the colour as given, untranslated.
    const int red = c & 0xFF;
    const int green = (c / 256) % 256;
    const int blue = (c / 65536) % 256;
    auto up = [a](int k) { return std::clamp(a + ((255 - a) * k) / 255, 0, 255); };
    return gdi::rgb(up(red), up(green), up(blue));
}

// w is the weight of c1 out of 255. 0xC000 against black at 180 gives green 192 * 180 / 255 =
// 135.5, rounded to 136, or 0x8800.
ColorLong Blend(ColorLong c1, ColorLong c2, int w) {
    const ColorLong a = TranslateColor(c1), b = TranslateColor(c2);
    auto mix = [w](int k1, int k2) {
        return std::clamp(rnd(k1 * w / 255.0 + k2 * (255 - w) / 255.0), 0, 255);
    };
    return gdi::rgb(mix(gdi::redOf(a), gdi::redOf(b)), mix(gdi::greenOf(a), gdi::greenOf(b)),
                    mix(gdi::blueOf(a), gdi::blueOf(b)));
}

void DrawLine(int X, int y, int Width, int Height, Dc& cHdc, ColorLong Color) {
    cHdc.drawLine(X, y, Width, Height, TranslateColor(Color));
}

void DrawGradient(ColorLong& lEndColor, ColorLong& lStartcolor, int X, int y, int X2, int Y2,
                  Dc& hDC, bool& bH) {
    lEndColor = TranslateColor(lEndColor);
    lStartcolor = TranslateColor(lStartcolor);
    const int n = bH ? X2 : Y2;
    auto channels = [](ColorLong c) {
        return std::array<int, 3>{c & 0xFF, (c / 256) & 0xFF, (c & 0xFF0000) / 65536};
    };
    const auto end = channels(lEndColor), start = channels(lStartcolor);
    // A count of 0 cannot be divided by; the steps then stay 0 and one line is drawn.
    std::array<float, 3> step{0, 0, 0};
    if (n != 0)
        for (int k = 0; k < 3; ++k) step[std::size_t(k)] = float(start[k] - end[k]) / float(n);
    // Runs from the end colour at i = 0 to the start colour at i = n. A negative count never
    // enters the loop, so nothing is drawn.
    for (int i = 0; i <= n; ++i) {
        int v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = std::clamp(rnd(end[std::size_t(k)] + double(step[std::size_t(k)]) * i), 0, 255);
        const ColorLong colour = gdi::rgb(v[0], v[1], v[2]);
        if (bH)
            DrawLine(X + i, y, X + i, Y2, hDC, colour);
        else
            DrawLine(X, y + i, X2, y + i, hDC, colour);
    }
}

void DrawXpStyle(Dc& dc, int W, int H, XpProgressState& s) {
    const ColorLong C = s.Color;
    const int p = s.Percent;
    // An unknown style falls back to 1; s.Scrolling itself keeps its value.
    const int style = s.Scrolling >= 0 && s.Scrolling <= 9 ? s.Scrolling : 1;
    switch (style) {
        case 0:
        case 1:
        case 2:
            DrawXpBar(dc, W, H, s, style);
            break;
        case 3:
            FrameWithColor(dc, s.ClientRect, Lighten(C, 100));
            // Drawn after the frame and, when full, up to the last column, so it covers the right
            // side of the frame.
            FillWithColor(dc, Rect{1, 1, rnd(p / 100.0 * W), H - 1}, Lighten(C, 180));
            break;
        case 4:
            edgeAround(dc, s.ClientRect, gdi::EDGE_ETCHED);
            // The share is a line count, and one more line than that is drawn: an empty bar still
            // shows the line at x 2, while a count below 0 shows none.
            DG(dc, Lighten(C, 140), Lighten(C, 200), 2, 2, rnd(p / 100.0 * (W - 4)), H - 3, true);
            break;
        case 5: {
            FrameWithColor(dc, s.ClientRect, Lighten(C, 10));
            // Dividing by 101 keeps the closing line inside the control: at width 100 a full bar
            // gives 99, the last column.
            const int r = rnd(p / 101.0 * W);
            DG(dc, C, Lighten(C, 100), 2, 2, W - 2, H - 5, false);
            DG(dc, Lighten(C, 250), C, 3, 3, r, H - 6, false);
            DL(dc, r, 2, r, H - 2, Lighten(C, 25));
            break;
        }
        case 6: {
            FrameWithColor(dc, s.ClientRect, Blend(C, 0, 200));
            const ColorLong e = Lighten(Blend(C, 0, 100), 10);
            DG(dc, 0, e, 2, 2, rnd(p / 100.0 * (W - 5)), H - 2, true);
            break;
        }
        case 7: {
            edgeAround(dc, s.ClientRect, gdi::EDGE_BUMP);
            s.BarRect = Rect{2, 2, rnd(p / 101.0 * W), H - 2};
            // A hatch style the platform does not know makes no brush, so nothing is filled.
            if (s.BrushStyle >= gdi::HS_HORIZONTAL && s.BrushStyle <= gdi::HS_DIAGCROSS) {
                const int savedMode = dc.bkMode();
                const ColorLong savedBack = dc.bkColor();
                // In opaque mode the gaps between the hatch lines are filled with the background
                // colour. The mode and colour are put back afterwards, since the caption is drawn
                // on the same context.
                dc.setBkMode(gdi::OPAQUE);
                dc.setBkColor(Lighten(C, 140));
                dc.fillRect(s.BarRect, gdi::Brush::hatched(s.BrushStyle, TranslateColor(C)));
                dc.setBkMode(savedMode);
                dc.setBkColor(savedBack);
            }
            break;
        }
        case 8: {
            edgeAround(dc, s.ClientRect, gdi::BDR_SUNKENOUTER);
            // Leaves before the brush is changed, so there is nothing to restore; the sunken edge
            // remains on the background.
            if (s.Image.isNull()) break;
            const gdi::Brush saved = dc.brush();
            dc.setBrush(gdi::Brush::patterned(s.Image));
            dc.patBlt(2, 2, rnd(p / 101.0 * W), H - 4, gdi::PATCOPY);
            dc.setBrush(saved);
            break;
        }
        case 9: {
            const int r = rnd(p / 100.0 * (W - 4));
            // Both halves are h + 1 rows high, from row 2 and from row h, so they overlap. At
            // height 20, h is 8: rows 2 to 10, then 8 to 16, and the later one wins.
            const int h = rnd((H - 3) / 2.0);
            DG(dc, 0xFFFFFF, 0xC0C0C0, 2, 2, W - 3, h, false);
            // Equal colours at both ends make this a plain fill.
            DG(dc, 0xC0C0C0, 0xC0C0C0, 2, h, W - 3, h, false);
            DG(dc, Lighten(C, 150), Blend(C, 0, 180), 2, 2, r, h, false);
            DG(dc, Blend(C, 0, 190), C, 2, h, r, h, false);
            DrawXpFrame(dc, W, H, s);
            break;
        }
    }
}

void DrawXpCaption(Dc& dc, int W, int H, XpProgressState& s) {
    const QString text = s.Scrolling == 2 ? QStringLiteral("Searching..")
                                          : QString::number(s.Percent) + QStringLiteral(" %");
    if (!s.ShowText) return;
    const bool twoColour = s.Scrolling == 6 || s.Scrolling == 9;
    const QFont savedFont = dc.font();
    const int savedMode = dc.bkMode();
    const ColorLong savedText = dc.textColor();
    dc.setFont(s.Font);
    dc.setBkMode(gdi::TRANSPARENT);
    dc.setTextColor(TranslateColor(s.Scrolling == 6 ? 0xC0C0C0 : 0));
    // Measured after setFont, because the size depends on the selected font.
    const QSize extent = dc.textExtent(text);
    const int tw = extent.width(), th = extent.height();
    s.TextRect.left = rnd(W / 2.0 - tw / 2.0);
    s.TextRect.top = rnd(H / 2.0 - th / 2.0);
    s.TextRect.right = s.TextRect.left + tw;
    s.TextRect.bottom = s.TextRect.top + th;
    const unsigned format = gdi::DT_SINGLELINE | gdi::DT_LEFT | gdi::DT_TOP;
    const double x = s.Percent / 100.0 * W;
    // Once the bar has passed the whole caption in a two-coloured style, the dark drawing is
    // skipped, as the light one covers all of the text.
    if (x <= s.TextRect.right || !twoColour) {
        Rect r = s.TextRect;
        dc.drawText(text, r, format);
    }
    // Over the filled part the caption is drawn again in the light colour, clipped to the
    // bar's end, so it reads on both sides.
    if (twoColour && x >= s.TextRect.left) {
        dc.setTextColor(TranslateColor(s.Scrolling == 6 ? Lighten(s.Color, 80) : 0xFFFFFF));
        // Left alignment keeps the letters in place when only the right side moves, so both
        // drawings line up. The changed rectangle stays in the state.
        s.TextRect.right = rnd(x);
        Rect r = s.TextRect;
        dc.drawText(text, r, format);
    }
    dc.setFont(savedFont);
    dc.setBkMode(savedMode);
    dc.setTextColor(savedText);
}

void PaintXpProgressBar(Dc& dc, int W, int H, XpProgressState& s) {
    // Written back into the caller's state, so the control also reports 100 afterwards. Values
    // below 0 are kept.
    if (s.Percent > 100) s.Percent = 100;
    // Set anew on each repaint, because the drawing of styles 0 to 2 changes its left side.
    s.ClientRect = Rect{0, 0, W, H};
    FillWithColor(dc, s.ClientRect, s.Scrolling == 6 ? 0x0 : 0xFFFFFF);
    DrawXpStyle(dc, W, H, s);
    DrawXpCaption(dc, W, H, s);
}

}  // namespace drawn
