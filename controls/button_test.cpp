/*
 * Checks Button_Zol by driving it with synthetic mouse and key events, property setters and saved
 * bags, then reading back its pixels, hover state, layout and the events it raised. The fixture
 * shows a form holding two buttons: b is under test, and other mainly takes the focus away from it
 * or receives it. Pixel checks read b's surface through img() and compare exact colours, so they
 * depend on the button size set in SetUp or in the test. Event checks compare whole lists from
 * Log, so an extra, missing or reordered event fails them. Several tests also save pictures of the
 * looks.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <set>

#include "controls/button.h"
#include "controls/choice_test_support.h"
#include "controls/colors.h"
#include "controls/vni.h"
#include "platform/errors/errors.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

namespace {

// Keeps the low 24 bits, so the high byte never takes part in a comparison with an rgb() value.
gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y)) & 0xFFFFFF;
}

// Records the button's events as text, in order.
struct Log {
    std::vector<std::string> events;
    // The connected lambdas hold this Log's address, so a Log must stay where it is once attached;
    // a copy would receive nothing.
    void attach(Button_Zol* b) {
        // Builds one slot per event name. Coordinates are cut to whole numbers, so a left press at
        // 30, 12 without modifiers reads "Down(1,0,30,12)": button, shift, x, y.
        auto mouse = [this](const char* name) {
            return [this, name](short& btn, short& shift, float& x, float& y) {
                events.push_back(std::string(name) + "(" + std::to_string(btn) + "," +
                                 std::to_string(shift) + "," + std::to_string(int(x)) + "," +
                                 std::to_string(int(y)) + ")");
            };
        };
        QObject::connect(b, &Button_Zol::MouseDown, mouse("Down"));
        QObject::connect(b, &Button_Zol::MouseUp, mouse("Up"));
        QObject::connect(b, &Button_Zol::Click, [this] { events.push_back("Click"); });
        // The shift argument is dropped, so key entries tell nothing about modifiers.
        QObject::connect(b, &Button_Zol::KeyDown, [this](short& c, short&) {
            events.push_back("KeyDown(" + std::to_string(c) + ")");
        });
        QObject::connect(b, &Button_Zol::KeyUp, [this](short& c, short&) {
            events.push_back("KeyUp(" + std::to_string(c) + ")");
        });
    }
    using V = std::vector<std::string>;
};

class ButtonTest : public ::testing::Test {
protected:
    // The form must be exposed and active before the tests run, because several of them rely on
    // real keyboard focus. The log is attached last, so nothing raised while the window is set up
    // gets into it.
    void SetUp() override {
        gdi::resetSysColors();
        form.setGeometry(50, 50, 300, 200);
        b = new Button_Zol(&form);
        b->setGeometry(10, 10, 60, 24);
        other = new Button_Zol(&form);
        other->setGeometry(10, 60, 60, 24);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        log.attach(b);
    }
    // Gives a reference to the live surface. A test that compares before and after must copy the
    // image first, as the pictures lists do.
    const QImage& img() const { return b->surface(); }
    // Sends the event straight to b and returns once it has been handled, so the log and state can
    // be checked on the next line. Passing repeat marks the event as auto-repeat, as when a key is
    // held down.
    void key(QEvent::Type type, int k, bool repeat = false) {
        QKeyEvent e(type, k, Qt::NoModifier, k == Qt::Key_Space ? " " : "", repeat);
        QApplication::sendEvent(b, &e);
    }

    // Parent of both buttons, which it deletes with itself; the raw pointers below own nothing.
    QWidget form;
    Button_Zol* b = nullptr;
    Button_Zol* other = nullptr;
    Log log;
};

TEST_F(ButtonTest, StartsWithTheNewControlValues) {
    // Built without a parent or geometry, so its size is the control's own default and not the 60
    // x 24 given in SetUp.
    Button_Zol fresh;
    EXPECT_EQ(fresh.size(), QSize(86, 24));
    // Caption() gives back the text as typed in VNI, with digits for the marks, while CaptionTV()
    // gives the converted text.
    EXPECT_EQ(fresh.Caption(), "Nu1t ba61m");
    EXPECT_EQ(fresh.CaptionTV(), mUnicode::VniToUnicode("Nu1t ba61m"));
    EXPECT_EQ(fresh.ShadowColor(), 0xFFFFFF);
    EXPECT_EQ(fresh.AlignmentText(), Button_Zol::aCenter);
    EXPECT_EQ(fresh.PictureSize(), Button_Zol::e_16x16);
    EXPECT_EQ(fresh.Font().family(), "Arial");
    EXPECT_FALSE(fresh.TooltipTiengViet());
}

// The face's colour slots on the rows and columns that show them, for each look.
TEST_F(ButtonTest, FaceColoursOfEachLook) {
    using C = gdi::ColorLong;
    // One row of expected colours. The checks in the loop below tie each c field to the pixels it
    // is read from; enter brings the button into the look.
    struct Look {
        const char* name;
        std::function<void()> enter;
        C c1, c2, c3, c4, c5, c6, c7, c8, c9, c13, c16, c17, c18, c10;
    };
    const auto rgb = gdi::rgb;
    b->setCaption("");
    // The rows run in this order on the same button and build on each other: it keeps the focus
    // when the pointer moves in, and the press follows that move. Hot and pressed colours must
    // therefore win over the focused ones. A 0 marks a slot the loop does not read for that look:
    // c17 and c18 in the first row, c13 and c16 in the others, c10 in the last.
    Look looks[] = {
        {"normal", [&] { other->setFocus(); }, rgb(168, 183, 202), rgb(84, 115, 150),
         rgb(78, 109, 147), rgb(123, 145, 180), rgb(43, 79, 130), rgb(213, 222, 236),
         rgb(223, 232, 245), rgb(152, 174, 209), rgb(144, 168, 205), rgb(249, 253, 255),
         rgb(166, 184, 207), 0, 0, rgb(248, 251, 255)},
        {"focused", [&] { b->setFocus(); }, rgb(168, 183, 202), rgb(45, 86, 176), rgb(45, 86, 176),
         rgb(123, 145, 180), rgb(45, 86, 176), rgb(139, 192, 234), rgb(113, 161, 217),
         rgb(55, 99, 176), rgb(63, 109, 177), 0, 0, rgb(163, 185, 224), rgb(94, 129, 188),
         rgb(163, 185, 224)},
        {"hot",
         [&] {
             choice_test::move(b, {30, 12});
         },
         rgb(168, 183, 202), rgb(84, 115, 150), rgb(78, 109, 147), rgb(123, 145, 180),
         rgb(43, 79, 130), rgb(245, 232, 169), rgb(245, 232, 169), rgb(218, 121, 38),
         rgb(218, 121, 38), 0, 0, rgb(239, 207, 134), rgb(241, 184, 96), rgb(245, 232, 169)},
        {"pressed",
         [&] {
             choice_test::press(b, {30, 12});
         },
         rgb(168, 183, 202), rgb(84, 115, 150), rgb(78, 109, 147), rgb(123, 145, 180),
         rgb(43, 79, 130), rgb(213, 222, 236), rgb(119, 146, 186), rgb(119, 146, 186),
         rgb(249, 253, 255), 0, 0, rgb(119, 146, 186), rgb(243, 248, 255), 0},
    };
    QList<QImage> pictures;
    int index = 0;
    for (const Look& l : looks) {
        l.enter();
        const int SW = 60, SH = 24;
        SCOPED_TRACE(l.name);
        // The four corner pixels share one colour, which is the same in all four looks.
        for (auto [x, y] : {std::pair{0, 0}, {SW - 1, 0}, {0, SH - 1}, {SW - 1, SH - 1}})
            EXPECT_EQ(at(img(), x, y), l.c1);
        // The outline pixels next to a corner have shades of their own: c2 beside it along the
        // row, c3 beside it along the column. Each is sampled at the top left and the bottom
        // right.
        EXPECT_EQ(at(img(), 1, 0), l.c2);
        EXPECT_EQ(at(img(), SW - 2, SH - 1), l.c2);
        EXPECT_EQ(at(img(), 0, 1), l.c3);
        EXPECT_EQ(at(img(), SW - 1, SH - 2), l.c3);
        EXPECT_EQ(at(img(), 1, 1), l.c4);
        for (auto [x, y] : {std::pair{10, 0}, {10, SH - 1}, {0, 10}, {SW - 1, 10}})
            EXPECT_EQ(at(img(), x, y), l.c5);
        EXPECT_EQ(at(img(), 10, 1), l.c6);
        EXPECT_EQ(at(img(), 10, SH - 2), l.c9);
        EXPECT_EQ(at(img(), 1, 2), l.c7);
        EXPECT_EQ(at(img(), SW - 2, 2), l.c7);
        EXPECT_EQ(at(img(), 1, SH - 3), l.c8);
        // Rows 2 and SH - 3 are the first and last rows of the inner face. The normal look takes
        // them from c13 and c16, the other three from c17 and c18.
        EXPECT_EQ(at(img(), 10, 2), index == 0 ? l.c13 : l.c17);
        EXPECT_EQ(at(img(), 10, SH - 3), index == 0 ? l.c16 : l.c18);
        // The pressed look is left out here; for the other three the inner face has a border pixel
        // at 2, 2 and the same light blue at 10, 3.
        if (index < 3) {
            EXPECT_EQ(at(img(), 2, 2), l.c10);
            EXPECT_EQ(at(img(), 10, 3), rgb(243, 248, 255));
        }
        pictures << img();
        ++index;
    }
    // Ends the press before disabling, so the fifth picture is taken of a button that is no longer
    // held down.
    choice_test::release(b, {30, 12});
    b->setEnabledProperty(false);
    pictures << img();
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow(pictures, 3), "button_looks");
}

// On a button 16 high the inner face is rows 2 to 13, 12 rows for two bands of 7. The top band
// would fill rows 2 to 8 and the bottom one fills 7 to 13, so rows 7 and 8 belong to both and must
// show the bottom band.
TEST_F(ButtonTest, LowButtonHasNoMiddleAndItsBottomBandCoversTheTop) {
    other->setFocus();
    b->setCaption("");
    b->resize(40, 16);
    mColor::Ramp top, bottom;
    mColor::GradientColorsN(gdi::rgb(249, 253, 255), gdi::rgb(241, 248, 249), 7, top);
    mColor::GradientColorsN(gdi::rgb(208, 220, 235), gdi::rgb(166, 184, 207), 7, bottom);
    // Row y of the top band holds top[y - 2], so row 4 shows entry 2; from row 7 on the entry is
    // bottom[y - 7].
    EXPECT_EQ(at(img(), 10, 4), top[2]);
    EXPECT_EQ(at(img(), 10, 6), top[4]);
    EXPECT_EQ(at(img(), 10, 7), bottom[0]);
    EXPECT_EQ(at(img(), 10, 8), bottom[1]);
    EXPECT_EQ(at(img(), 10, 13), bottom[6]);
}

TEST_F(ButtonTest, DisabledIsWhiteWithGreyOutlineAndGreyCaption) {
    // Wide letters give plenty of text pixels. The test counts the two greys rather than fixing
    // their places, so the exact shape of the font does not matter.
    b->setCaption("WWW");
    b->setEnabledProperty(false);
    EXPECT_FALSE(b->isEnabled());
    const gdi::ColorLong outline = gdi::rgb(198, 197, 201), corner = gdi::rgb(228, 233, 238);
    for (auto [x, y] : {std::pair{0, 0}, {59, 0}, {0, 23}, {59, 23}})
        EXPECT_EQ(at(img(), x, y), corner);
    EXPECT_EQ(at(img(), 10, 0), outline);
    EXPECT_EQ(at(img(), 59, 10), outline);
    EXPECT_EQ(at(img(), 3, 3), 0xFFFFFF);
    int text = 0, shadow = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x) {
            // Each comparison adds 1 when the pixel matches exactly; blended edge pixels are not
            // counted.
            text += at(img(), x, y) == gdi::rgb(192, 192, 192);
            shadow += at(img(), x, y) == gdi::rgb(224, 224, 224);
        }
    EXPECT_GT(text, 10);
    EXPECT_GT(shadow, 0);
    // The ground stays white once the disabled look made it so.
    b->setEnabledProperty(true);
    // With this style the corner pixel shows the ground and not a corner shade, which is how the
    // test can see that the white remained.
    b->setButtonStyle(7);
    EXPECT_EQ(at(img(), 0, 0), 0xFFFFFF);
}

// SignPic fits a source size into a room while keeping its proportions, and returns the result in
// the last two arguments. For 100 x 50 in 46 x 10 the height is the limit: 10 * 100 / 50 gives 20
// x 10. In 40 x 40 it is the width: 40 * 50 / 100 gives 40 x 20. Fractions are not cut off: 3 x 2
// in 3 x 1 gives a width of 1.5, returned as 2, and 5 x 2 in 4 x 4 a height of 1.6, also 2.
TEST_F(ButtonTest, SignPicFitsAndReportsItsErrors) {
    struct Case {
        qint32 ws, hs, wd, hd, wr, hr;
    } cases[] = {{100, 50, 46, 10, 20, 10},
                 {100, 50, 40, 40, 40, 20},
                 {3, 2, 3, 1, 2, 1},
                 {5, 2, 4, 4, 4, 2}};
    for (Case c : cases) {
        // Starting from -1 makes a result that was not written show up as a failure.
        qint32 wr = -1, hr = -1;
        b->SignPic(c.ws, c.hs, c.wd, c.hd, wr, hr);
        EXPECT_EQ(std::pair(wr, hr), std::pair(c.wr, c.hr)) << c.ws << "x" << c.hs;
    }
    // A source height of zero has no proportion to keep, so the call must throw. FAIL() ends the
    // test if it returns normally.
    qint32 w = 10, zero = 0, d = 10, r1, r2;
    try {
        b->SignPic(w, zero, d, d, r1, r2);
        FAIL();
    } catch (const platform::errors::Error& e) {
        EXPECT_EQ(e.number(), 11);
    }
    // Both large values together, 100000 * 100000, exceed what a qint32 can hold; this must
    // surface as an error and not as a wrapped size.
    qint32 big = 100000;
    try {
        b->SignPic(big, w, d, big, r1, r2);
        FAIL();
    } catch (const platform::errors::Error& e) {
        EXPECT_EQ(e.number(), 6);
    }
}

TEST_F(ButtonTest, PictureLayoutBySizeAndAlignment) {
    // The expected rectangles follow from 100 x 80: a margin of 7 at the left and top, 8 at the
    // right and bottom, and halves rounded down when centred. A 16 x 16 picture at the left sits
    // at y = (80 - 16) / 2 = 32, and an 11 high one at 34.
    b->resize(100, 80);
    QImage pic(20, 10, QImage::Format_RGB32);
    pic.fill(QColor(0, 0, 255));
    b->setPicture(pic);
    // e_FullStretch takes the size of the whole button and is still moved down by the top margin.
    // e_ScaleStrech fits the 20 x 10 picture to the room between the margins: 100 - 14 = 86 wide,
    // so 43 high.
    struct Case {
        int size, align;
        QRect layout;
    } cases[] = {
        {Button_Zol::e_16x16, Button_Zol::eLeft, {7, 32, 16, 16}},
        {Button_Zol::e_32x32, Button_Zol::eRight, {100 - 32 - 8, 24, 32, 32}},
        {Button_Zol::e_64x64, Button_Zol::eCenter, {18, 8, 64, 64}},
        {Button_Zol::e_FullStretch, Button_Zol::eTopCenter, {0, 7, 100, 80}},
        {Button_Zol::e_ScaleStrech, Button_Zol::eBottomCenter, {7, 80 - 43 - 8, 86, 43}},
        {Button_Zol::e_Custom, Button_Zol::eLeft, {7, 34, 9, 11}},
    };
    // These two matter for e_Custom; the fixed sizes in the other cases must come out the same
    // despite them.
    b->setPictureWidth(9);
    b->setPictureHeight(11);
    for (const Case& c : cases) {
        b->setPictureSize(c.size);
        b->setAlignmentPicture(c.align);
        EXPECT_EQ(b->pictureLayout(), c.layout) << c.size;
    }
    // Values outside the lists keep the last layout.
    b->setPictureSize(9);
    b->setAlignmentPicture(9);
    // The same rectangle as the last case of the loop, e_Custom at the left.
    EXPECT_EQ(b->pictureLayout(), QRect(7, 34, 9, 11));

    // Pressed moves the picture one pixel right and down.
    b->setPictureSize(Button_Zol::e_16x16);
    b->setAlignmentPicture(Button_Zol::eLeft);
    choice_test::press(b, {50, 40});
    EXPECT_EQ(b->pictureLayout(), QRect(8, 33, 16, 16));
    EXPECT_EQ(at(img(), 8, 33), gdi::rgb(0, 0, 255));
    // The picture's old corner must show the face again, which proves that it moved and was not
    // drawn twice.
    EXPECT_NE(at(img(), 7, 32), gdi::rgb(0, 0, 255));
    choice_test::release(b, {50, 40});

    // An empty source height cannot be fitted: the picture step ends, the rest still draws.
    b->setPicture(QImage());
    b->setPictureSize(Button_Zol::e_ScaleStrech);
    // The corner colour is shared by the normal, focused, hot and pressed looks, so the check
    // holds whichever of them the release left behind.
    EXPECT_EQ(at(img(), 0, 0), gdi::rgb(168, 183, 202));
}

TEST_F(ButtonTest, KeyedColourAndIcons) {
    // A magenta picture with a green 8 x 8 square in the middle. It is drawn at its own size, so
    // picture pixel 5, 5 lies at L + 5, T + 5, inside the green.
    QImage pic(16, 16, QImage::Format_RGB32);
    pic.fill(QColor(255, 0, 255));
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) pic.setPixel(x, y, qRgb(0, 128, 0));
    b->setCaption("");
    b->setPicture(pic);
    b->setTransColor(gdi::rgb(255, 0, 255));
    // The picture's place in the 24 high button: the left margin of 7, and 4 rows down.
    const int L = 7, T = (24 - 16) / 2;
    EXPECT_EQ(at(img(), L, T), gdi::rgb(255, 0, 255));  // not keyed: the whole picture
    b->setTransPicture(true);
    EXPECT_NE(at(img(), L, T), gdi::rgb(255, 0, 255));
    EXPECT_EQ(at(img(), L + 5, T + 5), gdi::rgb(0, 128, 0));

    // An icon brings its own mask and ignores the keyed colour.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    // The first column is opaque in the very colour that is still set as the key, and the rest is
    // transparent. If the key were applied, that column would vanish.
    for (int y = 0; y < 16; ++y) icon.setPixel(0, y, qRgba(255, 0, 255, 255));
    b->setPicture(icon);
    EXPECT_EQ(at(img(), L, T), gdi::rgb(255, 0, 255));
    EXPECT_NE(at(img(), L + 1, T), gdi::rgb(255, 0, 255));
}

TEST_F(ButtonTest, CaptionRoomWithoutAPicture) {
    // A single narrow letter in pure red without a shadow, so the red columns show directly where
    // the caption's room begins and ends.
    b->resize(120, 24);
    b->setShadow(false);
    b->setForecolor(gdi::rgb(255, 0, 0));
    b->setCaption("I");
    // Returns the leftmost and rightmost red columns. With no red at all it gives 1000 and -1,
    // which fails the upper bound on the left and the lower bound on the right.
    auto reds = [&] {
        int lo = 1000, hi = -1;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 120; ++x)
                if (at(img(), x, y) == gdi::rgb(255, 0, 0))
                    lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair(lo, hi);
    };
    b->setAlignmentText(Button_Zol::aLeft);
    EXPECT_GE(reds().first, 8);
    EXPECT_LE(reds().first, 10);
    b->setAlignmentText(Button_Zol::aRight);
    // The picture's side is set to the right as well, yet with no picture the letter must still
    // end in columns 108 to 111.
    b->setAlignmentPicture(Button_Zol::eRight);
    EXPECT_LE(reds().second, 120 - 9);
    EXPECT_GE(reds().second, 120 - 12);
}

TEST_F(ButtonTest, CaptionShadowLiesRightAndBelowAndPressedMovesBoth) {
    using Points = std::set<std::pair<int, int>>;
    b->setCaption("Hi");
    b->setForecolor(gdi::rgb(255, 0, 0));
    b->setShadowColor(gdi::rgb(0, 255, 0));
    auto ofColour = [&](gdi::ColorLong c) {
        Points p;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 60; ++x)
                if (at(img(), x, y) == c) p.insert({x, y});
        return p;
    };
    // Takes the focus from b, so the caption is first read in the normal look.
    other->setFocus();
    const Points text = ofColour(gdi::rgb(255, 0, 0)), shadow = ofColour(gdi::rgb(0, 255, 0));
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(shadow.empty());
    // Two checks together show that the shadow is the text moved by one pixel each way. Every
    // shadow pixel has text up and to the left of it; every text pixel has text or shadow down and
    // to the right, since the text is drawn over the shadow.
    for (auto [x, y] : shadow) EXPECT_TRUE(text.count({x - 1, y - 1})) << x << "," << y;
    for (auto [x, y] : text) {
        const gdi::ColorLong below = at(img(), x + 1, y + 1);
        EXPECT_TRUE(below == gdi::rgb(255, 0, 0) || below == gdi::rgb(0, 255, 0));
    }
    choice_test::press(b, {30, 12});
    Points moved;
    for (auto [x, y] : text) moved.insert({x + 1, y + 1});
    // Whole sets are compared, so the pressed caption must keep its exact shape and move by 1, 1.
    EXPECT_EQ(ofColour(gdi::rgb(255, 0, 0)), moved);
    choice_test::release(b, {30, 12});
}

TEST_F(ButtonTest, MouseClickOrderAndHoverStates) {
    // Up reports the place of the release, 31, and comes before Click. Once released over the
    // button, the state is hover and no longer pressed.
    choice_test::press(b, {30, 12});
    EXPECT_EQ(b->hoverState(), eMouseMovingClicking);
    choice_test::move(b, {31, 12}, Qt::LeftButton);
    choice_test::release(b, {31, 12});
    EXPECT_EQ(log.events, (Log::V{"Down(1,0,30,12)", "Up(1,0,31,12)", "Click"}));
    EXPECT_EQ(b->hoverState(), eMouseMoving);

    // Right button: no click, no pressed look.
    log.events.clear();
    choice_test::press(b, {30, 12}, Qt::RightButton);
    EXPECT_NE(b->hoverState(), eMouseMovingClicking);
    choice_test::release(b, {30, 12}, Qt::RightButton);
    EXPECT_EQ(log.events, (Log::V{"Down(2,0,30,12)", "Up(2,0,30,12)"}));

    // Dragged off with the left button held: hot while outside, pressed again inside, and
    // a release outside clicks nothing.
    log.events.clear();
    choice_test::press(b, {30, 12});
    // 200, 100 lies outside the 60 x 24 button, but with the button held it still follows the
    // pointer.
    choice_test::move(b, {200, 100}, Qt::LeftButton);
    EXPECT_EQ(b->hoverState(), eMouseLeavingClicking);
    choice_test::move(b, {201, 100}, Qt::LeftButton);
    EXPECT_EQ(b->hoverState(), eMouseLeavingClicking);
    choice_test::move(b, {30, 12}, Qt::LeftButton);
    EXPECT_EQ(b->hoverState(), eMouseMovingClicking);
    choice_test::move(b, {200, 100}, Qt::LeftButton);
    choice_test::release(b, {200, 100});
    EXPECT_EQ(b->hoverState(), eMouseLeaving);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "Click"), 0);
}

TEST_F(ButtonTest, DoubleClickPressesAgainButClicksOnce) {
    using choice_test::mouse;
    // Hides the pixel function at() in this test.
    const QPoint at{30, 12};
    // The times put the second press 100 ms after the first, and the double click carries the same
    // time as that press. The two together must log a single Down, reported at 1, 1, and the
    // release after it an Up without a Click.
    choice_test::press(b, at, Qt::LeftButton, 1000);
    choice_test::release(b, at, Qt::LeftButton, 1010);
    // The window system reports the second press, then the double click.
    choice_test::press(b, at, Qt::LeftButton, 1100);
    mouse(b, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, 1100);
    EXPECT_EQ(b->hoverState(), eMouseMovingClicking);
    choice_test::release(b, at, Qt::LeftButton, 1110);
    EXPECT_EQ(log.events, (Log::V{"Down(1,0,30,12)", "Up(1,0,30,12)", "Click", "Down(1,0,1,1)",
                                  "Up(1,0,30,12)"}));
}

TEST_F(ButtonTest, SpaceArrowsAndAccessKey) {
    b->setFocus();
    ASSERT_TRUE(b->hasFocus());
    key(QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(b->hoverState(), eMouseMovingClicking);
    // A held key sends repeated presses and releases. The repeated press raises Down and KeyDown
    // again, the repeated release raises nothing, and the real release gives Up, Click and KeyUp.
    key(QEvent::KeyPress, Qt::Key_Space, true);
    key(QEvent::KeyRelease, Qt::Key_Space, true);
    key(QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(log.events, (Log::V{"Down(1,0,0,0)", "KeyDown(32)", "Down(1,0,0,0)", "KeyDown(32)",
                                  "Up(1,0,0,0)", "Click", "KeyUp(32)"}));

    // Space that went down elsewhere clicks nothing when it comes up here.
    log.events.clear();
    key(QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(log.events, Log::V{"KeyUp(32)"});

    // Enter and the up arrow do nothing of their own.
    log.events.clear();
    key(QEvent::KeyPress, Qt::Key_Return);
    key(QEvent::KeyPress, Qt::Key_Up);
    // Keys are reported by key codes such as 13 and 38, not by the much larger Qt key values.
    EXPECT_EQ(log.events, (Log::V{"KeyDown(13)", "KeyDown(38)"}));
    EXPECT_TRUE(b->hasFocus());

    // The right arrow moves the focus on and still reports the key.
    log.events.clear();
    key(QEvent::KeyPress, Qt::Key_Right);
    EXPECT_EQ(log.events, Log::V{"KeyDown(39)"});
    EXPECT_TRUE(other->hasFocus());
    // Losing the focus also clears the focused look.
    EXPECT_EQ(b->hoverState(), eMouseLeaving);
    EXPECT_FALSE(b->hasFocusLook());

    log.events.clear();
    // The access key clicks without Down or Up, and works although other has the focus here.
    b->AccessKeyPress();
    EXPECT_EQ(log.events, Log::V{"Click"});
}

TEST_F(ButtonTest, SavedValuesComeBack) {
    PropertyBag bag;
    b->WriteProperties(bag);
    for (const char* k : {"ShadowColor", "PictureSize", "TransPicture", "TransColor",
                          "PictureWidth", "PictureHeight", "ToolTipTiengViet"})
        EXPECT_TRUE(bag.contains(k)) << k;
    // A caption and picture that were not changed are left out of the bag, while the entries above
    // are written even for an untouched button.
    EXPECT_FALSE(bag.contains("Caption"));
    EXPECT_FALSE(bag.contains("Picture"));

    QImage pic(4, 4, QImage::Format_RGB32);
    pic.fill(Qt::red);
    b->setPicture(pic);
    b->setCaption("Xin cha2o");
    bag = PropertyBag{};
    b->WriteProperties(bag);
    PropertyBag file;
    // Goes through the saved form and back, so the test covers the bag's own storage as well as
    // the property names.
    ASSERT_TRUE(PropertyBag::load(bag.save(), file));
    auto* c = new Button_Zol(&form);
    c->ReadProperties(file);
    EXPECT_EQ(c->ShadowColor(), 0xFFFFFF);
    EXPECT_EQ(c->PictureSize(), 0);
    EXPECT_FALSE(c->TransPicture());
    EXPECT_EQ(c->TransColor(), 0);
    // A new button has width 0, and reading without an entry gives 32, as shown below. That is why
    // the 0 has to be in the bag.
    EXPECT_EQ(c->PictureWidth(), 0);
    EXPECT_FALSE(c->TooltipTiengViet());
    EXPECT_EQ(c->CaptionTV(), mUnicode::VniToUnicode("Xin cha2o"));
    EXPECT_EQ(c->Picture().pixel(1, 1), pic.pixel(1, 1));

    // A bag without the shadow colour gives black, though a new button has white.
    auto* d = new Button_Zol(&form);
    d->ReadProperties(PropertyBag{});
    EXPECT_EQ(d->ShadowColor(), 0);
    EXPECT_EQ(d->PictureWidth(), 32);
    EXPECT_TRUE(d->TooltipTiengViet());
}

TEST_F(ButtonTest, CaptionTextSwitchAndQuietProperties) {
    // The switch changes which text is drawn; CaptionTV() goes on returning the converted one.
    b->setTiengViet(false);
    b->setCaption("Ba61m");
    EXPECT_EQ(b->CaptionTV(), mUnicode::VniToUnicode("Ba61m"));
    const QImage typed = img();
    b->setTiengViet(true);
    EXPECT_NE(img(), typed);
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({typed, img()}, 3),
                                  "button_caption_typed_and_converted");

    // A QImage gets a new cache key when its pixels are changed, so an equal key means the surface
    // was not redrawn.
    const qint64 before = img().cacheKey();
    b->setTooltipTiengViet(true);
    EXPECT_EQ(img().cacheKey(), before);

    int beeps = 0;
    QObject::connect(b, &Button_Zol::beeped, [&] { ++beeps; });
    // A property change on the parent form reaches the button, which must answer with one beep.
    form.setProperty("BackColor", 0xFF);
    EXPECT_EQ(beeps, 1);
}

}  // namespace
