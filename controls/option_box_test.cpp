/*
 * Exercises the option button on a shown form with three buttons in each of two frames and one
 * straight on the form, which makes three groups. Clicks and keys are sent to the buttons, and the
 * results are read from Checked, from recorded events and from the pixels of the control's own
 * surface. The box starts at (0, 2) in a 17 pixel high button, so picture pixel (x, y) is found at
 * (x, y + 2) on the surface.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "controls/choice_box.h"
#include "controls/choice_test_support.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;
using namespace choice_test;

namespace {

gdi::ColorLong at(const QImage& img, int x, int y) {
    return gdi::fromQRgb(img.pixel(x, y));
}

class OptionBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi::resetSysColors();
        form.setGeometry(50, 50, 400, 300);
        frameA = new QWidget(&form);
        frameA->setGeometry(0, 0, 200, 100);
        frameB = new QWidget(&form);
        frameB->setGeometry(200, 0, 200, 100);
        for (int i = 0; i < 3; ++i) {
            a[i] = new OptionBox_Zol(frameA);
            a[i]->setGeometry(5, 5 + 25 * i, 150, 17);
            b[i] = new OptionBox_Zol(frameB);
            b[i]->setGeometry(5, 5 + 25 * i, 150, 17);
        }
        onForm = new OptionBox_Zol(&form);
        onForm->setGeometry(5, 150, 150, 17);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    QWidget form;
    QWidget* frameA = nullptr;
    QWidget* frameB = nullptr;
    OptionBox_Zol* a[3] = {};
    OptionBox_Zol* b[3] = {};
    OptionBox_Zol* onForm = nullptr;
};

TEST_F(OptionBoxTest, ClickSelectsWithinItsContainerOnly) {
    a[0]->setChecked(true);
    b[0]->setChecked(true);
    onForm->setChecked(true);
    // Attached after the starting states are set, so the logs hold only what the clicks cause. The
    // button that loses its mark must not report a Click of its own, and the clicked one must
    // already be checked when its handler runs.
    EventLog logs[3];
    for (int i = 0; i < 3; ++i) logs[i].attach(a[i]);

    click(a[2]);
    EXPECT_FALSE(a[0]->Checked());
    EXPECT_FALSE(a[1]->Checked());
    EXPECT_TRUE(a[2]->Checked());
    EXPECT_TRUE(logs[2].checkedAtClick);
    EXPECT_TRUE(logs[0].only({"Click"}).empty());
    EXPECT_EQ(logs[2].only({"Click"}).size(), 1u);
    // The other frame and the buttons straight on the form are other groups.
    EXPECT_TRUE(b[0]->Checked());
    EXPECT_TRUE(onForm->Checked());

    // An already checked button raises Click again and changes nothing.
    click(a[2]);
    EXPECT_EQ(logs[2].only({"Click"}).size(), 2u);
    EXPECT_TRUE(a[2]->Checked());

    // From code, the group is not touched.
    a[1]->setChecked(true);
    EXPECT_TRUE(a[1]->Checked());
    EXPECT_TRUE(a[2]->Checked());
}

TEST_F(OptionBoxTest, SpaceSelectsFromTheKeyboard) {
    b[1]->setChecked(true);
    b[0]->setFocus();
    QTest::keyClick(b[0], Qt::Key_Space);
    EXPECT_TRUE(b[0]->Checked());
    EXPECT_FALSE(b[1]->Checked());
}

TEST_F(OptionBoxTest, PicturesKeyTheirCornersAndCarryTheDot) {
    OptionBox_Zol* o = a[0];
    const QPoint origin = o->boxOrigin();
    ASSERT_EQ(origin, QPoint(0, 2));
    const gdi::ColorLong face = gdi::translateColor(gdi::systemColor(gdi::COLOR_BTNFACE));
    const QImage& img = o->surface();
    // Outside the circle the background stays; inside, the picture's pixels.
    const int firstColumn[13] = {4, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 2, 4};
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool inside = x >= firstColumn[y] && x <= 12 - firstColumn[y];
            const gdi::ColorLong p = at(img, x, 2 + y);
            if (inside)
                EXPECT_EQ(p, gdi::fromQRgb(OptionBox_Zol::Pic(0).pixel(x, y))) << x << "," << y;
            else
                EXPECT_EQ(p, face) << x << "," << y;
            EXPECT_NE(p, gdi::rgb(255, 0, 0));
        }
    // The loop compares the surface with Pic itself and would pass whatever the picture's colours
    // were; this literal ties one of them down.
    EXPECT_EQ(at(img, 6, 2), gdi::rgb(33, 85, 130));  // the ring's darkest edge

    o->setChecked(true);
    // The dot starts at column and row 4 of the circle, from 13 / 2 - 5 / 2; the extra 2 is the
    // box's vertical origin.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(at(o->surface(), 4 + x, 2 + 4 + y),
                      gdi::fromQRgb(OptionBox_Zol::Pic(4).pixel(x, y)));
    EXPECT_EQ(at(o->surface(), 6, 8), gdi::rgb(56, 185, 53));

    o->setEnabledProperty(false);
    EXPECT_EQ(at(o->surface(), 6, 8), gdi::rgb(198, 197, 201));  // grey dot
    // Surface (3, 5) is picture pixel (3, 3), inside the ring but outside the dot, so it shows the
    // plain filling.
    EXPECT_EQ(at(o->surface(), 3, 5), gdi::rgb(235, 233, 237));  // disabled fill
}

TEST_F(OptionBoxTest, LooksFollowThePointer) {
    OptionBox_Zol* o = a[1];
    o->setChecked(true);
    QList<QImage> looks{o->surface()};
    // (30, 8) is to the right of the circle, so this shows that the control reacts outside its box
    // too. The pixel compared, (2, 8), is left of the dot and shows the filling of each look.
    move(o, {30, 8});
    const gdi::ColorLong hoverCentre = at(o->surface(), 2, 8);
    EXPECT_EQ(gdi::fromQRgb(OptionBox_Zol::Pic(1).pixel(2, 6)), hoverCentre);
    looks << o->surface();
    press(o, {30, 8}, Qt::LeftButton, 7000);
    EXPECT_EQ(at(o->surface(), 2, 8), gdi::fromQRgb(OptionBox_Zol::Pic(2).pixel(2, 6)));
    EXPECT_EQ(at(o->surface(), 6, 8), gdi::rgb(56, 185, 53));
    looks << o->surface();
    release(o, {30, 8}, Qt::LeftButton, 7010);
    o->setEnabledProperty(false);
    looks << o->surface();
    testing_support::saveSnapshot(QStringLiteral("controls"), testing_support::pictureRow(looks, 3),
                                  "option_box_looks");
}

TEST_F(OptionBoxTest, CaptionIsStoredAgainstTheCheckBoxDefault) {
    corvalen::PropertyBag bag;
    // The bag's default is the check box's text, so the option button's own starting caption
    // differs from it and is written. Once set to that text it is left out, and reading the bag
    // then gives b[2] the default in place of the caption it started with.
    a[0]->WriteProperties(bag);
    EXPECT_EQ(bag.ReadProperty("Caption").toString(), "Nu1t cho5n");
    a[0]->setCaption(QStringLiteral("Nu1t kie63m"));
    corvalen::PropertyBag second;
    a[0]->WriteProperties(second);
    EXPECT_FALSE(second.contains("Caption"));
    b[2]->ReadProperties(second);
    EXPECT_EQ(b[2]->Caption(), "Nu1t kie63m");
}

}  // namespace
