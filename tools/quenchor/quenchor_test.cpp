/*
 * Checks the close-down window with its system services replaced by lambdas, so that no program is
 * ended and no drive unmounted. One test lets the real timer run from show(), another calls the
 * tick directly with a step that throws.
 */
#include "tools/quenchor/frm_quenchor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "platform/testing/qt_printers.h"

// Blanks go before the cut as well as after it: "  F:  " becomes "F:", and a shorter line is kept
// as it is.
TEST(QuenchorTest, DriveIsTheFirstTwoCharactersOfTheCommandLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"E:", "E:"}, {"E:\\", "E:"}, {"E:\\iPod", "E:"}, {"  F:  ", "F:"}, {"", ""}, {"G", "G"}};
    for (const auto& [line, drive] : cases) EXPECT_EQ(quenchorDrive(line), drive) << line;
}

// Sizes are designed in twips, 15 to the pixel here: 3315 by 420 gives 221 by 28, and 600, 105
// gives 40, 7.
TEST(QuenchorTest, BannerAsDesigned) {
    frmmain w("E:");
    EXPECT_EQ(w.size(), QSize(221, 28));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.Label1->text(), "Shutting down Mellowin");
    EXPECT_EQ(w.Label1->pos(), QPoint(40, 7));
    EXPECT_FALSE(w.Timer1.Enabled());
    EXPECT_EQ(w.Timer1.Interval(), 500);
}

TEST(QuenchorTest, EndsTheSuitesProgramsThenStartsTheUnmountTool) {
    frmmain w("E:\\iPod");
    QStringList calls;
    bool ended = false;
    auto& s = w.services();
    s.wait = [&](int ms) { calls << QStringLiteral("wait %1").arg(ms); };
    s.awaitEnd = [&](const QString& n, int) { calls << "await " + n; };
    s.endPrograms = [&](const QString& n, int grace) {
        calls << QStringLiteral("end %1 %2").arg(n).arg(grace);
    };
    s.startHidden = [&](const QString& p, const QStringList& a) {
        calls << "start " + p + " " + a.join(' ');
    };
    s.endProgram = [&] { ended = true; };
    w.show();
    // The half-second timer is real; the waits inside the tick only record themselves, so three
    // seconds are ample.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 3000);
    EXPECT_EQ(calls, (QStringList{"wait 1000", "await Mellowin.exe", "end Quillane.exe 30000",
                                  "end Stowfold.exe 3000", "end Brindle.exe 3000", "wait 1000",
                                  "start unmount.exe E:"}));
    // Once only: the timer is off after its first tick.
    EXPECT_FALSE(w.Timer1.Enabled());
}

TEST(QuenchorTest, AFailingStepDoesNotStopTheRest) {
    frmmain w("E:");
    bool started = false, ended = false;
    auto& s = w.services();
    s.wait = [](int) {};
    s.awaitEnd = [](const QString&, int) {};
    // Throws at the first program, which skips the other two but must not skip the unmount.
    s.endPrograms = [](const QString&, int) { throw std::runtime_error("cannot end"); };
    s.startHidden = [&](const QString&, const QStringList&) { started = true; };
    s.endProgram = [&] { ended = true; };
    w.Timer1_Timer();
    EXPECT_TRUE(started);
    EXPECT_TRUE(ended);
}
