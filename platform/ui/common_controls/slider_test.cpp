/*
 * Drives sliders by code, key and a simulated drag, and checks the signals logged in order and the
 * refusal of a value beyond the range.
 */
#include "platform/ui/common_controls/slider.h"

#include <gtest/gtest.h>

#include <QTest>

#include "platform/errors/errors.h"

namespace ui = platform::ui;

TEST(Slider, CodeAndKeysRaiseChangeAndADragRaisesScrollThenOneChange) {
    ui::Slider slider;
    slider.setMin(0);
    slider.setMax(100);
    slider.setTickFrequency(10);
    slider.resize(200, 30);
    slider.show();
    QStringList log;
    QObject::connect(&slider, &ui::Slider::Change, [&] { log << "Change"; });
    QObject::connect(&slider, &ui::Slider::Scroll, [&] { log << "Scroll"; });

    slider.setValue(40);
    EXPECT_EQ(slider.Value(), 40);
    // Right moves by the default single step of 1, from 40 to 41.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(slider.Value(), 41);
    EXPECT_EQ(log, (QStringList{"Change", "Change"}));
    log.clear();

    // Acts as the mouse would: 60 and 70 each give Scroll, and letting go at 70 after a press at
    // 41 gives the one Change.
    slider.setSliderDown(true);
    slider.setSliderPosition(60);
    slider.setSliderPosition(70);
    slider.setSliderDown(false);
    EXPECT_EQ(log, (QStringList{"Scroll", "Scroll", "Change"}));
    EXPECT_EQ(slider.TickFrequency(), 10);
}

TEST(Slider, AValueOutsideTheRangeIsRefusedAndChangesNothing) {
    ui::Slider slider;
    slider.setMax(100);
    slider.setValue(30);
    int number = 0;
    try {
        // One past the maximum; number stays 0 if nothing is thrown, which fails the check below.
        slider.setValue(101);
    } catch (const platform::errors::Error& e) {
        number = e.number();
    }
    EXPECT_EQ(number, 380);
    EXPECT_EQ(slider.Value(), 30);
}
