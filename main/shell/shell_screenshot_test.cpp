// Pictures of the main window in each mode, at its minimum size and at 1600 x 1000, on
// a small demo iPod, written under build/screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <cstdlib>

#include "common/globals.h"
#include "drawn/active_button.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;

TEST(MainWindowScreenshots, EachModeAtTwoSizes) {
    // With MLW_BIN_DIR unset, bin is empty and the check below looks for toipod relative to the
    // current directory.
    const std::string bin = std::getenv("MLW_BIN_DIR") ? std::getenv("MLW_BIN_DIR") : "";
    ASSERT_TRUE(fs::exists(fs::path(bin) / "toipod")) << "build the suite first";
    // Declared ahead of the database and the window, so these folders are destroyed after both and
    // the files in them outlast their users.
    testing_support::TempDir demo, tmp, registry;
    const fs::path root = demo / "ipod";
    auto made = testing_support::makeSmallDemoIpod(root.string());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Every later path on E: rests on this mapping to the demo folder, so it is set before the
    // drive map reloads.
    setenv("MELLOWIN_DRIVES", ("E:=" + root.string()).c_str(), 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("MELLOWIN_REGISTRY", (registry / "r.sqlite").c_str(), 1);
    platform::fs::DriveMap::reload();
    ASSERT_EQ(testing_support::run({bin + "/topc", "-m=E:", "--force"}).exitCode, 0);
    ModMainCode::iPodForTests().root = "E:";
    modDB::SongDatabase db{{}, testing_support::iPodOnE()};
    ASSERT_TRUE(modDB::ParseDB(db, db.workFilePath()));
    platform::ui::Dialogs::setInstance(std::make_unique<platform::ui::ScriptedDialogs>());

    frmMain w(ModMainCode::iPod(), db);
    // Replaced before Form_Load, so that loading the window under test ends no programs on the
    // machine running it.
    w.services().endProgramsNamed = [](const QStringList&) {};
    w.Form_Load();
    w.displayPlaylist(0, 0);
    w.setWriterFound(true);  // so the burn panel shows too
    const QString out = QStringLiteral(MLW_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(out);
    const std::pair<int, const char*> modes[] = {{0, "music"}, {2, "import"}, {3, "rip"},
                                                 {4, "burn"},  {5, "sync"},   {6, "stream"}};
    ui(w).butSync->setEnabledProperty(true);
    ui(w).butRipCD->setEnabledProperty(true);
    // QSize(1, 1) lies below the window's minimum, so Qt holds the resize at that minimum,
    // whatever it is.
    for (const QSize size : {QSize(1, 1), QSize(1600, 1000)}) {
        w.resize(size);
        for (const auto& [mode, name] : modes) {
            w.ResetButtons(mode);
            if (mode == 4) ui(w).butBurn->setValue(1);
            const QImage shot = w.grab().toImage();
            EXPECT_GE(shot.width(), 766);
            // The name carries the size grabbed, not the size asked for: the 1 x 1 request is
            // filed under the real minimum, and the large one as main-music-1600x1000.png at a
            // pixel ratio of 1.
            const QString file = out + QStringLiteral("/main-%1-%2x%3.png")
                                           .arg(QLatin1String(name))
                                           .arg(shot.width())
                                           .arg(shot.height());
            EXPECT_TRUE(shot.save(file)) << file.toStdString();
        }
    }
    // Set while w still exists, so that its destruction at the end of the test meets a hook that
    // does nothing.
    w.services().endProgram = [] {};
    platform::ui::Dialogs::setInstance(nullptr);
    unsetenv("MELLOWIN_DRIVES");
}
