// The song player driven through the real main window on the null audio device: songs
// started from the song grid, the now-playing texts and covers, the playing-row mark, the
// chain of songs, the transport buttons and the sliders.
#include "main/player/song_player.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>

#include "common/globals.h"
#include "drawn/uc_slider.h"
#include "main/database/identity_test_support.h"
#include "main/database/song_database.h"
#include "main/library/library_browser.h"
#include "main/library/music_view_install.h"
#include "main/library/song_grid_model.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "main/shell/shell_layout.h"
#include "platform/fs/fs.h"
#include "platform/media/media_test_util.h"
#include "platform/media/player.h"
#include "platform/testing/pictures.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using Status = platform::media::PlaybackControl::Status;

namespace {

struct Song {
    const char* title;
    const char* artist;
    const char* album;
    const char* genre;
    const char* file;  // below iPod_Control\Music\F00
    double seconds;
};

class SongPlayerTest : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it. Its edits wait for the
    // start's phase, as the program's do.
    modDB::SongDatabase db_{[] {
                                modDB::Services s;
                                s.editsAllowed = ModMainCode::dbEditEnabled;
                                return s;
                            }(),
                            testing_support::iPodOnE()};

    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        fs::create_directories(ipod_.path() / "iPod_Control" / "iTunes");
        fs::create_directories(music());
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (registry_.path() / "registry.sqlite").c_str(), 1);
        setenv("MELLOWIN_COVERS", (covers_.path()).c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::setStartPhase(ModMainCode::StartPhase::LoadingData);
        shell::resetShellGlobals(modDB::modelOf(db_));
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));

        window_ = std::make_unique<frmMain>(ModMainCode::iPod(), db_);
        auto& s = window_->services();
        s.shellOpen = [this](const QString& p) { opened_ << p; };
        s.endProgramsNamed = [](const QStringList&) {};
        s.startProgram = [](const QString&, const QStringList&) { return true; };
        s.startBatch = [](const QString&) {};
        s.endProgram = [] {};
        music_ = library::installMusicView(*window_);
        player_ = player::PlugPlayer(*window_, *music_);
        ASSERT_NE(player_, nullptr);
        window_->Form_Load();
        window_->hooks().BuildTree = [] {};
        player_->shuffle = player::ShuffleSource(7);
    }
    void TearDown() override {
        if (window_ && window_->AmpMP3()) window_->AmpMP3()->StopSound(0);
        window_.reset();
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        unsetenv("MELLOWIN_COVERS");
        platform::fs::DriveMap::reload();
    }

    fs::path music() const { return ipod_.path() / "iPod_Control" / "Music" / "F00"; }

    static void encode(const fs::path& out, double seconds, const QStringList& extra = {}) {
        QStringList args{"-v",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
        args << extra << QString::fromStdString(out.string());
        QProcess p;
        p.start("ffmpeg", args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // Puts the songs on the iPod and in the song grid (and the play queue).
    void fill(const std::vector<Song>& songs) {
        std::vector<library::SongGridRow> rows;
        int index = 1;
        for (const Song& s : songs) {
            const fs::path file = music() / s.file;
            if (!fs::exists(file) && fs::path(s.file).extension() == ".mp3")
                encode(file, s.seconds,
                       {"-metadata", QStringLiteral("artist=%1").arg(s.artist), "-metadata",
                        QStringLiteral("album=%1").arg(s.album)});
            library::SongGridRow r;
            r.title = QString::fromUtf8(s.title);
            r.artist = QString::fromUtf8(s.artist);
            r.album = QString::fromUtf8(s.album);
            r.genre = QString::fromUtf8(s.genre);
            r.filename = QStringLiteral("\\iPod_Control\\Music\\F00\\") + QString::fromUtf8(s.file);
            r.index = QString::number(index++);
            r.icon = 15;
            rows.push_back(r);
        }
        ui(*music_).grdMusicModel->setRows(rows);
        music_->CopyPlaySongs();
    }

    void start(int row) {
        music_->selectRow(row, true);
        player_->grdMusic_DblClick();
    }

    template <typename F>
    bool waitFor(F&& condition, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > ms) return false;
            QTest::qWait(20);
        }
        return true;
    }

    QString text(const QLabel* label) const { return label->text(); }
    int icon(int row) const { return ui(*music_).grdMusicModel->rows()[size_t(row - 1)].icon; }
    int status() const { return window_->AmpMP3()->GetPlayerStatus(0); }
    const MainTimers& timers() const { return window_->timers(); }
    int leftTwips(const QWidget* w) const { return int(platform::gdi::pixelsToTwips(w->x())); }
    fs::path cache() const { return platform::fs::tempFolderNative() / "Mlw_img"; }

    TempDir ipod_, tmp_, registry_, covers_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<frmMain> window_;
    library::LibraryBrowser* music_ = nullptr;
    player::SongPlayer* player_ = nullptr;
    QStringList opened_;
};

const std::vector<Song> kThree = {
    {"One", "Band", "First", "Rock", "one.mp3", 1.2},
    {"Two", "Band", "First", "Rock", "two.mp3", 1.2},
    {"Three", "Other", "Second", "Jazz", "three.mp3", 1.2},
};

}  // namespace

TEST_F(SongPlayerTest, DoubleClickPlaysTheChosenRowAndMarksIt) {
    fill(kThree);
    ui(*music_).grdMusic->doubleClicked(
        ui(*music_).grdMusicModel->index(1, 0));  // nothing selected yet
    EXPECT_EQ(player_->mPlayRow(), -1);           // no selected row: nothing starts
    music_->selectRow(2, true);
    // The grid's own double-click reaches the player.
    emit ui(*music_).grdMusic->doubleClicked(ui(*music_).grdMusicModel->index(1, 0));
    EXPECT_EQ(player_->mPlayRow(), 2);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    EXPECT_EQ(text(ui(*window_).lblTrack), "Two");
    EXPECT_EQ(text(ui(*window_).lblAlbum), "First");
    EXPECT_EQ(text(ui(*window_).lblArtist), "Band");
    EXPECT_TRUE(ui(*window_).butPlay->isChecked());
    EXPECT_FALSE(ui(*window_).butPause->isChecked());
    EXPECT_EQ(icon(2), 11);
    EXPECT_EQ(icon(1), 15);
    EXPECT_TRUE(timers().tmrMediaPlayer->Enabled());
    // No cover cached: the lookup is armed for 7 s and the labels stand at 100 twips.
    EXPECT_TRUE(timers().tmrGetCover->Enabled());
    EXPECT_EQ(timers().tmrGetCover->Interval(), 7000);
    EXPECT_NEAR(leftTwips(ui(*window_).lblTrack), 100, 8);
    EXPECT_EQ(player_->mPlayingAlbum, "First");

    // The mark follows its row when the grid is sorted (by title, descending after one
    // click on a fresh grid: Two, Three, One ascending -> One, Three, Two).
    music_->grdMusic_ColumnClick(0);
    const auto& rows = ui(*music_).grdMusicModel->rows();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].icon == 11, rows[i].text() == "Two") << rows[i].text().toStdString();
    EXPECT_EQ(rows[size_t(player_->mPlayRow() - 1)].text(), "Two");

    // Stop clears the display and the mark and keeps the row.
    const int row = player_->mPlayRow();
    ui(*window_).butStop->click();
    EXPECT_EQ(text(ui(*window_).lblTrack), "");
    EXPECT_EQ(text(ui(*window_).lblTrackPos), "00:00:00");
    EXPECT_FALSE(ui(*window_).butPlay->isChecked());
    EXPECT_EQ(player_->mPlayRow(), row);
    for (const auto& r : ui(*music_).grdMusicModel->rows()) EXPECT_NE(r.icon, 11);
    EXPECT_EQ(status(), Status::Stopped);
}

TEST_F(SongPlayerTest, ChainPlaysOnStopsAtTheEndAndRepeats) {
    fill(kThree);
    start(2);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    // Two ends, Three follows.
    ASSERT_TRUE(waitFor([&] { return player_->mPlayRow() == 3 && status() == Status::Playing; }));
    EXPECT_EQ(text(ui(*window_).lblTrack), "Three");
    EXPECT_EQ(icon(3), 11);
    EXPECT_EQ(icon(2), 15);
    EXPECT_FALSE(ui(*window_).butNext->isEnabled() && player_->mPlayRow() == 3 &&
                 (player_->tmr_ControlButtons_Timer(), ui(*window_).butNext->isEnabled()));
    // The last row ends: the player stops, row 1 does not follow. The song's end hands over
    // to the next-song timer, whose tick would start row 1: judged once it has ticked.
    QSignalSpy nextTicks(timers().TmrCmdNextMP3, &platform::ui::IntervalTimer::Timer);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Stopped; }));
    ASSERT_TRUE(waitFor([&] { return nextTicks.count() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), Status::Stopped);
    EXPECT_EQ(player_->mPlayRow(), 3);
    EXPECT_EQ(text(ui(*window_).lblTrack), "");

    // Repeat: the same row starts again when it ends.
    ui(*window_).butRepeat->click();
    EXPECT_TRUE(player_->mRepeatMP3);
    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    ASSERT_TRUE(waitFor([&] { return status() != Status::Playing; }));
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    EXPECT_EQ(player_->mPlayRow(), 1);
    // Shuffle pressed: Repeat goes up and the flag is cleared.
    ui(*window_).butShuffle->click();
    EXPECT_TRUE(ui(*window_).butShuffle->isChecked());
    EXPECT_FALSE(ui(*window_).butRepeat->isChecked());
    EXPECT_FALSE(player_->mRepeatMP3);
    // Next with shuffle: a random row, never the one picked last.
    const int last = player_->mLastPick;
    ui(*window_).butNext->setEnabled(true);
    ui(*window_).butNext->click();
    ASSERT_TRUE(waitFor([&] { return player_->mLastPick != last; }));
    EXPECT_NE(player_->mLastPick, last);
}

TEST_F(SongPlayerTest, PreviousPausePlayAndTheButtonsState) {
    fill(kThree);
    player_->tmr_ControlButtons_Timer();
    EXPECT_FALSE(ui(*window_).butPrev->isEnabled());  // mPlayRow -1
    // Play with no song loaded and mPlayRow -1 starts row 1.
    ui(*window_).butPlay->click();
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    EXPECT_EQ(player_->mPlayRow(), 1);
    EXPECT_EQ(text(ui(*window_).lblTrack), "One");
    player_->tmr_ControlButtons_Timer();
    EXPECT_FALSE(ui(*window_).butPrev->isEnabled());
    EXPECT_TRUE(ui(*window_).butNext->isEnabled());
    // Play while playing pauses; again resumes.
    ui(*window_).butPlay->click();
    EXPECT_TRUE(ui(*window_).butPause->isChecked());
    EXPECT_TRUE(ui(*window_).butPlay->isChecked());
    EXPECT_EQ(status(), Status::Paused);
    ui(*window_).butPlay->click();
    EXPECT_FALSE(ui(*window_).butPause->isChecked());
    EXPECT_EQ(status(), Status::Playing);
    // Pause button: pause and resume.
    ui(*window_).butPause->click();
    EXPECT_EQ(status(), Status::Paused);
    EXPECT_TRUE(ui(*window_).butPause->isChecked());
    ui(*window_).butPause->click();
    EXPECT_EQ(status(), Status::Playing);
    // Previous on row 1 does nothing; on row 2 plays row 1.
    ui(*window_).butPrev->setEnabled(true);
    ui(*window_).butPrev->click();
    EXPECT_EQ(player_->mPlayRow(), 1);
    start(2);
    ASSERT_TRUE(waitFor(
        [&] { return status() == Status::Playing && text(ui(*window_).lblTrack) == "Two"; }));
    ui(*window_).butPrev->click();
    EXPECT_EQ(player_->mPlayRow(), 1);
    ASSERT_TRUE(waitFor(
        [&] { return status() == Status::Playing && text(ui(*window_).lblTrack) == "One"; }));
}

TEST_F(SongPlayerTest, TimeDisplaySeekAndVolume) {
    fill({{"Long", "Band", "Album", "Rock", "long.mp3", 8.0}});
    auto* pos = ui(*window_).sldTrackPos;
    auto* volume = ui(*window_).sldVolume;
    // Dragging while nothing plays: the slider springs back to 0.
    pos->setValue(40);
    player_->sldTrackPos_MouseUp();
    EXPECT_EQ(pos->Value(), 0);

    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    player_->sldTrackPos_MouseDown();
    EXPECT_EQ(status(), Status::Paused);
    pos->setValue(50);
    player_->sldTrackPos_MouseUp();
    EXPECT_EQ(status(), Status::Playing);
    EXPECT_GE(window_->AmpMP3()->GetPositionPercent(0), 49);
    EXPECT_EQ(text(ui(*window_).lblTrackPos), "00:00:04");
    EXPECT_EQ(text(ui(*window_).lblTrackTimeCountDown), "00:00:08");
    EXPECT_GE(pos->Value(), 49);

    volume->setValue(35);
    EXPECT_EQ(window_->AmpMP3()->GetPlayerVolume(0), 35);
}

// Where the thumb stands: the first column of its light body across the slider's middle.
int thumbX(const ucSlider& slider) {
    const QImage& picture = slider.surface();
    const int y = picture.height() / 2;
    for (int x = 0; x < picture.width(); ++x)
        if (QColor(picture.pixel(x, y)).lightness() > 180) return x;
    return -1;
}

TEST_F(SongPlayerTest, TheSlidersLieAlongTheStripFollowTheSongAndAnswerDrags) {
    fill({{"Long", "Band", "Album", "Rock", "long.mp3", 8.0}});
    window_->show();
    auto* pos = ui(*window_).sldTrackPos;
    auto* volume = ui(*window_).sldVolume;
    // As designed: lying along the strip at their designed widths, tall enough to grab.
    for (const char* name : {"sldTrackPos", "sldVolume", "sldVolumeRadio"}) {
        SCOPED_TRACE(name);
        auto* s = window_->findChild<ucSlider*>(QLatin1String(name));
        const auto* designed = shell::findDesigned(QLatin1String(name));
        EXPECT_EQ(s->Orientation(), 0);
        EXPECT_EQ(s->RailStyle(), 99);
        EXPECT_EQ(s->width(), designed->width / 15);
        EXPECT_GE(s->height(), 14);
    }
    EXPECT_LE(thumbX(*pos), 1);

    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    ASSERT_TRUE(waitFor([&] { return pos->Value() >= 20; }, 8000)) << pos->Value();
    EXPECT_GE(thumbX(*pos), (pos->width() - 11) / 5);

    // A drag of the volume thumb to the left turns the player down to what it shows.
    const int before = volume->Value();
    const QPoint grab(thumbX(*volume) + 5, volume->height() / 2);
    const QPoint to(std::max(0, grab.x() - 40), grab.y());
    QTest::mousePress(volume, Qt::LeftButton, {}, grab);
    QTest::mouseMove(volume, to);
    QTest::mouseRelease(volume, Qt::LeftButton, {}, to);
    EXPECT_LT(volume->Value(), before);
    EXPECT_EQ(window_->AmpMP3()->GetPlayerVolume(0), volume->Value());

    // A press on the rail three quarters along moves the song there.
    const QPoint far((pos->width() - 11) * 3 / 4 + 5, pos->height() / 2);
    QTest::mousePress(pos, Qt::LeftButton, {}, far);
    QTest::mouseRelease(pos, Qt::LeftButton, {}, far);
    EXPECT_NEAR(pos->Value(), 75, 2);
    EXPECT_GE(window_->AmpMP3()->GetPositionPercent(0), 72);
    EXPECT_EQ(status(), Status::Playing);
}

// The keyboard and a screen reader reach the position and the volume as the mouse does: Tab
// stops on each, the arrows and Page keys move them, and the player follows; assistive
// technology reads each as a named slider with its value and sets it.
TEST_F(SongPlayerTest, TheSlidersAnswerTheKeyboardAndAScreenReader) {
    fill({{"Long", "Band", "Album", "Rock", "long.mp3", 8.0}});
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    auto* pos = ui(*window_).sldTrackPos;
    auto* volume = ui(*window_).sldVolume;
    for (const auto& [slider, name] :
         {std::pair{pos, "Song position"}, std::pair{volume, "Volume"}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(slider->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Slider);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(name));
        ASSERT_NE(a->valueInterface(), nullptr);
        EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 100);
    }
    // Tab goes from the volume to the position, in reading order: the volume stands on the
    // row above.
    volume->setFocus();
    QTest::keyClick(volume, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pos);

    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    pos->setFocus();
    // Home goes to the song's start and Page Up a tenth at a time: half way along. The seek
    // lands on a frame, so the player's own position is judged within a step or two.
    QTest::keyClick(pos, Qt::Key_Home);
    EXPECT_LE(window_->AmpMP3()->GetPositionPercent(0), 10);
    for (int i = 0; i < 5; ++i) QTest::keyClick(pos, Qt::Key_PageUp);
    EXPECT_EQ(status(), Status::Playing);
    EXPECT_NEAR(window_->AmpMP3()->GetPositionPercent(0), 50, 6);
    EXPECT_NEAR(pos->Value(), 50, 6);
    const int before = pos->Value();
    QTest::keyClick(pos, Qt::Key_Left);
    EXPECT_LT(pos->Value(), before);

    volume->setFocus();
    QTest::keyClick(volume, Qt::Key_Home);
    QTest::keyClick(volume, Qt::Key_Right);
    QTest::keyClick(volume, Qt::Key_Up);
    EXPECT_EQ(window_->AmpMP3()->GetPlayerVolume(0), 2);
    QAccessible::queryAccessibleInterface(volume)->valueInterface()->setCurrentValue(60);
    EXPECT_EQ(window_->AmpMP3()->GetPlayerVolume(0), 60);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(volume)->text(QAccessible::Value), "60");
}

TEST_F(SongPlayerTest, CoversComeFromTheCacheAndAreFiledThere) {
    fill({{"One", "AC:DC", "Live: 1991", "Rock", "one.mp3", 3.0},
          {"Two", "AC:DC", "Live: 1991", "Rock", "two.mp3", 3.0},
          {"Three", "a/../../x", "Esc", "Rock", "three.mp3", 3.0}});
    // A picture in the covers folder answers the lookup.
    QImage art(120, 90, QImage::Format_RGB32);
    art.fill(Qt::red);
    ASSERT_TRUE(
        art.save(QString::fromStdString((covers_.path() / "AC_DC - Live_ 1991.jpg").string())));
    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    EXPECT_EQ(text(ui(*window_).lblArtist), "ACDC");  // a new album: shown without colons
    EXPECT_TRUE(timers().tmrGetCover->Enabled());
    player_->tmrGetCover_Timer();
    const fs::path filed = cache() / "ACDC_Live 1991.jpg";
    ASSERT_TRUE(waitFor([&] { return fs::exists(filed); }));
    QImage stored(QString::fromStdString(filed.string()));
    EXPECT_EQ(stored.size(), QSize(120, 90));  // the picture's own size
    EXPECT_TRUE(ui(*window_).picCover->isVisible());
    EXPECT_NEAR(leftTwips(ui(*window_).lblTrack),
                int(platform::gdi::pixelsToTwips(ui(*window_).picCover->width())) + 145, 8);
    EXPECT_FALSE(timers().tmrGetCover->Enabled());
    window_->show();
    testing_support::saveSnapshot("player", window_->grab().toImage(), "now-playing-with-cover");

    // The next song of the same album shows the cached cover at once, no lookup armed.
    start(2);
    ASSERT_TRUE(waitFor(
        [&] { return status() == Status::Playing && text(ui(*window_).lblTrack) == "Two"; }));
    EXPECT_TRUE(ui(*window_).picCover->isVisible());
    EXPECT_FALSE(timers().tmrGetCover->Enabled());
    EXPECT_EQ(text(ui(*window_).lblArtist), "AC:DC");  // the same album keeps its colons

    // A tag with path characters: the cover is shown, nothing is filed anywhere.
    QImage other(64, 64, QImage::Format_RGB32);
    other.fill(Qt::blue);
    ASSERT_TRUE(other.save(QString::fromStdString((music() / "cover.jpg").string())));
    const auto before = std::distance(fs::directory_iterator(cache()), fs::directory_iterator());
    start(3);
    ASSERT_TRUE(waitFor(
        [&] { return status() == Status::Playing && text(ui(*window_).lblTrack) == "Three"; }));
    player_->tmrGetCover_Timer();
    ASSERT_TRUE(waitFor([&] { return ui(*window_).picCover->isVisible(); }));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), before);
    EXPECT_FALSE(fs::exists(tmp_.path() / "x.jpg"));
    EXPECT_FALSE(fs::exists(platform::fs::tempFolderNative() / "x_Esc.jpg"));
}

TEST_F(SongPlayerTest, EmbeddedArtIsFiledAndPodcastsAndOtherPanelsAreIgnored) {
    const fs::path pic = tmp_.path() / "art.png";
    QImage art(80, 80, QImage::Format_RGB32);
    art.fill(Qt::green);
    ASSERT_TRUE(art.save(QString::fromStdString(pic.string())));
    QProcess p;
    encode(music() / "plain.mp3", 3.0);
    p.start("ffmpeg",
            {"-v", "error", "-y", "-i", QString::fromStdString((music() / "plain.mp3").string()),
             "-i", QString::fromStdString(pic.string()), "-map", "0", "-map", "1", "-c", "copy",
             "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
             QString::fromStdString((music() / "art.mp3").string())});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    fill({{"Art", "Painter", "Canvas", "Rock", "art.mp3", 3.0},
          {"Talk", "Host", "Show", " PodCast ", "art.mp3", 3.0}});
    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    player_->tmrGetCover_Timer();
    ASSERT_TRUE(waitFor([&] { return fs::exists(cache() / "Painter_Canvas.jpg"); }));

    // A podcast's cover event changes nothing.
    start(2);
    ASSERT_TRUE(waitFor(
        [&] { return status() == Status::Playing && text(ui(*window_).lblTrack) == "Talk"; }));
    // The cover found comes as an event; judged once the player has had it.
    QSignalSpy covers(window_->AmpMP3(),
                      &platform::media::PlaybackControl::CdCoverPictureFileAvailable);
    player_->tmrGetCover_Timer();
    ASSERT_TRUE(waitFor([&] { return covers.count() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(cache() / "Host_Show.jpg"));
    // Unknown artists ask for nothing: a request would have posted its cover's event, and
    // every posted event is delivered here.
    player_->mCoverArtist = "  UnKnown ";
    player_->mNowGenre = "Rock";
    player_->tmrGetCover_Timer();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(covers.count(), 1);
    EXPECT_FALSE(fs::exists(cache() / "Host_Show.jpg"));
}

TEST_F(SongPlayerTest, SongsThatCannotBePlayedSayWhyAndTheQueueGoesOn) {
    fill(kThree);
    // A damaged file and a protected one in the middle of the list.
    testing_support::writeFile(music() / "bad.mp3", std::string(4000, '\x55'));
    testing_support::writeFile(music() / "locked.m4p", std::string(4000, '\x01'));
    fill({{"One", "Band", "First", "Rock", "one.mp3", 1.2},
          {"Bad", "Band", "First", "Rock", "bad.mp3", 1.0},
          {"Locked", "Band", "First", "Rock", "locked.m4p", 1.0},
          {"Gone", "Band", "First", "Rock", "gone.mp3", 1.0},
          {"Three", "Other", "Second", "Jazz", "three.mp3", 1.2}});
    fs::remove(music() / "gone.mp3");
    dialogs_->expectMessage("Error loading audio track.Error returned by Mellowin is: ");
    dialogs_->expectMessage("Error loading audio track.Error returned by Mellowin is: ");
    dialogs_->expectMessage("Error loading audio track. The file is missing from iPod. ");
    start(1);
    ASSERT_TRUE(waitFor(
        [&] { return text(ui(*window_).lblTrack) == "Three" && status() == Status::Playing; },
        15000));
    EXPECT_TRUE(dialogs_->scriptDone());
    for (const auto& seen : dialogs_->seen()) EXPECT_EQ(seen.title, "Unable to play audio file");

    // A double-click on a damaged song shows the box and starts nothing else.
    ui(*window_).butStop->click();
    dialogs_->expectMessage("Error loading audio track.");
    start(2);
    // The box says the load failed; a song to follow would come through the next-song timer:
    // judged once that timer is idle.
    ASSERT_TRUE(waitFor([&] { return dialogs_->scriptDone(); }));
    ASSERT_TRUE(waitFor([&] { return !timers().TmrCmdNextMP3->Enabled(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(player_->mPlayRow(), 2);
    EXPECT_NE(status(), Status::Playing);
}

TEST_F(SongPlayerTest, CdStopLeavesThePlayingSongsClockRunningAndErrorTextsAreBuilt) {
    fill(kThree);
    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    ASSERT_TRUE(timers().tmrMediaPlayer->Enabled());
    // A disc coming or going stops the CD player only.
    player_->cmdCDstop_Click();
    EXPECT_TRUE(timers().tmrMediaPlayer->Enabled());
    EXPECT_TRUE(timers().tmrSpectrum->Enabled());
    // Nothing loaded in the CD player: its stop changes nothing.
    player_->cmdStopCD_Click();
    EXPECT_TRUE(ui(*window_).butPlay->isChecked());
    // While a long job runs it does nothing at all.
    timers().tmrSpectrum->setEnabled(false);
    db_.setBusy(true);
    player_->cmdCDstop_Click();
    db_.setBusy(false);
    EXPECT_FALSE(timers().tmrSpectrum->Enabled());
    EXPECT_EQ(player_->gPlayerErrorTexts[42],
              "ERR_CD_DRIVE_BUSY -42 The specified CD drive is busy loading another audio track");
}

TEST_F(SongPlayerTest, LongTextsAreShortenedToTheRoomThereIs) {
    const QString title = QString(70, QLatin1Char('T'));
    const QByteArray t = title.toUtf8();
    fill({{t.constData(), "Band", "Album", "Rock", "one.mp3", 3.0}});
    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    window_->Form_Resize();
    const int limit =
        shell::nowPlayingLimit(window_->outerWidthTwips(), leftTwips(ui(*window_).lblAlbum));
    EXPECT_EQ(text(ui(*window_).lblTrack), shell::shortenNowPlaying(title, limit));
    EXPECT_TRUE(text(ui(*window_).lblTrack).endsWith("..."));
    EXPECT_EQ(text(ui(*window_).lblArtist), "Band");
}

TEST_F(SongPlayerTest, TheQueueNamesTheNextSongAndTheGridRowThatHoldsItPlays) {
    fill(kThree);
    // The queue holds the same songs in another order (as after a sort of one of them).
    auto rows = ui(*music_).grdMusicList->rows();
    rows.reorder({0, 2, 1});
    ui(*music_).grdMusicList->setRows(rows);
    start(1);
    ASSERT_TRUE(waitFor([&] { return status() == Status::Playing; }));
    ui(*window_).butNext->setEnabled(true);
    ui(*window_).butNext->click();
    // The queue's second song is "Three", in grid row 3: that row plays and is marked.
    ASSERT_TRUE(waitFor(
        [&] { return text(ui(*window_).lblTrack) == "Three" && status() == Status::Playing; }));
    EXPECT_EQ(player_->mPlayRow(), 3);
    EXPECT_EQ(icon(3), 11);
    EXPECT_EQ(icon(1), 15);
    EXPECT_EQ(icon(2), 15);
}

TEST_F(SongPlayerTest, VideosGoToTheShell) {
    testing_support::writeFile(music() / "clip.M4V", "x");
    fill({{"One", "Band", "First", "Rock", "one.mp3", 1.2},
          {"Clip", "Band", "First", "Rock", "clip.M4V", 1.0}});
    start(2);
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0], "E:\\ipod_control\\music\\f00\\clip.m4v");
    EXPECT_EQ(player_->mPlayRow(), 2);
    EXPECT_FALSE(ui(*window_).butPlay->isChecked());
    EXPECT_EQ(text(ui(*window_).lblTrack), "");
}

// The CD player's side: a disc image listed as a CD drive, inserted while a song plays.
TEST(CdPlayerTest, ADiscComingWhileASongPlaysLeavesItsClockRunning) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    TempDir ipod, tmp, registry, discs;
    fs::create_directories(ipod.path() / "iPod_Control" / "iTunes");
    fs::create_directories(ipod.path() / "iPod_Control" / "Music" / "F00");
    setenv("MELLOWIN_DRIVES", ("E:=" + ipod.path().string()).c_str(), 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("MELLOWIN_REGISTRY", (registry.path() / "registry.sqlite").c_str(), 1);
    const auto image = media_test::makeDiscImage(discs.path());
    const fs::path away = discs.path() / "disc.cue.out";
    fs::rename(image.cue, away);  // the drive is empty when the window loads
    setenv("MELLOWIN_CD_IMAGES", image.cue.c_str(), 1);
    platform::fs::DriveMap::reload();
    ModMainCode::iPodForTests().root = "E:";
    ModMainCode::setStartPhase(ModMainCode::StartPhase::LoadingData);
    modDB::SongDatabase db{{}, testing_support::iPodOnE()};
    shell::resetShellGlobals(modDB::modelOf(db));
    platform::ui::Dialogs::setInstance(std::make_unique<platform::ui::ScriptedDialogs>());
    {
        frmMain w(ModMainCode::iPod(), db);
        w.services().endProgramsNamed = [](const QStringList&) {};
        w.services().startProgram = [](const QString&, const QStringList&) { return true; };
        w.services().startBatch = [](const QString&) {};
        auto* music = library::installMusicView(w);
        auto* player = player::PlugPlayer(w, *music);
        w.Form_Load();
        ASSERT_NE(w.AmpCD(), nullptr);
        w.AmpCD()->setMonitorInterval(100);
        EXPECT_EQ(w.AmpCD()->GetCdTrackCount(0), 0);

        const fs::path song = ipod.path() / "iPod_Control" / "Music" / "F00" / "long.mp3";
        auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=500:duration=6", song.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        library::SongGridRow row;
        row.title = "Long";
        row.filename = "\\iPod_Control\\Music\\F00\\long.mp3";
        row.index = "1";
        ui(*music).grdMusicModel->setRows(std::vector<library::SongGridRow>{row});
        music->CopyPlaySongs();
        music->selectRow(1, true);
        player->grdMusic_DblClick();
        auto* amp = w.AmpMP3();
        ASSERT_TRUE(media_test::waitUntil([&] { return amp->GetPlayerStatus(0) == 1; }, 10000));
        auto* clock = w.timers().tmrMediaPlayer;
        ASSERT_TRUE(clock->Enabled());

        // The disc goes in: the CD player stops, the song's time display goes on.
        fs::rename(away, image.cue);
        ASSERT_TRUE(media_test::waitUntil([&] { return w.timers().tmrSpectrum->Enabled(); }, 5000));
        EXPECT_TRUE(clock->Enabled());
        // The display ticks once a second (waited for, not slept for: a loaded machine may
        // hand the window its ticks late).
        EXPECT_TRUE(
            media_test::waitUntil([&] { return ui(w).lblTrackPos->text() != "00:00:00"; }, 20000));

        // The CD player's drive lists the disc's tracks with their CD-TEXT names.
        EXPECT_EQ(w.AmpCD()->GetCdTrackCount(0), 3);
        EXPECT_EQ(w.AmpCD()->GetCdTrackText(0, 1), "First Song");
        EXPECT_EQ(w.AmpCD()->GetCdTrackText(0, 2), QString::fromUtf8("Zweites Lied \xC3\xBC"));
        EXPECT_EQ(w.AmpCD()->GetCdTrackLength(0, 1), 2);
        amp->StopSound(0);
    }
    platform::ui::Dialogs::setInstance(nullptr);
    unsetenv("MELLOWIN_CD_IMAGES");
    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}
