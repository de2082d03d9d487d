// The export window with its job: a film leaves the list once copied, the songs are converted
// one by one with their rows marked, and a click on Cancel while a song is converted ends the
// run after that song, with the window's message and its Close button.
#include "worker/export/frm_export.h"
#include "platform/ui/designed/test_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <set>

#include "common/ipod_discovery.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "platform/fs/fs.h"
#include "platform/testing/accessible_names.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "worker/export/frm_msg.h"

namespace fs = std::filesystem;

namespace {

class ExportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        for (const char* d : {"ipod", "pc", "tmp"}) fs::create_directories(dir_ / d);
        setenv("MELLOWIN_DRIVES",
               ("E:=" + (dir_ / "ipod").string() + ";D:=" + (dir_ / "pc").string()).c_str(), 1);
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = QStringLiteral("E:");
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        ModMainCode::iPodForTests().root.clear();
        for (const char* v : {"MELLOWIN_DRIVES", "MELLOWIN_REGISTRY"}) unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    // What the export request asked for.
    static modJobFiles::ExportChoices asked(const QString& format) {
        return {QStringLiteral("D:\\out"), QStringLiteral("%A\\%L\\%T"), format, 64};
    }
    static modJobFiles::ExportRecord row(const QString& title, const QString& type,
                                         const QString& file) {
        return modJobFiles::ExportRecord::fromFields({title, "The Copper Pines", "North Road", "",
                                                      "0:20", "", "01", "", "0", type, "\\" + file,
                                                      "1", "", "128"});
    }

    testing_support::TempDir dir_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
};

TEST_F(ExportWindow, ACancelWhileASongIsConvertedEndsTheRunAfterIt) {
    testing_support::writeFile(dir_ / "ipod" / "clip.m4v", std::string(50000, 'v'));
    std::vector<modJobFiles::ExportRecord> rows = {row("Clip", "MPEG-4 video file", "clip.m4v")};
    for (const char* title : {"One", "Two", "Three"}) {
        const std::string file = std::string(title) + ".m4a";
        auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=44100:duration=20",
                                          "-c:a", "aac", (dir_ / "ipod" / file).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        rows.push_back(row(title, "AAC audio file", QString::fromStdString(file)));
    }
    frmExport w;
    w.Form_Load();
    w.setChoices(asked("Convert to MP3"));
    w.ListRecords(std::move(rows));
    // The user clicks Cancel once the second song to convert is in hand.
    bool clicked = false;
    QObject::connect(&w.job(), &ExportJob::songStarted, &w, [&](int r) {
        if (r != 2 || clicked || ui(w).grdExportList->ListItems().Count() != 3) return;
        clicked = true;
        QTimer::singleShot(0, &w, [&] { QTest::mouseClick(ui(w).cmdCancel, Qt::LeftButton); });
    });
    dialogs_->expectMessage("Export process cancelled.");
    w.Timer_Export_Timer();
    QElapsedTimer clock;
    clock.start();
    while (ui(w).cmdCancel->text() != "Close" && clock.elapsed() < 120000) QTest::qWait(5);
    ASSERT_EQ(ui(w).cmdCancel->text(), "Close");
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(ui(w).cmdCancel->isEnabled());
    EXPECT_EQ(ui(w).progTrackWrite->Value(), 100);
    auto& items = ui(w).grdExportList->ListItems();
    ASSERT_EQ(items.Count(), 3);
    std::vector<std::pair<QString, int>> shown;
    for (int i = 1; i <= items.Count(); ++i)
        shown.emplace_back(items.Item(i).Text(), items.Item(i).SmallIcon());
    const int converted = modExportWindow::kMarkExported;
    EXPECT_EQ(shown[0], std::pair(QString("One"), converted));
    EXPECT_EQ(shown[1], std::pair(QString("Two"), converted));
    EXPECT_NE(shown[2].second, converted);
    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pc" / "out"))
        if (e.is_regular_file()) written.insert(e.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"Clip.m4v", "One.mp3", "Two.mp3"}));
}

// A plain copy tells its songs a batch at a time: when it ends, every row copied shows it,
// the last one too, though it was named in hand in the same news that said it was done.
TEST_F(ExportWindow, APlainCopyEndsWithEveryRowMarkedExported) {
    std::vector<modJobFiles::ExportRecord> rows;
    for (int i = 1; i <= 40; ++i) {
        const std::string file = "song" + std::to_string(i) + ".mp3";
        testing_support::writeFile(dir_ / "ipod" / file, std::string(3000 + i, char('a' + i % 26)));
        rows.push_back(
            row(QString("Song %1").arg(i), "MPEG audio file", QString::fromStdString(file)));
    }
    frmExport w;
    w.Form_Load();
    w.setChoices(asked("No Conversion"));
    w.ListRecords(std::move(rows));
    dialogs_->expectMessage("Export completed.");
    w.Timer_Export_Timer();
    QElapsedTimer clock;
    clock.start();
    while (!dialogs_->scriptDone() && clock.elapsed() < 120000) QTest::qWait(5);
    ASSERT_TRUE(dialogs_->scriptDone());
    auto& items = ui(w).grdExportList->ListItems();
    ASSERT_EQ(items.Count(), 40);
    for (int i = 1; i <= items.Count(); ++i)
        EXPECT_EQ(items.Item(i).SmallIcon(), modExportWindow::kMarkExported) << i;
    int written = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pc" / "out"))
        written += e.is_regular_file();
    EXPECT_EQ(written, 40);
}

// A record cut short in the job file (a line break inside a cell splits one song's line in
// two) names no song file to trust. In either run it fails alone with that reason in the
// error list, and the song after it is exported all the same.
TEST_F(ExportWindow, ADamagedRecordFailsAloneInEitherRun) {
    auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=2", "-c:a",
                                      "aac", (dir_ / "ipod" / "two.m4a").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct Case {
        const char* format;
        const char* done;
        const char* written;
    } cases[] = {{"No Conversion", "Export completed.", "Two.m4a"},
                 {"Convert to MP3", "Export process completed.", "Two.mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        fs::remove_all(dir_ / "pc" / "out");
        frmExport w;
        w.Form_Load();
        w.setChoices(asked(c.format));
        const auto damaged = modJobFiles::ExportRecord::parse(
            QStringLiteral("Broken\x1c") + "The Copper Pines\x1c" + "North Road");
        w.ListRecords({damaged, row("Two", "AAC audio file", "two.m4a")});
        // The error list shows in a window of its own; read and closed as a user would.
        QString errors;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* msg = qobject_cast<frmMsg*>(top); msg && msg->isVisible()) {
                    errors += ui(*msg).Text->toPlainText();
                    msg->accept();
                }
        });
        poll.start(20);
        dialogs_->expectMessage(c.done);
        w.Timer_Export_Timer();
        QElapsedTimer clock;
        clock.start();
        while (!dialogs_->scriptDone() && clock.elapsed() < 120000) QTest::qWait(5);
        ASSERT_TRUE(dialogs_->scriptDone());
        EXPECT_TRUE(errors.contains(
            "Broken - its line in the job file is damaged (3 of 14 fields), so it was not "
            "exported"))
            << errors.toStdString();
        EXPECT_TRUE(
            fs::exists(dir_ / "pc" / "out" / "The Copper Pines" / "North Road" / c.written));
        std::set<std::string> written;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "pc" / "out"))
            if (e.is_regular_file()) written.insert(e.path().filename().string());
        EXPECT_EQ(written, std::set<std::string>{c.written});
    }
}

}  // namespace

// A screen reader names every control of the window and reads how far the run is as the bar
// shows it.
TEST_F(ExportWindow, AScreenReaderNamesEveryControlAndReadsTheProgress) {
    frmExport w;
    w.Form_Load();
    const QStringList unnamed = testing_support::unnamedControls(&w);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join("\n").toStdString();
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ui(w).progTrackWrite);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name), "Progress:");
    ASSERT_NE(bar->valueInterface(), nullptr);
    ui(w).progTrackWrite->setValue(40);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 40);
    EXPECT_EQ(bar->text(QAccessible::Value), "40%");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ui(w).grdExportList)->text(QAccessible::Name),
              "Songs to export");
}
