/*
 * Fills a strip, looks tabs up by position and key, then selects by mouse and by code while
 * counting the clicks.
 */
#include "platform/ui/common_controls/tab_strip.h"

#include <gtest/gtest.h>

#include <QTest>

namespace ui = platform::ui;

TEST(TabStrip, TabsAreOneBasedAndAClickSelects) {
    ui::TabStrip strip;
    int clicks = 0;
    QObject::connect(&strip, &ui::TabStrip::Click, [&] { ++clicks; });
    strip.Tabs().Add(0, "gen", "General");
    strip.Tabs().Add(0, "adv", "Advanced").setTag("x");
    // Inserted in front, so General moves to 2 and Advanced to 3.
    strip.Tabs().Add(1, {}, "First");
    ASSERT_EQ(strip.Tabs().Count(), 3);
    EXPECT_EQ(strip.Tabs()(1).Caption(), "First");
    EXPECT_EQ(strip.Tabs().Item("ADV").Index(), 3);
    EXPECT_EQ(strip.Tabs().Item("adv").Tag(), "x");
    EXPECT_EQ(clicks, 0);  // filling the strip is no click

    strip.resize(400, 30);
    strip.show();
    // tabRect counts from 0, so 2 is the third tab, Advanced.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.tabRect(2).center());
    EXPECT_EQ(strip.SelectedItem().Key(), "adv");
    EXPECT_TRUE(strip.Tabs()(3).Selected());
    EXPECT_EQ(clicks, 1);
    strip.Tabs()(2).setSelected(true);
    EXPECT_EQ(strip.SelectedItem().Caption(), "General");
    EXPECT_EQ(clicks, 2);
}
