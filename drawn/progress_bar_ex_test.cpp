/*
 * Checks a progress bar by reading pixels from its kept flood image and from the bordered picture,
 * with no window shown. Each case sets the full value, then the value or caption, and looks for
 * the bar, caption and background colours. Two cases also save a picture as a snapshot.
 */
#include <gtest/gtest.h>

#include "drawn/progress_bar_ex.h"
#include "platform/testing/pictures.h"
#include "platform/ui/gdi/gdi.h"

namespace gdi = platform::gdi;

namespace {

constexpr QRgb kBar = 0xFF404040;
// The bar maps each channel c to 255 minus c against its own shade: white 0xFF becomes 0x40 and
// black 0x00 becomes 0xBF.
constexpr QRgb kCaptionOverBar = 0xFFBFBFBF;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// Uniting with a null QRect gives the other rectangle, so r grows from nothing; a null result
// means the colour does not occur.
QRect boundsOf(const QImage& img, QRgb colour) {
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == colour) r |= QRect(x, y, 1, 1);
    return r;
}

}  // namespace

TEST(SimpleProgressBar, FloodsFromTheLeft) {
    ctlProgressBarEx bar;
    ASSERT_EQ(bar.size(), QSize(320, 57));  // 4800 x 855 twips
    bar.setMaxValue(100);
    bar.setCurrentValue(30);
    const QImage& f = bar.flood();
    EXPECT_EQ(f.pixel(0, 0), kBar);
    // 30 of 100 over 320 pixels is 96, so columns 0 to 95 are covered.
    EXPECT_EQ(f.pixel(95, 56), kBar);
    EXPECT_EQ(f.pixel(96, 20), kWhite);
    EXPECT_EQ(boundsOf(f, kBlack), QRect());  // no caption
}

TEST(SimpleProgressBar, CaptionInvertsUnderTheBar) {
    ctlProgressBarEx bar;
    bar.setMaxValue(100);
    bar.setText(QStringLiteral("Copying songs"));
    const QRect caption = boundsOf(bar.flood(), kBlack);
    ASSERT_FALSE(caption.isNull());
    EXPECT_TRUE(QRect(0, 0, 320, 57).contains(caption));
    EXPECT_LE(std::abs(caption.left() - (319 - caption.right())), 3);  // centred
    EXPECT_LE(std::abs(caption.top() - (56 - caption.bottom())), 6);

    bar.setCurrentValue(100);
    EXPECT_EQ(boundsOf(bar.flood(), kBlack), QRect());
    EXPECT_EQ(boundsOf(bar.flood(), kCaptionOverBar), caption);
    EXPECT_EQ(bar.flood().pixel(319, 0), kBar);

    bar.setCurrentValue(50);
    EXPECT_FALSE(boundsOf(bar.flood(), kCaptionOverBar).isNull());
    EXPECT_FALSE(boundsOf(bar.flood(), kBlack).isNull());
    testing_support::saveSnapshot(QStringLiteral("drawn"), bar.picture(), "progress_bar_ex_half");
}

TEST(SimpleProgressBar, KeepsItsLastDrawingWhenItCannotDraw) {
    ctlProgressBarEx bar;
    bar.setMaxValue(100);
    bar.setCurrentValue(40);
    const QImage drawn = bar.flood();
    // 101 of 100 cannot be drawn, yet the value is kept, as the Increment step below also shows.
    bar.setCurrentValue(101);
    EXPECT_EQ(bar.flood(), drawn);
    bar.setMaxValue(200);  // alone: nothing until the value or text changes
    EXPECT_EQ(bar.flood(), drawn);
    bar.setCurrentValue(100);
    // 100 of 200 covers 160 columns, so 150 is bar and 170 is not.
    EXPECT_EQ(bar.flood().pixel(170, 10), kWhite);
    EXPECT_EQ(bar.flood().pixel(150, 10), kBar);

    bar.setMaxValue(100);
    bar.setCurrentValue(100);
    const QImage full = bar.flood();
    bar.Increment();
    EXPECT_EQ(bar.CurrentValue(), 101);
    EXPECT_EQ(bar.flood(), full);

    ctlProgressBarEx none;
    none.setCurrentValue(5);  // no full value yet
    EXPECT_EQ(boundsOf(none.flood(), kBar), QRect());
}

TEST(SimpleProgressBar, BordersFrameTheBox) {
    ctlProgressBarEx bar;
    bar.setBorders(true);
    // The border takes 2 pixels on each side: 320 - 4 by 57 - 4.
    EXPECT_EQ(bar.flood().size(), QSize(316, 53));
    bar.setMaxValue(10);
    bar.setCurrentValue(5);
    const QImage shown = bar.picture();
    EXPECT_EQ(gdi::fromQRgb(shown.pixel(0, 0)), gdi::sysColor(gdi::COLOR_BTNSHADOW));
    EXPECT_EQ(shown.pixel(2, 2), kBar);
    bar.setBorders(false);
    EXPECT_EQ(bar.flood().size(), QSize(320, 57));
    testing_support::saveSnapshot(QStringLiteral("drawn"), shown, "progress_bar_ex_borders");
}
