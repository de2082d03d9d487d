// How the frame draws itself in each of its looks, and where its caption goes.
#include <limits>

#include "controls/colors.h"
#include "controls/frame.h"
#include "controls/frame_drawing.h"
#include "platform/errors/errors.h"

namespace gdi = platform::gdi;
using namespace frame_drawing;

namespace {

constexpr gdi::ColorLong kGrey = gdi::rgb(167, 166, 170);
constexpr gdi::ColorLong kWhite = 0xFFFFFF;

// Arithmetic with the title height is 16-bit and reports an overflow out of that range.
int t16(long long v) {
    if (v < std::numeric_limits<short>::min() || v > std::numeric_limits<short>::max())
        throw platform::errors::overflow();
    return int(v);
}

int roundInt(double v) {
    return int(gdi::roundHalfEven(v));
}

void outline(gdi::Dc& dc, const gdi::Rect& r, gdi::ColorLong c) {
    dc.setPen(c);
    dc.setBrush(gdi::Brush::null());
    dc.rectangle(r);
}

}  // namespace

// Draws the outline and fill of the whole frame and leaves the border pen selected. Unless
// keepFill is set the brush ends up null, so shapes drawn later are not filled. A radius of 0
// gives square corners.
void Frame_Zol::roundedBody(gdi::Dc& dc, bool keepFill) {
    const int r = roundCorner_ ? 10 : 0;
    dc.setPen(borderColor_);
    dc.setBrush(gdi::Brush::solid(backFrameColor_));
    dc.roundRect(gdi::Rect{0, 0, width(), height()}, r, r);
    if (!keepFill) dc.setBrush(gdi::Brush::null());
}

// Repaints in a fixed order: clear the surface, measure the caption, draw the style, then write
// the caption on top. Each case of the switch also sets R, the caption's box. Painting can change
// the frame's own state, as two styles overwrite backFrameColor_. An overflow thrown on the way
// leaves captionRect_ as it was and skips update().
void Frame_Zol::Refresh() {
    if (refreshLocked_) return;
    ++paints_;
    clearSurface();
    gdi::Dc dc(surface_);
    dc.setFont(corvalen::drawingFont(font_));
    dc.setBkMode(gdi::TRANSPARENT);

    const double SW = width(), SH = height();
    const QString T = shownText(caption_);
    // H2 is half the text height plus its 2 pixels of room, so the etched styles' top line runs
    // through the middle of the caption and follows the font, not the title height.
    const int H = roundInt(dc.textExtent(T).height() + 2.0);
    const int H2 = H / 2;
    const int W = int(mAPI::MeasureTextW(dc, T));
    const int TH = titleHeight_;
    const int BGW = borderGradientWidth_;
    // The gap starts one pixel before the text. Right-aligned at width 120 with W = 30, R ends at
    // 111, so the text starts at 81 and the gap, 34 pixels wide, at 80.
    auto gapStart = [&] {
        if (alignmentText_ == 0) return 6;
        if (alignmentText_ == 1) return roundInt(SW - W - 10);
        return roundInt(SW) / 2 - W / 2 - 2;
    };

    gdi::Rect R;
    switch (frameStyle_) {
        case kwFrame_Standard: {
            // The lock makes a Refresh reached from inside setBackColor return at once, so this
            // paint is not started again from within.
            refreshLocked_ = true;
            setBackColor(backFrameColor_);
            refreshLocked_ = false;
            dc.drawLine(0, H2, int(SW) - 1, H2, kGrey);
            dc.drawLine(0, H2, 0, int(SH) - 1, kGrey);
            dc.drawLine(int(SW) - 1, H2, int(SW) - 1, int(SH), kWhite);
            dc.drawLine(0, int(SH) - 1, int(SW), int(SH) - 1, kWhite);
            dc.drawLine(1, H2 + 1, int(SW) - 2, H2 + 1, kWhite);
            dc.drawLine(1, H2 + 1, 1, int(SH) - 2, kWhite);
            dc.drawLine(int(SW) - 2, H2 + 1, int(SW) - 2, int(SH) - 1, kGrey);
            dc.drawLine(1, int(SH) - 2, int(SW) - 1, int(SH) - 2, kGrey);
            const int X = gapStart();
            dc.drawLine(X, H2, X + W + 4, H2, backFrameColor_);
            dc.drawLine(X, H2 + 1, X + W + 4, H2 + 1, backFrameColor_);
            R = {7, 1, roundInt(SW - 9), H - 1};
            break;
        }
        case kwFrame_Standard2: {
            surfaceBack_ = backFrameColor_;
            dc.fillRect(gdi::Rect{0, 0, dc.width(), dc.height()}, surfaceBack_);
            outline(dc, {0, H2 - 1, roundInt(SW), roundInt(SH)}, kWhite);
            outline(dc, {2, H2 + 1, roundInt(SW - 2), roundInt(SH - 2)}, kWhite);
            outline(dc, {1, H2, roundInt(SW - 1), roundInt(SH - 1)}, kGrey);
            const int X = gapStart();
            // Three rows, because the white, grey and white outlines have their tops at H2 - 1, H2
            // and H2 + 1.
            for (int y = H2 - 1; y <= H2 + 1; ++y) dc.drawLine(X, y, X + W + 4, y, backFrameColor_);
            R = {7, 1, roundInt(SW - 9), H - 1};
            break;
        }
        case kwFrame_Gradiant:
            roundedBody(dc, false);
            GradientBox(dc, kWhite, gradientInColor_, {0, 0, roundInt(SW), TH}, gradientOutColor_,
                        false);
            // The rings must come after the title gradient, which spans the full width and would
            // cover them. The band then replaces the title's last BGW rows between the rings.
            GradientBorder(dc, gradientOutColor_, gradientInColor_, BGW);
            if (BGW > 0)
                GradientBand(dc, gradientOutColor_, gradientInColor_,
                             {0, t16(qint64(TH) - BGW), roundInt(SW), TH});
            R = {BGW + 4, BGW, roundInt(SW - BGW - 4), t16(qint64(TH) - BGW)};
            break;
        case kwFrame_TolvanStyle:
            // Mixed anew on every paint, so in this style a body colour set by other means does
            // not last.
            backFrameColor_ = MixColor(themeBase_, 0xFFFFFF);
            roundedBody(dc, false);
            GradientBox(dc, themeLight_, themeBase_, {0, 0, roundInt(SW), TH}, borderColor_, true);
            GradientBox(dc, themeLight_, themeBase_, {0, 0, roundInt(SW), 4}, borderColor_, true);
            GradientBox(dc, themeLight_, themeBase_, {0, t16(TH - 4), roundInt(SW), TH},
                        borderColor_, true);
            // The gradient ends in the body's fill colour, so no step shows where it stops, at row
            // 96 for a height of 120. When that point lies above TH, no rows are drawn.
            GradientBox(dc, themeLight_, backFrameColor_,
                        {1, TH, roundInt(SW - 1), roundInt(SH - SH * 0.2)}, borderColor_, false);
            R = {6, 4, roundInt(SW - 6), t16(TH - 4)};
            break;
        case kwFrame_Windows:
            roundedBody(dc, true);
            dc.setPen(borderColor_);
            dc.setBrush(gdi::Brush::solid(backTitleColor_));
            dc.rectangle({0, 0, roundInt(SW), TH});
            dc.setBrush(gdi::Brush::null());
            R = {6, 2, roundInt(SW - 6), t16(TH - 2)};
            break;
        case kwFrame_Messenger:
            backFrameColor_ = MixColor(themeBase_, 0xFFFFFF);
            roundedBody(dc, false);
            GradientBox(dc, kWhite, themeBase_, {0, 0, roundInt(SW), 7}, borderColor_, true);
            DrawGrip(dc, {0, 0, roundInt(SW), 7}, MixColor(0, themeBase_), 9);
            dc.drawLine(0, t16(TH - 1), int(SW), t16(TH - 1), borderColor_);
            GradientBox(dc, themeLight_, backFrameColor_,
                        {1, TH, roundInt(SW - 1), roundInt(SH - SH * 0.2)}, borderColor_, false);
            R = {6, 7, roundInt(SW - 6), t16(TH - 2)};
            break;
        default:
            // Style values without a case of their own land here too. A title height above 32765
            // makes t16 throw.
            R = {4, 2, roundInt(SW - 4), t16(TH + 2)};
            break;
    }
    // Stored before the shadow shifts R, so it holds the place of the caption itself.
    captionRect_ = R;

    if (shadowText_) {
        // The shadow goes first so that the caption covers it where they overlap; shifting back
        // restores R for the caption.
        mAPI::ShiftRect(R, 1);
        dc.setTextColor(shadowColor_);
        DrawAlignedText(dc, T, R, alignmentText_);
        mAPI::ShiftRect(R, -1);
    }
    dc.setTextColor(foreTitleColor_);
    DrawAlignedText(dc, T, R, alignmentText_);
    update();
}
