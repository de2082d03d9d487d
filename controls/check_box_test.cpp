/*
 * Checks CheckBox_Zol on a shown form: its pixels in each look, its mouse and keyboard behaviour,
 * focus rectangle, transparency, saved properties and tooltip. Tests act on box through the
 * helpers of choice_test or through QTest, then read its surface, its state and the events
 * collected in log; other serves as a second control for focus and tooltip checks. Most expected
 * pixel positions rest on the 120 x 17 size from SetUp, which places the box at 0, 2.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "controls/choice_box.h"
#include "controls/choice_test_support.h"
#include "controls/colors.h"
#include "controls/tooltip.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using namespace choice_test;

namespace {

gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y));
}

class CheckBoxTest : public ::testing::Test {
protected:
    // Waits until the form is exposed and makes it active, since the focus tests need a real
    // active window. The log is attached after that, so it starts empty.
    void SetUp() override {
        gdi::resetSysColors();
        form.setGeometry(50, 50, 300, 200);
        box = new CheckBox_Zol(&form);
        box->setGeometry(10, 10, 120, 17);
        other = new CheckBox_Zol(&form);
        other->setGeometry(10, 40, 120, 17);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        log.attach(box);
    }
    const QImage& img() const { return box->surface(); }

    QWidget form;
    CheckBox_Zol* box = nullptr;
    CheckBox_Zol* other = nullptr;
    EventLog log;
};

TEST_F(CheckBoxTest, StartsWithTheNewControlValues) {
    EXPECT_EQ(box->Caption(), "Nu1t kie63m");
    EXPECT_TRUE(box->TiengViet());
    EXPECT_FALSE(box->TooltipTiengViet());
    EXPECT_TRUE(box->Shadow());
    EXPECT_EQ(box->ShadowColor(), 0xFFFFFF);
    EXPECT_EQ(box->BackColor(), gdi::systemColor(gdi::COLOR_BTNFACE));
    EXPECT_EQ(box->Font().family(), "Arial");
    EXPECT_FALSE(box->Checked());
    // Each control needs a handle of its own, because the tooltip window tells controls apart by
    // it.
    EXPECT_NE(box->Hwnd(), other->Hwnd());
}

TEST_F(CheckBoxTest, NormalBoxSitsCentredWithItsOutlineAndDiagonalRamp) {
    // 17 high: T = (17 - 13) \ 2 = 2, so rows 2 to 14 and columns 0 to 12.
    EXPECT_EQ(box->boxOrigin(), QPoint(0, 2));
    const gdi::ColorLong outline = gdi::rgb(28, 81, 128);
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(at(img(), i, 2), outline);
        EXPECT_EQ(at(img(), i, 14), outline);
        EXPECT_EQ(at(img(), 0, 2 + i), outline);
        EXPECT_EQ(at(img(), 12, 2 + i), outline);
    }
    // One pixel to the right of the box and one row above it, to show that the outline is no
    // larger than 13 x 13.
    EXPECT_NE(at(img(), 13, 8), outline);
    EXPECT_NE(at(img(), 5, 1), outline);
    mColor::Ramp ramp;
    mColor::GradientColorsN(gdi::rgb(226, 226, 221), 0xFFFFFF, 17, ramp);
    // The interior is 11 x 11 and starts at 1, 3. Every pixel on a diagonal a + b has the same
    // entry, with the first three and last three diagonals held at the ends of the ramp.
    for (int a = 0; a <= 10; ++a)
        for (int b = 0; b <= 10; ++b)
            EXPECT_EQ(at(img(), 1 + a, 3 + b), ramp[std::size_t(std::clamp(a + b - 2, 0, 16))])
                << a << "," << b;
    EXPECT_EQ(at(img(), 1, 3), gdi::rgb(226, 226, 221));
    EXPECT_EQ(at(img(), 2, 4), gdi::rgb(226, 226, 221));  // diagonal 2
    EXPECT_EQ(at(img(), 10, 12), 0xFFFFFF);               // diagonal 18
}

TEST_F(CheckBoxTest, TickPixelsAndDisabledLook) {
    box->setChecked(true);
    const gdi::ColorLong green = gdi::rgb(33, 161, 33);
    const int firstRow[7] = {5, 6, 7, 6, 5, 4, 3};
    const int L = 0, T = 2;
    for (int c = 0; c < 7; ++c)
        for (int y = 1; y <= 11; ++y) {
            const bool tick = y >= firstRow[c] && y <= firstRow[c] + 2;
            // Compares in both directions, so a green pixel outside the tick fails just as a
            // missing one does.
            EXPECT_EQ(at(img(), L + 3 + c, T + y) == green, tick) << c << "," << y;
        }
    box->setEnabledProperty(false);
    const gdi::ColorLong grey = gdi::rgb(198, 197, 201);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(at(img(), 0, 2), grey);          // outline
    EXPECT_EQ(at(img(), 3, T + 5), grey);      // tick
    EXPECT_EQ(at(img(), 1, T + 1), 0xFFFFFF);  // interior
    // Caption in grey, without its white shadow.
    bool greyText = false, white = false;
    // Starts at column 16, past the box, because the white interior of the disabled box would
    // otherwise count as caption shadow.
    for (int y = 0; y < img().height(); ++y)
        for (int x = 16; x < img().width(); ++x) {
            greyText |= at(img(), x, y) == gdi::rgb(167, 166, 170);
            white |= at(img(), x, y) == 0xFFFFFF;
        }
    EXPECT_TRUE(greyText);
    EXPECT_FALSE(white);
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({img()}, 3),
                                  "check_box_disabled_checked");
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(box->Checked());
    // The log is empty for the whole test: neither setting the value from code, nor disabling, nor
    // the key press on a disabled box may raise an event.
    EXPECT_TRUE(log.events.empty());
}

TEST_F(CheckBoxTest, ClickGivesDownUpClickThenTheHoverLook) {
    click(box);
    EXPECT_EQ(log.only({"Down", "Up", "Click"}),
              (std::vector<std::string>{"Down(1,30,8)", "Up(1,30,8)", "Click"}));
    // The value has already changed when Click is raised, so a handler reads the new state.
    EXPECT_TRUE(log.checkedAtClick);
    EXPECT_EQ(box->hoverState(), eMouseMoving);
    // Hover: the centre 7 x 7 is a light square on the warm ramp.
    EXPECT_EQ(at(img(), 3, 2 + 3), gdi::rgb(247, 247, 245));
    EXPECT_EQ(at(img(), 9, 2 + 9), gdi::rgb(247, 247, 245));
    // Opposite corners of the interior lie on diagonals 0 and 20 and show the two ends of the
    // ramp.
    EXPECT_EQ(at(img(), 1, 3), gdi::rgb(255, 240, 207));
    EXPECT_EQ(at(img(), 11, 13), gdi::rgb(248, 179, 48));

    log.events.clear();
    box->setChecked(false);
    EXPECT_TRUE(log.events.empty());  // from code: no Click
    // Dialogs set it by name, from a stored number.
    box->setProperty("Checked", 5);
    EXPECT_TRUE(box->Checked());
    // Numbers convert as truth values: 5 ticked the box and 0 clears it.
    box->setProperty("Checked", 0);
    EXPECT_FALSE(box->Checked());
    EXPECT_TRUE(log.events.empty());

    // A right click presses and releases but changes nothing.
    click(box, {30, 8}, Qt::RightButton);
    EXPECT_EQ(log.only({"Down", "Up", "Click"}),
              (std::vector<std::string>{"Down(2,30,8)", "Up(2,30,8)"}));
    EXPECT_FALSE(box->Checked());
}

TEST_F(CheckBoxTest, PressedLookAndDraggingOff) {
    press(box, {30, 8}, Qt::LeftButton, 1000);
    EXPECT_EQ(box->hoverState(), eMouseMovingClicking);
    // The pressed ramp is read at the same two corners, its first and last entries.
    EXPECT_EQ(at(img(), 1, 3), gdi::rgb(176, 176, 167));
    EXPECT_EQ(at(img(), 11, 13), gdi::rgb(241, 239, 223));
    move(box, {200, 8}, Qt::LeftButton);
    EXPECT_EQ(box->hoverState(), eMouseLeavingClicking);
    release(box, {200, 8}, Qt::LeftButton, 1100);
    EXPECT_EQ(box->hoverState(), eMouseLeaving);
    EXPECT_FALSE(box->Checked());  // released away from the control: no click
    EXPECT_TRUE(log.only({"Click"}).empty());
}

// Four clicks close together, two from QTest and two from plain presses and releases. Each must
// count by itself, so after an even number the box is unchecked again.
TEST_F(CheckBoxTest, ClicksInQuickSuccessionThatAreNoDoubleClickEachToggle) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(30, 8));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(30, 8));
    press(box, {30, 8});  // made by a program, without a time
    release(box, {30, 8});
    press(box, {30, 8});
    release(box, {30, 8});
    EXPECT_EQ(log.only({"Click"}).size(), 4u);
    EXPECT_EQ(log.only({"Down"}).size(), 4u);
    EXPECT_FALSE(box->Checked());
}

// The second press and the double click event together give one Down at 1, 1, and the release
// after them gives no Click. The value therefore changes once and the box stays checked.
TEST_F(CheckBoxTest, DoubleClickChangesTheValueOnce) {
    press(box, {30, 8}, Qt::LeftButton, 5000);
    release(box, {30, 8}, Qt::LeftButton, 5050);
    press(box, {30, 8}, Qt::LeftButton, 5100);
    mouse(box, QEvent::MouseButtonDblClick, {30, 8}, Qt::LeftButton, Qt::LeftButton, 5100);
    release(box, {30, 8}, Qt::LeftButton, 5150);
    EXPECT_EQ(log.only({"Down", "Up", "Click"}),
              (std::vector<std::string>{"Down(1,30,8)", "Up(1,30,8)", "Click", "Down(1,1,1)",
                                        "Up(1,30,8)"}));
    EXPECT_TRUE(box->Checked());
}

TEST_F(CheckBoxTest, HoverRaisesOneLeaveAndAWindowOnTopCounts) {
    move(box, {30, 8});
    EXPECT_EQ(box->hoverState(), eMouseMoving);
    // While hovering the control grabs the mouse, so that it still receives the first move
    // outside. That move raises Leave and gives the grab back.
    EXPECT_EQ(QWidget::mouseGrabber(), box);
    move(box, {125, 8});  // the first move outside
    EXPECT_EQ(box->hoverState(), eMouseLeaving);
    EXPECT_NE(QWidget::mouseGrabber(), box);
    EXPECT_EQ(log.only({"Move", "Leave"}),
              (std::vector<std::string>{"Move(0,30,8)", "Leave(0,125,8)"}));

    // A window over the control hides it from the pointer.
    QWidget cover(&form);
    // In form coordinates the cover spans x 60 to 99. The box starts at x 10, so its own point 60,
    // 8 lies at 70, 18 under the cover. The move must raise Leave although the point is within the
    // control.
    cover.setGeometry(60, 10, 40, 17);
    cover.show();
    log.events.clear();
    move(box, {60, 8});
    EXPECT_EQ(log.only({"Move", "Leave"}), (std::vector<std::string>{"Leave(0,60,8)"}));
}

TEST_F(CheckBoxTest, SpaceTogglesFromTheKeyboardAndArrowsMoveTheFocus) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(box->Checked());
    // Click is logged before KeyDown, so Space toggles the box on the press; Button_Zol clicks on
    // the release.
    EXPECT_EQ(log.only({"Click", "KeyDown"}), (std::vector<std::string>{"Click", "KeyDown(32)"}));

    log.events.clear();
    // The up arrow is reported but moves nothing, while right and left step to the other control
    // and back.
    QTest::keyClick(box, Qt::Key_Up);
    EXPECT_EQ(log.events, (std::vector<std::string>{"KeyDown(38)"}));
    EXPECT_TRUE(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Right);
    EXPECT_TRUE(other->hasFocus());
    QTest::keyClick(other, Qt::Key_Left);
    EXPECT_TRUE(box->hasFocus());
}

TEST_F(CheckBoxTest, FocusRectangleFollowsAOneLineCaptionAndNotAWrappedOne) {
    box->setShadow(false);
    box->setFocus();
    ASSERT_TRUE(box->hasFocusRect());
    // A throwaway picture whose only use is to measure the text with the font the control draws
    // with.
    QImage probe(1, 1, QImage::Format_RGB32);
    gdi::Dc dc(probe);
    dc.setFont(corvalen::drawingFont(box->Font()));
    const QString shown = QString::fromUtf16(u"N\u00FAt ki\u1EC3m");
    const int w = dc.textExtent(shown).width(), h = dc.textExtent(shown).height();
    const int top = (17 - h) / 2;
    // The frame starts two rows above the text and is three higher and two wider than it. For a
    // text 13 high, top is 2 and the frame covers rows 0 to 15.
    EXPECT_EQ(box->lastFocusRect(), (gdi::Rect{15, top - 2, 15 + w + 2, top - 2 + h + 3}));
    // Dots of the frame invert the background.
    const gdi::ColorLong faceInverted =
        gdi::translateColor(gdi::systemColor(gdi::COLOR_BTNFACE)) ^ 0xFFFFFF;
    const gdi::Rect f = box->lastFocusRect();
    // Dots lie where x + y is even. If the corner's sum is odd, the next pixel is read instead:
    // with left 15 and top 0 that is x = 16.
    EXPECT_EQ(at(img(), f.left + ((f.left + f.top) & 1), f.top), faceInverted);
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({img()}, 3), "check_box_focus");

    box->resize(60, 40);
    box->setCaption(QStringLiteral("One two three four"));
    const gdi::Rect wrapped = box->lastFocusRect();
    // A wrapped caption gets a frame that reaches the control's right edge at 60, whatever the
    // width of its lines; a height above two lines proves that the text did wrap.
    EXPECT_EQ(wrapped.right, 59 + 1);
    EXPECT_GT(wrapped.height(), 2 * h);
}

TEST_F(CheckBoxTest, AlignmentsPlaceTheBox) {
    box->resize(100, 40);
    const struct {
        int alignment;
        // In 100 x 40 the 13 pixel box is centred at (40 - 13) / 2 = 13 down or (100 - 13) / 2 =
        // 43 across, and lies at 87 or 27 against the far edges.
        QPoint origin;
    } cases[] = {{0, {0, 13}}, {1, {87, 13}}, {2, {43, 0}}, {3, {43, 27}}, {4, {0, 0}}};
    QList<QImage> pictures;
    for (const auto& c : cases) {
        box->setAlignment(c.alignment);
        EXPECT_EQ(box->boxOrigin(), c.origin) << c.alignment;
        // The box's bottom right outline pixel, so the drawing is checked along with the computed
        // origin.
        EXPECT_EQ(at(img(), c.origin.x() + 12, c.origin.y() + 12), gdi::rgb(28, 81, 128))
            << c.alignment;
        pictures << img();
    }
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow(pictures, 2), "check_box_alignments");
}

TEST_F(CheckBoxTest, TransparentShowsTheContainerAroundTheBox) {
    form.setStyleSheet(QStringLiteral("background: rgb(0, 128, 0)"));
    box->setShadow(false);
    box->setTransparent(true);
    // The ground around the box has alpha 0, while the outline stays opaque.
    EXPECT_EQ(qAlpha(img().pixel(100, 1)), 0);
    EXPECT_EQ(qAlpha(img().pixel(0, 2)), 255);
    EXPECT_FALSE(box->mask().isEmpty());
    // The mask cuts the empty ground out of the widget, so the form is found under 115, 1 and the
    // control itself under 5, 8.
    EXPECT_EQ(QApplication::widgetAt(box->mapToGlobal(QPoint(115, 1))), &form);
    EXPECT_EQ(QApplication::widgetAt(box->mapToGlobal(QPoint(5, 8))), box);
    testing_support::saveSnapshot(QStringLiteral("controls"), box->grab().toImage(),
                                  "check_box_transparent");
}

TEST_F(CheckBoxTest, WritesAPictureOfEveryLook) {
    QList<QImage> looks;
    // Each entry is a copy of the surface at that moment, so later repaints do not alter it.
    looks << img();
    box->setChecked(true);
    looks << img();
    move(box, {30, 8});
    looks << img();
    press(box, {30, 8}, Qt::LeftButton, 90000);
    looks << img();
    // Released outside the control, so there is no click and the box stays checked for the last
    // two pictures.
    release(box, {200, 8}, Qt::LeftButton, 90010);
    box->setTiengViet(false);
    looks << img();
    box->setEnabledProperty(false);
    looks << img();
    for (const QImage& look : looks) EXPECT_EQ(look.size(), QSize(120, 17));
    // Each step the user takes shows: the tick, and the greyed look of a disabled box.
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[4], looks[5]);
    testing_support::saveSnapshot(QStringLiteral("controls"), testing_support::pictureRow(looks, 2),
                                  "check_box_looks");
}

TEST_F(CheckBoxTest, SavedPropertiesRoundTripAgainstTheFormDefaults) {
    corvalen::PropertyBag bag;
    box->WriteProperties(bag);
    // A new control writes what differs from the defaults: its False tooltip switch.
    EXPECT_EQ(bag.names(), (QStringList{"Font", "ToolTipTiengViet"}));
    EXPECT_EQ(bag.ReadProperty("ToolTipTiengViet").toBool(), false);

    CheckBox_Zol loaded(&form);
    loaded.ReadProperties(bag);
    EXPECT_FALSE(loaded.TooltipTiengViet());
    EXPECT_EQ(loaded.Caption(), "Nu1t kie63m");
    // An empty bag turns the tooltip switch on, the opposite of a new control. That is why its
    // False has to be saved.
    loaded.ReadProperties(corvalen::PropertyBag());
    EXPECT_TRUE(loaded.TooltipTiengViet());

    // The form's own colour is not stored, so the control follows the form.
    form.setProperty("BackColor", qint32(gdi::rgb(10, 20, 30)));
    box->setBackColor(gdi::rgb(10, 20, 30));
    box->setCaption(QStringLiteral("Ha1t"));
    box->setChecked(true);
    corvalen::PropertyBag second;
    box->WriteProperties(second);
    EXPECT_FALSE(second.contains("BackColor"));
    EXPECT_TRUE(second.contains("Caption"));
    corvalen::PropertyBag reread;
    ASSERT_TRUE(corvalen::PropertyBag::load(second.save(), reread));
    // The form's colour changes between saving and loading. As the bag has no BackColor, the
    // control must take the colour the form has now and not the one it had when saved.
    form.setProperty("BackColor", qint32(gdi::rgb(200, 100, 0)));
    loaded.ReadProperties(reread);
    EXPECT_EQ(loaded.BackColor(), gdi::rgb(200, 100, 0));
    EXPECT_EQ(loaded.Caption(), "Ha1t");
    EXPECT_TRUE(loaded.Checked());
    // The surface must already be redrawn in the new colour, not just the property changed.
    EXPECT_EQ(at(loaded.surface(), 40, 1), gdi::rgb(200, 100, 0));
}

TEST_F(CheckBoxTest, HandsTheHostsTooltipToTheTipWindow) {
    box->setProperty("ToolTipText", QStringLiteral("Ghi chu1"));
    move(box, {30, 8});
    ASSERT_TRUE(FTip::exists());
    EXPECT_EQ(FTip::instance().lastWindow(), box->Hwnd());
    EXPECT_EQ(FTip::instance().lastText(), "Ghi chu1");
    // Follows the control's own switch, which is off in a new check box.
    EXPECT_FALSE(FTip::instance().TiengViet());
    // The tip window is shared by all controls. Clearing it here lets the last check tell whether
    // other asked for a tip.
    FTip::instance().resetForTest();

    // No text from the host: nothing is asked for.
    move(other, {30, 8});
    EXPECT_EQ(FTip::instance().lastWindow(), 0);
}

}  // namespace
