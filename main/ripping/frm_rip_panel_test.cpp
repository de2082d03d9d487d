#include "main/ripping/frm_rip_panel.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/globals.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/song_database.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_test_support.h"
#include "main/jobs/burn_panel.h"
#include "main/jobs/disc_dialogs.h"
#include "main/ripping/frm_change_album_details.h"
#include "main/ripping/rip_rules.h"
#include "main/ripping/rip_test_support.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/media/recorder.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using platform::ui::ScriptedDialogs;
using testing_support::run;
using namespace rip_test;

namespace {

void screenshot(QWidget* w, const char* name) {
    const fs::path dir = fs::path(MLW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    w->grab().save(QString::fromStdString((dir / name).string()));
}

bool waitUntil(const std::function<bool()>& pred, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

class RipPanel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        ASSERT_TRUE(testing_support::requireProgram("tunes2pod"));
        ipod_.setUp(root_.path());
        fs::create_directories(root_ / "disc");
        fs::create_directories(root_ / "cddb");
        fs::create_directories(root_ / "covers");
        disc_ = makeDisc(root_ / "disc");
        // A cover beside the image, as a folder of ripped music often has one.
        QImage cover(200, 200, QImage::Format_RGB32);
        cover.fill(QColor(200, 40, 40));
        ASSERT_TRUE(cover.save(QString::fromStdString((root_ / "disc" / "cover.jpg").string())));
        setenv("MELLOWIN_CD_IMAGES", disc_.cue.c_str(), 1);
        setenv("MELLOWIN_CDDB_CACHE", (root_ / "cddb").c_str(), 1);
        setenv("MELLOWIN_COVERS", (root_ / "covers").c_str(), 1);
        ModMainCode::setStartPhase(ModMainCode::StartPhase::LoadingData);
        shell::resetShellGlobals(modDB::modelOf(ipod_.db));
    }
    void TearDown() override {
        window_.reset();
        ipod_.tearDown();
        for (const char* v : {"MELLOWIN_CD_IMAGES", "MELLOWIN_CDDB_CACHE", "MELLOWIN_COVERS"})
            unsetenv(v);
    }

    // The real main window, loaded, with the rip panel in its place and the image's drive
    // chosen; returns when the CD information has named the tracks.
    void openWindow(int rows = 4) {
        window_ = std::make_unique<frmMain>(ModMainCode::iPod(), ipod_.db);
        auto& s = window_->services();
        s.splashActivity = [](const QString&) {};
        s.debugLog = [](const QString&, const QString&, const QString&) {};
        s.endProgramsNamed = [](const QStringList&) {};
        s.startProgram = [](const QString&, const QStringList&) { return true; };
        s.startBatch = [](const QString&) {};
        s.shellOpen = [](const QString&) {};
        s.endProgram = [] {};
        panel_ = ripping::PlugRipPanel(*window_);
        ipod_.dialogs->expectMessage("There are no compatible CDR drives");
        window_->Form_Load();
        window_->resize(1000, 700);
        window_->ResetButtons(3);
        ASSERT_EQ(ui(*window_).picRipCD, panel_);
        ASSERT_EQ(ui(*window_).grdRipCD, ui(*panel_).grdRipCD);
        ASSERT_TRUE(panel_->isVisible());
        ASSERT_FALSE(ModMainCode::formLoading());
        // The image is the last drive; choosing it lists the tracks.
        QComboBox* drives = ui(*panel_).ComboCDPlayers;
        ASSERT_GE(drives->count(), 1);
        drives->setCurrentIndex(drives->count() - 1);
        emit drives->activated(drives->count() - 1);
        ASSERT_EQ(ui(*panel_).grdRipCD->ListItems().Count(), rows);
        ASSERT_TRUE(waitUntil([this] { return panel_->cdInfoKnown(); }));
    }

    QString cell(int row, int column) const {
        const auto item = ui(*panel_).grdRipCD->ListItems().Item(row);
        return column == 0 ? item.Text() : item.SubItems(column);
    }

    // Rips the listed disc in the chosen format and waits for the hand-over to end.
    void rip() {
        bool ended = false;
        auto c = QObject::connect(panel_, &frmRipPanel::ripEnded, [&] { ended = true; });
        ipod_.dialogs->expectMessage("Track 4 is not a music track and will be skipped.");
        ipod_.dialogs->expectMessage("Rip CD now complete.");
        QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
        EXPECT_TRUE(modDB::modelOf(ipod_.db).busy);
        EXPECT_FALSE(ui(*panel_).cmdRipCD->isEnabled());
        EXPECT_FALSE(ui(*panel_).cboRipCDoptions->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return ended; }, 180000));
        QObject::disconnect(c);
        EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
        EXPECT_FALSE(panel_->ripRunning());
        EXPECT_TRUE(ui(*panel_).cmdRipCD->isEnabled());
        EXPECT_TRUE(ipod_.dialogs->scriptDone());
    }

    // The songs of the iPod with this album, by track number, as libgpod and gnuPod read them.
    struct Found {
        std::map<int, ipoddb::Song> libgpod, gnupod;
    };
    Found songsOf(const std::string& album) {
        Found f;
        for (const auto& s : ipoddb::readITunesDB(ipod_.ipod.string()).songs)
            if (ipoddb::attributeOr(s.attrs, "album") == album)
                f.libgpod[std::stoi(ipoddb::attributeOr(s.attrs, "songnum", "0"))] = s;
        for (const auto& s : ipodtest::tunes2pod(ipod_.ipod).songs)
            if (ipoddb::attributeOr(s.attrs, "album") == album)
                f.gnupod[std::stoi(ipoddb::attributeOr(s.attrs, "songnum", "0"))] = s;
        return f;
    }

    void expectTracksOnIPod(const Found& f, const char* ext, double minSnr) {
        const std::map<int, std::string> titles = {
            {1, "First Tone"}, {2, "..-..-Escape-Me"}, {3, "Third- Tone"}};
        ASSERT_EQ(f.libgpod.size(), 3u);
        ASSERT_EQ(f.gnupod.size(), 3u);
        for (const auto& [n, song] : f.libgpod) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(titles.count(n));
            EXPECT_EQ(ipoddb::attributeOr(song.attrs, "title"), titles.at(n));
            EXPECT_EQ(ipoddb::attributeOr(song.attrs, "artist"), "Rip Artist");
            EXPECT_EQ(ipoddb::attributeOr(f.gnupod.at(n).attrs, "artist"), "Rip Artist");
            EXPECT_EQ(ipoddb::attributeOr(f.gnupod.at(n).attrs, "title"),
                      ipoddb::attributeOr(song.attrs, "title"));
            const std::string title = ipoddb::attributeOr(song.attrs, "title");
            EXPECT_FALSE(title.empty());
            std::string path = ipoddb::attributeOr(song.attrs, "path");
            std::replace(path.begin(), path.end(), ':', '/');
            const fs::path file = ipod_.ipod / path.substr(1);
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(file.extension(), ext);
            const Pcm decoded = decode(file, root_ / "decoded.raw");
            const Pcm& original = disc_.tracks[static_cast<size_t>(n - 1)];
            // Within the encoder's padding: no more than one MP3 or AAC frame either way.
            EXPECT_NEAR(double(decoded.size()), double(original.size()), 2 * 2 * 2048.0);
            EXPECT_GT(snr(original, decoded), minSnr);
        }
    }

    // No ripped file is left in the temp folder.
    void expectNoRipFilesLeft() {
        const QStringList left =
            QDir(QString::fromStdString(platform::fs::tempFolderNative()))
                .entryList({"M*.mp3", "M*.m4a", "M*.wav", "*.mlwpart"}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }

    testing_support::TempDir root_;
    import_test::FixtureIPod ipod_;
    Disc disc_;
    std::unique_ptr<frmMain> window_;
    frmRipPanel* panel_ = nullptr;
};

}  // namespace

// The image's tracks are listed from the drive, then named by its CD-TEXT; a rip to MP3 and
// one to AAC put the three audio tracks on the iPod, where libgpod and gnuPod list them
// with their names and numbers and their sound is the disc's; the data track is skipped.
TEST_F(RipPanel, RipsTheImageToMp3AndAacOntoTheIPod) {
    openWindow();
    EXPECT_EQ(ui(*panel_).LabelAuthor->text(), "Rip Artist");
    EXPECT_EQ(ui(*panel_).LabelAlbumTitle->text(), "Rip Album");
    EXPECT_EQ(cell(1, 2), "First Tone");
    EXPECT_EQ(cell(2, 2), "..-..-Escape-Me");
    EXPECT_EQ(cell(4, 2), "Data track");
    EXPECT_EQ(cell(2, 0), "2");
    EXPECT_EQ(cell(1, 4), "Rip Artist");
    EXPECT_EQ(cell(1, 5), "Rip Album");
    EXPECT_EQ(ui(*panel_).cboRipCDoptions->currentText(), "Best (320 kbps)");
    EXPECT_TRUE(ui(*panel_).cmdRipCD->isEnabled());
    // The cover is shown and kept in the cover cache under the artist and album.
    ASSERT_TRUE(waitUntil([&] { return ui(*panel_).picAlbumCover->isVisible(); }, 10000));
    EXPECT_TRUE(
        fs::exists(platform::fs::tempFolderNative() / "Mlw_img" / "Rip Artist_Rip Album.jpg"));
    screenshot(window_.get(), "rip_panel.png");

    ui(*panel_).chkEjectRipCd->setChecked(false);
    ui(*panel_).txtCDplaylist->setText("Ripped");
    rip();
    expectNoRipFilesLeft();
    // The list shows the disc again; its CD information comes back.
    EXPECT_EQ(ui(*panel_).grdRipCD->ListItems().Count(), 4);
    ASSERT_TRUE(waitUntil([this] { return panel_->cdInfoKnown(); }));
    expectTracksOnIPod(songsOf("Rip Album"), ".mp3", 15.0);
    EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), ipod_.songsBefore + 3);
    // A list filled again holds no disc information until it comes back for those rows.
    ui(*panel_).cmdRefreshCD1->click();
    EXPECT_FALSE(panel_->cdInfoKnown());
    ASSERT_TRUE(waitUntil([this] { return panel_->cdInfoKnown(); }));
    EXPECT_EQ(cell(3, 2), "Third- Tone");

    // AAC: the album is renamed in the details dialog first, so the two runs' songs differ.
    frmChangeAlbumDetails* dialog = nullptr;
    panel_->hooks().detailsShown = [&](frmChangeAlbumDetails* d) { dialog = d; };
    QTest::mouseClick(ui(*panel_).cmdEditRipCD, Qt::LeftButton);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ui(*dialog).txtArtist->text(), "Rip Artist");
    EXPECT_EQ(ui(*dialog).grdCDList->ListItems().Item(3).Text(), "Third- Tone");
    // The disc gives no year: the choice starts at 2007.
    EXPECT_EQ(ui(*dialog).txtYear->currentText(), "2007");
    ui(*dialog).txtAlbum->setText("Rip \"AAC\" Album");
    screenshot(dialog, "rip_album_details.png");
    ui(*dialog).cmdOk->click();
    EXPECT_EQ(ui(*panel_).LabelAlbumTitle->text(), "Rip 'AAC' Album");
    EXPECT_FALSE(panel_->cdInfoKnown());
    EXPECT_EQ(cell(2, 5), "Rip 'AAC' Album");

    auto* aac = ui(*panel_).opCDrecordType[0];
    QTest::mouseClick(aac, Qt::LeftButton, {}, QPoint(8, aac->height() / 2));
    ASSERT_TRUE(aac->Checked());
    EXPECT_FALSE(ui(*panel_).opCDrecordType[1]->Checked());
    EXPECT_EQ(ui(*panel_).cboRipCDoptions->currentText(), "High (152 kbps)");
    rip();
    expectNoRipFilesLeft();
    const Found aacSongs = songsOf("Rip 'AAC' Album");
    expectTracksOnIPod(aacSongs, ".m4a", 15.0);
    // The tracks after the first carry the disc's cover.
    std::string path = ipoddb::attributeOr(aacSongs.libgpod.at(2).attrs, "path");
    std::replace(path.begin(), path.end(), ':', '/');
    const auto probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                            "csv=p=0", (ipod_.ipod / path.substr(1)).string()});
    EXPECT_NE(probe.out.find("video"), std::string::npos) << probe.out;
}

// A track whose file cannot be written (the place of its output is taken): the track is
// reported with the recorder's error, the other tracks still go to the iPod (as WAV, sample
// for sample the disc's), the window is given back, and the run is not called complete.
TEST_F(RipPanel, ATrackThatFailsIsReportedAndTheOthersGoOn) {
    openWindow();
    ui(*panel_).chkEjectRipCd->setChecked(false);
    auto* wav = ui(*panel_).opCDrecordType[2];
    QTest::mouseClick(wav, Qt::LeftButton, {}, QPoint(8, wav->height() / 2));
    ASSERT_TRUE(wav->Checked());
    EXPECT_EQ(ui(*panel_).cboRipCDoptions->currentText(), "No compression");
    EXPECT_FALSE(ui(*panel_).cboRipCDoptions->isEnabled());
    // Track 3's file is named by the second its rip starts: every name of the next three
    // minutes is taken by a folder where the recorder writes the track.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 180; ++s)
        fs::create_directories(platform::fs::tempFolderNative() /
                               (ripping::RunStamp(now.addSecs(s)).toStdString() + "3.wav.mlwpart"));

    bool ended = false;
    QObject::connect(panel_, &frmRipPanel::ripEnded, [&] { ended = true; });
    ipod_.dialogs->expectMessage("Reported error code is ");
    ipod_.dialogs->expectMessage("Track 4 is not a music track and will be skipped.");
    QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
    // Another job that held the window ends meanwhile and clears the busy flag (the song
    // editor closed, say): the mode buttons, however their click comes, still do nothing
    // while the rip runs.
    ASSERT_TRUE(panel_->ripRunning());
    ipod_.db.setBusy(false);
    for (ActiveButton* b : {ui(*window_).butIPOD, ui(*window_).butImport, ui(*window_).butStream,
                            ui(*window_).butRipCD}) {
        emit b->Click();
        EXPECT_EQ(window_->currentMode(), 3) << b->objectName().toStdString();
    }
    ipod_.db.setBusy(true);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 180000));
    EXPECT_TRUE(ipod_.dialogs->scriptDone());
    EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
    EXPECT_FALSE(panel_->ripRunning());
    EXPECT_FALSE(panel_->trackRipping());
    EXPECT_TRUE(ui(*panel_).cmdRipCD->isEnabled());
    EXPECT_TRUE(ui(*panel_).cboRipCDoptions->isEnabled());
    expectNoRipFilesLeft();

    const Found f = songsOf("Rip Album");
    ASSERT_EQ(f.libgpod.size(), 2u);
    EXPECT_EQ(f.gnupod.size(), 2u);
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(f.libgpod.count(n));
        std::string path = ipoddb::attributeOr(f.libgpod.at(n).attrs, "path");
        std::replace(path.begin(), path.end(), ':', '/');
        const fs::path file = ipod_.ipod / path.substr(1);
        EXPECT_EQ(file.extension(), ".wav");
        EXPECT_TRUE(decode(file, root_ / "decoded.raw") == disc_.tracks[size_t(n - 1)]);
    }
}

// Cancel in the hand-over's window: the cancel is said, never "Rip CD now complete.", the
// ripped files are gone from the temp folder and the window is given back, with the other
// panels' buttons that would reach the drive or the iPod, which the rip held meanwhile.
TEST_F(RipPanel, ACancelledHandOverIsNotCalledComplete) {
    openWindow();
    // The import and burn panels beside the rip panel, out of sight.
    auto* import = new frmImportPanel(ModMainCode::iPod(), ipod_.db, window_.get());
    auto* burn = new BurnPanel(BurnPanelHost{}, window_.get());
    import->hide();
    burn->hide();
    panel_->setHeldPanels(import, burn);
    const QList<QPushButton*> held = [&] {
        QList<QPushButton*> buttons;
        for (const char* name :
             {"cmdAddFile", "cmdAddFolder", "cmdDiskInfo", "cmdEraseDisk", "cmdBurnDel"})
            buttons << window_->findChild<QPushButton*>(QLatin1String(name));
        return buttons;
    }();
    ASSERT_FALSE(held.contains(nullptr));
    const auto states = [&] {
        QStringList state;
        for (QPushButton* b : held) state << b->objectName() + (b->isEnabled() ? " on" : " off");
        return state.join(", ").toStdString();
    };
    for (QPushButton* b : held) b->setEnabled(true);
    ui(*panel_).chkEjectRipCd->setChecked(false);
    auto* wav = ui(*panel_).opCDrecordType[2];
    QTest::mouseClick(wav, Qt::LeftButton, {}, QPoint(8, wav->height() / 2));
    std::string inHandOver;
    panel_->hooks().importWindowShown = [&](frmImportToIpod* w) {
        inHandOver = states();
        ui(*w).cmdCancel->click();
    };
    bool ended = false;
    QObject::connect(panel_, &frmRipPanel::ripEnded, [&] { ended = true; });
    ipod_.dialogs->expectMessage("Track 4 is not a music track and will be skipped.");
    ipod_.dialogs->expectMessage("Rip CD cancelled");
    ipod_.dialogs->expectMessage("Import cancelled. Not all songs imported.");
    QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 180000));
    EXPECT_TRUE(ipod_.dialogs->scriptDone());
    for (const auto& prompt : ipod_.dialogs->seen()) {
        if (prompt.text.startsWith("Rip CD cancelled")) {
            EXPECT_EQ(prompt.title, "Rip CD");
        }
    }
    EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
    EXPECT_TRUE(ui(*panel_).cmdRipCD->isEnabled());
    EXPECT_EQ(inHandOver,
              "cmdAddFile off, cmdAddFolder off, cmdDiskInfo off, cmdEraseDisk off, "
              "cmdBurnDel off");
    EXPECT_EQ(states(),
              "cmdAddFile on, cmdAddFolder on, cmdDiskInfo on, cmdEraseDisk on, cmdBurnDel on");
    expectNoRipFilesLeft();
    // The one track added before the cancel is on the iPod, and only that one.
    EXPECT_EQ(songsOf("Rip Album").libgpod.size(), 1u);
}

// The panel's rules that need no rip: the same drive chosen again, CD information for
// another drive or without success, the album details dialog's checks, a drive that a
// disc-writing job holds, and the progress bar's even steps.
TEST_F(RipPanel, ListingInformationAndRefusals) {
    openWindow();
    // The same drive again changes nothing: the named titles stay.
    const int d = ui(*panel_).ComboCDPlayers->currentIndex();
    emit ui(*panel_).ComboCDPlayers->activated(d);
    EXPECT_EQ(cell(1, 2), "First Tone");

    // CD information of another drive: not known, list untouched.
    panel_->AmpCD_CddbAlbumInfoAvailable(d + 5, 1);
    EXPECT_FALSE(panel_->cdInfoKnown());
    EXPECT_EQ(cell(1, 2), "First Tone");
    // Without success for the chosen drive: short labels take their defaults and the named
    // listing runs with the drive's own information.
    ui(*panel_).LabelAuthor->setText("U2");
    ui(*panel_).LabelYear->setText("7");
    panel_->AmpCD_CddbAlbumInfoAvailable(d, 0);
    EXPECT_FALSE(panel_->cdInfoKnown());
    EXPECT_EQ(ui(*panel_).LabelAuthor->text(), "Artist");
    EXPECT_EQ(ui(*panel_).LabelYear->text(), "0");
    EXPECT_EQ(cell(1, 4), "Artist");

    // A disc going empties the list and hides the cover.
    panel_->AmpCD_CdPlayerStatusChanged(d, 0);
    EXPECT_EQ(ui(*panel_).grdRipCD->ListItems().Count(), 0);
    EXPECT_FALSE(ui(*panel_).picAlbumCover->isVisible());
    ipod_.dialogs->expectMessage("Load CD first.");
    QTest::mouseClick(ui(*panel_).cmdEditRipCD, Qt::LeftButton);
    // A disc coming lists it again and asks for its information.
    panel_->AmpCD_CdPlayerStatusChanged(d, 2);
    EXPECT_EQ(ui(*panel_).grdRipCD->ListItems().Count(), 4);
    ASSERT_TRUE(waitUntil([this] { return panel_->cdInfoKnown(); }));

    // The details dialog: a year must be chosen; a cleared name keeps its row.
    frmChangeAlbumDetails* dialog = nullptr;
    panel_->hooks().detailsShown = [&](frmChangeAlbumDetails* w) { dialog = w; };
    QTest::mouseClick(ui(*panel_).cmdEditRipCD, Qt::LeftButton);
    ASSERT_TRUE(dialog);
    ui(*dialog).txtYear->setCurrentIndex(-1);
    ipod_.dialogs->expectMessage("Please enter year.");
    ui(*dialog).cmdOk->click();
    EXPECT_TRUE(dialog->isVisible());
    ui(*dialog).txtYear->setCurrentText("1999");
    ui(*dialog).txtArtist->clear();
    ui(*dialog).grdCDList->ListItems().Item(2).setText(" ");
    ui(*dialog).cmdOk->click();
    EXPECT_EQ(ui(*panel_).LabelAuthor->text(), "Rip Artist");
    EXPECT_EQ(cell(1, 4), "");
    EXPECT_EQ(cell(1, 6), "1999");
    EXPECT_EQ(cell(2, 4), "Rip Artist");
    EXPECT_EQ(cell(2, 2), "..-..-Escape-Me");

    // Too little room on the iPod for the estimate asks first; No ends the click. With room
    // for exactly the estimate (four rows of MP3: 40,000,000 bytes) nothing is asked.
    panel_->hooks().freeBytes = [] { return std::optional<qint64>(39999999); };
    ipod_.dialogs->expectMessage(
        "Estimated space required on iPod for these songs is 38.15 MB "
        "but space available on iPod is only 38.15 MB bytes.",
        platform::ui::mb::No);
    QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
    EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
    EXPECT_TRUE(ui(*panel_).cmdRipCD->isEnabled());
    panel_->hooks().freeBytes = [] { return std::optional<qint64>(40000000); };

    // The drive a disc-writing job is using is refused.
    auto* writers = ui(*window_).cboDevices;
    ASSERT_TRUE(writers);
    writers->clear();
    for (int i = 0; i <= d; ++i) writers->addItem(QString("Writer %1").arg(i));
    writers->setCurrentIndex(d);
    platform::registry::SettingsStore("Mellowin")
        .setValue("Actions", QString("D%1").arg(d), "True");
    ipod_.dialogs->expectMessage("This drive is being used to burn a CD.");
    QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
    EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
    EXPECT_FALSE(panel_->ripRunning());
    EXPECT_TRUE(ui(*panel_).cmdRipCD->isEnabled());

    // Only even percentages move the track's bar.
    ui(*panel_).progRipProgress->setValue(0);
    for (int p : {1, 2, 3}) panel_->ActiveSoundRecorder1_CdRippingPerc(d, 1, p);
    EXPECT_EQ(ui(*panel_).progRipProgress->Value(), 2);
    EXPECT_TRUE(ipod_.dialogs->scriptDone());
}

// The disc image goes while its first track is being ripped: the list empties, the
// track's end runs the hand-over with nothing to hand over, the user is told that nothing
// reached the iPod, the window is given back and no ripped file stays behind. The image
// goes the moment the recorder starts the first track, so the next track's read fails
// whether or not the disc watch has seen the removal yet: either way it is the removal
// that is told, never a read error.
TEST_F(RipPanel, ADiscThatGoesDuringARipIsReported) {
    openWindow();
    ui(*panel_).chkEjectRipCd->setChecked(false);
    bool ended = false;
    QObject::connect(panel_, &frmRipPanel::ripEnded, [&] { ended = true; });
    bool gone = false;
    QObject::connect(window_->ActiveSoundRecorder1(),
                     &platform::media::SoundRecorder::CdRippingStarted, [&](int, int track) {
                         if (track != 1 || gone) return;
                         fs::rename(disc_.cue, disc_.cue.string() + ".gone");
                         gone = true;
                     });
    ipod_.dialogs->expectMessage("The CD was removed during the rip. No tracks were copied");
    QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return gone; }));
    ASSERT_TRUE(waitUntil([&] { return ended; }, 180000));
    EXPECT_TRUE(ipod_.dialogs->scriptDone());
    EXPECT_EQ(ui(*panel_).grdRipCD->ListItems().Count(), 0);
    for (const auto& prompt : ipod_.dialogs->seen()) {
        EXPECT_FALSE(prompt.text.startsWith("Unable to read the CD")) << prompt.text.toStdString();
        if (prompt.text.startsWith("The CD was removed")) {
            EXPECT_EQ(prompt.title, "Rip CD");
        }
    }
    EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
    EXPECT_FALSE(panel_->ripRunning());
    expectNoRipFilesLeft();
    EXPECT_TRUE(songsOf("Rip Album").libgpod.empty());
}

// The disc names no year, so the list shows 0 for every track: in AAC, where the encoder's
// tag says otherwise for the tracks after the first, the iPod still gets the list's year.
TEST_F(RipPanel, RippedAacTracksTakeTheYearTheListShows) {
    openWindow();
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(cell(r, 6), "0") << r;
    ui(*panel_).chkEjectRipCd->setChecked(false);
    auto* aac = ui(*panel_).opCDrecordType[0];
    QTest::mouseClick(aac, Qt::LeftButton, {}, QPoint(8, aac->height() / 2));
    ASSERT_TRUE(aac->Checked());
    rip();
    const Found f = songsOf("Rip Album");
    ASSERT_EQ(f.libgpod.size(), 3u);
    ASSERT_EQ(f.gnupod.size(), 3u);
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ipoddb::attributeOr(f.libgpod.at(n).attrs, "year", "0"), "0");
        EXPECT_EQ(ipoddb::attributeOr(f.gnupod.at(n).attrs, "year", "0"), "0");
    }
}

// A disc whose tracks start at number 2: each row lists the disc's own number, and the rip
// reads that track for that row, so on the iPod (libgpod and gnuPod alike) every song has
// its row's title and number and the sound of the track the row lists.
TEST_F(RipPanel, ADiscStartingAfterTrackOneRipsEachRowsOwnTrack) {
    std::string cue = testing_support::readFile(disc_.cue);
    for (const char* n : {"04", "03", "02", "01"}) {
        const std::string from = std::string("TRACK ") + n;
        const std::string to = "TRACK 0" + std::to_string(std::stoi(n) + 1);
        cue.replace(cue.find(from), from.size(), to);
    }
    testing_support::writeFile(disc_.cue, cue);
    openWindow();
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(cell(r, 0), QString::number(r + 1)) << r;
    EXPECT_EQ(cell(1, 2), "First Tone");
    EXPECT_EQ(cell(3, 2), "Third- Tone");
    ui(*panel_).chkEjectRipCd->setChecked(false);
    auto* wav = ui(*panel_).opCDrecordType[2];
    QTest::mouseClick(wav, Qt::LeftButton, {}, QPoint(8, wav->height() / 2));
    ASSERT_TRUE(wav->Checked());
    bool ended = false;
    QObject::connect(panel_, &frmRipPanel::ripEnded, [&] { ended = true; });
    ipod_.dialogs->expectMessage("Track 5 is not a music track and will be skipped.");
    ipod_.dialogs->expectMessage("Rip CD now complete.");
    QTest::mouseClick(ui(*panel_).cmdRipCD, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 180000));
    EXPECT_TRUE(ipod_.dialogs->scriptDone());
    expectNoRipFilesLeft();

    const Found f = songsOf("Rip Album");
    ASSERT_EQ(f.libgpod.size(), 3u);
    ASSERT_EQ(f.gnupod.size(), 3u);
    const std::map<int, std::string> titles = {
        {2, "First Tone"}, {3, "..-..-Escape-Me"}, {4, "Third- Tone"}};
    for (const auto& [n, title] : titles) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(f.libgpod.count(n) && f.gnupod.count(n));
        EXPECT_EQ(ipoddb::attributeOr(f.libgpod.at(n).attrs, "title"), title);
        EXPECT_EQ(ipoddb::attributeOr(f.gnupod.at(n).attrs, "title"), title);
        std::string path = ipoddb::attributeOr(f.libgpod.at(n).attrs, "path");
        std::replace(path.begin(), path.end(), ':', '/');
        const fs::path file = ipod_.ipod / path.substr(1);
        EXPECT_TRUE(decode(file, root_ / "decoded.raw") == disc_.tracks[size_t(n - 2)]);
    }
}
