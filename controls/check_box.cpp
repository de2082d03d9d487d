/*
 * Paints the 13 x 13 check box with its tick and flips the value on a click; the rest of the
 * control's behaviour comes from ChoiceBox. PaintBox fills the interior for the look, then draws
 * the outline and, when checked, the tick on top.
 */
#include "controls/choice_box.h"
#include "controls/colors.h"

namespace gdi = platform::gdi;

namespace {

constexpr gdi::ColorLong kDisabledLine = gdi::rgb(198, 197, 201);
constexpr gdi::ColorLong kOutline = gdi::rgb(28, 81, 128);
constexpr gdi::ColorLong kTick = gdi::rgb(33, 161, 33);

}  // namespace

CheckBox_Zol::CheckBox_Zol(QWidget* parent)
    : ChoiceBox(QString::fromLatin1(kDefaultCaption), parent) {
    InitProperties();
}

void CheckBox_Zol::applyClick() {
    // Directly, not through the property: a click is the user's change, not the designer's.
    setCheckedQuietly(!Checked());
}

void CheckBox_Zol::PaintBox(gdi::Dc& dc, corvalen::Look look, bool checked) {
    const QPoint o = boxOrigin();
    const int L = o.x(), T = o.y();
    using corvalen::Look;

    // The interior's gradients run along its diagonals, one line from lower left to upper
    // right per diagonal k = a + b.
    mColor::Ramp ramp;
    // drawLine leaves out its end point, so each line aims one pixel past the last. For k = 12, a
    // runs from 2 to 10: the line goes from L + 3, T + 11 to L + 11, T + 3.
    auto diagonals = [&](auto entryOf) {
        for (int k = 0; k <= 20; ++k) {
            const int a0 = std::max(0, k - 10), a1 = std::min(10, k);
            dc.drawLine(L + 1 + a0, T + 1 + (k - a0), L + 1 + a1 + 1, T + 1 + (k - a1) - 1,
                        ramp[std::size_t(entryOf(k))]);
        }
    };
    switch (look) {
        case Look::Normal:
            mColor::GradientColorsN(gdi::rgb(226, 226, 221), gdi::rgb(255, 255, 255), 17, ramp);
            // 21 diagonals share 17 entries: 0 to 2 take the first, 18 to 20 the last.
            diagonals([](int k) { return std::clamp(k - 2, 0, 16); });
            break;
        case Look::Hover:
            mColor::GradientColorsN(gdi::rgb(255, 240, 207), gdi::rgb(248, 179, 48), 21, ramp);
            diagonals([](int k) { return k; });
            // Leaves the ramp visible as a ring two pixels wide.
            dc.fillRect(gdi::Rect{L + 3, T + 3, L + 10, T + 10}, gdi::rgb(247, 247, 245));
            break;
        case Look::Pressed:
            mColor::GradientColorsN(gdi::rgb(176, 176, 167), gdi::rgb(241, 239, 223), 21, ramp);
            diagonals([](int k) { return k; });
            break;
        case Look::Disabled:
            dc.fillRect(gdi::Rect{L + 1, T + 1, L + 12, T + 12}, gdi::rgb(255, 255, 255));
            break;
    }

    dc.frameRect(gdi::Rect{L, T, L + 13, T + 13},
                 look == Look::Disabled ? kDisabledLine : kOutline);

    if (!checked) return;
    const gdi::ColorLong tick = look == Look::Disabled ? kDisabledLine : kTick;
    // Top row of each tick column; every column is three pixels high, so column 2 covers rows 7 to
    // 9.
    static constexpr int firstRow[7] = {5, 6, 7, 6, 5, 4, 3};
    for (int c = 0; c < 7; ++c)
        dc.drawLine(L + 3 + c, T + firstRow[c], L + 3 + c, T + firstRow[c] + 3, tick);
}
