// Writing discs as a user does: songs of a demo iPod chosen in the song grid, added to the burn
// list, the burn panel's request starts the real quillane, which writes to image drives.
// What it wrote is read back by xorriso, 7z and cd-paranoia; the disc dialogs read the same
// drives.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <iostream>
#include <set>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "job-files/job_files.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/jobs/burn_panel.h"
#include "main/jobs/burn_plug.h"
#include "main/jobs/disc_dialogs.h"
#include "main/library/library_browser.h"
#include "main/library/music_view_install.h"
#include "main/library/song_grid_model.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "platform/disc/disc.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using platform::ui::ScriptedDialogs;
namespace mb = platform::ui::mb;

namespace {

class BurnRun : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it.
    modDB::SongDatabase db_{{}, testing_support::iPodOnE()};

    static void SetUpTestSuite() {
        const char* bin = std::getenv("MLW_BIN_DIR");
        ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "quillane")) << "quillane is not built";
        for (const char* tool : {"xorriso", "7z", "cd-paranoia", "ffmpeg"})
            ASSERT_TRUE(testing_support::requireProgram(tool));
        root_ = new testing_support::TempDir;
        auto made = testing_support::run(
            {MLW_SOURCE_DIR "/scripts/make-demo-ipod", (*root_ / "ipod").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        for (const char* d : {"tmp", "discs"}) fs::create_directories(*root_ / d);
        setenv("MELLOWIN_DRIVES", ("E:=" + (*root_ / "ipod").string()).c_str(), 1);
        setenv("TMPDIR", (*root_ / "tmp").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", bin, 1);
        setenv("MELLOWIN_REGISTRY", (*root_ / "registry.sqlite").c_str(), 1);
        setenv("MELLOWIN_DIALOG_LOG", (*root_ / "dialogs.log").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        testing_support::extractDatabase("E:");
    }
    static void TearDownTestSuite() {
        delete root_;
        for (const char* v : {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY",
                              "MELLOWIN_DIALOG_LOG", "MELLOWIN_DISC_IMAGES"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }

    void SetUp() override {
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
        auto owned = std::make_unique<ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        QFile::remove(QString::fromStdString((*root_ / "dialogs.log").string()));
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        if (pid_) platform::process::endProcesses({pid_}, 500);
    }

    // The real window with the song grid and the burn panel, loaded as the start-up does:
    // the engine started, the writers listed, the songs of "All songs" shown. The burn panel
    // may be plugged before the music view it is handed is anywhere in the window.
    void openWindow(const std::string& images, bool burnPanelFirst = false) {
        setenv("MELLOWIN_DISC_IMAGES", images.c_str(), 1);
        // The main window's load forgets every earlier job's flags.
        platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .removeSection(QStringLiteral("Actions"));
        window_ = std::make_unique<frmMain>(ModMainCode::iPod(), db_);
        if (burnPanelFirst) {
            browser_ = new library::LibraryBrowser(window_->ipod(), window_->database());
            panel_ = jobs::PlugBurnPanel(*window_, *browser_);
            browser_->setParent(window_.get());
            library::installMusicView(*window_, *browser_);
        } else {
            browser_ = library::installMusicView(*window_);
            panel_ = jobs::PlugBurnPanel(*window_, *browser_);
        }
        window_->resize(1000, 700);
        auto& h = window_->hooks();
        ASSERT_TRUE(h.startDiscEngine(false));
        h.LoadDriveCombo();
        ASSERT_TRUE(window_->writerFound());
        ui(*window_).butBurn->setEnabledProperty(true);
        window_->show();
        h.BuildTree();
        browser_->requestRefill();
        window_->displayPlaylist(0, 0);
    }

    // Selects the first `n` songs of the grid and adds them through the grid's menu entry.
    void addSongs(int n) {
        auto* model = ui(*browser_).grdMusicModel;
        ASSERT_GE(model->rowCount(), n);
        auto* sel = ui(*browser_).grdMusic->selectionModel();
        sel->clearSelection();
        for (int i = 0; i < n; ++i)
            sel->select(model->index(i, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        browser_->hooks().addToBurnList();
        ASSERT_EQ(ui(*panel_).grdBurnList->ListItems().Count(), n);
    }

    QString log() const {
        return QString::fromStdString(testing_support::readFile(*root_ / "dialogs.log"));
    }

    // Presses "Burn CD" and waits for the worker's closing message.
    QString burn(bool data, const QStringList& endings) {
        ui(*panel_).OptCDwriteDataTypeA[data ? 1 : 0]->setChecked(true);
        ui(*panel_).OptCDwriteDataTypeA[data ? 0 : 1]->setChecked(false);
        dialogs_->expectMessage(data ? "create an Data CD" : "create an Audio CD", mb::Ok);
        ui(*panel_).cmdBurnCD->click();
        QElapsedTimer clock;
        clock.start();
        QString text;
        while (clock.elapsed() < 90000) {
            text = log();
            bool done = false;
            for (const QString& e : endings) done = done || text.contains(e);
            if (done) break;
            QThread::msleep(100);
        }
        if (std::getenv("MLW_DEBUG_BURN")) std::cerr << text.toStdString() << "\n";
        // The worker's window waits for its Close button; the test ends the worker instead.
        pid_ = panel_->lastWorkerPid();
        EXPECT_NE(pid_, 0);
        if (pid_) platform::process::endProcesses({pid_}, 500);
        pid_ = 0;
        return text;
    }

    QString busyFlag(int writer) const {
        return platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .value(QStringLiteral("Actions"), QStringLiteral("D%1").arg(writer),
                   QStringLiteral("-"));
    }

    // Where a request leaves its job for the worker to take.
    static fs::path jobFile() {
        return platform::fs::nativePath(modJobFiles::BurnJobPath()).toStdString();
    }

    static fs::path source(const QString& fileName) {
        return *platform::fs::toNative(("E:" + fileName).toStdString());
    }

    static testing_support::TempDir* root_;
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<frmMain> window_;
    library::LibraryBrowser* browser_ = nullptr;
    BurnPanel* panel_ = nullptr;
    qint64 pid_ = 0;
};

testing_support::TempDir* BurnRun::root_ = nullptr;

TEST_F(BurnRun, ThePlaylistMenusBurnListsEverySongTheGridShowsAndOpensTheBurn) {
    openWindow((*root_ / "discs" / "menu.iso").string());
    const int songs = ui(*browser_).grdMusicModel->rowCount();
    ASSERT_GT(songs, 1);
    ui(*browser_).mnuBurnPlayList->trigger();
    EXPECT_EQ(ui(*panel_).grdBurnList->ListItems().Count(), songs);
    EXPECT_TRUE(panel_->isVisible());
}

// Where the window's composition plugs the burn panel among the others decides nothing: plugged
// before the music view, it still lists the grid's songs.
TEST_F(BurnRun, TheBurnPanelPluggedBeforeTheMusicViewListsTheGridsSongs) {
    openWindow((*root_ / "discs" / "first.iso").string(), true);
    const int songs = ui(*browser_).grdMusicModel->rowCount();
    ASSERT_GT(songs, 1);
    ui(*browser_).mnuBurnPlayList->trigger();
    EXPECT_EQ(ui(*panel_).grdBurnList->ListItems().Count(), songs);
    EXPECT_TRUE(panel_->isVisible());
}

TEST_F(BurnRun, ADataDiscOfThirtySongsReadsBackWithTheirNamesAndBytes) {
    const fs::path iso = *root_ / "discs" / "data.iso";
    openWindow(iso.string());
    ASSERT_EQ(ui(*panel_).cboDevices->count(), 1);
    EXPECT_EQ(ui(*panel_).cboWriteSpeed->currentText(), "MAX");
    addSongs(30);
    window_->butBurn_Click();
    EXPECT_TRUE(panel_->isVisible());
    EXPECT_TRUE(ui(*panel_).cmdBurnCD->isEnabled());
    ui(*panel_).txtVolIdentifier->setText("Road Mix");
    testing_support::saveSnapshot(QStringLiteral("burn"), window_->grab().toImage(),
                                  QStringLiteral("burn-panel"));
    const QString text = burn(true, {"Write and Verify Complete!", "Write Complete!", "Error"});
    EXPECT_TRUE(text.contains("Mellowin\tWrite and Verify Complete!")) << text.toStdString();
    ASSERT_TRUE(fs::exists(iso));

    // Every song is on the disc under its title and extension, with its bytes.
    std::set<std::string> expected;
    const fs::path back = *root_ / "back";
    auto ex = testing_support::run(
        {"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", back.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    auto found =
        testing_support::run({"xorriso", "-indev", iso.string(), "-find", "/", "-type", "f"});
    auto listed = testing_support::run({"7z", "l", "-slt", iso.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE((found.out + found.err).find("Volume id    : 'Road Mix'"), std::string::npos);
    for (int i = 1; i <= 30; ++i) {
        const auto row = ui(*panel_).grdBurnList->ListItems().Item(i);
        const QString name = row.Text().trimmed() + row.SubItems(10).right(4);
        const std::string n = name.toStdString();
        expected.insert(n);
        EXPECT_NE(found.out.find("'/" + n + "'"), std::string::npos) << n;
        EXPECT_NE(listed.out.find("Path = " + n + "\n"), std::string::npos) << n;
        EXPECT_TRUE(testing_support::readFile(back / n) ==
                    testing_support::readFile(source(row.SubItems(10))))
            << n;
    }
    EXPECT_EQ(expected.size(), 30u);
    EXPECT_EQ(std::distance(fs::directory_iterator(back), fs::directory_iterator{}), 30);
    // A finished write keeps the writer busy until its window is closed; the test ended the
    // worker instead, so it frees the writer as that close would have.
    EXPECT_EQ(busyFlag(0), "True");
    platform::registry::SettingsStore(QStringLiteral("Mellowin"))
        .setValue(QStringLiteral("Actions"), QStringLiteral("D0"), QString());

    // The disc information dialog reads the written image.
    ui(*panel_).cmdDiskInfo->click();
    frmDiscInfo* info = panel_->discInfoWindow();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(ui(*info).lblValueMediaType->text(), "CD-R/W");
    EXPECT_EQ(ui(*info).lblValueDiscStatus->text(), "Completed Disc.");
    EXPECT_EQ(ui(*info).lblValueIsOpen->text(), "No");
    EXPECT_EQ(ui(*info).lblValueSessions->text(), "1");
    EXPECT_EQ(ui(*info).lblValueLastSessionStatus->text(), "Complete Session.");
    EXPECT_TRUE(ui(*info).lblValuePhysicalUsedSpace->text().endsWith(" Blocks)"));
    auto* root = ui(*info).tvwDiscContent->topLevelItem(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(0), "Disc");
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "Session 01");
    ASSERT_EQ(root->child(0)->childCount(), 1);
    EXPECT_TRUE(root->child(0)->child(0)->text(0).startsWith("Track 01 - LBA:00000000 Size:"));
    EXPECT_TRUE(root->child(0)->child(0)->text(0).endsWith("(Data) ISO9660  JOLIET "));
    testing_support::saveSnapshot(QStringLiteral("burn"), info->grab().toImage(),
                                  QStringLiteral("disc-info"));
    ui(*info).cmdOk->click();

    // A written disc is no writable medium for a second request.
    dialogs_->expectMessage("create an Data CD", mb::Ok);
    dialogs_->expectMessage("Please Insert Writable Media before continuing!");
    ui(*panel_).cmdBurnCD->click();
    EXPECT_EQ(busyFlag(0), "");

    // Erase empties it again; the dialog closes by itself.
    dialogs_->expectMessage("Erase Completed!!!");
    QTimer::singleShot(100, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* erase = qobject_cast<frmErase*>(w); erase && erase->isVisible())
                ui(*erase).cmdErase->click();
    });
    ui(*panel_).cmdEraseDisk->click();
    EXPECT_FALSE(fs::exists(iso));
}

TEST_F(BurnRun, AnAudioDiscOfThreeSongsReadsBackAsTheirDecodedSound) {
    const fs::path cue = *root_ / "discs" / "audio.cue";
    openWindow(cue.string());
    // Two MP3 songs and one M4A song.
    auto* model = ui(*browser_).grdMusicModel;
    std::vector<int> picks;
    int mp3 = 0, m4a = 0;
    for (int i = 0; i < model->rowCount() && picks.size() < 3; ++i) {
        const QString file = model->row(i).SubItems(10).toLower();
        if (file.endsWith(".mp3") && mp3 < 2) ++mp3, picks.push_back(i);
        if (file.endsWith(".m4a") && m4a < 1) ++m4a, picks.push_back(i);
    }
    ASSERT_EQ(picks.size(), 3u);
    auto* sel = ui(*browser_).grdMusic->selectionModel();
    sel->clearSelection();
    for (int i : picks)
        sel->select(model->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    browser_->hooks().addToBurnList();
    ASSERT_EQ(ui(*panel_).grdBurnList->ListItems().Count(), 3);
    EXPECT_FALSE(ui(*panel_).lblSelectedMins->font().bold());
    window_->butBurn_Click();
    const QString text = burn(false, {"Write and Verify Complete!", "Write Complete!", "Error"});
    ASSERT_TRUE(text.contains("Write and Verify Complete!")) << text.toStdString();
    // The temporary WAV files went with the job.
    for (const auto& e : fs::recursive_directory_iterator(*root_ / "tmp"))
        EXPECT_NE(e.path().extension(), ".wav") << e.path();

    auto q = testing_support::run({"cd-paranoia", "-d", cue.string(), "-Q"});
    const std::string toc = q.out + q.err;
    EXPECT_NE(toc.find("  3."), std::string::npos) << toc;
    EXPECT_EQ(toc.find("  4."), std::string::npos) << toc;
    for (int t = 1; t <= 3; ++t) {
        const auto row = ui(*panel_).grdBurnList->ListItems().Item(t);
        const fs::path raw = *root_ / ("t" + std::to_string(t) + ".raw");
        auto r = testing_support::run(
            {"cd-paranoia", "-Z", "-d", cue.string(), "-r", std::to_string(t), raw.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const fs::path ref = *root_ / ("t" + std::to_string(t) + ".ref");
        auto d = testing_support::run({"ffmpeg", "-v", "error", "-y", "-i",
                                       source(row.SubItems(10)).string(), "-f", "s16le", "-ar",
                                       "44100", "-ac", "2", ref.string()});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        const std::string a = testing_support::readFile(raw), b = testing_support::readFile(ref);
        // The track holds the decoded sound, padded to a whole sector; MP3 decoders may differ
        // by the encoder's padding at either end.
        const long fa = long(a.size() / 4), fb = long(b.size() / 4);
        EXPECT_EQ(a.size() % 2352, 0u);
        EXPECT_LE(std::labs(fa - fb), 2400 + 588) << "track " << t;
        auto sample = [](const std::string& s, long frame) {
            return int(int16_t(uint16_t(uint8_t(s[size_t(frame * 4)])) |
                               uint16_t(uint8_t(s[size_t(frame * 4 + 1)])) << 8));
        };
        int best = 0;
        for (long shift = -2400; shift <= 2400; ++shift) {
            int same = 0;
            for (long f = fb / 4; f < fb / 4 + 2000; ++f)
                if (f + shift >= 0 && f + shift < fa &&
                    std::abs(sample(a, f + shift) - sample(b, f)) <= 1)
                    ++same;
            best = std::max(best, same);
        }
        EXPECT_GE(best, 1990) << "track " << t;
    }

    // The disc information of the audio image.
    ui(*panel_).cmdDiskInfo->click();
    frmDiscInfo* info = panel_->discInfoWindow();
    ASSERT_TRUE(info);
    auto* root = ui(*info).tvwDiscContent->topLevelItem(0);
    ASSERT_EQ(root->child(0)->childCount(), 3);
    EXPECT_TRUE(root->child(0)->child(2)->text(0).startsWith("Track 03 - LBA:"));
    EXPECT_TRUE(root->child(0)->child(2)->text(0).endsWith("(Audio)"));
    ui(*info).cmdOk->click();
}

TEST_F(BurnRun, AFullDiscAndAMissingDriveGiveTheirMessagesAndLeaveNoImage) {
    const fs::path small = *root_ / "discs" / "small.iso";
    const fs::path missing = *root_ / "no-disc-here" / "second writer of the office.iso";
    openWindow(small.string() + "@50;" + missing.string());
    ASSERT_EQ(ui(*panel_).cboDevices->count(), 2);
    // Writer names wider than the panel show whole in the open list, and the closed box
    // tells its own as a tip.
    QComboBox* writers = ui(*panel_).cboDevices;
    writers->showPopup();
    const QFontMetrics fm(writers->view()->font());
    for (int i = 0; i < 2; ++i)
        EXPECT_GT(writers->view()->width(), fm.horizontalAdvance(writers->itemText(i)))
            << writers->itemText(i).toStdString();
    writers->hidePopup();
    EXPECT_GT(fm.horizontalAdvance(writers->itemText(1)), writers->width());
    EXPECT_EQ(writers->toolTip(), writers->currentText());
    addSongs(5);
    window_->butBurn_Click();
    const QString text = burn(true, {"Common causes are", "Write Complete!"});
    EXPECT_TRUE(text.contains("Device Error: (")) << text.toStdString();
    EXPECT_TRUE(text.contains("Not enough free space on the disc.")) << text.toStdString();
    EXPECT_TRUE(text.contains("An error has been reported by the CD/DVD writer."))
        << text.toStdString();
    EXPECT_FALSE(fs::exists(small));
    for (const auto& e : fs::directory_iterator(*root_ / "discs"))
        EXPECT_EQ(e.path().filename().string().find("small"), std::string::npos) << e.path();

    // The second writer has no disc: refused before any job is written.
    ui(*panel_).cboDevices->setCurrentIndex(1);
    panel_->cboDevices_Click();
    dialogs_->expectMessage("create an Data CD", mb::Ok);
    dialogs_->expectMessage("Please Insert Writable Media before continuing!");
    ui(*panel_).cmdBurnCD->click();
    EXPECT_EQ(busyFlag(1), "");
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(BurnRun, RequestsRefuseABusyWriterAndALongAudioList) {
    const fs::path iso = *root_ / "discs" / "busy.iso";
    openWindow(iso.string());
    addSongs(3);
    // The writer is marked busy while a worker of this run writes with it.
    const QByteArray scope = "burn-busy-" + QByteArray::number(QCoreApplication::applicationPid());
    qputenv("MELLOWIN_PROCESS_SCOPE", scope);
    const fs::path worker = *root_ / "quillane";
    fs::copy_file("/bin/sleep", worker);
    QProcess writing;
    writing.start(QString::fromStdString(worker.string()), {QStringLiteral("60")});
    ASSERT_TRUE(writing.waitForStarted());
    platform::registry::SettingsStore(QStringLiteral("Mellowin"))
        .setValue(QStringLiteral("Actions"), QStringLiteral("D0"), QStringLiteral("TRUE"));
    dialogs_->expectMessage("This write is already in use.");
    ui(*panel_).cmdBurnCD->click();
    // The worker dies mid-write, its mark left behind: the writer is free again.
    writing.kill();
    writing.waitForFinished();
    // 80 minutes and 59 seconds do not fit on an audio disc.
    auto& items = ui(*panel_).grdBurnList->ListItems();
    items.Item(1).setSubItems(4, "1:20:00");
    items.Item(2).setSubItems(4, "0:00:59");
    items.Item(3).setSubItems(4, "0:00:00");
    dialogs_->expectMessage("Your selection of tracks exceeds 80 minutes.");
    ui(*panel_).cmdBurnCD->click();
    EXPECT_EQ(busyFlag(0), "");
    qunsetenv("MELLOWIN_PROCESS_SCOPE");
    EXPECT_TRUE(ui(*panel_).lblSelectedMins->font().bold());
    EXPECT_EQ(ui(*panel_).lblSelectedMins->text(), "Play time 80:59");
    EXPECT_FALSE(fs::exists(jobFile()));
    // Cancel at the question clears the flag and writes no job.
    ui(*panel_).OptCDwriteDataTypeA[1]->setChecked(true);
    ui(*panel_).OptCDwriteDataTypeA[0]->setChecked(false);
    dialogs_->expectMessage("create an Data CD", mb::Cancel);
    ui(*panel_).cmdBurnCD->click();
    EXPECT_EQ(busyFlag(0), "");
    EXPECT_FALSE(fs::exists(jobFile()));
    // A worker that cannot start leaves the writer free.
    ui(*panel_).OptCDwriteDataTypeA[1]->setChecked(true);
    ui(*panel_).OptCDwriteDataTypeA[0]->setChecked(false);
    testing_support::TempDir empty;
    const std::string programs = std::getenv("MLW_PROGRAM_FOLDER");
    setenv("MLW_PROGRAM_FOLDER", empty.path().c_str(), 1);
    dialogs_->expectMessage("create an Data CD", mb::Ok);
    dialogs_->expectMessage("Quillane.exe");
    ui(*panel_).cmdBurnCD->click();
    setenv("MLW_PROGRAM_FOLDER", programs.c_str(), 1);
    EXPECT_EQ(busyFlag(0), "");
    EXPECT_TRUE(ui(*panel_).cmdBurnCD->isEnabled());
    // Nor does its job stay behind to hold the next request.
    EXPECT_FALSE(fs::exists(jobFile()));
    // A dragged row lands before the row it is dropped on, with all its cells.
    const QString third = items.Item(3).Text(), year = items.Item(3).SubItems(12);
    panel_->moveRow(3, 1);
    EXPECT_EQ(items.Item(1).Text(), third);
    EXPECT_EQ(items.Item(1).SubItems(12), year);
    EXPECT_TRUE(items.Item(1).Selected());
    EXPECT_EQ(items.Count(), 3);
    panel_->moveRow(1, 1);
    EXPECT_EQ(items.Item(1).Text(), third);
    // The Delete key removes the selected rows and recounts.
    ui(*panel_).grdBurnList->SelectAll(true);
    panel_->grdBurnList_KeyUp(46, 0);
    EXPECT_EQ(items.Count(), 0);
    EXPECT_EQ(ui(*panel_).lblSelectedMins->text(), "Play time 0:0");
    EXPECT_EQ(ui(*panel_).lblSizeMB->text(), "Size .00 MB");
    EXPECT_FALSE(ui(*panel_).cmdBurnCD->isEnabled());
}

// The list's right-click menu offers "&Remove select files" alone, which acts as the Delete
// key: the selected rows go, the play time is counted again, "Burn CD" follows the rows, and
// the song database is marked for the next write-back.
TEST_F(BurnRun, TheRightClickMenuRemovesTheSelectedRowsAsTheDeleteKeyDoes) {
    openWindow((*root_ / "discs" / "menu.iso").string());
    addSongs(3);
    auto* list = ui(*panel_).grdBurnList;
    auto& items = list->ListItems();
    const QStringList lengths{"0:01:00", "0:02:00", "0:03:00"};
    for (int i = 1; i <= 3; ++i) items.Item(i).setSubItems(4, lengths[i - 1]);
    const QString second = items.Item(2).Text();
    db_.markInStep();

    const QRect r = list->visualRect(list->model()->index(1, 0));
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, r.center());
    QTRY_VERIFY(ui(*panel_).mnuOther->isVisible());
    QStringList shown;
    for (QAction* a : ui(*panel_).mnuOther->actions())
        if (a->isVisible()) shown << a->text();
    EXPECT_EQ(shown, QStringList{"&Remove select files"});
    ui(*panel_).mnuOther->hide();
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, r.center());

    list->SelectAll(false);
    items.Item(2).setSelected(true);
    ui(*panel_).mnuRemoveSelected->trigger();
    ASSERT_EQ(items.Count(), 2);
    EXPECT_NE(items.Item(1).Text(), second);
    EXPECT_NE(items.Item(2).Text(), second);
    EXPECT_EQ(ui(*panel_).lblSelectedMins->text(), "Play time 4:0");
    EXPECT_TRUE(ui(*panel_).cmdBurnCD->isEnabled());
    EXPECT_TRUE(db_.edited());

    list->SelectAll(true);
    ui(*panel_).mnuRemoveSelected->trigger();
    EXPECT_EQ(items.Count(), 0);
    EXPECT_EQ(ui(*panel_).lblSelectedMins->text(), "Play time 0:0");
    EXPECT_FALSE(ui(*panel_).cmdBurnCD->isEnabled());
}

// A request made while an earlier worker has not yet taken its job leaves that job as it is:
// the window goes on answering, the Burn button held, and the request's own job is written,
// and read by its worker, once the earlier one is taken.
TEST_F(BurnRun, ARequestWaitsForTheEarlierJobToBeTakenWithoutHoldingTheWindow) {
    const fs::path iso = *root_ / "discs" / "queued.iso";
    openWindow(iso.string());
    addSongs(2);
    const fs::path job = jobFile();
    testing_support::writeFile(job, "an earlier request's job");
    ui(*panel_).OptCDwriteDataTypeA[1]->setChecked(true);
    ui(*panel_).OptCDwriteDataTypeA[0]->setChecked(false);
    dialogs_->expectMessage("create an Data CD", mb::Ok);
    ui(*panel_).cmdBurnCD->click();
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    EXPECT_EQ(testing_support::readFile(job), "an earlier request's job");
    EXPECT_FALSE(ui(*panel_).cmdBurnCD->isEnabled());
    EXPECT_EQ(panel_->lastWorkerPid(), 0);

    fs::remove(job);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel_->lastWorkerPid() != 0; }, 20000));
    EXPECT_TRUE(ui(*panel_).cmdBurnCD->isEnabled());
    QString text;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            text = log();
            return text.contains("Complete!") || text.contains("Error");
        },
        90000));
    EXPECT_TRUE(text.contains("Mellowin\tWrite and Verify Complete!")) << text.toStdString();
    pid_ = panel_->lastWorkerPid();
    platform::process::endProcesses({pid_}, 500);
    pid_ = 0;
    const auto listed = testing_support::run({"7z", "l", iso.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
}

}  // namespace
