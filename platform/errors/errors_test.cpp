/*
 * Checks that a Procedure goes on after a failing statement, and where its reports arrive. The
 * first test leaves the sink empty, so they reach a scripted dialog; the second collects them
 * through a sink. Both the dialogs instance and the sink outlive a test, so each test resets what
 * it set.
 */
#include "platform/errors/errors.h"

#include <gtest/gtest.h>

#include "platform/ui/dialogs/dialogs.h"

using namespace platform;

TEST(Procedure, ReportsEachFailingStatementAndGoesOn) {
    auto scripted = std::make_unique<ui::ScriptedDialogs>();
    // Taken before the move below gives up ownership, because the checks still read the dialogs.
    auto* dialogs = scripted.get();
    dialogs->expectMessage("disk full\r\nin Mellowin.frmMain.ShellandWaitA at line 4");
    ui::Dialogs::setInstance(std::move(scripted));

    std::vector<int> ran;
    errors::Procedure proc("Mellowin.frmMain.ShellandWaitA");
    EXPECT_TRUE(proc.step(2, [&] { ran.push_back(2); }));
    EXPECT_FALSE(proc.step(4, [&] { throw std::runtime_error("disk full"); }));
    EXPECT_TRUE(proc.step(6, [&] { ran.push_back(6); }));

    EXPECT_EQ(ran, (std::vector<int>{2, 6}));
    EXPECT_EQ(proc.failures(), 1);
    EXPECT_TRUE(dialogs->failures().isEmpty()) << dialogs->failures().join('\n').toStdString();
    ASSERT_EQ(dialogs->seen().size(), 1u);
    EXPECT_EQ(dialogs->seen()[0].title, "Application Error");
    EXPECT_EQ(dialogs->seen()[0].style, ui::mb::Exclamation);
    ui::Dialogs::setInstance(nullptr);
}

TEST(Procedure, SilentModeAndSinkAndComponentFailure) {
    QStringList got;
    // The lambda holds a reference to the local list, so the sink is cleared before the test
    // returns.
    errors::setSink([&](const QString& m, const QString& s, const QString& t) {
        got << m + "|" + s + "|" + t;
    });
    errors::Procedure silent("X.Y.Z", errors::Procedure::Mode::Silent);
    silent.step(2, [] { throw std::runtime_error("ignored"); });
    EXPECT_TRUE(got.isEmpty());

    errors::Procedure proc("Mellowin.modDB.AddPlaylist", errors::Procedure::Mode::Report, "", "");
    proc.step(
        8, [] { throw errors::componentFailure("Mellowin.clsDbPlayList.Add", "clsDbPlayList"); });
    ASSERT_EQ(got.size(), 1);
    // The empty style and title leave just their two separators at the end.
    EXPECT_EQ(got[0],
              "clsDbPlayList component failure\r\nin Mellowin.modDB.AddPlaylist at line 8||");

    auto e = errors::componentFailure("Ambertrail.INI.ReadValue", "INI");
    // 0x80040064 is 2147745892 unsigned; less 2^32 it is this signed value.
    EXPECT_EQ(e.number(), -2147221404);
    EXPECT_EQ(e.source(), "Ambertrail.INI.ReadValue");
    errors::setSink(nullptr);
}
