/*
 * Checks the tooltip's delay, replacement, hiding, placement, drawing and list handling without
 * waiting for real time: the tests move the cursor themselves and call the timers' tick methods
 * directly. The tooltip is one window shared by the whole thread, so the fixture resets it before
 * and after each test. A request goes in through ask or one of the SetTip methods, and startTicks
 * plays the wait timer, stopping once the tooltip turns it off.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTest>

#include "controls/control_frame.h"
#include "controls/tooltip.h"
#include "platform/testing/pictures.h"

namespace gdi = platform::gdi;

namespace {

class TooltipTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.setGeometry(20, 20, 300, 200);
        control = new QWidget(&form);
        control->setGeometry(10, 10, 100, 30);
        second = new QWidget(&form);
        second->setGeometry(10, 60, 100, 30);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Waiting for exposure runs the event loop, in which an armed timer can tick, so the reset
        // comes after it.
        tip().resetForTest();
        pointAt(control, {20, 10});
    }
    void TearDown() override { tip().resetForTest(); }

    static FTip& tip() { return FTip::instance(); }
    static void pointAt(QWidget* w, QPoint p) { QCursor::setPos(w->mapToGlobal(p)); }
    void ask(QWidget* w, const QString& text) {
        tip().SetTip(corvalen::handleOf(w), text, 0, -1, false, QStringLiteral("Verdana"), 300);
    }
    static void startTicks(int n) {
        // Only a running timer ticks.
        for (int i = 0; i < n; ++i)
            if (tip().tmWaitStart().Enabled()) tip().tmWaitStart_Timer();
    }

    QWidget form;
    QWidget* control = nullptr;
    QWidget* second = nullptr;
};

// Both counters start at 0: the tip shows when a tick finds the wait count at 1 and hides when one
// finds the display count at 10, hence the second and the eleventh tick.
TEST_F(TooltipTest, ShowsOnTheSecondTickAndHidesOnTheEleventh) {
    ask(control, QStringLiteral("Hello"));
    EXPECT_TRUE(tip().tmWaitStart().Enabled());
    EXPECT_TRUE(tip().tmProcess().Enabled());
    startTicks(1);
    EXPECT_FALSE(tip().isVisible());
    startTicks(1);
    ASSERT_TRUE(tip().isVisible());
    EXPECT_FALSE(tip().tmWaitStart().Enabled());
    EXPECT_TRUE(tip().tmWaitEnd().Enabled());
    for (int i = 0; i < 10; ++i) tip().tmWaitEnd_Timer();
    EXPECT_TRUE(tip().isVisible());
    tip().tmWaitEnd_Timer();
    EXPECT_FALSE(tip().isVisible());
    EXPECT_FALSE(tip().tmProcess().Enabled());

    // The next move over the same control arms it again.
    pointAt(control, {21, 10});
    // The one-pixel move matters: from the same spot the request would count as a repeat and be
    // dropped.
    ask(control, QStringLiteral("Hello"));
    startTicks(2);
    EXPECT_TRUE(tip().isVisible());
}

// Each move sets the count back to 0 and the single tick after it brings it to 1, so no tick finds
// 1 until the pointer rests.
TEST_F(TooltipTest, AMovingPointerNeverGetsItsTip) {
    for (int i = 0; i < 6; ++i) {
        pointAt(control, {20 + i, 10});
        ask(control, QStringLiteral("Hello"));
        startTicks(1);
    }
    EXPECT_FALSE(tip().isVisible());
    ask(control, QStringLiteral("Hello"));  // the pointer rests: nothing new
    startTicks(1);
    EXPECT_TRUE(tip().isVisible());
}

TEST_F(TooltipTest, AShownTipStaysPutAndASecondControlsTipReplacesItAtOnce) {
    ask(control, QStringLiteral("First"));
    startTicks(2);
    const QPoint where = tip().pos();
    pointAt(control, {60, 12});
    ask(control, QStringLiteral("First"));
    EXPECT_EQ(tip().pos(), where);

    pointAt(second, {20, 10});
    ask(second, QStringLiteral("Second text"));
    EXPECT_TRUE(tip().isVisible());
    EXPECT_EQ(tip().lastText(), "Second text");
    // Placed from the new pointer position, 1 to the right and 22 below, with no tick in between.
    EXPECT_EQ(tip().pos(), second->mapToGlobal(QPoint(20, 10)) + QPoint(1, 22));
}

TEST_F(TooltipTest, HidesWhenThePointerLeavesTheControl) {
    ask(control, QStringLiteral("Hello"));
    tip().tmProcess_Timer();  // still over it
    startTicks(1);
    pointAt(&form, {250, 150});
    tip().tmProcess_Timer();
    EXPECT_FALSE(tip().tmWaitStart().Enabled());  // the pending tip is cancelled
    // startTicks skips a disabled timer, so these three do nothing.
    startTicks(3);
    EXPECT_FALSE(tip().isVisible());
}

TEST_F(TooltipTest, PlacementIsClampedToTheRightEdgeOnly) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The tip would begin 4 pixels before the last column and 12 below the last row, so it has to
    // move left but still runs off the bottom.
    QCursor::setPos(screen.right() - 5, screen.bottom() - 10);
    ask(control, QStringLiteral("A tip near the corner of the screen"));
    startTicks(2);
    ASSERT_TRUE(tip().isVisible());
    EXPECT_EQ(tip().geometry().right(), screen.right());
    EXPECT_EQ(tip().y(), QCursor::pos().y() + 22);
    EXPECT_GT(tip().geometry().bottom(), screen.bottom());
}

TEST_F(TooltipTest, WrapsLongTextsAndPaintsColoursAndBorder) {
    ask(control, QStringLiteral("Short"));
    startTicks(2);
    const QImage one = tip().surface();
    // Pixel (2, 2) lies in the 3-pixel margin, inside the border and outside the text box, so it
    // shows the ground.
    EXPECT_EQ(gdi::fromQRgb(one.pixel(2, 2)), gdi::rgb(255, 255, 225));
    EXPECT_EQ(gdi::fromQRgb(one.pixel(1, 0)), gdi::rgb(220, 223, 228));
    EXPECT_EQ(gdi::fromQRgb(one.pixel(0, 3)), gdi::rgb(220, 223, 228));
    EXPECT_EQ(gdi::fromQRgb(one.pixel(3, one.height() - 1)), 0);
    EXPECT_EQ(gdi::fromQRgb(one.pixel(one.width() - 1, 3)), 0);

    const QString longText = QStringLiteral(
        "A rather long tooltip text that cannot fit into three hundred pixels on one line");
    pointAt(second, {20, 10});
    // The first tip is still up, so this request draws at once without ticks.
    tip().SetTip(corvalen::handleOf(second), longText, gdi::rgb(0, 0, 128), gdi::rgb(200, 255, 200),
                 false, QStringLiteral("Verdana"), 300);
    const QImage wrapped = tip().surface();
    // The box's right side is put at 300 + 6, and 3 more pixels of margin make the window 309
    // wide.
    EXPECT_EQ(wrapped.width(), 300 + 6 + 3);
    // Taking the 6 pixels of margin off the one-line tip leaves its line height; the wrapped text
    // needs at least two.
    EXPECT_GE(wrapped.height(), 2 * (one.height() - 6) + 6);
    EXPECT_EQ(gdi::fromQRgb(wrapped.pixel(2, 2)), gdi::rgb(200, 255, 200));

    // Converted from VNI when asked: as wide as the Vietnamese words.
    tip().SetTip(corvalen::handleOf(control), QStringLiteral("D9o62ng y1"), 0, -1, true,
                 QStringLiteral("Verdana"));
    QImage probe(1, 1, QImage::Format_RGB32);
    gdi::Dc dc(probe);
    dc.setFont(corvalen::drawingFont(corvalen::storedFont(QStringLiteral("Verdana"), 10)));
    // The text fits the default limit of 500, so the width is that of the converted text plus 3
    // pixels on each side.
    EXPECT_EQ(tip().surface().width(),
              FTip::TextWidthW(dc, QString::fromUtf16(u"\u0110\u1ED3ng \u00FD")) + 6);
    EXPECT_EQ(tip().lastText(), "D9o62ng y1");
    testing_support::saveSnapshot(QStringLiteral("controls"),
                                  testing_support::pictureRow({one, wrapped, tip().surface()}, 2),
                                  "tooltip");
}

TEST_F(TooltipTest, ListEntryUnderThePointerBecomesTheTip) {
    QListWidget list(&form);
    list.setGeometry(120, 10, 150, 120);
    list.addItems({QStringLiteral("Mo65t"), QStringLiteral("Hai")});
    list.show();
    const QRect second = list.visualItemRect(list.item(1));
    // visualItemRect answers in viewport coordinates, while SetListTooltip takes the list's own.
    const QPoint inList = list.viewport()->mapTo(&list, second.center());
    pointAt(&list, inList);
    // Twips of the list, 15 to the pixel.
    tip().SetListTooltip(&list, 1, inList.x() * 15.f, inList.y() * 15.f, 200);
    EXPECT_EQ(tip().lastWindow(), 0);  // only with no button held
    tip().SetListTooltip(&list, 0, inList.x() * 15.f, inList.y() * 15.f, 200);
    EXPECT_EQ(list.property("Tag").toString(), "Hai");
    EXPECT_EQ(tip().lastWindow(), corvalen::handleOf(&list));
    EXPECT_TRUE(tip().TiengViet());
    tip().SetListTooltip(&list, 0, 5 * 15.f, 110 * 15.f, 200);  // below the last entry
    // With no entry there the Tag is emptied, and SetTip then ignores the empty text.
    EXPECT_EQ(list.property("Tag").toString(), "");
}

TEST_F(TooltipTest, EmptyTextAsksForNothing) {
    ask(control, QString());
    EXPECT_EQ(tip().lastWindow(), 0);
    // The reset left the wait timer armed, so ticks do run here, and ShowTip turns back at the
    // empty text.
    startTicks(3);
    EXPECT_FALSE(tip().isVisible());
}

}  // namespace
