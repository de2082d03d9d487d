// The import panel as a user drives it: a folder of songs is scanned into the list, one
// row is corrected in the tag dialog, and "Start import" puts the good songs on a small
// fixture iPod, where libgpod and gnuPod's tunes2pod find them with their tags.
#include "main/importing/frm_import_panel.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "drawn/xp_progress_bar.h"
#include "main/database/song_database.h"
#include "main/importing/frm_edit_song.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_test_support.h"
#include "main/shell/frm_main.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/qt_printers.h"
#include "platform/ui/designed/test_view.h"

namespace fs = std::filesystem;
using import_test::win;
using platform::ui::ScriptedDialogs;

namespace {

// Clicks the transfer button and waits for the run to end, told by the panel's signal.
bool transferred(frmImportPanel& panel) {
    QSignalSpy ended(&panel, &frmImportPanel::songsTransferred);
    ui(panel).cmdTransferToiPod->click();
    return ended.count() > 0 || ended.wait(120000);
}

void screenshot(QWidget* w, const char* name) {
    const fs::path dir = fs::path(MLW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    w->grab().save(QString::fromStdString((dir / name).string()));
}

}  // namespace

TEST(EditSongRules, OkFollowsTheFieldRules) {
    struct Case {
        importing::EditSongFields in;
        importing::EditSongFields out;
        bool row, year;
        const char* message;
    };
    const Case cases[] = {
        {{"Song", "The \"Best\" Band", "", "", "1901"},
         {"Song", "The 'Best' Band", "Album", "Other", "1901"},
         true,
         true,
         ""},
        {{"Song", "A", "B", "My own", "abc"},
         {"Song", "A", "B", "My own", "0"},
         true,
         false,
         "Enter a valid year."},
        {{"Song", "A", "B", "G", "1900"},
         {"Song", "A", "B", "G", "1900"},
         true,
         false,
         "Enter a valid year."},
        {{"Song", "A", "B", "G", "2100"}, {"Song", "A", "B", "G", "2100"}, true, true, ""},
        {{"Song", "A", "B", "G", "2101"},
         {"Song", "A", "B", "G", "2101"},
         true,
         false,
         "Enter a valid year."},
        {{"  ", "A", "B", "G", "2000"},
         {"  ", "A", "B", "G", "2000"},
         false,
         false,
         "You must fill in the song field before the change can be made."},
    };
    for (const Case& c : cases) {
        importing::EditSongFields f = c.in;
        const auto v = importing::ApplyEditSong(f);
        EXPECT_EQ(f.artist, c.out.artist);
        EXPECT_EQ(f.album, c.out.album);
        EXPECT_EQ(f.genre, c.out.genre);
        EXPECT_EQ(f.year, c.out.year);
        EXPECT_EQ(v.writeRow, c.row) << c.in.year.toStdString();
        EXPECT_EQ(v.writeYear, c.year) << c.in.year.toStdString();
        EXPECT_EQ(v.message, c.message);
    }
}

// Waits for the panel's folder scan to end: "Scan folders" is held until then.
bool scanEnds(frmImportPanel& panel) {
    return QTest::qWaitFor([&] { return ui(panel).cmdAddFolder->isEnabled(); }, 120000);
}

class ImportPanel : public ::testing::Test {
protected:
    void SetUp() override {
        music_ = root_ / "Music";
        import_test::makeMusicFolder(music_);
        ipod_.setUp(root_.path());
    }
    void TearDown() override { ipod_.tearDown(); }
    // "Scan folders" on the folder, answering whether to search its subfolders.
    void scanFolder(frmImportPanel& panel, const fs::path& folder, bool subfolders) {
        ipod_.dialogs->expect({ScriptedDialogs::Kind::Folder, {}, 0, win(folder), {}});
        ipod_.dialogs->expectMessage("Do you want to search subfolders of",
                                     subfolders ? platform::ui::mb::Yes : platform::ui::mb::No);
        ui(panel).cmdAddFolder->click();
        ASSERT_TRUE(scanEnds(panel));
    }
    // The iPod's songs as gnuPod's tunes2pod reads them.
    ipoddb::WorkFile gnupodReading() {
        fs::create_directories(ipod_.ipod / "iPod_Control/.gnupod");
        const auto r = testing_support::run({"tunes2pod", "-m", ipod_.ipod.string(), "--force"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ipoddb::readWorkFile((ipod_.ipod / "iPod_Control/.gnupod/GNUtunesDB.xml").string());
    }
    testing_support::TempDir root_;
    fs::path music_;
    import_test::FixtureIPod ipod_;
};

TEST_F(ImportPanel, FolderToIPodThroughTheWindows) {
    frmMain window(ModMainCode::iPod(), ipod_.db);
    frmImportPanel* panel = importing::PlugImportPanel(window);
    window.resize(800, 600);
    window.show();
    window.ResetButtons(2);
    ASSERT_EQ(ui(window).picImport, panel);
    ASSERT_EQ(ui(window).grdImport, ui(*panel).grdImport);
    EXPECT_TRUE(panel->isVisible());
    ScriptedDialogs& d = *ipod_.dialogs;
    scanFolder(*panel, music_, true);
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 4);
    EXPECT_EQ(ui(*panel).lblImportFileCount->text(), "4");
    EXPECT_TRUE(ui(*panel).cmdTransferToiPod->isEnabled());
    EXPECT_LT(ui(*panel).progEstImportSpaceFree->Value(), 100);

    // The row of "Song Two" is corrected in the tag dialog; the year typed is not the one
    // its file holds (1988), and the song takes the typed one to the iPod.
    const auto two = ui(*panel).grdImport->ListItems().Item(1);
    ASSERT_EQ(two.Text(), "Two");
    ui(*panel).grdImport->setSelectedItem(two);
    frmEditSong* dialog = panel->cmdImportChangeTrack_Click();
    ASSERT_TRUE(dialog);
    QApplication::processEvents();
    ui(*dialog).txtArtist->setText("Duo & \"Friends\" 100%;");
    ui(*dialog).cboGenre->setEditText("Jazz");
    ui(*dialog).txtYear->setText("2004");
    screenshot(dialog, "import_edit_song.png");
    screenshot(&window, "import_panel.png");
    ui(*dialog).cmdOk->click();
    EXPECT_EQ(two.SubItems(1), "Duo & 'Friends' 100%;");
    EXPECT_EQ(two.SubItems(11), "2004");

    frmImportToIpod* transferWindow = nullptr;
    panel->setTransferWindowShown([&](frmImportToIpod* w) { transferWindow = w; });
    ui(*panel).txtNewPlaylist->setText(QString::fromUtf8("Neue & Lieder"));
    // The damaged file does not reach the iPod: its row stays, saying why.
    d.expectMessage("3 of 4 songs added.", platform::ui::mb::Ok);
    // The click returns at once, the transfer button off; a transfer asked meanwhile is
    // refused, and the end comes by the panel's signal.
    QSignalSpy ended(panel, &frmImportPanel::songsTransferred);
    ui(*panel).cmdTransferToiPod->click();
    EXPECT_EQ(ended.count(), 0);
    EXPECT_FALSE(ui(*panel).cmdTransferToiPod->isEnabled());
    frmImportToIpod* first = transferWindow;
    panel->cmdTransferToiPod_Click();
    EXPECT_EQ(transferWindow, first);
    ASSERT_TRUE(ended.wait(120000));
    EXPECT_TRUE(transferWindow);
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 1);
    EXPECT_EQ(ui(*panel).grdImport->ListItems().Item(1).ToolTipText(), "not readable as audio");
    EXPECT_EQ(ui(*panel).lblImportFileCount->text(), "1");
    platform::registry::SettingsStore store("Mellowin");
    EXPECT_EQ(store.value("Actions", "ImportIsPostCast"), "False");
    EXPECT_EQ(store.value("Actions", "ImportPlaylist"), QString::fromUtf8("Neue & Lieder"));

    // The model after the re-read, libgpod and tunes2pod all hold the three good songs.
    EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), ipod_.songsBefore + 3);
    bool inModel = false;
    for (size_t i = 1; i < modDB::modelOf(ipod_.db).songs.size(); ++i)
        if (modDB::modelOf(ipod_.db).songs[i].title == "Two")
            inModel = modDB::modelOf(ipod_.db).songs[i].artist == "Duo & 'Friends' 100%;";
    EXPECT_TRUE(inModel);
    const std::string cafe = "Café 'Noir' & Co";
    const ipoddb::WorkFile gpod = ipoddb::readITunesDB(ipod_.ipod.string());
    // Each song with its year: typed, the file's own where none was typed, none where the
    // file has none.
    const std::map<std::string, std::string> years = {
        {cafe, "1999"}, {"Two", "2004"}, {"Untagged", "0"}};
    auto yearsOf = [&](const ipoddb::WorkFile& wf) {
        std::map<std::string, std::string> got;
        for (const auto& s : wf.songs)
            if (years.count(ipoddb::attributeOr(s.attrs, "title")))
                got[ipoddb::attributeOr(s.attrs, "title")] = ipoddb::attributeOr(s.attrs, "year");
        return got;
    };
    EXPECT_EQ(yearsOf(gpod), years) << "libgpod";
    const auto gnu = gnupodReading();
    bool gnuTwo = false;
    for (const auto& s : gnu.songs)
        if (ipoddb::attributeOr(s.attrs, "title") == "Two")
            gnuTwo = ipoddb::attributeOr(s.attrs, "artist") == "Duo & 'Friends' 100%;";
    EXPECT_TRUE(gnuTwo);
    EXPECT_EQ(yearsOf(gnu), years) << "tunes2pod";
    EXPECT_EQ(gnu.songs.size(), gpod.songs.size());
}

// Once the bar is full the transfer window may be closed, and the database writer's wait runs
// its events: closed then, the window goes while the run still ends on it. The run must
// finish without it, and the songs reach the iPod.
TEST_F(ImportPanel, TheTransferWindowClosedDuringTheWriteBackLeavesTheRunWhole) {
    frmImportPanel panel(ModMainCode::iPod(), ipod_.db);
    panel.show();
    scanFolder(panel, music_, true);
    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 4);
    QPointer<frmImportToIpod> closed;
    panel.setTransferWindowShown([&](frmImportToIpod* w) {
        closed = w;
        auto* watch = new QTimer(w);
        QObject::connect(watch, &QTimer::timeout, w, [w] {
            if (ui(*w).pgbFreeSpace->Value() >= 100) w->close();
        });
        watch->start(0);
    });
    ipod_.dialogs->expectMessage("3 of 4 songs added.", platform::ui::mb::Ok);
    ASSERT_TRUE(transferred(panel));
    QApplication::processEvents();
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(ui(panel).grdImport->ListItems().Count(), 1);
    EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), ipod_.songsBefore + 3);
    EXPECT_TRUE(ui(panel).cmdAddFolder->isEnabled());
}

// Songs of one title whose files are equally large are told apart by their artist, album
// and sound: another band's "Intro" and one alike in every label but its sound go onto the
// iPod, while the same song again, from another folder, is refused as on the iPod already
// until "Allow duplicate songs" is checked; tunes2pod reads each song as often as it went.
TEST_F(ImportPanel, ASongOfAnotherBandOrSoundIsNotTakenForOneOnTheIPod) {
    const fs::path folder = root_ / "Intros";
    fs::create_directories(folder / "Again");
    const std::vector<std::string> a = {"title=Intro", "artist=Band A", "album=First"};
    import_test::makeAudio(folder / "A.mp3", a);
    import_test::makeAudio(folder / "B.mp3", {"title=Intro", "artist=Band B", "album=First"});
    import_test::makeAudio(folder / "P.mp3", a, 660);
    for (const char* other : {"B.mp3", "P.mp3"})
        ASSERT_EQ(fs::file_size(folder / "A.mp3"), fs::file_size(folder / other));
    fs::copy_file(folder / "A.mp3", folder / "Again" / "A.mp3");
    frmImportPanel panel(ModMainCode::iPod(), ipod_.db);
    panel.show();
    scanFolder(panel, folder, true);
    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 4);
    auto intros = [&] {
        std::multiset<std::string> found;
        for (const auto& s : gnupodReading().songs)
            if (ipoddb::attributeOr(s.attrs, "title") == "Intro")
                found.insert(ipoddb::attributeOr(s.attrs, "artist"));
        return found;
    };
    ASSERT_FALSE(ui(panel).chkAllowDuplicates->isChecked());
    ipod_.dialogs->expectMessage("3 of 4 songs added.", platform::ui::mb::Ok);
    ASSERT_TRUE(transferred(panel));
    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 1);
    EXPECT_EQ(ui(panel).grdImport->ListItems().Item(1).ToolTipText(), "on the iPod already");
    EXPECT_EQ(intros(), (std::multiset<std::string>{"Band A", "Band A", "Band B"}));

    ui(panel).chkAllowDuplicates->setChecked(true);
    ASSERT_TRUE(transferred(panel));
    EXPECT_EQ(ui(panel).grdImport->ListItems().Count(), 0);
    EXPECT_EQ(intros(), (std::multiset<std::string>{"Band A", "Band A", "Band A", "Band B"}));
}

// A folder's sound files of kinds the list does not take are named in the information list,
// each by its path, while files that are no sound at all pass without a word.
// Files handed in by another window are read off the window's thread: the call returns with
// nothing listed yet, and each hand-over is listed, a file that could not be read told, before
// its own `then` runs, in the order they were handed in, however long each read takes.
TEST_F(ImportPanel, FilesHandedInAreListedInTurnBeforeEachIsAnswered) {
    const fs::path folder = root_ / "Handed";
    fs::create_directories(folder);
    import_test::makeAudio(folder / "One.mp3", {"title=One"});
    import_test::makeAudio(folder / "Two.mp3", {"title=Two"});
    frmImportPanel panel(ModMainCode::iPod(), ipod_.db);
    panel.show();
    ScriptedDialogs& d = *ipod_.dialogs;
    d.expectMessage("The following files couldn't be read:", platform::ui::mb::Ok);
    std::vector<int> listedWhenAnswered;
    const auto answered = [&] {
        listedWhenAnswered.push_back(ui(panel).grdImport->ListItems().Count());
    };
    panel.AddFilesToListAside({win(folder / "One.mp3")}, answered);
    panel.AddFilesToListAside({win(folder / "Gone.mp3"), win(folder / "Two.mp3")}, answered);
    EXPECT_EQ(ui(panel).grdImport->ListItems().Count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedWhenAnswered.size() == 2; }, 60000));
    EXPECT_EQ(listedWhenAnswered, (std::vector<int>{1, 2}));
    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 2);
    EXPECT_EQ(panel.Rows()[0].title, "One");
    EXPECT_EQ(panel.Rows()[1].title, "Two");
    EXPECT_TRUE(d.scriptDone());
    QString told;
    for (const auto& prompt : d.seen())
        if (prompt.title == "Important information") told = prompt.text;
    EXPECT_TRUE(told.contains(win(folder / "Gone.mp3"))) << told.toStdString();
}

TEST_F(ImportPanel, AScanNamesEachSoundFileItCannotTake) {
    const fs::path folder = root_ / "Kinds";
    fs::create_directories(folder / "Sub");
    import_test::makeAudio(folder / "Song.mp3", {"title=Song"});
    const std::vector<std::pair<fs::path, std::vector<std::string>>> others = {
        {folder / "Old.mp2", {"-c:a", "mp2"}},
        {folder / "Sub" / "Clip.MPG", {"-c:a", "mp2", "-f", "mpeg"}},
        {folder / "Layer.mp1", {"-c:a", "mp2", "-f", "mp2"}},
    };
    for (const auto& [file, encoding] : others) {
        std::vector<std::string> argv = {"ffmpeg", "-v",    "error", "-y",
                                         "-f",     "lavfi", "-i",    "sine=duration=1"};
        argv.insert(argv.end(), encoding.begin(), encoding.end());
        argv.push_back(file.string());
        const auto r = testing_support::run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::ofstream(folder / "notes.txt") << "not a song";
    frmImportPanel panel(ModMainCode::iPod(), ipod_.db);
    panel.show();
    ScriptedDialogs& d = *ipod_.dialogs;
    d.expect({ScriptedDialogs::Kind::Folder, {}, 0, win(folder), {}});
    d.expectMessage("Do you want to search subfolders of", platform::ui::mb::Yes);
    d.expectMessage("The following files couldn't be read:", platform::ui::mb::Ok);
    ui(panel).cmdAddFolder->click();
    ASSERT_TRUE(scanEnds(panel));
    EXPECT_TRUE(d.scriptDone());
    EXPECT_EQ(ui(panel).grdImport->ListItems().Count(), 1);
    QString told;
    for (const auto& prompt : ipod_.dialogs->seen())
        if (prompt.title == "Important information") told = prompt.text;
    for (const auto& [file, encoding] : others)
        EXPECT_TRUE(told.contains(win(file) + " not supported file type"))
            << win(file).toStdString() << " in " << told.toStdString();
    EXPECT_FALSE(told.contains("notes.txt")) << told.toStdString();
    EXPECT_FALSE(told.contains("Song.mp3")) << told.toStdString();
}

// A song whose encoder's header lies about its frames (a count far too high or far too low)
// is listed with the length and bit rate its frames give, and reaches the iPod with the
// same: ffprobe counts the frames, and tunes2pod reads the iPod.
TEST_F(ImportPanel, ALyingHeaderShowsNeitherInTheListNorOnTheIPod) {
    const fs::path folder = root_ / "Lying";
    fs::create_directories(folder);
    struct Song {
        const char* title;
        std::vector<std::string> encoding;
        std::uint32_t frames;  // what the header is made to say
        long long ms = 0;      // what ffprobe counts
        int kbps = 0;          // what ffprobe states for the file with its header true
    };
    Song songs[] = {{"Long Lie", {"-q:a", "5"}, 2000000}, {"Short Lie", {"-b:a", "64k"}, 2}};
    for (Song& song : songs) {
        const fs::path file = folder / (std::string(song.title) + ".mp3");
        std::vector<std::string> argv = {
            "ffmpeg", "-nostdin",   "-v",
            "error",  "-y",         "-f",
            "lavfi",  "-i",         "sine=frequency=330:duration=10",
            "-c:a",   "libmp3lame", "-id3v2_version",
            "0",      "-metadata",  std::string("title=") + song.title};
        argv.insert(argv.end(), song.encoding.begin(), song.encoding.end());
        argv.push_back(file.string());
        ASSERT_EQ(testing_support::run(argv).exitCode, 0);
        const auto probed = testing_support::run({"ffprobe", "-v", "error", "-select_streams",
                                                  "a:0", "-count_packets", "-show_entries",
                                                  "stream=nb_read_packets,sample_rate,bit_rate",
                                                  "-of", "default=nw=1:nk=1", file.string()});
        std::istringstream in(probed.out);
        long long rate = 0, bits = 0, packets = 0;
        in >> rate >> bits >> packets;
        ASSERT_GT(packets, 0) << probed.out;
        song.ms = packets * 1152 * 1000 / rate;
        song.kbps = static_cast<int>(std::lround(double(bits) / 1000.0));
        std::ifstream read(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(read)), {});
        const std::size_t tag = std::min(bytes.find("Xing"), bytes.find("Info"));
        ASSERT_NE(tag, std::string::npos);
        for (int i = 0; i < 4; ++i)
            bytes[tag + 8 + std::size_t(i)] = char(song.frames >> (24 - 8 * i));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    frmImportPanel panel(ModMainCode::iPod(), ipod_.db);
    panel.show();
    scanFolder(panel, folder, false);
    ASSERT_EQ(ui(panel).grdImport->ListItems().Count(), 2);
    for (const Song& song : songs) {
        SCOPED_TRACE(song.title);
        const auto row = [&] {
            for (int i = 1; i <= 2; ++i)
                if (ui(panel).grdImport->ListItems().Item(i).Text() == song.title)
                    return ui(panel).grdImport->ListItems().Item(i);
            return platform::ui::ListItem();
        }();
        ASSERT_FALSE(row.IsNothing());
        EXPECT_EQ(row.SubItems(importing::cLength), "0:10");
        EXPECT_NEAR(row.SubItems(importing::cBitrate).toInt(), song.kbps, 1);
    }
    ASSERT_TRUE(transferred(panel));
    EXPECT_EQ(ui(panel).grdImport->ListItems().Count(), 0);

    const auto gnu = gnupodReading();
    for (const Song& song : songs) {
        SCOPED_TRACE(song.title);
        const auto it = std::find_if(gnu.songs.begin(), gnu.songs.end(), [&](const auto& s) {
            return ipoddb::attributeOr(s.attrs, "title") == song.title;
        });
        ASSERT_NE(it, gnu.songs.end());
        EXPECT_NEAR(std::stoll(ipoddb::attributeOr(it->attrs, "time")), song.ms, 2);
        EXPECT_NEAR(std::stoi(ipoddb::attributeOr(it->attrs, "bitrate")), song.kbps, 1);
    }
}

// The transfer window's log selects its last line once the window takes its events, after
// each run of lines added meanwhile.
TEST(ImportTransferWindow, TheLogSelectsItsLastLineWhenEventsRun) {
    frmImportToIpod w;
    w.show();
    for (const QStringList& lines : {QStringList{"one", "two", "three"}, QStringList{"four"}}) {
        for (const QString& line : lines) w.AddLine(line);
        QApplication::processEvents();
        EXPECT_EQ(ui(w).List1->currentRow(), ui(w).List1->count() - 1);
        EXPECT_EQ(ui(w).List1->currentItem()->text(), lines.back());
    }
}

TEST_F(ImportPanel, CancelInTheSearchWindowStopsTheScan) {
    frmImportPanel panel(ModMainCode::iPod(), ipod_.db);
    panel.show();
    panel.setSearchWindowShown([](frmSearchFolders* w) {
        EXPECT_EQ(w->windowTitle(), "Searching for songs.....");
        ui(*w).cmdCancel->click();
    });
    ScriptedDialogs& d = *ipod_.dialogs;
    d.expect({ScriptedDialogs::Kind::Folder, {}, 0, win(music_), {}});
    d.expectMessage("Do you want to search subfolders of", platform::ui::mb::No);
    ui(panel).cmdAddFolder->click();
    ASSERT_TRUE(scanEnds(panel));
    EXPECT_EQ(ui(panel).grdImport->ListItems().Count(), 0);
    EXPECT_TRUE(ui(panel).cmdAddFolder->isEnabled());
    EXPECT_FALSE(ui(panel).cmdTransferToiPod->isEnabled());
}

TEST(ImportPanelScan, EstimatesEveryFiftyFilesWithStartImportLeftOff) {
    testing_support::TempDir dir;
    const fs::path music = dir / "Many";
    fs::create_directories(music);
    import_test::makeAudio(music / "s000.mp3", {"title=Tone"});
    for (int i = 1; i < 120; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.mp3", i);
        fs::copy_file(music / "s000.mp3", music / name);
    }
    auto owned = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs& d = *owned;
    platform::ui::Dialogs::setInstance(std::move(owned));
    d.expect({ScriptedDialogs::Kind::Folder, {}, 0, win(music), {}});
    d.expectMessage("Do you want to search subfolders of", platform::ui::mb::No);

    modDB::SongDatabase db;
    frmImportPanel panel(ModMainCode::iPod(), db);
    panel.show();
    // Each estimate asks for the drive's figures: the rows listed then, and the button.
    std::vector<std::pair<int, bool>> estimates;
    panel.hooks().driveFigures = [&]() -> std::optional<std::pair<qint64, qint64>> {
        estimates.emplace_back(ui(panel).grdImport->ListItems().Count(),
                               ui(panel).cmdTransferToiPod->isEnabled());
        return std::make_pair(qint64(1000000000), qint64(500000000));
    };
    ui(panel).cmdAddFolder->click();
    // The scan goes on while the window answers.
    EXPECT_FALSE(ui(panel).cmdAddFolder->isEnabled());
    ASSERT_TRUE(scanEnds(panel));
    EXPECT_TRUE(d.failures().isEmpty()) << d.failures().join("\n").toStdString();
    platform::ui::Dialogs::setInstance(nullptr);
    const std::vector<std::pair<int, bool>> want = {
        {49, false}, {99, false}, {120, false}, {120, true}};
    EXPECT_EQ(estimates, want);
    EXPECT_EQ(ui(panel).lblImportFileCount->text(), "120");
    EXPECT_TRUE(ui(panel).cmdTransferToiPod->isEnabled());
    // Rows read ahead and taken together keep the folder's order, one row a file.
    for (int i = 0; i < ui(panel).grdImport->ListItems().Count(); ++i) {
        const QString name = QStringLiteral("\\s%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(
            ui(panel).grdImport->ListItems().Item(i + 1).SubItems(importing::cPath).endsWith(name))
            << i;
    }
}
