/*
 * Checks the drawing helpers pixel by pixel on small pictures in memory. The drawing tests paint
 * on a Surface filled with one known colour, then read pixels inside the shape and just outside
 * it, which catches edges that are off by one. Expected gradient colours come from the same mColor
 * ramps the helpers use, so these tests check placement and not the ramp's arithmetic.
 */
#include <gtest/gtest.h>

#include "controls/colors.h"
#include "controls/frame_drawing.h"

namespace gdi = platform::gdi;
using namespace frame_drawing;

namespace {

constexpr gdi::ColorLong kGround = gdi::rgb(10, 20, 30);

// A picture with its drawing context. The image must be declared before dc, because members are
// built in that order and dc is constructed from the image.
struct Surface {
    QImage image;
    gdi::Dc dc;
    Surface(int w, int h) : image(w, h, QImage::Format_RGB32), dc(image) {
        image.fill(gdi::toQRgb(kGround));
    }
    gdi::ColorLong at(int x, int y) const { return gdi::fromQRgb(image.pixel(x, y)) & 0xFFFFFF; }
    bool untouched() const {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (at(x, y) != kGround) return false;
        return true;
    }
};

// In the first case the channels are 226 + 255, halved to 240.5 and rounded to 240, then 212 and
// 192 exactly: 0xF0D4C0.
TEST(FrameDrawing, MixColorRoundsHalvesToEven) {
    struct Case {
        gdi::ColorLong a, b, mixed;
    } cases[] = {
        {0xE2A981, 0xFFFFFF, 0xF0D4C0}, {0, 0xE2A981, 0x715440},
        {0x0000FF, 0, 0x000080},  // 255 + 0 gives 128
        {0x0000FD, 0, 0x00007E},  // 253 + 0 gives 126
        {0x123456, 0x123456, 0x123456},
    };
    for (const Case& c : cases) EXPECT_EQ(MixColor(c.a, c.b), c.mixed) << std::hex << c.a;
}

TEST(FrameDrawing, AlignedTextSkipsSpacesOnly) {
    Surface s(60, 20);
    s.dc.setTextColor(0);
    EXPECT_EQ(DrawAlignedText(s.dc, "   ", {0, 0, 60, 20}, 0), 0);
    EXPECT_EQ(DrawAlignedText(s.dc, "", {0, 0, 60, 20}, 0), 0);
    EXPECT_TRUE(s.untouched());
    // A tab is not a space, so it goes through to drawText and returns a height.
    EXPECT_GT(DrawAlignedText(s.dc, "\t", {0, 0, 60, 20}, 0), 0);
    EXPECT_GT(DrawAlignedText(s.dc, " x ", {0, 0, 60, 20}, 2), 0);
    EXPECT_FALSE(s.untouched());
}

TEST(FrameDrawing, GradientBoxRowsAndEdge) {
    Surface s(20, 12);
    // Right 18 and bottom 7 are exclusive: the box covers columns 2 to 17 and rows 3 to 6, and the
    // ground must survive just outside.
    GradientBox(s.dc, 0xFF, 0xFF0000, {2, 3, 18, 7}, 0, false);
    mColor::Ramp ramp;
    mColor::GradientColorsN(0xFF, 0xFF0000, 4, ramp);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.at(5, 3 + i), ramp[std::size_t(i)]);
    EXPECT_EQ(s.at(5, 3), 0xFF);
    EXPECT_EQ(s.at(5, 6), 0xFF0000);
    EXPECT_EQ(s.at(5, 2), kGround);
    EXPECT_EQ(s.at(5, 7), kGround);
    EXPECT_EQ(s.at(1, 4), kGround);
    EXPECT_EQ(s.at(18, 4), kGround);

    // The edge overwrites the first and last of the four rows, so only ramp entries 1 and 2 stay
    // visible.
    GradientBox(s.dc, 0xFF, 0xFF0000, {2, 3, 18, 7}, 0x00FF00, true);
    for (auto [x, y] : {std::pair{2, 3}, {17, 3}, {2, 6}, {17, 6}, {9, 3}, {2, 5}})
        EXPECT_EQ(s.at(x, y), 0x00FF00);
    EXPECT_EQ(s.at(5, 4), ramp[1]);

    Surface empty(10, 10);
    GradientBox(empty.dc, 0xFF, 0xFF0000, {0, 5, 10, 5}, 0, false);
    EXPECT_TRUE(empty.untouched());
}

TEST(FrameDrawing, BorderRingsRunOutInOut) {
    // One ring takes the one colour the three-colour ramp has room for.
    Surface one(30, 20);
    GradientBorder(one.dc, 0xFF, 0xFF00, 1);
    mColor::Ramp single;
    mColor::GradientColorList({0xFF, 0xFF00, 0xFF}, 1, single);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(one.at(0, 0), single[0]);
    EXPECT_EQ(one.at(29, 19), single[0]);
    EXPECT_EQ(one.at(1, 1), kGround);

    Surface seven(30, 20);
    GradientBorder(seven.dc, 0xFF, 0xFF00, 7);
    mColor::Ramp ramp;
    mColor::GradientColorList({0xFF, 0xFF00, 0xFF}, 7, ramp);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(seven.at(i, 10), ramp[std::size_t(i)]);
        EXPECT_EQ(seven.at(29 - i, 10), ramp[std::size_t(i)]);
        EXPECT_EQ(seven.at(15, 19 - i), ramp[std::size_t(i)]);
    }
    EXPECT_EQ(seven.at(3, 10), 0xFF00);
    EXPECT_EQ(seven.at(7, 10), kGround);

    Surface none(10, 10);
    GradientBorder(none.dc, 0xFF, 0xFF00, 0);
    GradientBorder(none.dc, 0xFF, 0xFF00, -3);
    EXPECT_TRUE(none.untouched());
}

TEST(FrameDrawing, BandRowsMeetTheRingsOnTheDiagonal) {
    const int n = 7;
    // Rings and band go on separate surfaces so that the same pixel can be read from each. Rows 10
    // to 16 lie below the top rings and cross only the side ones.
    Surface s(40, 30);
    GradientBorder(s.dc, 0xFF, 0xFF00, n);
    Surface band(40, 30);
    GradientBand(band.dc, 0xFF, 0xFF00, {0, 10, 40, 10 + n});
    mColor::Ramp ramp;
    mColor::GradientColorList({0xFF, 0xFF00, 0xFF}, n, ramp);
    for (int i = 0; i <= 3; ++i) {
        const gdi::ColorLong c = ramp[std::size_t(n - i - 1)];
        for (int y : {10 + i, 10 + n - 1 - i}) {
            EXPECT_EQ(band.at(n - i - 1, y), kGround) << i;
            EXPECT_EQ(band.at(n - i, y), c) << i;
            EXPECT_EQ(band.at(40 - n + i - 1, y), c) << i;
            EXPECT_EQ(band.at(40 - n + i, y), kGround) << i;
            // The ring of the same colour lies in the column just left of the row.
            EXPECT_EQ(s.at(n - i - 1, y), c) << i;
        }
    }
    EXPECT_EQ(band.at(20, 13), 0xFF00);  // the middle row, the inner colour
}

TEST(FrameDrawing, GripDotsWithHighlights) {
    Surface s(200, 7);
    s.image.fill(Qt::black);
    // The first dot's point is at 100 - 17 = 83, the last at 83 + 32 = 115. A dot and its
    // highlight fill columns x - 1 to x + 1, so column x + 2 stays black.
    DrawGrip(s.dc, {0, 0, 200, 7}, 0xFF, 9);
    for (int i = 0; i < 9; ++i) {
        const int x = 83 + 4 * i;
        EXPECT_EQ(s.at(x, 2), 0xFF) << x;
        EXPECT_EQ(s.at(x + 1, 3), 0xFFFFFF) << x;
        EXPECT_EQ(s.at(x + 2, 2), 0) << x;
    }
    EXPECT_EQ(s.at(80, 2), 0);
    EXPECT_EQ(s.at(118, 3), 0);
}

}  // namespace
