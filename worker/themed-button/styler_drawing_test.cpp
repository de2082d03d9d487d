/*
 * Checks the button's drawing procedures by painting on small in-memory surfaces and reading
 * single pixels back, and its arithmetic helpers by calling them directly. Canvas starts from a
 * marker colour, so a pixel that still shows it was not painted. The caption tests go through
 * CaptionRun, which first finds where a plain print lands and then probes around that rectangle,
 * so they do not depend on exact font measures. Failure cases check both that an Error is thrown
 * and, for drawing, that the surface was left alone.
 */
#include "worker/themed-button/styler_drawing.h"

#include <gtest/gtest.h>

#include <QSet>

#include <tuple>
#include <vector>

namespace {

using namespace styler;
using platform::errors::Error;
using platform::gdi::blueOf;
using platform::gdi::greenOf;

// None of the tests draws with this colour, and it is not black, so it cannot be mistaken for
// painted output or counted by blackPixels.
constexpr ColorLong kMarker = rgb(1, 2, 3);

// A surface of the given size showing only the marker colour, so untouched pixels show.
struct Canvas {
    Canvas(int w, int h) : surface(w, h) { surface.setBackColor(kMarker); }
    Surface surface;
    ButtonState state;
};

// The case with offsets 4 and 3 shows that rounding comes after the offset: x is 29 + 4 = 33, and
// y is 7.5 + 3 = 10.5, which goes to 10. The last two cases pair an alignment outside 1 to 9 with
// a bad offset and expect the origin, not an error.
TEST(StylerCaptionPoint, PlacesTheCaptionByAlignmentRoundingHalvesToEven) {
    struct Case {
        int alignment;
        short ox, oy;
        QPoint expected;
    };
    // W 100, H 30, a caption of 40 by 13 pixels.
    const Case cases[] = {
        {1, 0, 0, {1, 0}},   {2, 0, 0, {1, 8}},   {3, 0, 0, {1, 16}},  {4, 0, 0, {29, 0}},
        {5, 0, 0, {29, 8}},  {6, 0, 0, {29, 16}}, {7, 0, 0, {57, 0}},  {8, 0, 0, {57, 8}},
        {9, 0, 0, {57, 16}}, {5, 4, 3, {33, 10}}, {0, -1, -1, {0, 0}}, {10, 300, 0, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptionPoint(c.alignment, 100, 30, 40, 13, c.ox, c.oy), c.expected)
            << "alignment " << c.alignment;
    // Odd sizes meet exact halves: 101/2 - 40/2 - 1 = 29.5 goes to 30, 31/2 - 14/2 - 1 = 7.5 to 8.
    EXPECT_EQ(CaptionPoint(5, 101, 31, 40, 14, 0, 0), QPoint(30, 8));
    // The halves now go down: 49.5 - 20 - 1 = 28.5 becomes 28, and 14.5 - 7 - 1 = 6.5 becomes 6.
    EXPECT_EQ(CaptionPoint(5, 99, 29, 40, 14, 0, 0), QPoint(28, 6));
}

TEST(StylerCaptionPoint, OffsetsOutsideAByteOverflow) {
    // Each pair has one bad offset, on either side of the byte range, so both the x and the y
    // check are exercised.
    for (auto [ox, oy] : {std::pair<short, short>{-1, 0}, {0, -1}, {256, 0}, {0, 300}}) {
        try {
            CaptionPoint(5, 100, 30, 40, 13, ox, oy);
            ADD_FAILURE() << "no overflow for " << ox << ", " << oy;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrOverflow);
        }
    }
    // The limit applies to the offset and not to the resulting point: 57 + 255 = 312 and 16 + 255
    // = 271 lie well outside the button and are still returned.
    EXPECT_EQ(CaptionPoint(9, 100, 30, 40, 13, 255, 255), QPoint(312, 271));
}

TEST(StylerGradientLine, StepsInSinglePrecisionAndRoundsHalvesToEven) {
    std::vector<Triple> line;
    BuildGradientLine(line, 2, Triple{0, 0, 0}, Triple{255, 255, 255});
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[1].red, 128);  // 127.5 to the even neighbour
    EXPECT_EQ(line[2], (Triple{255, 255, 255}));

    // With a count of 0 the step is 0 and the end colour has no influence; only the start remains.
    BuildGradientLine(line, 0, Triple{9, 8, 7}, Triple{200, 200, 200});
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0], (Triple{9, 8, 7}));

    // Steps held in single precision miss the true halves: 7/6 * 3 gives 3.4999... and
    // rounds down where the exact 3.5 would go up to 4; 1/6 * 3 gives 0.5000... and rounds
    // up where the exact 0.5 would go down to 0.
    BuildGradientLine(line, 6, Triple{0, 0, 0}, Triple{1, 0, 7});
    // Triple lists blue first, so the end colour {1, 0, 7} raises blue by 1 and red by 7 over the
    // six steps.
    EXPECT_EQ(line[3].red, 3);
    EXPECT_EQ(line[3].blue, 1);
    EXPECT_THROW(BuildGradientLine(line, -1, Triple{}, Triple{}), Error);
}

TEST(StylerColourHelpers, SplitConvertAndGuardTheirRanges) {
    EXPECT_EQ(RedOf(rgb(1, 2, 3)), 1);
    EXPECT_EQ(GreenOf(rgb(1, 2, 3)), 2);
    EXPECT_EQ(BlueOf(rgb(1, 2, 3)), 3);
    // A zero on either side gives 0, the second case being the one that would otherwise divide by
    // zero.
    EXPECT_EQ(SafeDivide(0, 5), 0.0f);
    EXPECT_EQ(SafeDivide(5, 0), 0.0f);
    EXPECT_EQ(SafeDivide(1, 4), 0.25f);

    // The inputs sit on both sides of the fold at 32768: 65280 - 65536 = -256, and 98303 - 65536 =
    // 32767 is the largest result that fits.
    const std::pair<int, int> toInteger[] = {
        {0, 0}, {32767, 32767}, {32768, -32768}, {65280, -256}, {98303, 32767}};
    for (auto [in, out] : toInteger) EXPECT_EQ(UnsignedToInteger(in), out) << in;
    EXPECT_THROW(UnsignedToInteger(98304), Error);

    // The 300 shows the absolute value at work: 255 - 300 = -45 becomes 45.
    EXPECT_EQ(InvertColour(0, 255, 300), rgb(255, 0, 45));
    // 250 + 10 = 260 is cut to 255, while the other two components are plain sums.
    EXPECT_EQ(LightenColour(250, 0, 10, 10), rgb(255, 10, 20));
    // The first and last components drop below zero and come back positive: 10 - 20 gives 10 and 0
    // - 20 gives 20.
    EXPECT_EQ(DarkenColour(10, 100, 0, 20), rgb(10, 80, 20));
    // 40000 is beyond the 16-bit range, so it raises an overflow instead of being cut to 255.
    EXPECT_THROW(LightenColour(0, 0, 0, 40000), Error);
    std::int16_t r = 0, g = 0, b = 0;
    SplitColour(r, g, b, rgb(10, 20, 30));
    EXPECT_EQ(std::tie(r, g, b),
              std::make_tuple(std::int16_t(10), std::int16_t(20), std::int16_t(30)));

    QImage box(2, 2, QImage::Format_RGB32);
    box.fill(qRgb(255, 0, 255));
    // The odd pixel is in the last row and last column, so the loop has to reach the far corner of
    // the box to change it.
    box.setPixel(1, 1, qRgb(0, 0, 0));
    RecolourExcept(box, rgb(255, 0, 255), rgb(9, 9, 9));
    EXPECT_EQ(box.pixel(0, 0), qRgb(255, 0, 255));
    EXPECT_EQ(box.pixel(1, 1), qRgb(9, 9, 9));
    // Runs on the result of the call before: the kept magenta changes now, and the pixel already
    // set to 9, 9, 9 must not.
    ReplaceColour(box, rgb(255, 0, 255), rgb(7, 7, 7));
    EXPECT_EQ(box.pixel(1, 0), qRgb(7, 7, 7));
    EXPECT_EQ(box.pixel(1, 1), qRgb(9, 9, 9));
}

TEST(StylerFourColour, BlendsEachRowOneStepShortOfTheFarCorners) {
    Canvas c(6, 4);
    DrawGradientFourColour(c.surface.dc(), 1, 1, 4, 2, 0, rgb(255, 255, 255), 0,
                           rgb(255, 255, 255));
    // The step is 255 / 4 = 63.75, so the columns are 0, 63.75, 127.5 and 191.25 before rounding;
    // 255 would be the fifth entry, which is not drawn.
    const int expected[] = {0, 64, 128, 191};
    for (int row = 1; row <= 2; ++row)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.surface.pixel(1 + i, row), rgb(expected[i], expected[i], expected[i]))
                << "column " << i << " row " << row;
    // The block covers columns 1 to 4 and rows 1 to 2; these probes lie just left of it, right of
    // it and below it.
    EXPECT_EQ(c.surface.pixel(0, 1), kMarker);
    EXPECT_EQ(c.surface.pixel(5, 1), kMarker);
    EXPECT_EQ(c.surface.pixel(1, 3), kMarker);

    // Top to bottom: the last row takes the left edge's second-last step, not the corner.
    Canvas v(1, 2);
    // The corners are passed as top left, top right, bottom left, bottom right. The edge holds 0,
    // 127.5 rounded to 128, and 255, and the two rows use the first two.
    DrawGradientFourColour(v.surface.dc(), 0, 0, 1, 2, rgb(0, 0, 0), rgb(0, 0, 0), rgb(255, 0, 0),
                           rgb(255, 0, 0));
    EXPECT_EQ(v.surface.pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(v.surface.pixel(0, 1), rgb(128, 0, 0));
}

TEST(StylerFourColour, UnusableSizesFailBeforeDrawingAndNoRowsDrawNothing) {
    // The first two sizes fail on the width check and the last while the left edge is built; in
    // both places no row has been sent yet.
    for (auto [w, h] : {std::pair{0, 2}, {-3, 2}, {4, -1}}) {
        Canvas c(6, 4);
        EXPECT_THROW(DrawGradientFourColour(c.surface.dc(), 0, 0, w, h, 0, 0, 0, 0), Error);
        EXPECT_EQ(c.surface.pixel(0, 0), kMarker);
    }
    Canvas c(6, 4);
    EXPECT_NO_THROW(DrawGradientFourColour(c.surface.dc(), 0, 0, 4, 0, 0, 0, 0, 0));
    EXPECT_EQ(c.surface.pixel(0, 0), kMarker);
}

// The canvas is one pixel larger than the rectangle each way, so column 100 and row 15 show
// whether the far edges were left out.
TEST(StylerFillGradient, FillsThePaintRectangleWithoutItsRightAndBottomEdges) {
    Canvas c(101, 16);
    SetPaintRect(c.state, 0, 0, 100, 15);
    FillGradient(c.state, c.surface.dc(), 1, rgb(200, 0, 0), rgb(0, 0, 200));
    EXPECT_EQ(c.surface.pixel(0, 0), rgb(200, 0, 0));
    EXPECT_EQ(c.surface.pixel(99, 0), rgb(200, 0, 0));
    int lastBlue = 0;
    for (int y = 1; y < 15; ++y) {
        const ColorLong p = c.surface.pixel(50, y);
        // Blue climbs by about 13 a row (200 over 15 rows), enough for each row to be strictly
        // higher than the one above.
        EXPECT_GT(blueOf(p), lastBlue) << "row " << y;
        EXPECT_EQ(p, c.surface.pixel(0, y));
        lastBlue = blueOf(p);
    }
    // The end colour belongs to the bottom edge, which is not drawn, so the last painted row stops
    // short of it.
    EXPECT_NE(c.surface.pixel(50, 14), rgb(0, 0, 200));
    EXPECT_EQ(c.surface.pixel(50, 15), kMarker);
    EXPECT_EQ(c.surface.pixel(100, 5), kMarker);

    Canvas h(10, 3);
    SetPaintRect(h.state, 0, 0, 10, 2);
    FillGradient(h.state, h.surface.dc(), 0, rgb(0, 0, 0), rgb(0, 250, 0));
    // Direction 0 runs from left to right: a column has one colour throughout and green grows with
    // x.
    EXPECT_EQ(h.surface.pixel(0, 1), rgb(0, 0, 0));
    EXPECT_EQ(h.surface.pixel(5, 0), h.surface.pixel(5, 1));
    EXPECT_GT(greenOf(h.surface.pixel(9, 0)), greenOf(h.surface.pixel(5, 0)));

    // Only the two rectangle modes draw.
    Canvas none(10, 3);
    SetPaintRect(none.state, 0, 0, 10, 3);
    FillGradient(none.state, none.surface.dc(), 2, 0, 0);
    EXPECT_EQ(none.surface.pixel(5, 1), kMarker);
}

// Collects the pixels whose colour is exactly 0, the colour of the focus dots.
QSet<QPoint> blackPixels(const Surface& s) {
    QSet<QPoint> out;
    for (int y = 0; y < s.image().height(); ++y)
        for (int x = 0; x < s.image().width(); ++x)
            if (s.pixel(x, y) == 0) out.insert(QPoint(x, y));
    return out;
}

TEST(StylerFocusRect, DotsEverySecondPixelInsideTheBorder) {
    Canvas c(20, 10);
    DrawFocusDottedRect(c.surface);
    QSet<QPoint> expected;
    // For 20 by 10 the last x is 20 - 5 = 15 and the lower line is at 10 - 4 = 6. The vertical
    // lines stand at x = 2 and 20 - 4 = 16.
    for (int x = 3; x <= 15; x += 2) expected << QPoint(x, 2) << QPoint(x, 6);
    for (int y : {4, 6}) expected << QPoint(2, y) << QPoint(16, y);
    EXPECT_EQ(blackPixels(c.surface), expected);

    // Too small for any line.
    Canvas tiny(7, 7);
    // At 7 by 7 the limits are right = 2 and bottom = 3, below the starting values 3 and 4, so
    // none of the four loops runs.
    DrawFocusDottedRect(tiny.surface);
    EXPECT_TRUE(blackPixels(tiny.surface).isEmpty());
}

QImage testIcon() {
    // 16 x 16: a magenta see-through ground with a red 8 x 8 square in the middle.
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(qRgb(255, 0, 255));
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) icon.setPixel(x, y, qRgb(255, 0, 0));
    // A single blue pixel marks the icon's top-left corner, so a test can tell exactly where the
    // icon landed.
    icon.setPixel(0, 0, qRgb(0, 0, 255));
    return icon;
}

TEST(StylerIcon, StandsByAlignmentCentredVertically) {
    struct Case {
        int alignment;
        int x;  // where the icon's left column lands, or -1 for no icon
    };
    // On a surface 100 wide the 16-pixel icon starts at 5, or at 100 - 16 - 5 = 79. Alignments 3
    // and 0 stand for values that draw no icon.
    for (const Case& k : {Case{1, 5}, Case{2, 79}, Case{3, -1}, Case{0, -1}}) {
        Canvas c(100, 30);
        // Both images are set by hand because DrawIcon takes its size, and the enabled picture,
        // from imgIcon, and builds the disabled one from Icon.
        c.state.Icon = testIcon();
        c.state.imgIcon = testIcon();
        c.state.IconAlignment = k.alignment;
        DrawIcon(c.state, c.surface);
        if (k.x < 0) {
            EXPECT_TRUE(blackPixels(c.surface).isEmpty());
            // Row 15 would cross the red square of an icon drawn at the usual height, 30 / 2 - 8 =
            // 7, so an icon at any column would show here.
            for (int x = 0; x < 100; ++x) EXPECT_EQ(c.surface.pixel(x, 15), kMarker);
            continue;
        }
        EXPECT_EQ(c.surface.pixel(k.x, 7), rgb(0, 0, 255)) << k.alignment;
        EXPECT_EQ(c.surface.pixel(k.x + 4, 11), rgb(255, 0, 0));
        EXPECT_EQ(c.surface.pixel(k.x + 1, 7), kMarker);  // the see-through key
        EXPECT_EQ(c.surface.pixel(k.x - 1, 7), kMarker);
    }
}

TEST(StylerIcon, DisabledIconIsAFlatSilhouetteAndNoIconDrawsNothing) {
    Canvas c(100, 30);
    c.state.Icon = testIcon();
    c.state.imgIcon = testIcon();
    c.state.Enabled = false;
    c.state.IconDisableColor = rgb(161, 189, 207);
    DrawIcon(c.state, c.surface);
    // The blue corner and the red square must come out in the same colour, while the magenta key
    // beside the corner still lets the marker through.
    EXPECT_EQ(c.surface.pixel(5, 7), rgb(161, 189, 207));
    EXPECT_EQ(c.surface.pixel(9, 11), rgb(161, 189, 207));
    EXPECT_EQ(c.surface.pixel(6, 7), kMarker);

    Canvas none(100, 30);
    none.state.Icon = QImage();
    // imgIcon is null here as well, and that is the image DrawIcon tests before doing anything.
    DrawIcon(none.state, none.surface);
    EXPECT_EQ(none.surface.pixel(5, 7), kMarker);
}

// A caption of one full block prints as a solid rectangle, so where each print of an effect
// went can be read back from the edges of that rectangle.
struct CaptionRun {
    Canvas canvas{60, 40};
    QRect block;  // where the plain print in the foreground colour lies

    // Prepares the canvas for the effect under test without printing on it. The block is measured
    // on a second canvas with default state, where effect 1 prints once with no offsets, so it
    // gives the position every effect is built around.
    explicit CaptionRun(int effect, bool enabled = true, short shadowX = 2) {
        ButtonState& s = canvas.state;
        s.CaptionEffect = effect;
        s.Enabled = enabled;
        s.ForeColor = rgb(0, 0, 200);
        s.CaptionEffectColor = rgb(0, 200, 0);
        s.ShadowOffsetX = shadowX;
        canvas.surface.setForeColor(s.ForeColor);
        Canvas plain(60, 40);
        plain.surface.setForeColor(rgb(0, 0, 200));
        DrawCaption(plain.state, plain.surface, kBlock, 5);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                if (plain.surface.pixel(x, y) == rgb(0, 0, 200)) block |= QRect(x, y, 1, 1);
    }
    ColorLong at(int x, int y) const { return canvas.surface.pixel(x, y); }
    // U+2588 is the full block character, which fills its cell and so leaves clear edges to probe.
    static inline const QString kBlock = QString(QChar(0x2588));
};

TEST(StylerCaption, EachEffectPrintsItsCopiesAroundThePlainOne) {
    const ColorLong fore = rgb(0, 0, 200), ec = rgb(0, 200, 0), grey = rgb(128, 128, 128);
    struct Probe {
        int dx, dy;  // from the block's corner named below
        bool fromBottomRight;
        ColorLong expected;
    };
    struct Case {
        int effect;
        std::vector<Probe> probes;
    };
    // Each probe sits where just one copy can show. In effect 4 the copies move along one axis
    // each, so the diagonal corner stays unpainted; in effect 5 the point two pixels beyond the
    // bottom right belongs to the shadow alone. Effect 6 is not a known one and prints nothing.
    const Case cases[] = {
        {1, {{-1, -1, false, kMarker}, {1, 1, true, kMarker}, {0, 0, false, fore}}},
        {2, {{-1, -1, false, ec}, {1, 1, true, grey}, {0, 0, false, fore}}},
        {3, {{1, 1, true, ec}, {-1, 0, false, grey}, {0, 0, true, fore}}},
        {4, {{-1, 1, false, ec}, {1, -1, true, ec}, {1, 0, false, fore}, {-1, -1, false, kMarker}}},
        {5, {{2, 2, true, ec}, {-1, -1, false, kMarker}, {0, 0, false, fore}}},
        {6, {{0, 0, false, kMarker}, {0, 0, true, kMarker}}},
    };
    for (const Case& k : cases) {
        CaptionRun run(k.effect);
        // Stops the test if the plain print left no pixels, since the probes would then have no
        // rectangle to refer to.
        ASSERT_FALSE(run.block.isEmpty());
        DrawCaption(run.canvas.state, run.canvas.surface, CaptionRun::kBlock, 5);
        for (const Probe& p : k.probes) {
            const QPoint corner = p.fromBottomRight ? run.block.bottomRight() : run.block.topLeft();
            EXPECT_EQ(run.at(corner.x() + p.dx, corner.y() + p.dy), p.expected)
                << "effect " << k.effect << " probe " << p.dx << "," << p.dy;
        }
    }
}

TEST(StylerCaption, DisabledPrintsOnceInTheCallersColourWhateverTheEffect) {
    // Effect 6 prints nothing on an enabled button, so any text seen here comes from the disabled
    // path.
    CaptionRun run(6, false);
    // DrawCaption does not read CaptionDisableColor; the caller puts the disabled colour on the
    // surface beforehand, as done here.
    run.canvas.surface.setForeColor(rgb(212, 212, 212));
    DrawCaption(run.canvas.state, run.canvas.surface, CaptionRun::kBlock, 5);
    EXPECT_EQ(run.at(run.block.left(), run.block.top()), rgb(212, 212, 212));
    EXPECT_EQ(run.at(run.block.left() - 1, run.block.top() - 1), kMarker);
}

TEST(StylerCaption, BadOffsetsPrintNothing) {
    CaptionRun offset(1);
    // CaptionOffsetX is checked before the text is measured, so the error comes ahead of any
    // printing.
    offset.canvas.state.CaptionOffsetX = -1;
    EXPECT_THROW(DrawCaption(offset.canvas.state, offset.canvas.surface, CaptionRun::kBlock, 5),
                 Error);
    EXPECT_EQ(offset.at(offset.block.left(), offset.block.top()), kMarker);

    // The shadow's offset fails after the effect colour is taken and before anything prints.
    CaptionRun shadow(5, true, 300);
    EXPECT_THROW(DrawCaption(shadow.canvas.state, shadow.canvas.surface, CaptionRun::kBlock, 5),
                 Error);
    EXPECT_EQ(shadow.at(shadow.block.left(), shadow.block.top()), kMarker);
    // After such a failure the surface keeps the effect colour, so a caller that goes on drawing
    // has to set its own colour again.
    EXPECT_EQ(shadow.canvas.surface.foreColor(), rgb(0, 200, 0));
}

}  // namespace
