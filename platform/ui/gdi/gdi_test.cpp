/*
 * Draws on small in-memory images through Dc and reads the pixels back, so most checks name exact
 * coordinates and colours. A drawing test typically makes an image with blank(), wraps it in a Dc,
 * draws, and looks at single pixels or at the columns of one row. The system colour table is
 * shared by the whole process, so the tests that depend on it first reset it to the standard
 * scheme. Text tests compare measurements with each other, not with fixed pixel counts, because
 * glyph sizes depend on the installed fonts.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi.h"

using namespace platform::gdi;

namespace {

// The colour goes through toQRgb because a colour long keeps red in its lowest byte, while a
// QImage pixel keeps blue there.
QImage blank(int w, int h, ColorLong c = rgb(255, 255, 255)) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(toQRgb(c));
    return img;
}

// Columns of row y that hold colour c.
std::vector<int> columnsOf(const Dc& dc, int y, ColorLong c) {
    // The scan runs left to right, so the result is in ascending order and compares directly with
    // a literal list; a colour that is absent gives an empty one.
    std::vector<int> xs;
    for (int x = 0; x < dc.width(); ++x)
        if (dc.pixel(x, y) == c) xs.push_back(x);
    return xs;
}

}  // namespace

TEST(GdiColour, SystemColoursTranslateAndPlainColoursKeepTheirBytes) {
    resetSysColors();
    EXPECT_EQ(translateColor(ColorLong(0x8000000F)), sysColor(COLOR_BTNFACE));
    EXPECT_EQ(translateColor(ColorLong(0x8000000D)), rgb(51, 153, 255));
    // No high bit here, so this is a plain green of 192 and comes back unchanged.
    EXPECT_EQ(translateColor(0xC000), 0xC000);
    setSysColor(COLOR_BTNFACE, rgb(1, 2, 3));
    EXPECT_EQ(toQRgb(systemColor(COLOR_BTNFACE)), qRgb(1, 2, 3));
    // The changed colour would otherwise stay in force for the tests that run later in this
    // process.
    resetSysColors();
    // Red 0x12 goes to the low byte, green 0x34 to the middle and blue 0x56 to the high one, which
    // reads as 0x563412.
    EXPECT_EQ(fromQRgb(qRgb(0x12, 0x34, 0x56)), 0x563412);
}

TEST(GdiNumbers, RoundingHalvesToEvenAndOverflowIsReported) {
    EXPECT_EQ(roundToLong(2.5), 2);
    EXPECT_EQ(roundToLong(3.5), 4);
    EXPECT_EQ(roundToLong(-0.5), 0);
    EXPECT_EQ(roundToLong(-1.5), -2);
    // Rounding comes before the range check: 32767.6 becomes 32768, one too many, while -32768.4
    // becomes -32768, which still fits.
    EXPECT_FALSE(toInt16(32767.6).has_value());
    EXPECT_EQ(toInt16(-32768.4).value(), -32768);
    EXPECT_FALSE(toInt32(3e9).has_value());
    EXPECT_EQ(pixelsToTwips(32), 480);
    // 8.25 points * 96 / 72 is exactly 11 pixels.
    EXPECT_EQ(pointsToPixels(8.25), 11);
}

TEST(GdiNumbers, TwipsBecomeWholePixelsToTheNearestHalvesToEven) {
    // The ties are the telling cases: 112.5 / 15 = 7.5 goes up to 8, but 337.5 / 15 = 22.5 goes
    // down to 22. Either side of a half, 7 twips (0.47) give 0 and 8 twips (0.53) give 1.
    struct Case {
        double twips;
        int pixels;
    } cases[] = {
        {0, 0},        {7, 0},        {8, 1},        {14, 1},        {15, 1},
        {112.5, 8},    {337.5, 22},   {22.5, 2},     {1000, 67},     {6225, 415},
        {4785, 319},   {-7, 0},       {-8, -1},      {-112.5, -8},   {-337.5, -22},
        {-4950, -330}, {2.5 * 15, 2}, {3.5 * 15, 4}, {-0.5 * 15, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(twipsToWholePixels(c.twips), c.pixels) << c.twips;
}

TEST(GdiFonts, StoredNamesMapToInstalledFamilies) {
    EXPECT_EQ(substituteFontFamily("Arial"), "Liberation Sans");
    // The lower-case name shows that the lookup ignores case.
    EXPECT_EQ(substituteFontFamily("tahoma"), "DejaVu Sans");
    EXPECT_EQ(substituteFontFamily("Verdana"), "DejaVu Sans");
    EXPECT_EQ(substituteFontFamily("MS Sans Serif"), "DejaVu Sans");
    // QFontInfo reports the family Qt really resolved, not the one asked for, so these two checks
    // need both families installed on the machine.
    EXPECT_EQ(QFontInfo(makeFont("Arial", 10)).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(makeFont("Tahoma", 8.25)).family(), "DejaVu Sans");
}

TEST(GdiLines, LinesLeaveOutTheirEndPoint) {
    struct Case {
        int x1, y1, x2, y2;
        std::vector<std::pair<int, int>> pixels;
    };
    // In the line from 0,0 to 4,2 the exact height at x = 1 is 0.5 and at x = 3 is 1.5; both ties
    // stay on the lower-numbered row. A line that ends where it starts draws nothing.
    const Case cases[] = {
        {1, 1, 5, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {2, 4, 2, 1, {{2, 4}, {2, 3}, {2, 2}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 3, 3, 3, {}},
    };
    for (const Case& c : cases) {
        QImage img = blank(8, 8);
        Dc dc(img);
        dc.drawLine(c.x1, c.y1, c.x2, c.y2, 0);
        std::vector<std::pair<int, int>> got;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (dc.pixel(x, y) == 0) got.emplace_back(x, y);
        // The scan collects pixels row by row, but pairs order by x first, so both lists are
        // sorted before they are compared.
        std::sort(got.begin(), got.end());
        auto want = c.pixels;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
}

TEST(GdiRects, FillAndFrameExcludeRightAndBottom) {
    QImage img = blank(10, 10);
    Dc dc(img);
    dc.fillRect(Rect{2, 2, 5, 4}, 0x0000FF);
    // Left 2 and right 5 cover columns 2 to 4; top 2 and bottom 4 cover rows 2 and 3, so row 4
    // below must be empty.
    EXPECT_EQ(columnsOf(dc, 2, 0x0000FF), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(columnsOf(dc, 4, 0x0000FF), std::vector<int>{});
    dc.frameRect(Rect{0, 6, 10, 10}, 0x00FF00);
    // Row 7 lies between the top and bottom of the frame, so only its two sides show; row 9 is the
    // bottom edge itself and is filled right across.
    EXPECT_EQ(columnsOf(dc, 7, 0x00FF00), (std::vector<int>{0, 9}));
    EXPECT_EQ(columnsOf(dc, 9, 0x00FF00).size(), 10u);
    dc.fillRect(Rect{-5, -5, 1, 1}, 0x123456);  // clipped, not a crash
    // With right and bottom at 1, this is the only pixel of that rectangle that falls on the
    // image.
    EXPECT_EQ(dc.pixel(0, 0), 0x123456);
}

TEST(GdiEdges, RaisedEdgeHasLightTopLeftAndDarkBottomRight) {
    resetSysColors();
    QImage img = blank(6, 5);
    Dc dc(img);
    Rect r{0, 0, 6, 5};
    dc.drawEdge(r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The raised edge is two rings thick, and BF_ADJUST moves each side of r in by both: 0 + 2, 6
    // - 2 and 5 - 2.
    EXPECT_EQ(r, (Rect{2, 2, 4, 3}));
    EXPECT_EQ(dc.pixel(0, 0), sysColor(COLOR_3DLIGHT));
    EXPECT_EQ(dc.pixel(5, 4), sysColor(COLOR_3DDKSHADOW));
    // The corners where the two sides meet belong to the bottom-right side.
    EXPECT_EQ(dc.pixel(5, 0), sysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(dc.pixel(0, 4), sysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(dc.pixel(1, 1), sysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(dc.pixel(4, 3), sysColor(COLOR_BTNSHADOW));
    // No flag asked for the middle to be filled, so it keeps the white of the blank image.
    EXPECT_EQ(dc.pixel(2, 2), rgb(255, 255, 255));

    QImage one = blank(4, 4);
    Dc single(one);
    Rect s{0, 0, 4, 4};
    // A single outer border is one ring thick, so pixel 1,1 is already inside it and stays white.
    single.drawEdge(s, BDR_SUNKENOUTER, BF_RECT);
    EXPECT_EQ(single.pixel(0, 0), sysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(single.pixel(3, 3), sysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(single.pixel(1, 1), rgb(255, 255, 255));
}

TEST(GdiGradients, RectGradientStartsAtTheFirstColourAndStopsShortOfTheEdge) {
    QImage img = blank(100, 16, rgb(1, 2, 3));
    Dc dc(img);
    dc.gradientFill(Rect{0, 0, 100, 15}, rgb(0, 0, 0), rgb(255, 255, 255), GRADIENT_FILL_RECT_V);
    EXPECT_EQ(dc.pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(dc.pixel(99, 0), rgb(0, 0, 0));
    // The 15 rows step by 255 / 15 = 17, so the last one, row 14, holds 14 * 17 = 238 and the end
    // colour itself is not reached. Row 15 lies outside the rectangle and keeps the image's own
    // colour.
    EXPECT_EQ(dc.pixel(50, 14), rgb(238, 238, 238));
    EXPECT_EQ(dc.pixel(50, 15), rgb(1, 2, 3));
    for (int y = 1; y < 15; ++y) EXPECT_GT(redOf(dc.pixel(0, y)), redOf(dc.pixel(0, y - 1)));
}

TEST(GdiRaster, RasterOperationsCombineBits) {
    // The operation code is a truth table indexed by pattern * 4 + source * 2 + destination. 0x88
    // has bits 3 and 7 set, so a result bit is 1 just where source and destination both are: 0xF0
    // & 0x3C = 0x30. The source is the third argument and the destination the fourth.
    EXPECT_EQ(applyRop3(0x88, 0, 0xF0F0F0, 0x3C3C3C), 0x303030u);
    EXPECT_EQ(applyRop3(0xEE, 0, 0xF0F0F0, 0x0F0000), 0xFFF0F0u);
    EXPECT_EQ(applyRop3(0xBB, 0, 0xFFFFFF, 0x123456), 0x123456u);  // MERGEPAINT by the table
    EXPECT_EQ(applyRop2(R2_NOTXORPEN, 0x404040, 0xFFFFFF), 0x404040u);
    // The inverse of 0x404040 ^ 0 is 0xBFBFBF; the result keeps to the three colour bytes, with
    // the top byte clear.
    EXPECT_EQ(applyRop2(R2_NOTXORPEN, 0x404040, 0x000000), 0xBFBFBFu);
    EXPECT_EQ(applyRop2(R2_XORPEN, 0xFF0000, 0xFF00FF), 0x0000FFu);

    // A marker drawn over a background by its mask (SRCAND) and then itself (SRCPAINT).
    QImage back = blank(2, 1, rgb(10, 20, 30));
    QImage mask(2, 1, QImage::Format_RGB32), marker(2, 1, QImage::Format_RGB32);
    // The mask is black where the marker shows and white elsewhere; the marker is black outside
    // its shape, so that OR leaves the background alone there.
    mask.setPixel(0, 0, qRgb(0, 0, 0)), mask.setPixel(1, 0, qRgb(255, 255, 255));
    marker.setPixel(0, 0, qRgb(200, 0, 0)), marker.setPixel(1, 0, qRgb(0, 0, 0));
    Dc dc(back);
    // The AND must come first: it clears pixel 0 for the marker and keeps pixel 1. After the OR it
    // would black out the marker just drawn.
    dc.bitBlt(0, 0, 2, 1, mask, 0, 0, SRCAND);
    dc.bitBlt(0, 0, 2, 1, marker, 0, 0, SRCPAINT);
    EXPECT_EQ(dc.pixel(0, 0), rgb(200, 0, 0));
    EXPECT_EQ(dc.pixel(1, 0), rgb(10, 20, 30));
}

TEST(GdiRaster, TransparentBltLeavesKeyedPixels) {
    QImage src(2, 2, QImage::Format_RGB32);
    src.fill(qRgb(255, 0, 255));
    src.setPixel(1, 1, qRgb(0, 0, 255));
    QImage dst = blank(4, 4, rgb(0, 255, 0));
    Dc dc(dst);
    // Each source pixel covers a 2 by 2 block, so the one red pixel at 1,1 lands on columns and
    // rows 2 to 3.
    dc.transparentBlt(0, 0, 4, 4, src, 0, 0, 2, 2, rgb(255, 0, 255));  // stretched twice
    EXPECT_EQ(dc.pixel(0, 0), rgb(0, 255, 0));
    EXPECT_EQ(dc.pixel(2, 2), rgb(0, 0, 255));
    EXPECT_EQ(dc.pixel(3, 3), rgb(0, 0, 255));
    // With -1 as the key, the magenta that was skipped above is copied.
    dc.transparentBlt(0, 0, 2, 2, src, 0, 0, 2, 2, -1);
    EXPECT_EQ(dc.pixel(0, 0), rgb(255, 0, 255));
}

TEST(GdiRaster, IconsKeepWhatTheirMaskLeavesOut) {
    QImage icon(2, 1, QImage::Format_ARGB32);
    icon.setPixel(0, 0, qRgba(255, 0, 0, 255));
    // This pixel has blue colour bytes but zero alpha, so the green background must show through,
    // not blue.
    icon.setPixel(1, 0, qRgba(0, 0, 255, 0));
    QImage dst = blank(4, 2, rgb(0, 255, 0));
    Dc dc(dst);
    // Stretched to twice its size, the icon's first pixel covers columns 0 and 1 and its second
    // columns 2 and 3.
    dc.drawIcon(0, 0, 4, 2, icon);
    EXPECT_EQ(dc.pixel(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(dc.pixel(2, 0), rgb(0, 255, 0));
}

TEST(GdiRaster, FocusRectIsDottedAndDrawingItTwiceRemovesIt) {
    QImage img = blank(10, 6);
    Dc dc(img);
    dc.drawFocusRect(Rect{0, 0, 10, 6});
    EXPECT_EQ(dc.pixel(0, 0), 0);
    EXPECT_EQ(dc.pixel(1, 0), rgb(255, 255, 255));
    EXPECT_EQ(dc.pixel(2, 0), 0);
    EXPECT_EQ(dc.pixel(4, 3), rgb(255, 255, 255));  // inside untouched
    dc.drawFocusRect(Rect{0, 0, 10, 6});
    // Images in different formats never compare equal, so the reference is first converted to the
    // format img has now.
    EXPECT_EQ(img, blank(10, 6).convertToFormat(img.format()));
}

TEST(GdiBrushes, HatchAndPatternBrushesTileFromTheOrigin) {
    QImage img = blank(16, 16);
    Dc dc(img);
    dc.setBkColor(rgb(0, 0, 255));
    dc.fillRect(Rect{0, 0, 16, 16}, Brush::hatched(HS_VERTICAL, rgb(255, 0, 0)));
    // The hatch repeats every 8 pixels with its line in column 4, hence 4 and 12. The gaps take
    // the background colour set above.
    EXPECT_EQ(columnsOf(dc, 3, rgb(255, 0, 0)), (std::vector<int>{4, 12}));
    EXPECT_EQ(dc.pixel(0, 0), rgb(0, 0, 255));
    dc.setBkMode(TRANSPARENT);
    // The white wipes out the earlier hatch, so row 5 can show that a transparent background mode
    // leaves the gaps untouched.
    dc.fillRect(Rect{0, 0, 16, 16}, rgb(255, 255, 255));
    dc.fillRect(Rect{0, 0, 16, 16}, Brush::hatched(HS_HORIZONTAL, 0));
    EXPECT_EQ(columnsOf(dc, 6, 0).size(), 16u);
    EXPECT_EQ(dc.pixel(0, 5), rgb(255, 255, 255));

    QImage tile(2, 1, QImage::Format_RGB32);
    tile.setPixel(0, 0, qRgb(1, 1, 1)), tile.setPixel(1, 0, qRgb(2, 2, 2));
    // The tile is aligned to the image's origin, not to the rectangle: column 3 takes tile pixel 3
    // % 2 = 1, the second one.
    dc.fillRect(Rect{3, 0, 6, 1}, Brush::patterned(tile));
    EXPECT_EQ(dc.pixel(3, 0), rgb(2, 2, 2));
    EXPECT_EQ(dc.pixel(4, 0), rgb(1, 1, 1));
}

TEST(GdiRegions, RoundRectRegionCutsCornersAndPlainRectStaysWhole) {
    const QRegion plain = roundRectRegion(Rect{0, 0, 100, 30}, 0, 0);
    EXPECT_EQ(plain.rectCount(), 1);
    EXPECT_EQ(plain.boundingRect(), QRect(0, 0, 100, 30));
    // An ellipse of 10 by 10 rounds the corners with a radius of 5, so the top edge is already
    // straight at 5,0 while 0,0 is cut away.
    const QRegion round = roundRectRegion(Rect{0, 0, 100, 30}, 10, 10);
    EXPECT_FALSE(round.contains(QPoint(0, 0)));
    EXPECT_FALSE(round.contains(QPoint(99, 29)));
    EXPECT_TRUE(round.contains(QPoint(5, 0)));
    EXPECT_TRUE(round.contains(QPoint(0, 15)));
    EXPECT_FALSE(round.contains(QPoint(100, 15)));

    QImage img = blank(20, 10);
    Dc dc(img);
    dc.setPen(0);
    // Without a brush only the outline is drawn, which is why the middle pixel must stay white.
    dc.setBrush(Brush::null());
    dc.roundRect(Rect{0, 0, 20, 10}, 6, 6);
    EXPECT_EQ(dc.pixel(10, 0), 0);
    EXPECT_EQ(dc.pixel(10, 9), 0);
    EXPECT_EQ(dc.pixel(0, 0), rgb(255, 255, 255));
    EXPECT_EQ(dc.pixel(10, 5), rgb(255, 255, 255));
}

TEST(GdiText, DrawTextReturnsHeightsAndStaysInsideItsRectangle) {
    QImage img = blank(120, 80);
    Dc dc(img);
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(rgb(255, 0, 0));
    const int lineHeight = dc.textExtent("Xg").height();
    ASSERT_GT(lineHeight, 0);

    Rect calc{0, 0, 60, 0};
    const int wrapped =
        dc.drawText("one two three four five six", calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(wrapped, 2 * lineHeight);
    // The height is a whole number of lines, with no extra space between or after them.
    EXPECT_EQ(wrapped % lineHeight, 0);
    EXPECT_EQ(calc.bottom, wrapped);
    EXPECT_EQ(img, blank(120, 80).convertToFormat(img.format()));  // measuring draws nothing

    Rect box{10, 10, 110, 40};
    // The result runs from the top of the box to the bottom of the centred line: with a line
    // height of 16 it would be 7 + 16 = 23.
    EXPECT_EQ(dc.drawText("&Save", box, DT_SINGLELINE | DT_VCENTER | DT_CENTER),
              (30 - lineHeight) / 2 + lineHeight);
    QRect painted;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            if (dc.pixel(x, y) == rgb(255, 0, 0)) painted |= QRect(x, y, 1, 1);
    // A null rectangle means that no text pixel was found, and the containment check below would
    // then prove nothing.
    ASSERT_FALSE(painted.isNull());
    EXPECT_TRUE(QRect(10, 10, 100, 30).contains(painted));

    // Clipped to its rectangle unless told otherwise.
    QImage small = blank(40, 20);
    Dc clip(small);
    clip.setTextColor(0);
    clip.setBkMode(TRANSPARENT);
    Rect tiny{0, 0, 8, 20};
    clip.drawText("WWWWWW", tiny, DT_SINGLELINE);
    // ASSERT stops at the first stray pixel, where EXPECT could report hundreds.
    for (int y = 0; y < 20; ++y)
        for (int x = 8; x < 40; ++x) ASSERT_NE(clip.pixel(x, y), 0);
}

TEST(GdiText, PrefixesTabsAndEllipses) {
    QImage img = blank(200, 40);
    Dc dc(img);
    struct Case {
        QString text;
        unsigned format;
        QString measuredAs;
    };
    // Each text must measure as wide as what is really shown: one & marks a prefix and takes no
    // room, && shows one &, and a tab without DT_EXPANDTABS has no width.
    const Case cases[] = {
        {"&Save", DT_SINGLELINE, "Save"},
        {"A&&B", DT_SINGLELINE, "A&B"},
        {"&Save", DT_SINGLELINE | DT_NOPREFIX, "&Save"},
        {"a\tb", DT_SINGLELINE, "ab"},
    };
    for (const Case& c : cases) {
        // DT_CALCRECT overwrites the rectangle, so each case needs a fresh one.
        Rect r{0, 0, 200, 40};
        dc.drawText(c.text, r, c.format | DT_CALCRECT);
        EXPECT_EQ(r.width(), dc.textExtent(c.measuredAs).width()) << c.text.toStdString();
    }
    Rect tab{0, 0, 200, 40};
    dc.drawText("a\tb", tab, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
    // The b starts no earlier than the first tab stop, eight average characters in.
    EXPECT_GE(tab.width(), 8 * QFontMetrics(dc.font()).averageCharWidth());

    Rect narrow{0, 0, 50, 40};
    dc.drawText("A caption far too long for its place", narrow,
                DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
    EXPECT_LE(narrow.width(), 50);
}

TEST(GdiDib, BottomUpRowsLandTheRightWayUp) {
    // Each pixel is stored as blue, green, red, and a row is padded to four bytes, so a one-pixel
    // row takes three bytes and one of padding.
    const std::uint8_t bits[] = {
        255, 0, 0,   0,  // bottom row: one blue pixel, padded
        0,   0, 255, 0,  // top row: one red pixel
    };
    QImage img = blank(1, 2);
    Dc dc(img);
    dc.setDIBitsToDevice(0, 0, 1, 2, bits);
    EXPECT_EQ(dc.pixel(0, 0), rgb(255, 0, 0));
    EXPECT_EQ(dc.pixel(0, 1), rgb(0, 0, 255));
}
