/*
 * Checks the button painting by running Redraw on surfaces of known size and comparing single
 * pixels, the region, the font and the stored properties with expected values. Paint prepares a
 * state and a marker-coloured surface in its constructor and paints in run, so a test can change
 * the state in between and read pixels afterwards. Many expectations are rows and columns worked
 * out from the rounding of fractional sizes. The last test also saves pictures of themes 1 to 4 in
 * five looks.
 */
#include "worker/themed-button/styler_paint.h"

#include <gtest/gtest.h>

#include "platform/testing/pictures.h"
#include "platform/ui/gdi/dc.h"

namespace {

using namespace styler;
namespace gdi = platform::gdi;

// None of the faces' colour tables contains this value, so a pixel that still holds it was left
// alone by the paint.
constexpr ColorLong kMarker = rgb(1, 2, 3);

// The defaults describe an enabled button at rest with the focus dots allowed. The cases name just
// the flags they change, and C++ requires such designated initialisers to follow the order of the
// fields here.
struct Flags {
    bool enabled = true, hover = false, focus = false, pressed = false, dotted = true;
};

// One paint of a button of the given size, theme and flags on a surface that shows only the
// marker colour beforehand, so what a theme leaves unpainted shows.
struct Paint {
    // The constructor stops short of painting, so a test can still change s. The font has to be
    // set because Redraw counts a missing one as a failure and then leaves the surface's font
    // alone.
    Paint(int w, int h, int theme, Flags f = {}, QString caption = QString()) : surface(w, h) {
        surface.setBackColor(kMarker);
        s.Theme = theme;
        s.Caption = caption;
        s.Enabled = f.enabled;
        s.hover = f.hover;
        s.focus = f.focus;
        s.pressed = f.pressed;
        s.FocusDottedRect = f.dotted;
        s.Font = gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    }
    Paint& run() {
        Redraw(s, surface);
        return *this;
    }
    ColorLong at(int x, int y) const { return surface.pixel(x, y); }
    ButtonState s;
    Surface surface;
};

struct PixelCase {
    int x, y;
    ColorLong expected;
};

void expectPixels(const Paint& p, std::initializer_list<PixelCase> cases, const char* what) {
    for (const PixelCase& c : cases)
        EXPECT_EQ(p.at(c.x, c.y), c.expected) << what << " at " << c.x << "," << c.y;
}

// ---- The frame ------------------------------------------------------------------------

TEST(StylerFrame, CornerSizeBelowOneIsRaisedAndTheRegionUsesOneLess) {
    // Both values are raised to 1, and the region's corner is one less, 0, which leaves the full
    // rectangle.
    for (int corner : {0, -7}) {
        Paint p(100, 30, 1);
        p.s.RoundedValue = corner;
        p.run();
        EXPECT_EQ(p.s.RoundedValue, 1);
        EXPECT_EQ(p.surface.windowRegion(), QRegion(0, 0, 100, 30));
    }
    Paint p(100, 30, 1);
    p.run();
    EXPECT_EQ(p.surface.windowRegion(), gdi::roundRectRegion(gdi::Rect{0, 0, 100, 30}, 4, 4));
    EXPECT_FALSE(p.surface.windowRegion().contains(QPoint(0, 0)));
    EXPECT_TRUE(p.surface.windowRegion().contains(QPoint(2, 2)));
}

// Themes 0 and 5 lie just outside the known 1 to 4. The caption X is set so that its absence is
// tested: a painted letter would break the comparison with the marker.
TEST(StylerFrame, UnknownThemePaintsOnlyTheDotsAndOnlyWhileHovering) {
    for (int theme : {0, 5}) {
        Paint hover(20, 10, theme, Flags{.hover = true}, QStringLiteral("X"));
        hover.run();
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool dot = ((y == 2 || y == 6) && x % 2 == 1 && x >= 3 && x <= 15) ||
                                 ((y == 4 || y == 6) && (x == 2 || x == 16));
                EXPECT_EQ(hover.at(x, y), dot ? 0 : kMarker) << x << "," << y;
            }
        Paint still(20, 10, theme, Flags{.focus = true}, QStringLiteral("X"));
        still.run();
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(still.at(x, y), kMarker);
    }
}

// Theme 1 is used because its face does not touch the font, so what the surface holds afterwards
// comes from Redraw itself. Without a Font the rest of the paint still runs, and the surface must
// keep the font it had.
TEST(StylerFrame, FontIsAppliedOnlyWhenTheFontObjectAnswers) {
    Paint p(100, 30, 1);
    p.s.Font = gdi::makeFont(QStringLiteral("Arial"), 20);
    p.run();
    EXPECT_EQ(p.surface.font().pixelSize(), gdi::makeFont(QStringLiteral("Arial"), 20).pixelSize());
    Paint none(100, 30, 1, {}, QStringLiteral("Go"));
    const QFont before = none.surface.font();
    none.s.Font.reset();
    none.run();
    EXPECT_EQ(none.surface.font(), before);
}

// Theme 2's lower band starts in a colour of its own for every look, at row M.
TEST(StylerFrame, FlagsChooseTheLookAndTheFocusDots) {
    struct Case {
        Flags flags;
        ColorLong lowerBandTop;
        bool dots;
    };
    const ColorLong disabled = rgb(163, 203, 223), normal = rgb(146, 193, 217),
                    hover = rgb(78, 153, 200), focus = rgb(123, 179, 209),
                    pressed = rgb(78, 149, 205);
    // The combinations pin the ranking: pressed beats hover and focus, hover beats focus, and a
    // disabled button ignores all three. Dots need the focus and the dotted setting, and a hover
    // without a press suppresses them.
    const Case cases[] = {
        {Flags{}, normal, false},
        {Flags{.hover = true}, hover, false},
        {Flags{.hover = true, .focus = true}, hover, false},
        {Flags{.hover = true, .pressed = true}, pressed, false},
        {Flags{.focus = true}, focus, true},
        {Flags{.focus = true, .dotted = false}, focus, false},
        {Flags{.pressed = true}, pressed, false},
        {Flags{.focus = true, .pressed = true}, pressed, true},
        {Flags{.focus = true, .pressed = true, .dotted = false}, pressed, false},
        {Flags{.enabled = false, .hover = true, .focus = true, .pressed = true}, disabled, false},
    };
    for (const Case& c : cases) {
        Paint q(100, 30, 2, c.flags);
        q.run();
        // M is toLong(30 / 2 - 1) = 14. The caption is empty, so the band itself shows at column
        // 50.
        EXPECT_EQ(q.at(50, 14), c.lowerBandTop)
            << "hover " << c.flags.hover << " focus " << c.flags.focus << " pressed "
            << c.flags.pressed << " enabled " << c.flags.enabled;
        // Pixel (11, 2) is one of the dots and black when they are drawn; otherwise row 2 shows
        // the white of the innermost outline.
        EXPECT_EQ(q.at(11, 2) == 0, c.dots) << "dots, focus " << c.flags.focus;
    }
}

// A caption of one full block shows its colour at the button's centre.
TEST(StylerFrame, CaptionTakesForeColorOrTheDisableColor) {
    const QString block(QChar(0x2588));
    // Theme 4 is left out since its enabled face stores a ForeColor of its own.
    for (int theme : {1, 2, 3}) {
        Paint on(100, 30, theme, {}, block);
        on.s.ForeColor = rgb(200, 0, 0);
        on.run();
        EXPECT_EQ(on.at(50, 15), rgb(200, 0, 0)) << theme;
        EXPECT_EQ(on.surface.foreColor(), rgb(200, 0, 0));
        Paint off(100, 30, theme, Flags{.enabled = false}, block);
        off.s.CaptionDisableColor = rgb(0, 0, 210);
        off.run();
        EXPECT_EQ(off.at(50, 15), rgb(0, 0, 210)) << theme;
    }
}

// That run returns at all is part of the check: the caption's error must stay inside its step and
// not come out of Redraw.
TEST(StylerFrame, AFailingStepIsSkippedAndThePaintGoesOn) {
    // A caption offset outside a byte makes the caption fail; the face and the icon are
    // painted all the same.
    Paint p(100, 30, 2, {}, QStringLiteral("Go"));
    p.s.CaptionOffsetX = -5;
    QImage icon(4, 4, QImage::Format_RGB32);
    icon.fill(qRgb(0, 255, 0));
    p.s.Icon = p.s.imgIcon = icon;
    p.run();
    EXPECT_EQ(p.at(50, 14), rgb(146, 193, 217));
    EXPECT_EQ(p.at(5, 13), rgb(0, 255, 0));
}

// ---- Theme 1 ----------------------------------------------------------------------------

TEST(StylerTheme1, BandsAndGlowBlocksFallWhereTheRoundedThirdsPutThem) {
    struct Case {
        int w, h;
        int topRows, glowTop, unpaintedFrom;
    };
    // 100 x 30: rows 0-14, 15-19, 20-29, column 99 of the bottom third unpainted.
    // 90 x 25: H/2 = 12.5 gives 12, H - H/3 = 16.67 gives 17; columns 88 and 89 unpainted.
    // 75 x 27: H/2 = 13.5 gives 14; column 74 unpainted.
    const Case cases[] = {{100, 30, 15, 20, 99}, {90, 25, 12, 17, 88}, {75, 27, 14, 18, 74}};
    const ColorLong topStart = rgb(196, 204, 204), middleStart = rgb(0, 0, 0),
                    middleEnd = rgb(13, 29, 51);
    for (const Case& c : cases) {
        Paint p(c.w, c.h, 1);
        p.run();
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(p.at(10, 0), topStart);
        EXPECT_NE(p.at(10, c.topRows - 1), middleStart);
        EXPECT_EQ(p.at(10, c.topRows), middleStart);
        EXPECT_NE(p.at(10, c.glowTop - 1), middleEnd);
        // Each block has middleEnd at both top corners, so their first row is one even colour
        // across the seams. For 75 x 27 the blocks start at 0, 19, 36 and 55 and are 19 wide,
        // which ends them at column 73.
        for (int x = 0; x < c.unpaintedFrom; ++x) EXPECT_EQ(p.at(x, c.glowTop), middleEnd) << x;
        for (int x = c.unpaintedFrom; x < c.w; ++x)
            for (int y = c.glowTop; y < c.h; ++y) EXPECT_EQ(p.at(x, y), kMarker) << x << "," << y;
        EXPECT_NE(p.at(c.unpaintedFrom - 1, c.h - 1), kMarker);
    }
}

TEST(StylerTheme1, GlowBlocksBlendOuterAtTheEndsAndInnerAcrossTheMiddle) {
    Paint p(100, 30, 1);
    p.run();
    // The last row is one step short of the bottom colours: 9 of 10 steps from the
    // middle band's bottom colour.
    std::vector<Triple> outer, inner;
    // Triple lists blue before red here: the middle band's bottom colour rgb(13, 29, 51) is
    // written {51, 29, 13}. Ten entries match the glow rows 20 to 29, which makes index 9 the last
    // row.
    BuildGradientLine(outer, 10, Triple{51, 29, 13}, Triple{35, 20, 9});
    BuildGradientLine(inner, 10, Triple{51, 29, 13}, Triple{111, 79, 25});
    auto colour = [](const Triple& t) { return rgb(t.red, t.green, t.blue); };
    EXPECT_EQ(p.at(0, 29), colour(outer[9]));
    // Columns 50 and 73 lie in the third block, 49 to 73, whose bottom corners both have the inner
    // colour. Column 98 ends the fourth block, where the blend has moved towards the outer one.
    EXPECT_EQ(p.at(50, 29), colour(inner[9]));
    EXPECT_EQ(p.at(73, 29), colour(inner[9]));
    EXPECT_NE(p.at(98, 29), colour(inner[9]));
}

TEST(StylerTheme1, LooksTakeTheirOwnColoursAndNarrowButtonsSkipTheGlow) {
    struct Case {
        Flags flags;
        PixelCase top, middle;
    };
    const Case cases[] = {
        {Flags{.hover = true, .focus = true},
         {10, 0, rgb(196, 204, 204)},
         {10, 15, rgb(10, 39, 52)}},
        {Flags{.focus = true}, {10, 0, rgb(196, 204, 204)}, {10, 15, rgb(10, 39, 52)}},
        {Flags{.pressed = true}, {10, 0, rgb(182, 193, 195)}, {10, 15, rgb(0, 0, 0)}},
        {Flags{.enabled = false}, {10, 0, rgb(182, 193, 195)}, {10, 15, rgb(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        Paint p(100, 30, 1, c.flags);
        p.run();
        expectPixels(p, {c.top, c.middle}, "look");
    }
    // The disabled look has two bands over the full height and no glow.
    Paint off(100, 30, 1, Flags{.enabled = false});
    off.run();
    // The lower band is filled up to W and H, so it covers column 99 too, which the enabled looks
    // leave bare in the bottom third.
    EXPECT_NE(off.at(99, 29), kMarker);
    EXPECT_NE(off.at(50, 20), rgb(13, 29, 51));

    // Two pixels wide: every glow block has no width and fails; the bands and the caption
    // are still painted.
    Paint narrow(2, 30, 1, {}, QString(QChar(0x2588)));
    narrow.s.ForeColor = rgb(200, 0, 0);
    narrow.run();
    // W / 4 is 0.5 here and rounds to 0. The upper band still covers rows 0 to 14, while the
    // bottom third, from row 20 on, shows the marker because no block was drawn there.
    EXPECT_EQ(narrow.at(0, 0), rgb(196, 204, 204));
    EXPECT_EQ(narrow.at(0, 29), kMarker);
}

// ---- Theme 2 ----------------------------------------------------------------------------

TEST(StylerTheme2, OutlinesCornersAndBandsOfA100By30Button) {
    Paint p(100, 30, 2);
    p.run();
    const ColorLong white = rgb(255, 255, 255), outline = rgb(161, 189, 207);
    // The bands fill columns 3 to 95 and rows 3 to 25, as the fills end before W - 4 = 96 and H -
    // 4 = 26. The outer outline ends in column 98 and row 28, which leaves column 99 and row 29 to
    // the ground.
    expectPixels(p,
                 {
                     {3, 3, white},                 // corner pixels of the gradient area
                     {3, 25, white},                //
                     {95, 3, white},                //
                     {95, 25, white},               //
                     {4, 3, rgb(246, 249, 251)},    // upper band's first row
                     {50, 14, rgb(146, 193, 217)},  // lower band's first row, M = 14
                     {50, 0, outline},              // the outer outline's four sides
                     {0, 15, outline},              //
                     {98, 15, outline},             //
                     {50, 28, outline},             //
                     {99, 15, white},               // the white ground beyond it
                     {50, 29, white},               //
                     {1, 15, white},                // the two white inner outlines
                     {2, 15, white},                //
                     {96, 15, white},               // right of the bands
                     {50, 26, white},               // below the bands
                 },
                 "theme 2");
    EXPECT_NE(p.at(50, 25), white);
    EXPECT_NE(p.at(95, 15), white);
}

// M comes from H / 2 - 1: 23 gives 10.5 and so 10, 25 gives 11.5 and so 12, 27 gives 12.5 and so
// 12, 29 gives 13.5 and so 14. Rounding halves up would give 11 for 23 and 13 for 27.
TEST(StylerTheme2, MiddleRowFollowsTheHalfToEvenRule) {
    struct Case {
        int h, m;
    };
    for (const Case& c : {Case{23, 10}, Case{25, 12}, Case{27, 12}, Case{29, 14}, Case{8, 3}}) {
        Paint p(90, c.h, 2);
        p.run();
        EXPECT_EQ(p.at(50, c.m), rgb(146, 193, 217)) << "H " << c.h;
        if (c.h > 8) {
            EXPECT_NE(p.at(50, c.m - 1), rgb(146, 193, 217)) << "H " << c.h;
        }
    }
    // Eight rows: the upper band has no height and the lower band is the single row 3.
    Paint p(90, 8, 2);
    p.run();
    EXPECT_EQ(p.at(50, 2), rgb(255, 255, 255));
    EXPECT_EQ(p.at(50, 4), rgb(255, 255, 255));
}

// ---- Themes 3 and 4 -----------------------------------------------------------------------

TEST(StylerTheme3, QuadrantsStripsBandAndOutlineOfA100By30Button) {
    // Half is 50 and middle 14, so the quadrants overlap in column 50 and row 14. The lower right
    // one is painted last and decides pixel (50, 14); its top left corner takes lowerTR because
    // the right half is mirrored.
    Paint p(100, 30, 3);
    p.run();
    expectPixels(p,
                 {
                     {50, 14, rgb(228, 229, 228)},  // right lower quadrant's first pixel
                     {0, 0, rgb(251, 251, 251)},    // left strip, outside the outline
                     {1, 14, rgb(219, 220, 220)},   // lower strip's first row
                     {99, 14, rgb(219, 220, 220)},  //
                     {50, 1, rgb(255, 255, 255)},   // highlight line's middle
                     {0, 29, rgb(200, 200, 202)},   // band's end, outside the outline
                     {50, 27, rgb(255, 255, 255)},  // band, from the lower quadrants' last row
                     {50, 29, rgb(255, 255, 255)},  //
                     {50, 0, rgb(99, 99, 99)},      // outline
                     {0, 14, rgb(99, 99, 99)},      //
                     {98, 14, rgb(99, 99, 99)},     //
                     {50, 28, rgb(99, 99, 99)},     //
                 },
                 "theme 3");
}

// Widths 75, 73 and 77 halve to 37.5, 36.5 and 38.5, which give columns 38, 36 and 38. Heights 25,
// 23 and 27 give 11.5, 10.5 and 12.5 once the one is taken off, so rows 12, 10 and 12.
TEST(StylerTheme3, QuadrantSplitRoundsHalvesToEven) {
    struct Case {
        int w, h, column, row;
    };
    for (const Case& c : {Case{100, 30, 50, 14}, Case{75, 25, 38, 12}, Case{73, 23, 36, 10},
                          Case{77, 27, 38, 12}}) {
        for (int theme : {3, 4}) {
            Paint p(c.w, c.h, theme);
            p.run();
            const ColorLong lowerTopRight = theme == 3 ? rgb(228, 229, 228) : rgb(225, 225, 225);
            EXPECT_EQ(p.at(c.column, c.row), lowerTopRight)
                << "theme " << theme << ", " << c.w << " x " << c.h;
        }
    }
}

// Below four rows the quadrants have no rows: in the hover look the band's middle shows
// wherever the outline (which has no inside left) does not run.
TEST(StylerTheme3, TinyHeightsPaintNoQuadrants) {
    const ColorLong outline = rgb(32, 87, 170), band = rgb(231, 255, 251);
    struct Case {
        int h;
        std::vector<ColorLong> column50;
    };
    // With H = 3 the band fills rows 0 to 2 and the outline, whose exclusive bottom edge is H - 1,
    // takes rows 0 and 1, so the band shows in row 2. With H = 1 the outline has no height and
    // leaves the band alone.
    const Case cases[] = {{1, {band}}, {2, {outline, band}}, {3, {outline, outline, band}}};
    for (const Case& c : cases)
        for (int theme : {3, 4}) {
            Paint p(100, c.h, theme, Flags{.hover = true});
            p.run();
            for (int y = 0; y < c.h; ++y)
                EXPECT_EQ(p.at(50, y), c.column50[std::size_t(y)])
                    << "theme " << theme << " H " << c.h << " row " << y;
        }
}

TEST(StylerTheme3, EnabledLooksAndTheFlatDisabledFace) {
    struct Case {
        Flags flags;
        ColorLong quadrant, outline;
    };
    const Case cases[] = {
        {Flags{.hover = true}, rgb(220, 253, 254), rgb(32, 87, 170)},
        {Flags{.focus = true}, rgb(234, 254, 254), rgb(32, 87, 170)},
        {Flags{.pressed = true}, rgb(217, 244, 253), rgb(32, 87, 170)},
    };
    for (const Case& c : cases) {
        Paint p(100, 30, 3, c.flags);
        p.run();
        expectPixels(p, {{50, 14, c.quadrant}, {50, 0, c.outline}}, "look");
    }
    for (int theme : {3, 4}) {
        // Hover and focus are set to show that a disabled button ignores them: the dot position
        // (11, 2) stays grey.
        Paint off(100, 30, theme, Flags{.enabled = false, .hover = true, .focus = true});
        off.s.RoundedValue = 1;
        off.run();
        expectPixels(off,
                     {{50, 15, rgb(238, 238, 238)},
                      {0, 0, rgb(178, 178, 178)},  // square corners with a corner size of 1
                      {0, 15, rgb(178, 178, 178)},
                      {1, 15, rgb(255, 255, 255)},
                      {97, 15, rgb(255, 255, 255)},
                      {99, 29, rgb(238, 238, 238)},
                      {11, 2, rgb(238, 238, 238)}},
                     "disabled");
    }
}

// The lower quadrants cover rows 14 to 27, so row 27 is 13 of 14 steps on the way from 225 to 195:
// 225 - 30 * 13 / 14 is about 197. The resting face has no band, which is why row 29 keeps the
// marker.
TEST(StylerTheme4, NormalFaceLeavesTheRowsBelowTheQuadrantsToTheOutline) {
    Paint p(100, 30, 4);
    p.run();
    expectPixels(p,
                 {
                     {50, 14, rgb(225, 225, 225)},
                     {50, 27, rgb(197, 197, 197)},  // one step short of (195, 195, 195)
                     {50, 28, rgb(32, 87, 170)},
                     {50, 29, kMarker},
                     {50, 0, rgb(32, 87, 170)},
                     {99, 14, rgb(138, 181, 212)},
                 },
                 "theme 4 normal");

    // Here middle is 11.5 and rounds to 12, so the lower quadrants end at row 23. The outline is
    // drawn over that row, and row 24 is reached by the strips at the sides alone.
    Paint small(75, 25, 4);
    small.run();
    EXPECT_EQ(small.at(40, 24), kMarker);
    EXPECT_EQ(small.at(40, 23), rgb(32, 87, 170));

    Paint hover(100, 30, 4, Flags{.hover = true});
    hover.run();
    expectPixels(hover,
                 {
                     {50, 14, rgb(111, 105, 162)},
                     {50, 29, rgb(231, 255, 251)},
                     {50, 1, rgb(231, 255, 251)},
                     {0, 29, rgb(181, 232, 253)},
                 },
                 "theme 4 hover");
}

TEST(StylerTheme4, LooksStoreTheirOwnCaptionSettings) {
    struct Case {
        Flags flags;
        ColorLong fore;
        int effect;
        ColorLong effectColour;
        bool bold;
        bool dots;
    };
    const ColorLong black = 0, white = rgb(255, 255, 255), mine = rgb(255, 0, 0);
    const Case cases[] = {
        {Flags{}, black, 1, mine, false, false},
        {Flags{.hover = true, .focus = true}, white, 4, black, true, false},
        {Flags{.focus = true}, black, 1, mine, false, true},
        {Flags{.focus = true, .pressed = true}, white, 4, black, true, true},
    };
    for (const Case& c : cases) {
        Paint p(100, 30, 4, c.flags, QString(QChar(0x2588)));
        // Red and effect 3 are values theme 4 does not store itself, so a property that still
        // holds them was left alone by the paint.
        p.s.ForeColor = mine;
        p.s.CaptionEffect = 3;
        p.s.CaptionEffectColor = mine;
        p.run();
        SCOPED_TRACE(testing::Message() << "hover " << c.flags.hover << " focus " << c.flags.focus
                                        << " pressed " << c.flags.pressed);
        EXPECT_EQ(p.s.ForeColor, c.fore);
        EXPECT_EQ(p.s.CaptionEffect, c.effect);
        EXPECT_EQ(p.s.CaptionEffectColor, c.effectColour);
        EXPECT_EQ(p.surface.font().bold(), c.bold);
        EXPECT_EQ(p.at(50, 15), c.fore);
        EXPECT_EQ(p.at(11, 2) == 0, c.dots);
    }
    // The disabled path keeps whatever the hover look stored.
    Paint p(100, 30, 4, Flags{.hover = true}, QString(QChar(0x2588)));
    p.run();
    // The second run paints over the hover picture with the state the first one left. The caption
    // must take CaptionDisableColor although ForeColor is still white, and the grey at (50, 2)
    // shows that the flat face covered the old one.
    p.s.Enabled = false;
    p.s.CaptionDisableColor = rgb(0, 0, 210);
    p.run();
    EXPECT_EQ(p.s.ForeColor, white);
    EXPECT_EQ(p.s.CaptionEffect, 4);
    EXPECT_EQ(p.s.CaptionEffectColor, black);
    EXPECT_EQ(p.at(50, 15), rgb(0, 0, 210));
    EXPECT_EQ(p.at(50, 2), rgb(238, 238, 238));
}

// ---- Pictures for a reader ------------------------------------------------------------

TEST(StylerSnapshots, WritesPicturesOfEveryThemeInEveryLook) {
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(qRgb(255, 0, 255));
    // Draws a disc around (8, 8): along an axis, 4 pixels out still count, since 16 is below 22,
    // and 5 pixels with 25 do not.
    for (int y = 3; y < 13; ++y)
        for (int x = 3; x < 13; ++x)
            if ((x - 8) * (x - 8) + (y - 8) * (y - 8) < 22) icon.setPixel(x, y, qRgb(230, 120, 0));
    const std::pair<const char*, Flags> looks[] = {
        {"disabled", Flags{.enabled = false}},
        {"normal", Flags{}},
        {"hover", Flags{.hover = true}},
        {"focus", Flags{.focus = true}},
        {"pressed", Flags{.focus = true, .pressed = true}},
    };
    for (int theme = 1; theme <= 4; ++theme) {
        QList<QImage> row;
        for (const auto& [name, flags] : looks) {
            Paint p(120, 34, theme, flags, QStringLiteral("Export"));
            p.s.Icon = icon;
            p.s.imgIcon = pictureOnBackground(icon, gdi::systemColor(gdi::COLOR_WINDOW));
            p.s.ForeColor = theme == 1 ? rgb(255, 255, 255) : 0;
            p.s.CaptionEffect = theme == 1 ? 5 : 1;
            p.s.CaptionEffectColor = 0;
            p.run();
            // What the window shows: the surface inside its region.
            QImage shown(p.surface.image().size(), QImage::Format_ARGB32);
            shown.fill(Qt::transparent);
            // A rounded region consists of several rectangles, hence the walk over its parts; what
            // lies outside them stays transparent. QRect's right and bottom are inclusive, so the
            // loops run with <=.
            for (const QRect& r : p.surface.windowRegion())
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        shown.setPixel(x, y, p.surface.image().pixel(x, y));
            testing_support::saveSnapshot(QStringLiteral("worker-button"), shown,
                                          QStringLiteral("theme%1-%2").arg(theme).arg(name));
            EXPECT_EQ(shown.size(), QSize(120, 34)) << "theme " << theme << " " << name;
            row << shown;
        }
        // Each look the user can bring about shows differently from the plain button.
        for (int look : {0, 2, 4})
            EXPECT_NE(row[look], row[1]) << "theme " << theme << " look " << look;
        const QImage sheet = testing_support::pictureRow(row);
        testing_support::saveSnapshot(QStringLiteral("worker-button"), sheet,
                                      QStringLiteral("theme%1").arg(theme));
    }
}

}  // namespace
