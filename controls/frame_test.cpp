/*
 * Runs the frame as a child widget on a form and compares its properties, its caption box and
 * single pixels of its surface with expected values. A test makes a frame, changes it through its
 * setters, which repaint it, and reads the picture straight away without waiting for a paint
 * event. Positions that depend on text are measured with the frame's own font and not written as
 * constants, since glyph sizes vary with the installed fonts. Two tests also save their pictures
 * as snapshots.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "controls/colors.h"
#include "controls/frame.h"
#include "controls/frame_drawing.h"
#include "platform/errors/errors.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

constexpr gdi::ColorLong kGrey = gdi::rgb(167, 166, 170);
constexpr gdi::ColorLong kWhite = 0xFFFFFF;

gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y)) & 0xFFFFFF;
}

// Gives each test its own visible form and resets the system colours first, so that a changed
// colour cannot carry over from another test. Frames from make() are children of the form, which
// deletes them when the fixture is destroyed.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi::resetSysColors();
        form.setGeometry(50, 50, 400, 300);
        form.show();
    }
    Frame_Zol* make(int w = 200, int h = 120) {
        auto* f = new Frame_Zol(&form);
        f->setGeometry(10, 10, w, h);
        f->show();
        return f;
    }
    // Measures with the same drawingFont that Refresh selects, so the result can stand for the W
    // used there. The one-pixel image only provides a context to measure in.
    int textWidth(const Frame_Zol& f, const QString& t) {
        QImage probe(1, 1, QImage::Format_RGB32);
        gdi::Dc dc(probe);
        dc.setFont(corvalen::drawingFont(f.Font()));
        return dc.textExtent(t).width();
    }
    int textHeight(const Frame_Zol& f) {
        QImage probe(1, 1, QImage::Format_RGB32);
        gdi::Dc dc(probe);
        dc.setFont(corvalen::drawingFont(f.Font()));
        return dc.textExtent("Khung").height();
    }
    QWidget form;
};

TEST_F(FrameTest, NewFrameIsTheBlueThemedPanel) {
    Frame_Zol* f = make();
    EXPECT_EQ(f->FrameStyle(), Frame_Zol::kwFrame_TolvanStyle);
    EXPECT_EQ(f->AlignmentText(), Frame_Zol::kwFrameAlign_Center);
    EXPECT_EQ(f->BorderColor(), 0x800000);
    // Not a stored default but the result of the paint: the theme base 0xE2A981 mixed with white.
    EXPECT_EQ(f->BackFrameColor(), 0xF0D4C0);
    EXPECT_EQ(f->TitleHeight(), 29);
    EXPECT_EQ(f->BorderGradientWidth(), 7);
    EXPECT_EQ(f->GradientInColor(), 0xFFFFFF);
    EXPECT_EQ(f->BackColor(), 0);
    EXPECT_FALSE(f->ShadowText());
    EXPECT_FALSE(f->RoundCorner());
    EXPECT_EQ(f->Caption(), "Khung");
    EXPECT_EQ(f->themeBaseColor(), 0xE2A981);
    EXPECT_EQ(f->themeLightColor(), 0xFEECDD);
    const QImage& img = f->surface();

    // Square corners in the border colour; the title's banded gradient; the body running
    // from the light colour under the title into the mixed colour at four fifths.
    EXPECT_EQ(at(img, 0, 0), 0x800000);
    EXPECT_EQ(at(img, 199, 119), 0x800000);
    mColor::Ramp band;
    // The top strip has four rows, but its outline covers rows 0 and 3, which leaves entries 1 and
    // 2 to check.
    mColor::GradientColorsN(0xFEECDD, 0xE2A981, 4, band);
    EXPECT_EQ(at(img, 10, 0), 0x800000);  // the top band's outline
    EXPECT_EQ(at(img, 10, 1), band[1]);
    EXPECT_EQ(at(img, 10, 2), band[2]);
    EXPECT_EQ(at(img, 10, 3), 0x800000);
    EXPECT_EQ(at(img, 10, 28), 0x800000);  // the title's outline
    mColor::Ramp body;
    // The body gradient ends at 120 - 24 = 96 and starts at 29, which makes 67 rows; row 60 is
    // therefore entry 31 and row 95 the last one.
    mColor::GradientColorsN(0xFEECDD, 0xF0D4C0, 96 - 29, body);
    EXPECT_EQ(at(img, 10, 29), 0xFEECDD);
    EXPECT_EQ(at(img, 10, 60), body[31]);
    EXPECT_EQ(at(img, 10, 95), 0xF0D4C0);
    EXPECT_EQ(at(img, 10, 100), 0xF0D4C0);  // the body fill below the gradient
    EXPECT_EQ(at(img, 0, 60), 0x800000);

    // The caption in black, inside the title and about its middle.
    int left = 1000, right = -1;
    // The two bounds start out crossed, so a title without a single black pixel fails the
    // ASSERT_LT below.
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 200; ++x)
            if (at(img, x, y) == 0) left = std::min(left, x), right = std::max(right, x);
    ASSERT_LT(left, right);
    EXPECT_NEAR((left + right) / 2.0, 100, 3);
    EXPECT_EQ(f->captionRect(), (gdi::Rect{6, 4, 194, 25}));
}

TEST_F(FrameTest, StyleAndThemeSettersChangeTheirColoursUnderOnePaint) {
    Frame_Zol* f = make();
    QStringList marked;
    QObject::connect(f, &corvalen::ZolControl::PropertyChanged,
                     [&](const QString& n) { marked << n; });
    const int before = f->paintCount();
    // The style brings its own colours with it. The paint counter shows that all these changes
    // share one repaint, while each changed property is still reported by name, in the order
    // listed below.
    f->setFrameStyle(Frame_Zol::kwFrame_Windows);
    EXPECT_EQ(f->paintCount() - before, 1);
    EXPECT_EQ(f->BackFrameColor(), 0xE0FFFF);
    EXPECT_EQ(f->BackTitleColor(), 0xB0EFF0);
    EXPECT_EQ(f->BorderColor(), 0);
    EXPECT_EQ(marked,
              (QStringList{"FrameStyle", "BackFrameColor", "BackTitleColor", "BorderColor"}));
    EXPECT_EQ(at(f->surface(), 10, 10), 0xB0EFF0);
    EXPECT_EQ(at(f->surface(), 10, 60), 0xE0FFFF);

    // A theme chosen in the etched style still changes its colours, and the etched style
    // shows the base colour as its ground.
    f->setFrameStyle(Frame_Zol::kwFrame_Standard);
    f->setThemeColor(Frame_Zol::kwFrameThemeOlive);
    EXPECT_EQ(f->BorderColor(), 0x385D3F);
    EXPECT_EQ(f->BackFrameColor(), 0x8FC5B5);
    EXPECT_EQ(at(f->surface(), 50, 60), 0x8FC5B5);
    // Painting kwFrame_Standard passes the body colour to setBackColor, which is why BackColor
    // follows the theme here.
    EXPECT_EQ(f->BackColor(), 0x8FC5B5);

    struct Theme {
        int value;
        gdi::ColorLong base, light, border;
    } themes[] = {
        {1, 0xB49799, 0xFBF4F4, 0x6F4B4B}, {2, 0x8FC5B5, 0xE1F9F7, 0x385D3F},
        {3, 0xABC2C2, 0xF2F8F8, 0x739191}, {5, 0x01ACD9, 0xA5EFFF, 0x1E5B75},
        {0, 0xE2A981, 0xFEECDD, 0x800000}, {4, 0xE2A981, 0xFEECDD, 0x800000},
    };
    QList<QImage> pictures;
    // This style mixes its body colour from the theme base on each paint, so BackFrameColor must
    // equal that mix after every theme change.
    f->setFrameStyle(Frame_Zol::kwFrame_Messenger);
    for (const Theme& t : themes) {
        f->setThemeColor(t.value);
        EXPECT_EQ(f->themeBaseColor(), t.base) << t.value;
        EXPECT_EQ(f->themeLightColor(), t.light) << t.value;
        EXPECT_EQ(f->BorderColor(), t.border) << t.value;
        EXPECT_EQ(f->BackFrameColor(), frame_drawing::MixColor(t.base, kWhite)) << t.value;
        pictures << f->surface();
    }
    testing_support::saveSnapshot(QStringLiteral("controls"), testing_support::pictureRow(pictures),
                                  "frame_themes");
}

TEST_F(FrameTest, EtchedStyleLinesAndCaptionGap) {
    Frame_Zol* f = make(120, 60);
    f->setFrameStyle(Frame_Zol::kwFrame_Standard);
    f->setBackFrameColor(gdi::rgb(0, 64, 0));
    // Repeats the arithmetic of Refresh for the top line, so the rows checked below follow
    // whatever font is in use.
    const int H = textHeight(*f) + 2, H2 = H / 2;
    const QImage& img = f->surface();
    EXPECT_EQ(at(img, 0, H2 + 5), kGrey);
    EXPECT_EQ(at(img, 1, H2 + 5), kWhite);
    EXPECT_EQ(at(img, 119, H2 + 5), kWhite);
    EXPECT_EQ(at(img, 118, H2 + 5), kGrey);
    EXPECT_EQ(at(img, 50, 59), kWhite);
    EXPECT_EQ(at(img, 50, 58), kGrey);
    EXPECT_EQ(at(img, 2, H2 - 1), gdi::rgb(0, 64, 0));

    struct Gap {
        int alignment;
        QString caption;
    } gaps[] = {{0, "Khung"}, {1, "Khung"}, {2, "Khung"}, {0, ""}, {2, "   "}};
    // The last two captions draw no glyphs, so their whole gap can be compared with the ground.
    // The empty one still opens 4 pixels, columns 6 to 9; the spaces open their measured width
    // plus 4.
    for (const Gap& g : gaps) {
        f->setAlignmentText(g.alignment);
        f->setCaption(g.caption);
        const int W = textWidth(*f, g.caption);
        const int X = g.alignment == 0 ? 6 : g.alignment == 1 ? 120 - W - 10 : 120 / 2 - W / 2 - 2;
        const QImage& now = f->surface();
        EXPECT_EQ(at(now, X - 1, H2), kGrey) << g.alignment;
        EXPECT_EQ(at(now, X + W + 4, H2), kGrey) << g.alignment;
        EXPECT_EQ(at(now, X + W + 4, H2 + 1), kWhite) << g.alignment;
        if (g.caption.trimmed().isEmpty()) {
            for (int x = X; x < X + W + 4; ++x) {
                EXPECT_EQ(at(now, x, H2), gdi::rgb(0, 64, 0));
                EXPECT_EQ(at(now, x, H2 + 1), gdi::rgb(0, 64, 0));
            }
        }
    }

    // A larger font moves the top line down; the title height does not.
    f->setCaption("Khung");
    QFont big = f->Font();
    big.setPointSizeF(16);
    f->setFont(big);
    const int bigH2 = (textHeight(*f) + 2) / 2;
    EXPECT_GT(bigH2, H2);
    EXPECT_EQ(at(f->surface(), 0, bigH2), kGrey);
    EXPECT_EQ(at(f->surface(), 0, bigH2 - 1), gdi::rgb(0, 64, 0));
}

TEST_F(FrameTest, EveryStyleDrawsAndUnknownStylesDrawNone) {
    Frame_Zol* f = make(160, 90);
    f->setRoundCorner(true);
    f->setShadowText(true);
    f->setShadowColor(kWhite);
    QList<QImage> pictures;
    for (int s = 0; s <= 6; ++s) {
        f->setFrameStyle(s);
        pictures << f->surface();
    }
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow(pictures, 2), "frame_styles");

    f->setFrameStyle(Frame_Zol::kwFrame_None);
    // A copy, so that later paints leave it unchanged and the whole picture can be compared.
    const QImage none = f->surface();
    EXPECT_EQ(f->captionRect(), (gdi::Rect{4, 2, 156, 31}));
    for (int s : {9, -1}) {
        // Neither value has a case in the switch, so both take its default branch, the one whose
        // caption box ends at 29 + 2 = 31.
        f->setFrameStyle(s);
        EXPECT_EQ(f->surface(), none) << s;
    }
}

TEST_F(FrameTest, GradientStyleBorderBarAndCaptionRoom) {
    Frame_Zol* f = make(160, 90);
    f->setFrameStyle(Frame_Zol::kwFrame_Gradiant);
    f->setGradientOutColor(0xFF);
    f->setGradientInColor(0xFF00);
    mColor::Ramp rings;
    mColor::GradientColorList({0xFF, 0xFF00, 0xFF}, 7, rings);
    // Row 60 lies below the title and above the bottom rings, so it crosses the rings only at the
    // sides and column i shows entry i.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(at(f->surface(), i, 60), rings[std::size_t(i)]);
    // The bar under the title: its middle row in the inner colour.
    EXPECT_EQ(at(f->surface(), 80, 29 - 7 + 3), 0xFF00);
    // Seven rings and a margin of 4 put the sides at 11 and 160 - 11 = 149; the bottom, 29 - 7 =
    // 22, is where the bar begins.
    EXPECT_EQ(f->captionRect(), (gdi::Rect{11, 7, 149, 22}));

    f->setBorderGradientWidth(0);
    EXPECT_EQ(f->captionRect(), (gdi::Rect{4, 0, 156, 29}));
    EXPECT_EQ(at(f->surface(), 0, 60), f->BorderColor());  // the body's own outline
    // GradientBorder returns at once for a negative width, and Refresh skips the band by its own
    // check.
    f->setBorderGradientWidth(-4);
    EXPECT_EQ(at(f->surface(), 0, 60), f->BorderColor());
}

TEST_F(FrameTest, RoundCornersWindowsTitleAndLowThemedPanels) {
    Frame_Zol* f = make(160, 90);
    f->setFrameStyle(Frame_Zol::kwFrame_Windows);
    f->setRoundCorner(true);
    const gdi::ColorLong face = gdi::sysColor(gdi::COLOR_BTNFACE);
    // The title bar covers the top corners; the bottom ones are round.
    EXPECT_EQ(at(f->surface(), 0, 0), 0);
    EXPECT_EQ(at(f->surface(), 0, 89), face);
    EXPECT_EQ(at(f->surface(), 159, 89), face);

    f->setFrameStyle(Frame_Zol::kwFrame_TolvanStyle);
    f->setRoundCorner(false);
    f->setRoundCorner(true);
    EXPECT_EQ(at(f->surface(), 0, 89), face);
    f->setBackColor(kWhite);
    EXPECT_EQ(at(f->surface(), 0, 89), kWhite);

    // Saved and loaded, BackColor reads white but the ground stays as it was.
    PropertyBag bag;
    f->WriteProperties(bag);
    auto* g = make(160, 90);
    g->ReadProperties(bag);
    EXPECT_EQ(g->BackColor(), kWhite);
    EXPECT_EQ(at(g->surface(), 0, 89), face);

    // So low that the body gradient has no rows: no error, no gradient.
    for (int style : {Frame_Zol::kwFrame_TolvanStyle, Frame_Zol::kwFrame_Messenger}) {
        // Height 30 puts the gradient's end at 30 - 6 = 24, above its start at 29. GradientBox
        // gets -5 rows, which passes its range check and draws nothing.
        auto* low = make(100, 30);
        low->setFrameStyle(style);
        EXPECT_NO_THROW(low->Refresh());
        EXPECT_EQ(low->surface().height(), 30);
    }
}

TEST_F(FrameTest, MessengerGripAndCaptionShadow) {
    Frame_Zol* f = make(200, 90);
    f->setFrameStyle(Frame_Zol::kwFrame_Messenger);
    const gdi::ColorLong dot = frame_drawing::MixColor(0, f->themeBaseColor());
    // Nine dots at width 200 start at column 83, and each has its white pixel one to the right and
    // one down.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(at(f->surface(), 83 + 4 * i, 2), dot);
        EXPECT_EQ(at(f->surface(), 84 + 4 * i, 3), kWhite);
    }
    EXPECT_EQ(at(f->surface(), 50, 28), f->BorderColor());

    // The shadow is the caption again one pixel right and down.
    f->setForeTitleColor(0xFF);
    f->setShadowColor(0xFF00);
    f->setShadowText(true);
    int red = 0, green = 0;
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 200; ++x) {
            // The shadow pixel belonging to a red one lies one step right and down. It shows
            // green, or red where the caption was drawn over its own shadow.
            if (at(f->surface(), x, y) == 0xFF) {
                ++red;
                const gdi::ColorLong below = at(f->surface(), x + 1, y + 1);
                EXPECT_TRUE(below == 0xFF || below == 0xFF00) << x << "," << y;
            }
            green += at(f->surface(), x, y) == 0xFF00;
        }
    EXPECT_GT(red, 10);
    EXPECT_GT(green, 0);
    // A caption of spaces is skipped by DrawAlignedText for the shadow as well as for the text.
    f->setCaption("   ");
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 200; ++x) EXPECT_NE(at(f->surface(), x, y), 0xFF00);
}

// The theme is set first and two colours by hand after it. Loading must restore the theme without
// letting its border and title colours replace the saved ones.
TEST_F(FrameTest, SavedColoursWinOverTheTheme) {
    Frame_Zol* a = make();
    a->setThemeColor(Frame_Zol::kwFrameThemeSilver);
    a->setBorderColor(0x0000FF);
    a->setBackTitleColor(0x00FF00);
    PropertyBag bag;
    a->WriteProperties(bag);
    // ShadowText and RoundCorner must be written although they are false here: a bag without them
    // reads as true, as the end of this test shows.
    for (const char* k : {"FrameStyle", "AlignmentText", "ShadowText", "ShadowColor", "BorderColor",
                          "BackTitleColor", "BackFrameColor", "RoundCorner", "BackColor", "Font"})
        EXPECT_TRUE(bag.contains(k)) << k;
    EXPECT_FALSE(bag.contains("Caption"));
    PropertyBag file;
    ASSERT_TRUE(PropertyBag::load(bag.save(), file));

    Frame_Zol* b = make();
    b->ReadProperties(file);
    EXPECT_EQ(b->FrameStyle(), Frame_Zol::kwFrame_TolvanStyle);
    EXPECT_EQ(b->ThemeColor(), Frame_Zol::kwFrameThemeSilver);
    EXPECT_EQ(b->BorderColor(), 0x0000FF);
    EXPECT_EQ(b->BackTitleColor(), 0x00FF00);
    EXPECT_EQ(b->themeBaseColor(), 0xB49799);
    EXPECT_EQ(b->AlignmentText(), Frame_Zol::kwFrameAlign_Center);
    EXPECT_FALSE(b->ShadowText());
    EXPECT_EQ(b->ShadowColor(), 0);
    EXPECT_FALSE(b->RoundCorner());
    EXPECT_EQ(b->BackColor(), 0);
    EXPECT_EQ(at(b->surface(), 0, 0), 0x0000FF);

    // An empty bag gives the defaults.
    Frame_Zol* c = make();
    // The loading defaults differ from those of a new frame: style 0 instead of
    // kwFrame_TolvanStyle, with shadow and round corners on instead of off.
    c->ReadProperties(PropertyBag{});
    EXPECT_EQ(c->FrameStyle(), 0);
    EXPECT_TRUE(c->ShadowText());
    EXPECT_TRUE(c->RoundCorner());
    EXPECT_EQ(c->BackTitleColor(), 0xC0FFFF);
    EXPECT_EQ(c->BackFrameColor(), 0xE0FFFF);
}

TEST_F(FrameTest, MouseEventsPassThrough) {
    Frame_Zol* f = make();
    std::vector<std::string> log;
    QObject::connect(f, &Frame_Zol::MouseDown, [&](short& b, short&, float& x, float&) {
        log.push_back("Down" + std::to_string(b) + "@" + std::to_string(int(x)));
    });
    QObject::connect(f, &Frame_Zol::MouseUp, [&](short& b, short&, float&, float&) {
        log.push_back("Up" + std::to_string(b));
    });
    QObject::connect(f, &Frame_Zol::Click, [&] { log.push_back("Click"); });
    QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(40, 50));
    // One click gives exactly these three signals in this order, with 1 for the left button and x
    // in the frame's own coordinates.
    EXPECT_EQ(log, (std::vector<std::string>{"Down1@40", "Up1", "Click"}));
}

TEST_F(FrameTest, TitleArithmeticOverflowReachesTheCaller) {
    Frame_Zol* f = make();
    // This style's caption box ends at the title height plus 2, so 32767 gives 32769, which is
    // outside the 16-bit range.
    f->setFrameStyle(Frame_Zol::kwFrame_None);
    try {
        f->setTitleHeight(32767);
        FAIL();
    } catch (const platform::errors::Error& e) {
        EXPECT_EQ(e.number(), 6);
    }
    // The setter stores the height before the repaint throws, and the error does not undo it.
    EXPECT_EQ(f->TitleHeight(), 32767);
}

}  // namespace
