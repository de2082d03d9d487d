// The burn window in the worker's own process: an engine that never starts, and a Cancel
// while the songs are being turned into WAV files. A picture of the window is written for a
// reader to look at.
#include "worker/burn/frm_burn.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "common/ipod_discovery.h"
#include "drawn/xp_progress_bar.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using platform::ui::ScriptedDialogs;

namespace {

class BurnWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "ipod");
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "discs");
        setenv("MELLOWIN_DRIVES", ("E:=" + (dir_ / "ipod").string()).c_str(), 1);
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir_ / "registry.sqlite").c_str(), 1);
        setenv("MELLOWIN_DISC_IMAGES", (dir_ / "discs" / "audio.cue").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        auto owned = std::make_unique<ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        for (const char* v : {"MELLOWIN_DRIVES", "MELLOWIN_REGISTRY", "MELLOWIN_DISC_IMAGES",
                              "MELLOWIN_DISC_ENGINE"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    void action(const char* key, const QString& value) {
        platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .setValue(QStringLiteral("Actions"), QString::fromLatin1(key), value);
    }
    QString actionValue(const char* key) {
        return platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .value(QStringLiteral("Actions"), QString::fromLatin1(key), QStringLiteral("-"));
    }
    // What the Burn panel asked for.
    static modJobFiles::BurnChoices asked(bool data, int writer, const QString& name) {
        modJobFiles::BurnChoices c;
        c.dataDisc = data;
        c.writer = writer;
        c.writerName = name;
        return c;
    }
    static modJobFiles::BurnRecord row(const QString& title, const QString& file) {
        return modJobFiles::BurnRecord::fromFields({title, "Artist", "Album", "Genre", "0:01:00",
                                                    "1.00 MB", "01", "", "", "MPEG audio file",
                                                    file, "1", "2001"});
    }
    testing_support::TempDir dir_;
    ScriptedDialogs* dialogs_ = nullptr;
};

TEST_F(BurnWindow, AnEngineThatNeverStartsEndsTheJobAndFreesTheWriter) {
    setenv("MELLOWIN_DISC_ENGINE", "off", 1);
    action("D3", "True");
    dialogs_->expectMessage("Unable to init CD Writer.");
    frmBurn w;
    w.setChoices(asked(false, 3, "Audio image audio.cue"));
    w.Form_Load();
    w.addBurnSong(row("Gravel", "\\iPod_Control\\Music\\F01\\song.mp3"));
    w.show();
    // The row still gets its picture, the last step of the show; no write is started.
    QTRY_COMPARE_WITH_TIMEOUT(ui(w).grdBurnList->ListItems().Item(1).Icon(), 4, 10000);
    EXPECT_EQ(actionValue("D3"), "");
    EXPECT_TRUE(ui(w).cmdAbort->isHidden());
    EXPECT_FALSE(ui(w).cmdClose->isHidden());
    EXPECT_FALSE(ui(w).Timer1.Enabled());
}

TEST_F(BurnWindow, CancelWhileConvertingEndsTheJobAndLeavesNoFiles) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=120", "-ac",
                                      "2", "-c:a", "libmp3lame", "-b:a", "128k",
                                      (dir_ / "ipod" / "song.mp3").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    action("D0", "True");
    frmBurn w;
    w.setChoices(asked(false, 0, "Audio image audio.cue"));
    w.Form_Load();
    w.addBurnSong(row("Long Song", "\\song.mp3"));
    w.addBurnSong(row("Long Song Again", "\\song.mp3"));
    w.show();
    EXPECT_EQ(w.windowTitle(), "Writing to Audio image audio.cue");
    EXPECT_EQ(ui(w).lblBurnInfo->text(), "CD writer ready");
    // The write procedure starts two seconds after the first show.
    QElapsedTimer clock;
    clock.start();
    while (ui(w).lblBurnInfo->text() == QLatin1String("CD writer ready") && clock.elapsed() < 10000)
        QTest::qWait(20);
    ASSERT_NE(ui(w).lblBurnInfo->text(), "CD writer ready");
    EXPECT_EQ(ui(w).grdBurnList->ListItems().Item(1).Icon(), 6);
    testing_support::saveSnapshot(QStringLiteral("worker-burn"), w.grab().toImage(),
                                  QStringLiteral("frmBurn-converting"));
    dialogs_->expectMessage("Operation cancelled.");
    ui(w).cmdAbort->click();
    EXPECT_EQ(actionValue("D0"), "");
    EXPECT_FALSE(ui(w).cmdAbort->isEnabled());
    clock.restart();
    while (ui(w).cmdClose->isHidden() && clock.elapsed() < 20000) QTest::qWait(20);
    EXPECT_FALSE(ui(w).cmdClose->isHidden());
    EXPECT_EQ(ui(w).lblBurnInfo->text(), "Operation cancelled");
    EXPECT_EQ(ui(w).progConversion->Value(), 100);
    // No next song starts: once what was in hand has ended, nothing waits to go on.
    EXPECT_TRUE(w.job().settle());
    EXPECT_EQ(ui(w).grdBurnList->ListItems().Item(2).SubItems(12), "2001");
    EXPECT_FALSE(fs::exists(dir_ / "discs" / "audio.cue"));
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "tmp"))
        EXPECT_NE(e.path().extension(), ".wav") << e.path();
    ui(w).cmdClose->click();
    EXPECT_FALSE(w.isVisible());
}

// A job without songs (an empty job file) is refused with a message: no disc is written
// and the writer is free again.
TEST_F(BurnWindow, AJobWithoutSongsIsRefusedAndWritesNothing) {
    setenv("MELLOWIN_DISC_IMAGES", (dir_ / "discs" / "data.iso").c_str(), 1);
    action("D0", "True");
    dialogs_->expectMessage("The disc job holds no songs. Nothing was written to the disc.");
    frmBurn w;
    w.setChoices(asked(true, 0, "Data image data.iso"));
    w.Form_Load();
    w.show();
    QElapsedTimer clock;
    clock.start();
    while (ui(w).cmdClose->isHidden() && clock.elapsed() < 10000) QTest::qWait(20);
    EXPECT_FALSE(ui(w).cmdClose->isHidden());
    EXPECT_EQ(ui(w).lblBurnInfo->text(), "Nothing to write");
    EXPECT_EQ(actionValue("D0"), "");
    EXPECT_TRUE(w.job().settle());
    EXPECT_FALSE(fs::exists(dir_ / "discs" / "data.iso"));
    EXPECT_TRUE(fs::is_empty(dir_ / "discs"));
}

// Thousands of songs of one title on a data disc: Cancel while the image is being built
// ends the job at once, and so does closing the window (the program ends with it); neither
// leaves an image.
TEST_F(BurnWindow, CancelAndCloseWhileTheImageIsBuiltEndTheJobWithoutAnImage) {
    setenv("MELLOWIN_DISC_IMAGES", (dir_ / "discs" / "data.iso").c_str(), 1);
    testing_support::writeFile(dir_ / "ipod" / "song.mp3", std::string(4096, 'x'));
    const int count = 8000;
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        action("D0", "True");
        auto w = std::make_unique<frmBurn>();
        w->setChoices(asked(true, 0, "Data image data.iso"));
        w->Form_Load();
        for (int i = 0; i < count; ++i) w->addBurnSong(row("Same Title", "\\song.mp3"));
        // Cancel is clicked as soon as the first song is told, while the build has most of
        // them ahead.
        int adding = 0;
        QObject::connect(&w->job(), &BurnJob::infoMessage, w.get(), [&](const QString& text) {
            if (!text.startsWith("Adding....")) return;
            if (++adding == 1 && cancel) {
                dialogs_->expectMessage("Write Cancelled!");
                ui(*w).cmdAbort->click();
            }
        });
        w->show();
        // Only guards: a job that builds its image tells its first song, and a cancelled one
        // says so, well within them.
        QElapsedTimer clock;
        clock.start();
        while (adding == 0 && clock.elapsed() < 60000) QTest::qWait(5);
        ASSERT_GT(adding, 0);
        if (cancel) {
            clock.restart();
            while (!dialogs_->scriptDone() && clock.elapsed() < 60000) QTest::qWait(5);
            EXPECT_TRUE(dialogs_->scriptDone());
            EXPECT_FALSE(ui(*w).cmdClose->isHidden());
            // Every song the build took was told before the end: it stopped partway.
            EXPECT_LT(adding, count);
        } else {
            // A job that went on with the write when its window closed would leave the image.
            w->close();
            w.reset();
        }
        EXPECT_EQ(actionValue("D0"), "");
        EXPECT_TRUE(fs::is_empty(dir_ / "discs"));
    }
}

// Whatever the engine reports while it writes (lead-in, a track, its close, lead-out), Cancel
// stays usable on audio and data discs alike, until the user's own click greys it.
TEST_F(BurnWindow, CancelStaysUsableThroughEveryStatusOfAWrite) {
    for (bool data : {false, true}) {
        SCOPED_TRACE(data);
        frmBurn w;
        w.setChoices(asked(data, 0, {}));
        w.Form_Load();
        w.addBurnSong(row("Gravel", "\\song.mp3"));
        for (int status : {platform::disc::StatusPreparing, platform::disc::StatusLeadIn,
                           platform::disc::StatusWriting, platform::disc::StatusClosingTrack,
                           platform::disc::StatusWriting, platform::disc::StatusLeadOut,
                           platform::disc::StatusUpdating}) {
            emit w.job().engine().WriteProgress(40, 1, 40, status);
            QCoreApplication::processEvents();
            EXPECT_TRUE(ui(w).cmdAbort->isVisibleTo(&w)) << status;
            EXPECT_TRUE(ui(w).cmdAbort->isEnabled()) << status;
        }
        ui(w).cmdAbort->click();
        EXPECT_FALSE(ui(w).cmdAbort->isEnabled());
        EXPECT_EQ(ui(w).lblBurnInfo->text(), "Cancel in progress, please wait...");
    }
}

TEST_F(BurnWindow, NoCaptionIsCutShort) {
    frmBurn w;
    ui(w).lblBurnInfo->setText("Auto-Verify...Complete (9999 of 9999 MATCHED)");
    EXPECT_EQ(testing_support::clippedTexts(w), QStringList{});
}

}  // namespace
