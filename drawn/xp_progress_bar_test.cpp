/*
 * Checks the bar at two levels. The Xp colour, gradient, style and caption tests call the drawing
 * functions directly on an image through paint() and compare single pixels, or rectangles left in
 * the state, with worked values. The XP_ProgressBar tests drive the widget itself: the mapping of
 * values to percentages, which setters repaint or signal, the growth of the off-screen image, and
 * the property bag. The last test draws a sheet of the styles and hands it to the snapshot helper.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "drawn/xp_progress_bar.h"
#include "platform/testing/pictures.h"

using namespace drawn;
using platform::ui::PropertyBag;
namespace gdi = platform::gdi;

namespace {

// Red sits in the lowest byte, so this is green 192 with no red or blue. A single non-zero channel
// keeps the expected colours easy to work out.
constexpr ColorLong kGreen = 0xC000;
constexpr ColorLong kWhite = 0xFFFFFF;

// The state is kept beside the image because painting writes BarRect and TextRect into it, and
// tests read those back.
struct Painted {
    QImage image;
    XpProgressState state;
    // Converts Qt's pixel order to the red-lowest order of ColorLong, so results compare directly
    // with the constants here.
    ColorLong at(int x, int y) const { return gdi::fromQRgb(image.pixel(x, y)); }
};

// Paints without a widget, so no events or resizing take part. BrushStyle stays at its default of
// 0.
Painted paint(int style, int percent, int W = 100, int H = 20, int orientation = 0,
              bool text = false, const QImage& pattern = {}) {
    Painted out;
    out.image = QImage(W, H, QImage::Format_RGB32);
    // Magenta is not among the expected colours, so a pixel the painting failed to cover would
    // show up.
    out.image.fill(Qt::magenta);
    out.state.Color = kGreen;
    out.state.Scrolling = style;
    out.state.Percent = percent;
    out.state.Orientation = orientation;
    out.state.ShowText = text;
    out.state.Image = pattern;
    out.state.Font = gdi::makeFont("Tahoma", 8.25);
    Dc dc(out.image);
    PaintXpProgressBar(dc, W, H, out.state);
    return out;
}

}  // namespace

TEST(XpColours, WorkedColoursOfTheHosts) {
    EXPECT_EQ(Lighten(0xC000, 150), 0x96E596);
    EXPECT_EQ(Blend(0xC000, 0, 180), 0x8800);
    // 192 * 190 / 255 = 143.06, which rounds to 143, or 0x8F.
    EXPECT_EQ(Blend(0xC000, 0, 190), 0x8F00);
    // For the channels at 128: 150 + 105 * 128 / 255 = 150 + 52 = 202, or 0xCA, with the division
    // cut to a whole number. The channel at 255 stays 255.
    EXPECT_EQ(Lighten(0xFF8080, 150), 0xFFCACA);
    // The two ends of the amount: 0 returns the colour unchanged and 255 turns it white.
    EXPECT_EQ(Lighten(0x123456, 0), 0x123456);
    EXPECT_EQ(Lighten(0x123456, 255), 0xFFFFFF);
    EXPECT_EQ(TranslateColor(ColorLong(0x8000000D)), gdi::sysColor(gdi::COLOR_HIGHLIGHT));
}

TEST(XpGradient, DrawsCountPlusOneLinesFromTheEndColour) {
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    Dc dc(img);
    ColorLong end = 0x000000, start = 0x0000FF;
    bool across = true;
    // Across, the fifth argument counts columns and the sixth is the row to stop before.
    DrawGradient(end, start, 2, 1, 4, 5, dc, across);  // x 2..6, y 1..4
    EXPECT_EQ(gdi::fromQRgb(img.pixel(2, 1)), 0x000000);
    // The third of five lines: red is 0 + 63.75 * 2 = 127.5.
    EXPECT_EQ(gdi::fromQRgb(img.pixel(4, 3)), gdi::rgb(128, 0, 0));  // 127.5 to even
    EXPECT_EQ(gdi::fromQRgb(img.pixel(6, 4)), 0x0000FF);
    EXPECT_EQ(gdi::fromQRgb(img.pixel(7, 1)), kWhite);
    EXPECT_EQ(gdi::fromQRgb(img.pixel(2, 5)), kWhite);  // the end coordinate is left out

    // A count of 0 draws one line in the end colour; a negative count draws nothing.
    ColorLong sysEnd = ColorLong(0x8000000F), other = 0xFF;
    across = false;
    // Not across, so the count is the sixth argument, 0, and the line runs along row 8 from x 0 to
    // 19.
    DrawGradient(sysEnd, other, 0, 8, 20, 0, dc, across);
    EXPECT_EQ(sysEnd, gdi::sysColor(gdi::COLOR_BTNFACE));  // handed back translated
    EXPECT_EQ(gdi::fromQRgb(img.pixel(10, 8)), gdi::sysColor(gdi::COLOR_BTNFACE));
    EXPECT_EQ(gdi::fromQRgb(img.pixel(10, 9)), kWhite);
    ColorLong a = 0, b = 0;
    // Row 9 was white before this call and has to stay so.
    DrawGradient(a, b, 0, 9, 20, -1, dc, across);
    EXPECT_EQ(gdi::fromQRgb(img.pixel(10, 9)), kWhite);
}

// Each row of the table names one pixel of a 100 x 20 horizontal bar and the colour it must have.
TEST(XpStyles, BarColumnsOfTheStyles) {
    struct Case {
        const char* what;
        int style, percent;
        int x, y;
        ColorLong want;
    };
    const ColorLong C = kGreen;
    // Row 9 lies in the plain band between the two gradients of styles 0 and 1, so the bar colour
    // is expected there unmixed.
    const Case cases[] = {
        // Segments: an empty bar still shows one segment, x 4..9, then a white gap.
        {"style 0 at 0: segment start", 0, 0, 4, 9, C},
        {"style 0 at 0: segment end", 0, 0, 9, 9, C},
        {"style 0 at 0: gap", 0, 0, 10, 9, kWhite},
        {"style 0 at 0: after the stub", 0, 0, 12, 9, kWhite},
        {"style 0 at 50: gap after the first segment", 0, 50, 11, 9, kWhite},
        {"style 0 at 50: second segment", 0, 50, 12, 9, C},
        // A full continuous bar ends 4 short of its end at 101.
        {"style 1 at 100: last column", 1, 100, 96, 9, C},
        {"style 1 at 100: past it", 1, 100, 97, 9, kWhite},
        {"style 1 at 100: top gradient", 1, 100, 50, 3, Lighten(C, 150)},
        // Moving blocks at 28, 40 and 52 for half way.
        {"style 2 at 50: before block 1", 2, 50, 27, 9, kWhite},
        {"style 2 at 50: block 1 start", 2, 50, 28, 9, Lighten(C, 220)},
        {"style 2 at 50: block 1 end", 2, 50, 37, 9, Lighten(C, 200)},
        {"style 2 at 50: block 2", 2, 50, 40, 9, Lighten(C, 180)},
        {"style 2 at 50: block 3", 2, 50, 52, 9, Lighten(C, 140)},
        {"style 2 at 0: nothing inside", 2, 0, 3, 9, kWhite},
        {"style 2 at 100: nothing inside", 2, 100, 96, 9, kWhite},
        {"style 3 at 100: reaches the right edge", 3, 100, 99, 9, Lighten(C, 180)},
        {"style 3 frame", 3, 100, 50, 0, Lighten(C, 100)},
        {"style 4 at 0: one line at x 2", 4, 0, 2, 9, Lighten(C, 140)},
        {"style 4 at 0: nothing after it", 4, 0, 3, 9, kWhite},
        {"style 5 at 100: line at the bar's end", 5, 100, 99, 9, Lighten(C, 25)},
        {"style 6 background", 6, 0, 50, 9, 0},
        {"style 6 frame", 6, 0, 0, 9, Blend(C, 0, 200)},
        {"style 6 at 100: black at the left", 6, 100, 2, 9, 0},
        {"style 7 at 100: hatch line", 7, 100, 50, 6, C},
        {"style 7 at 100: hatch background", 7, 100, 50, 5, Lighten(C, 140)},
        {"style 7 at 100: stops short of the edge", 7, 100, 99, 5,
         gdi::sysColor(gdi::COLOR_3DDKSHADOW)},
        {"style 8 without a picture: sunken edge", 8, 100, 0, 0,
         gdi::sysColor(gdi::COLOR_BTNSHADOW)},
        {"style 8 without a picture: white inside", 8, 100, 50, 9, kWhite},
        {"style 9 at 50: upper background below the frame", 9, 50, 80, 3, 0xF7F7F7},
        {"style 9 at 50: lower background", 9, 50, 80, 12, 0xC0C0C0},
        {"style 9 at 50: bar top below the frame", 9, 50, 20, 3, gdi::rgb(131, 217, 131)},
        {"style 9 at 50: bar bottom", 9, 50, 20, 16, C},
        {"XP frame corner", 9, 50, 0, 0, kWhite},
        {"XP frame inner corner", 9, 50, 1, 1, 0x777777},
        {"XP frame top right", 9, 50, 98, 1, 0x686868},
        {"XP frame outline", 1, 50, 50, 0, 0x686868},
        {"out of range draws as style 1", 12, 100, 96, 9, C},
    };
    for (const Case& c : cases) {
        // Every case paints afresh, so no case depends on what an earlier one left in the image or
        // the state.
        const Painted p = paint(c.style, c.percent);
        // Compared as hexadecimal text so that a failure shows the channels; the case's name is
        // added to the message.
        EXPECT_EQ(QString::number(p.at(c.x, c.y), 16), QString::number(c.want, 16)) << c.what;
    }
}

TEST(XpStyles, PatternAndSegmentEdges) {
    // A single-pixel pattern gives the same colour wherever the tiling starts, so only the edges
    // of the filled block are tested.
    QImage red(1, 1, QImage::Format_RGB32);
    red.fill(Qt::red);
    const Painted p = paint(8, 100, 100, 20, 0, false, red);
    EXPECT_EQ(p.at(2, 2), 0x0000FF);
    EXPECT_EQ(p.at(99, 15), 0x0000FF);  // the block starting at 2 runs to 101
    EXPECT_EQ(p.at(50, 17), 0x0000FF);  // H - 4 rows from row 2
    EXPECT_EQ(p.at(50, 18), kWhite);

    // Vertical, full: the top lands on 1 because of the step of 2.
    const Painted v = paint(1, 100, 20, 17, 1);
    // 100 / 98 of a height of 17 puts the top at -0.35, rounded to 0; (0 - 17) % 2 is -1, and
    // subtracting that gives 1.
    EXPECT_EQ(v.state.BarRect.top, 1);
    EXPECT_EQ(v.at(10, 3), kGreen);
    const Painted half = paint(1, 50, 20, 40, 1);
    EXPECT_EQ(half.at(10, 10), kWhite);
    EXPECT_EQ(half.at(10, 30), kGreen);

    const Painted stub = paint(0, 0);
    // The computed end is 3, and ends up to 14 are replaced by 12.
    EXPECT_EQ(stub.state.BarRect.right, 12);
    const Painted full = paint(1, 100);
    EXPECT_EQ(full.state.BarRect.right, 101);
    const Painted negative = paint(0, -5);
    EXPECT_EQ(negative.image, stub.image);  // below zero draws as zero
}

TEST(XpCaption, TwoColouredCaptionOverTheBar) {
    const Painted p = paint(9, 50, 100, 20, 0, true);
    // In a two-coloured style the light pass moves TextRect.right to the bar's end, here 50, so
    // this rectangle covers the light part of the caption only.
    const Rect t = p.state.TextRect;
    // The caption has to begin before the bar's end, or there would be no light part to look for.
    ASSERT_LT(t.left, 50);
    bool whiteOverBar = false, blackBeside = false, blackOverBar = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) {
            const ColorLong c = p.at(x, y);
            // Rows 0 to 2 belong to the frame, so they are left out of the search for white text.
            if (c == kWhite && x < 50 && y >= 3 && t.contains(x, y)) whiteOverBar = true;
            if (c == 0 && x >= 50) blackBeside = true;
            if (c == 0 && x < 50) blackOverBar = true;
            if (c == 0) {
                // The right side is not checked, because dark text continues past the shortened
                // rectangle.
                EXPECT_TRUE(y >= t.top && y < t.bottom && x >= t.left) << x << "," << y;
            }
        }
    EXPECT_TRUE(whiteOverBar);
    EXPECT_TRUE(blackBeside);
    EXPECT_FALSE(blackOverBar);

    // "Searching.." while the total is unknown, whatever the percentage.
    const Painted s = paint(2, 37, 150, 20, 0, true);
    int black = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 150; ++x)
            if (s.at(x, y) == 0) {
                ++black;
                EXPECT_TRUE(s.state.TextRect.contains(x, y));
            }
    // The blocks and the frame use no black, so these pixels come from the text; more than 20
    // shows that something readable in size was drawn.
    EXPECT_GT(black, 20);
    EXPECT_GT(s.state.TextRect.width(), paint(1, 45, 150, 20, 0, true).state.TextRect.width());
}

TEST(XpProgressBarControl, ValueMapsToPercentAndBadValuesAreIgnored) {
    XP_ProgressBar bar;
    bar.resize(100, 20);
    bar.setValue(45);
    EXPECT_EQ(bar.Percent(), 45);
    EXPECT_EQ(bar.Value(), 45);
    bar.setValue(150);  // repaint clamps what it draws and keeps it
    EXPECT_EQ(bar.Value(), 100);
    // The repaint limits only the upper end, so a negative percentage is stored as given.
    bar.setValue(-5);
    EXPECT_EQ(bar.Percent(), -5);
    // 30000000 * 100 is 3000000000, above the 32-bit limit of 2147483647.
    bar.setValue(30000000);  // a hundredfold beyond 32 bits
    EXPECT_EQ(bar.Percent(), -5);
    bar.setMax(0);
    bar.setValue(10);
    EXPECT_EQ(bar.Percent(), -5);
    // The new Max alone changes nothing; the next setValue gives 5000 / 200 = 25, and Value()
    // returns 25 * 200 / 100 = 50.
    bar.setMax(200);
    bar.setValue(50);
    EXPECT_EQ(bar.Percent(), 25);
    EXPECT_EQ(bar.Value(), 50);
}

TEST(XpProgressBarControl, SettersRepaintOrNotAsTheyShould) {
    XP_ProgressBar bar;
    bar.resize(100, 20);
    bar.setScrolling(9);
    // Created after setScrolling so that its signal is not counted.
    QSignalSpy changed(&bar, &XP_ProgressBar::PropertyChanged);
    bar.setValue(50);
    const QImage before = bar.picture();
    // Against a Max of 50 the value 50 would be a full bar, yet the stored 50 percent stays, as
    // the equal pictures show.
    bar.setMax(50);
    // Min was 0 already; the signal is emitted for an unchanged value too, which makes the count
    // 2.
    bar.setMin(0);
    EXPECT_EQ(bar.picture(), before);  // Max and Min alone do not repaint
    EXPECT_EQ(changed.count(), 2);
    bar.setColor(0xFF);
    EXPECT_NE(bar.picture(), before);
    EXPECT_EQ(changed.count(), 2);  // Color is not marked changed
    bar.setShowText(true);
    // takeLast removes the entry, so the next check sees the signal of its own setter.
    EXPECT_EQ(changed.takeLast().at(0).toString(), "ShowText");
    bar.setBrushStyle(3);
    EXPECT_EQ(changed.takeLast().at(0).toString(), "BrushStyle");
}

TEST(XpProgressBarControl, OffScreenPictureGrowsAndNeverShrinks) {
    XP_ProgressBar bar;
    bar.resize(100, 20);
    // Showing the bar delivers the pending resize. The image was 150 x 17, and a height of 20 no
    // longer fits, so it is made anew at 100 x 20.
    bar.show();
    bar.resize(60, 10);
    EXPECT_EQ(bar.memoryImage().size(), QSize(100, 20));
    bar.resize(120, 25);
    EXPECT_EQ(bar.memoryImage().size(), QSize(120, 25));
    QApplication::processEvents();
    bar.repaint();
    EXPECT_EQ(bar.picture().size(), QSize(120, 25));
}

TEST(XpProgressBarControl, PropertyBagKeepsOrderDefaultsAndValues) {
    XP_ProgressBar bar;
    // A newly built bar has most settings at the stored defaults, which shows what is left out.
    PropertyBag fresh;
    bar.WriteProperties(fresh);
    EXPECT_FALSE(fresh.contains("Max"));
    EXPECT_FALSE(fresh.contains("Value"));
    EXPECT_TRUE(fresh.contains("BrushStyle"));  // 0 differs from the stored default 4

    // Every setting moves off its stored default, so all ten names must appear, in the order they
    // are written.
    bar.setColor(0xC000);
    bar.setImage(QImage(2, 2, QImage::Format_RGB32));
    bar.setMax(200);
    bar.setMin(1);
    bar.setOrientation(1);
    bar.setScrolling(9);
    bar.setShowText(true);
    // Follows setMax and setMin, since the percentage is worked out with the range of this moment.
    bar.setValue(100);
    PropertyBag bag;
    bar.WriteProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"Font", "BrushStyle", "Color", "Image", "Max", "Min",
                                        "Orientation", "Scrolling", "ShowText", "Value"}));
    XP_ProgressBar loaded;
    loaded.ReadProperties(bag);
    EXPECT_EQ(loaded.Color(), 0xC000);
    EXPECT_EQ(loaded.Max(), 200);
    EXPECT_EQ(loaded.Scrolling(), 9);
    EXPECT_TRUE(loaded.ShowText());
    EXPECT_EQ(loaded.Orientation(), 1);
    EXPECT_FALSE(loaded.Image().isNull());

    // A bag that stores nothing gives the hosts' bar: 0..100, the stored hatch default.
    XP_ProgressBar empty;
    // The hatch becomes 4 although the constructor left it at 0, so loading from an empty bag is
    // not the same as not loading.
    empty.ReadProperties(PropertyBag());
    EXPECT_EQ(empty.Max(), 100);
    EXPECT_EQ(empty.BrushStyle(), 4);
    EXPECT_EQ(empty.Color(), gdi::sysColor(gdi::COLOR_HIGHLIGHT));
}

TEST(XpSnapshots, WritesPicturesOfEveryStyleAtEmptyHalfAndFull) {
    // Filled style by style with 0, 50 and 100 percent, so style * 3 is the empty bar and style *
    // 3 + 1 the half-filled one.
    QList<QImage> sheet;
    QImage pattern(4, 4, QImage::Format_RGB32);
    // Only style 8 reads the pattern. The two odd pixels make its tiling visible.
    pattern.fill(Qt::yellow);
    pattern.setPixel(0, 0, qRgb(255, 0, 0));
    pattern.setPixel(2, 2, qRgb(0, 0, 255));
    for (int style = 0; style <= 9; ++style)
        for (int percent : {0, 50, 100}) {
            const Painted p = paint(style, percent, 160, 20, 0, true, pattern);
            EXPECT_EQ(p.image.size(), QSize(160, 20));
            sheet << p.image;
        }
    // A half-filled bar never looks like an empty one, in any style (style 2 runs its
    // blocks only in between, so a full bar there shows as an empty one).
    for (int style = 0; style <= 9; ++style)
        EXPECT_NE(sheet[style * 3], sheet[style * 3 + 1]) << "style " << style;
    testing_support::saveSnapshot(QStringLiteral("drawn"), testing_support::pictureColumn(sheet),
                                  "xp_progress_bar_styles");
    // Styles 0 to 2 are the ones whose drawing looks at Orientation.
    QList<QImage> vertical;
    for (int style = 0; style <= 2; ++style) vertical << paint(style, 60, 20, 80, 1).image;
    QImage row(80, 80, QImage::Format_RGB32);
    row.fill(Qt::gray);
    // Bars 20 wide are set 26 apart, leaving 6 grey columns between them; the third ends at 72 of
    // 80.
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 20; ++x) row.setPixel(i * 26 + x, y, vertical[i].pixel(x, y));
    testing_support::saveSnapshot(QStringLiteral("drawn"), row, "xp_progress_bar_vertical");
}
