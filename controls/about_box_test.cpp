/*
 * Checks the about box in two ways: its drawn background and button caption on a box built
 * directly, and its closing through the real modal call. As that call blocks, a timer started
 * beforehand acts on the box from inside its event loop.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "controls/about_box.h"
#include "controls/button.h"
#include "controls/choice_box.h"
#include "controls/colors.h"
#include "controls/vni.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;

namespace {

TEST(AboutBox, BackgroundRunsBlackWhiteBlackAndOkIsVietnamese) {
    fAbout box;
    const QImage& img = box.surface();
    ASSERT_EQ(img.size(), QSize(344, 111));
    mColor::Ramp rows;
    mColor::GradientColorList({0, 0xFFFFFF, 0}, 111, rows);
    // Column 2 and rows 1 to 109 stay inside the grey frame, which covers the ramp on the
    // outermost pixels.
    for (int y : {1, 30, 55, 80, 109})
        EXPECT_EQ(gdi::fromQRgb(img.pixel(2, y)), rows[std::size_t(y)]);
    // Row 55 is the middle of rows 0 to 110, where the ramp reaches full white.
    EXPECT_EQ(gdi::fromQRgb(img.pixel(200, 55)), 0xFFFFFF);
    EXPECT_EQ(box.bOK()->CaptionTV(), QString::fromUtf16(u"\u0110\u1ED3ng \u00FD"));
    testing_support::saveSnapshot(QStringLiteral("controls"), box.grab().toImage(), "about_box");
}

// Esc and Enter close the box from whichever control has the focus, as does its button.
TEST(AboutBox, ClosesOnEscEnterAndItsButton) {
    const struct {
        const char* name;
        std::function<void(fAbout*)> act;
    } ways[] = {
        {"esc on the box", [](fAbout* b) { QTest::keyClick(b, Qt::Key_Escape); }},
        {"enter on the button", [](fAbout* b) { QTest::keyClick(b->bOK(), Qt::Key_Return); }},
        {"esc on the button", [](fAbout* b) { QTest::keyClick(b->bOK(), Qt::Key_Escape); }},
        {"button",
         [](fAbout* b) { QTest::mouseClick(b->bOK(), Qt::LeftButton, {}, QPoint(10, 10)); }},
    };
    for (const auto& way : ways) {
        bool sawBox = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            fAbout* b = fAbout::current();
            if (!b || !b->isVisible() || sawBox) return;
            // Set before acting, so a tick that arrives during the act or the closing does not act
            // a second time.
            sawBox = true;
            way.act(b);
        });
        poll.start(5);
        CheckBox_Zol host;
        host.About();  // returns once the box has gone
        EXPECT_TRUE(sawBox) << way.name;
        EXPECT_EQ(fAbout::current(), nullptr) << way.name;
    }
}

}  // namespace
