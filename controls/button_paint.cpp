// How the button draws itself: the XP face with its colours for each look, the picture
// and the caption with its shadow.
#include <limits>

#include "controls/button.h"
#include "controls/colors.h"
#include "platform/errors/errors.h"

namespace gdi = platform::gdi;

namespace {

// Coordinates handed to the drawing methods are 16-bit.
short i16(qint64 v) {
    // Throws instead of wrapping: 32767 passes and 32768 raises the overflow error.
    if (v < std::numeric_limits<short>::min() || v > std::numeric_limits<short>::max())
        throw platform::errors::overflow();
    return short(v);
}

qint32 i32(qint64 v) {
    // Callers multiply in 64 bits and narrow here, so 50000 x 50000 raises the overflow error
    // instead of turning into a wrong size.
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw platform::errors::overflow();
    return qint32(v);
}

struct Slot {
    int r, g, b;
};

// The face's eighteen colours for the normal, focused, hot and pressed looks; a zero
// entry is a slot that look leaves unused.
constexpr Slot kSlots[4][18] = {
    {{168, 183, 202},
     {84, 115, 150},
     {78, 109, 147},
     {123, 145, 180},
     {43, 79, 130},
     {213, 222, 236},
     {223, 232, 245},
     {152, 174, 209},
     {144, 168, 205},
     {248, 251, 255},
     {205, 215, 228},
     {243, 248, 255},
     {249, 253, 255},
     {241, 248, 249},
     {208, 220, 235},
     {166, 184, 207},
     {0, 0, 0},
     {0, 0, 0}},
    {{168, 183, 202},
     {45, 86, 176},
     {45, 86, 176},
     {123, 145, 180},
     {45, 86, 176},
     {139, 192, 234},
     {113, 161, 217},
     {55, 99, 176},
     {63, 109, 177},
     {163, 185, 224},
     {63, 109, 177},
     {243, 248, 255},
     {249, 253, 255},
     {241, 248, 249},
     {208, 220, 235},
     {166, 184, 207},
     {163, 185, 224},
     {94, 129, 188}},
    {{168, 183, 202},
     {84, 115, 150},
     {78, 109, 147},
     {123, 145, 180},
     {43, 79, 130},
     {245, 232, 169},
     {245, 232, 169},
     {218, 121, 38},
     {218, 121, 38},
     {245, 232, 169},
     {230, 170, 69},
     {243, 248, 255},
     {249, 253, 255},
     {241, 248, 249},
     {208, 220, 235},
     {166, 184, 207},
     {239, 207, 134},
     {241, 184, 96}},
    {{168, 183, 202},
     {84, 115, 150},
     {78, 109, 147},
     {123, 145, 180},
     {43, 79, 130},
     {213, 222, 236},
     {119, 146, 186},
     {119, 146, 186},
     {249, 253, 255},
     {0, 0, 0},
     {0, 0, 0},
     {0, 0, 0},
     {136, 158, 188},
     {199, 213, 231},
     {237, 244, 247},
     {249, 253, 255},
     {119, 146, 186},
     {243, 248, 255}},
};

}  // namespace

void Button_Zol::PaintButton() {
    // A widget may be zero pixels wide or high, but an image of that size would be null and could
    // not be drawn on.
    const int W = std::max(1, width()), H = std::max(1, height());
    surface_ = QImage(W, H, QImage::Format_RGB32);
    {
        gdi::Dc dc(surface_);
        dc.fillRect(gdi::Rect{0, 0, W, H}, surfaceBack_);
    }
    // The looks are the rows of kSlots: 0 normal, 1 focused, 2 hot, 3 pressed. Focus shows only
    // while the pointer is away, since the hot and pressed looks win over it.
    int look = 0;
    switch (hoverState_) {
        case eMouseLeaving:
            look = hasFocus_ ? 1 : 0;
            break;
        case eMouseLeavingClicking:
        case eMouseMoving:
            look = 2;
            break;
        case eMouseMovingClicking:
            look = 3;
            break;
        default:
            break;
    }
    // A step that fails (a picture that cannot be laid out, a coordinate out of range)
    // leaves the others to draw: the button never stays blank because of its picture.
    try {
        // The order matters: the face covers the whole area and must come first, and the caption
        // reads the layout the picture step leaves in picLeft_, picTop_, picWidth_ and picHeight_.
        DrawButtonFace(buttonStyle_, look);
    } catch (const platform::errors::Error&) {
        // A paint has no caller to tell; the other steps still draw (see above).
    }
    try {
        DrawButtonPicture(look);
    } catch (const platform::errors::Error&) {
        // A paint has no caller to tell; the other steps still draw (see above).
    }
    try {
        DrawButtonCaption(look);
    } catch (const platform::errors::Error&) {
        // A paint has no caller to tell; the other steps still draw (see above).
    }
    update();
}

void Button_Zol::DrawButtonFace(int style, int look) {
    // Look 4 stands for disabled and has no row in kSlots; DrawXPFace() returns before it would
    // index the table. Another style draws no face, so the picture and caption land on the plain
    // background fill.
    if (style == btXP) DrawXPFace(enabled_ ? look : 4);
}

void Button_Zol::DrawXPFace(int look) {
    const int SW = width(), SH = height();
    gdi::Dc dc(surface_);
    if (look == 4) {
        // The field keeps this white, so later paints start from it too, also after the button is
        // enabled again.
        surfaceBack_ = gdi::rgb(255, 255, 255);
        dc.fillRect(gdi::Rect{0, 0, surface_.width(), surface_.height()}, surfaceBack_);
        dc.frameRect(gdi::Rect{0, 0, SW, SH}, gdi::rgb(198, 197, 201));
        PSetR(0, 0, gdi::rgb(228, 233, 238));
        return;
    }
    // Counted from 1, so C[5] is kSlots[look][4], and C[0] stays unused.
    ColorLong C[19] = {};
    for (int i = 0; i < 18; ++i) {
        const Slot s = kSlots[look][i];
        C[i + 1] = gdi::rgb(s.r, s.g, s.b);
    }
    auto line = [&](int x1, int y1, int x2, int y2, ColorLong c) {
        dc.drawLine(x1, y1, x2, y2, c);
    };

    // Four mirrored pixels make up each corner. The straight edges below start at 2 to leave them
    // alone.
    PSetR(0, 0, C[1]);
    PSetR(1, 0, C[2]);
    PSetR(0, 1, C[3]);
    PSetR(1, 1, C[4]);

    line(2, 0, SW - 2, 0, C[5]);
    line(2, SH - 1, SW - 2, SH - 1, C[5]);
    line(0, 2, 0, SH - 2, C[5]);
    line(SW - 1, 2, SW - 1, SH - 2, C[5]);

    line(2, 1, SW - 2, 1, C[6]);
    line(2, SH - 2, SW - 2, SH - 2, C[9]);

    mColor::Ramp ramp;
    // Seven rows at the top, seven at the bottom and a ramp between them that starts with the
    // top's end colour and ends with the bottom's start colour. At height 24 the bands are rows 2
    // to 8 and 15 to 21, and the middle ramp has 8 rows, 8 to 15, drawn over the touching row of
    // each band.
    mColor::GradientColorsN(C[13], C[14], 7, ramp);
    for (int i = 0; i < 7; ++i) line(2, i + 2, SW - 2, i + 2, ramp[std::size_t(i)]);
    mColor::GradientColorsN(C[15], C[16], 7, ramp);
    for (int i = 0; i < 7; ++i) line(2, SH - 9 + i, SW - 2, SH - 9 + i, ramp[std::size_t(i)]);
    const int n = SH - 16;
    // A button 16 pixels high or lower has no middle part.
    if (n >= 1) {
        mColor::GradientColorsN(C[14], C[15], n, ramp);
        for (int j = 0; j < n; ++j) line(2, j + 8, SW - 2, j + 8, ramp[std::size_t(j)]);
    }

    // A height above 32769 makes i16() throw here. The rest of the face is then skipped, and
    // PaintButton() goes on with the picture.
    LineYG(1, 2, i16(SH - 2), C[7], C[8]);
    LineYG(i16(SW - 2), 2, i16(SH - 2), C[7], C[8]);
    // The pressed look has zero entries for C[10] to C[12], which would draw as black.
    if (look <= 2) {
        LineYG(2, 2, i16(SH - 2), C[10], C[11]);
        LineYG(i16(SW - 3), 2, i16(SH - 2), C[10], C[11]);
        line(3, 3, SW - 3, 3, C[12]);
    }
    // The normal look has no colours for C[17] and C[18]. These rows go over the gradient, so they
    // have to come after it.
    if (look >= 1) {
        line(3, 2, SW - 3, 2, C[17]);
        line(3, SH - 3, SW - 3, SH - 3, C[18]);
    }
}

void Button_Zol::SignPic(qint32& WSrc, qint32& HSrc, qint32& WDes, qint32& HDes, qint32& WResult,
                         qint32& HResult) {
    if (HSrc == 0) throw platform::errors::divisionByZero();
    // Tries the full target height first and falls back to the full width when that comes out too
    // wide. Into 72 x 10, a 100 x 50 source gives w = 20 and so 20 x 10; a 200 x 20 source gives w
    // = 100, too wide, and so 72 x 7, rounded from 7.2.
    const double w = double(i32(qint64(WSrc) * HDes)) / HSrc;
    if (w > WDes) {
        if (WSrc == 0) throw platform::errors::divisionByZero();
        WResult = WDes;
        // The product is checked before the division, so large sizes can raise overflow even where
        // the quotient would fit.
        HResult = i32(qint64(gdi::roundHalfEven(double(i32(qint64(HSrc) * WDes)) / WSrc)));
    } else {
        HResult = HDes;
        WResult = i32(qint64(gdi::roundHalfEven(w)));
    }
}

void Button_Zol::PSetR(short X, short Y, ColorLong Color) {
    const int SW = width(), SH = height();
    gdi::Dc dc(surface_);
    // On an 86 x 24 button, (1, 0) also sets (84, 0), (1, 23) and (84, 23).
    dc.setPixel(X, Y, Color);
    dc.setPixel(SW - X - 1, Y, Color);
    dc.setPixel(X, SH - Y - 1, Color);
    dc.setPixel(SW - X - 1, SH - Y - 1, Color);
}

void Button_Zol::LineXG(short x1, short Y, short x2, ColorLong c1, ColorLong C2) {
    // x2 itself is not drawn: 5 to 8 sets pixels 5, 6 and 7. Equal or reversed ends draw nothing.
    const int n = x2 - x1;
    if (n < 1) return;
    mColor::Ramp ramp;
    mColor::GradientColorsN(c1, C2, n, ramp);
    gdi::Dc dc(surface_);
    for (int i = 0; i < n; ++i) dc.setPixel(x1 + i, Y, ramp[std::size_t(i)]);
}

void Button_Zol::LineYG(short X, short y1, short y2, ColorLong c1, ColorLong C2) {
    // As in LineXG(), the end row y2 is left out, so 2 to 22 sets rows 2 to 21.
    const int n = y2 - y1;
    if (n < 1) return;
    mColor::Ramp ramp;
    mColor::GradientColorsN(c1, C2, n, ramp);
    gdi::Dc dc(surface_);
    for (int i = 0; i < n; ++i) dc.setPixel(X, y1 + i, ramp[std::size_t(i)]);
}

void Button_Zol::DrawButtonPicture(int look) {
    // Without a picture the layout fields are not touched. On a button that never had one they are
    // zero, and the caption is placed by that.
    if (picture_.isNull()) return;
    const int SW = width(), SH = height();
    switch (pictureSize_) {
        case e_16x16:
            picWidth_ = picHeight_ = 16;
            break;
        case e_32x32:
            picWidth_ = picHeight_ = 32;
            break;
        case e_64x64:
            picWidth_ = picHeight_ = 64;
            break;
        case e_FullStretch:
            picWidth_ = SW, picHeight_ = SH;
            break;
        case e_ScaleStrech: {
            qint32 ws = picture_.width(), hs = picture_.height();
            // Keeps 14 pixels free each way, so an 86 x 24 button offers 72 x 10.
            qint32 wd = SW - 14, hd = SH - 14;
            SignPic(ws, hs, wd, hd, picWidth_, picHeight_);
            break;
        }
        case e_Custom:
            picWidth_ = pictureWidth_, picHeight_ = pictureHeight_;
            break;
        default:
            break;
    }
    switch (alignmentPicture_) {
        case eLeft:
            // A picture higher than the button gets a negative top and is cut at both edges:
            // height 32 in 24 gives -4.
            picLeft_ = 7, picTop_ = (SH - picHeight_) / 2;
            break;
        case eRight:
            picLeft_ = SW - picWidth_ - 8, picTop_ = (SH - picHeight_) / 2;
            break;
        case eCenter:
            picLeft_ = (SW - picWidth_) / 2, picTop_ = (SH - picHeight_) / 2;
            break;
        case eTopCenter:
            picLeft_ = (SW - picWidth_) / 2, picTop_ = 7;
            break;
        case eBottomCenter:
            picLeft_ = (SW - picWidth_) / 2, picTop_ = SH - picHeight_ - 8;
            break;
        default:
            break;
    }
    // Pressed, the picture moves one pixel right and down. The alignments above work the position
    // out anew at each paint, so the shift does not add up.
    if (look == 3) ++picLeft_, ++picTop_;
    gdi::Dc dc(surface_);
    // TransPicture and TransColor count only for a picture without an alpha channel; an icon
    // brings its own mask.
    if (picture_.hasAlphaChannel())
        dc.drawIcon(picLeft_, picTop_, picWidth_, picHeight_, picture_);
    else
        dc.transparentBlt(picLeft_, picTop_, picWidth_, picHeight_, picture_, 0, 0,
                          picture_.width(), picture_.height(), transPicture_ ? transColor_ : -1);
}

void Button_Zol::DrawButtonCaption(int look) {
    const QString text = tiengViet_ ? captionTV_ : caption_;
    const int SW = width(), SH = height();
    gdi::Rect r{0, 0, 0, SH - 1};
    const bool centred = alignmentPicture_ == eCenter || alignmentPicture_ == eTopCenter ||
                         alignmentPicture_ == eBottomCenter;
    if (pictureSize_ == e_FullStretch || centred) {
        // The caption gets the whole width here. With eCenter or a full stretch it lies over the
        // picture; with the top and bottom alignments it keeps to the space below or above it.
        r.left = 7, r.right = SW - 8;
        if (alignmentPicture_ == eTopCenter) r.top = picTop_ + picHeight_;
        if (alignmentPicture_ == eBottomCenter) r.bottom = picTop_ - 1;
    } else if (pictureSize_ == e_ScaleStrech && SW - picWidth_ - 15 < 15) {
        // A scaled picture that leaves too little room beside it shares its place with the text.
        // At width 86, a picture 57 wide leaves 86 - 57 - 15 = 14, under the limit of 15.
        r.left = 7, r.right = SW - 8;
    } else if (alignmentPicture_ == eLeft) {
        // The picture starts at 7, so one 16 wide ends at pixel 22 and the text starts at 24.
        r.left = picWidth_ + 8, r.right = SW - 8;
    } else if (alignmentPicture_ == eRight) {
        r.left = 7, r.right = SW - picWidth_ - 9;
    }
    unsigned format = gdi::DT_WORDBREAK | gdi::DT_NOCLIP;
    if (alignmentText_ == aRight) format |= gdi::DT_RIGHT;
    if (alignmentText_ == aCenter) format |= gdi::DT_CENTER;

    gdi::Dc dc(surface_);
    dc.setFont(corvalen::drawingFont(font_));
    dc.setBkMode(gdi::TRANSPARENT);
    // DT_CALCRECT draws nothing and writes the measured size into its rectangle, so it works on a
    // copy. The returned height counts the wrapped lines.
    gdi::Rect measure = r;
    const int h = dc.drawText(text, measure, format | gdi::DT_CALCRECT);
    // Centres by hand, as wrapped text has no vertical centring of its own. At height 24 with text
    // 15 high, the top is (23 - 15) / 2 + 1 = 5.
    r.top = r.top + ((r.bottom - r.top) - h) / 2 + 1;
    r.bottom = SH - 1;

    // Follows the shift of the pressed picture, so both move together.
    if (look == 3) mAPI::ShiftRect(r, 1);
    // The shadow is drawn first at an offset; the rectangle is then moved back and the text drawn
    // over it. Drawing from a copy keeps r unchanged for that second pass.
    mAPI::ShiftRect(r, 1);
    if (shadow_) {
        // A disabled button uses fixed greys for shadow and text and ignores ShadowColor and
        // Forecolor.
        dc.setTextColor(enabled_ ? shadowColor_ : gdi::rgb(224, 224, 224));
        gdi::Rect shadow = r;
        dc.drawText(text, shadow, format);
    }
    mAPI::ShiftRect(r, -1);
    dc.setTextColor(enabled_ ? forecolor_ : gdi::rgb(192, 192, 192));
    dc.drawText(text, r, format);
}
