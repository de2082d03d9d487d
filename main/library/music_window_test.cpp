// The library mode of the started program as a user meets it: names sorted in the user's
// language, an empty playlist that leaves nothing to play or export, the export folder
// that starts in the user's music folder, and the iPod's own smart playlists listed with
// the members gnuPod's tunes2pod reads for them.
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "common/ini.h"
#include "main/app/started_program.h"
#include "main/jobs/export_panel.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

using namespace library;
namespace fs = std::filesystem;
namespace mb = platform::ui::mb;

namespace {

QStringList column(LibraryBrowser& music, int c) {
    QStringList out;
    for (const auto& r : ui(music).grdMusicModel->rows()) out << r.SubItems(c);
    return out;
}

void clickHeader(LibraryBrowser& music, int column) {
    QHeaderView* h = ui(music).grdMusic->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + 4, h->height() / 2));
}

QTreeWidgetItem* playlistRow(LibraryBrowser& music, const QString& startsWith) {
    for (int i = 0; i < ui(music).grbiPodPlayLists->topLevelItemCount(); ++i)
        if (ui(music).grbiPodPlayLists->topLevelItem(i)->text(0).startsWith(startsWith))
            return ui(music).grbiPodPlayLists->topLevelItem(i);
    return nullptr;
}

void clickPlaylist(LibraryBrowser& music, const QString& startsWith) {
    QTreeWidgetItem* item = playlistRow(music, startsWith);
    ASSERT_TRUE(item) << startsWith.toStdString();
    ui(music).grbiPodPlayLists->scrollToItem(item);
    QTest::mouseClick(ui(music).grbiPodPlayLists->viewport(), Qt::LeftButton, {},
                      ui(music).grbiPodPlayLists->visualItemRect(item).center());
}

void screenshot(QWidget& w, const char* name) {
    QDir().mkpath(MLW_BINARY_DIR "/screenshots");
    w.grab().save(QStringLiteral(MLW_BINARY_DIR "/screenshots/") + QLatin1String(name));
}

// A C locale names no language; the program then sorts as English does. The locale is
// put back after each test.
class MusicWindow : public ::testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(before_); }
    QLocale before_;
};

}  // namespace

// Artists whose first letters are accented or not Latin, on an iPod made by gnuPod: a
// click on the Artist header puts them where a reader of the language looks for them,
// a second click turns the order round.
TEST_F(MusicWindow, NamesSortInTheUsersLanguage) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    program.makeIpod = [&](const fs::path& ipod) {
        ipodtest::useDrive(ipod, root.path() / "tmp");
        ipodtest::PeerIpod layout;
        std::vector<ipodtest::Tone> tones;
        int n = 0;
        for (const char* artist : {"Zed Band", "\xC3\x85ngstr\xC3\xB6m \xC3\x9cnit",
                                   "\xCE\xA9 Omega", "abba", "\xC3\x89mile \xC3\x89vrard", "Bob"})
            tones.push_back({"s" + std::to_string(++n) + ".mp3",
                             {{"title", "Song " + std::to_string(n)},
                              {"artist", artist},
                              {"album", "Album " + std::to_string(n)}},
                             1.0});
        layout.groups = {{"", tones}};
        ipodtest::buildGnupodIpod(ipod, root.path() / "scratch", layout);
    };
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    LibraryBrowser& music = *program.music;
    ASSERT_EQ(ui(music).grdMusicModel->rowCount(), 6);

    // Clicks the header until the column stands in ascending order.
    auto ascendingBy = [&](int c) {
        clickHeader(music, c);
        if (ui(music).grdMusicModel->SortOrder == 1) clickHeader(music, c);
        EXPECT_EQ(ui(music).grdMusicModel->SortOrder, 0);
        return column(music, c);
    };
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList english = {"abba",     QString::fromUtf8("Ångström Ünit"),
                                 "Bob",      QString::fromUtf8("Émile Évrard"),
                                 "Zed Band", QString::fromUtf8("Ω Omega")};
    EXPECT_EQ(ascendingBy(colArtist), english);
    // Wide enough columns for the picture to show the names whole.
    ui(music).grdMusic->setColumnWidth(colTitle, 90);
    ui(music).grdMusic->setColumnWidth(colArtist, 140);
    screenshot(*program.window, "library_sorted_accented_names.png");
    clickHeader(music, colArtist);
    QStringList reversed = english;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(column(music, colArtist), reversed);

    // The same header in a Swedish user's window: Å is a letter of its own after Z.
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(ascendingBy(colArtist),
              (QStringList{"abba", "Bob", QString::fromUtf8("Émile Évrard"), "Zed Band",
                           QString::fromUtf8("Ångström Ünit"), QString::fromUtf8("Ω Omega")}));
}

// A new playlist holds no song: showing it leaves the player and both export buttons
// disabled until a playlist with songs is shown again. The export folder starts in the
// user's music folder, as the desktop names it.
TEST_F(MusicWindow, AnEmptyPlaylistLeavesNothingToPlayOrExport) {
    testing_support::TempDir root;
    fs::create_directories(root.path() / "tmp" / ".config");
    std::ofstream(root.path() / "tmp" / ".config" / "user-dirs.dirs")
        << "XDG_MUSIC_DIR=\"$HOME/My Tunes\"\n";
    fs::create_directories(root.path() / "tmp" / "My Tunes");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfigHome = configHome ? configHome : "";
    unsetenv("XDG_CONFIG_HOME");
    testing_support::StartedProgram program;
    std::string why;
    const bool started = program.start(root.path(), &why);
    if (!savedConfigHome.empty()) setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
    ASSERT_TRUE(started) << why;
    frmMain& window = *program.window;
    LibraryBrowser& music = *program.music;
    auto* exports = window.findChild<::ExportPanel*>();
    ASSERT_TRUE(exports);

    const QString folder = ui(*exports).txtExportFolder->text();
    const auto native = platform::fs::toNative(folder.toStdString());
    ASSERT_TRUE(native) << folder.toStdString();
    EXPECT_TRUE(fs::equivalent(*native, root.path() / "tmp" / "My Tunes")) << *native;
    Ambertrail::INI ini;
    ini.setFileName(QStringLiteral("E:Mellowin.ini"));
    QString stored;
    ASSERT_TRUE(
        ini.ReadValue(QStringLiteral("General"), QStringLiteral("defaultExtractFolder"), stored));
    EXPECT_EQ(stored, folder);

    QWidget* player = ui(window).PicMP3controls;
    ASSERT_TRUE(player);
    auto exportable = [&] {
        return std::vector<bool>{player->isEnabled(), ui(*exports).cmdExportFiles->isEnabled(),
                                 ui(*exports).cmdExportAllFiles->isEnabled()};
    };
    EXPECT_EQ(exportable(), (std::vector<bool>{true, true, true}));

    program.dialogs->expectInput("Enter name of new playlist:", QString("Nothing yet"));
    program.dialogs->expectMessage("a Podcast playlist?", mb::No);
    ui(music).mnuAddPlayList->trigger();
    clickPlaylist(music, "Nothing yet (0)");
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), 0);
    EXPECT_EQ(exportable(), (std::vector<bool>{false, false, false}));
    screenshot(window, "library_empty_playlist.png");

    clickPlaylist(music, "All songs");
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), 5);
    EXPECT_EQ(exportable(), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(program.dialogs->scriptDone());
}

// The demo iPod's own smart playlist stands in the playlist list with its count; shown,
// it lists the songs the iPod's database holds for it, the same as gnuPod reads; as a
// smart playlist it cannot be deleted, and "My Top Rated" stays the last row.
TEST_F(MusicWindow, TheIPodsOwnSmartPlaylistsAreListed) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    LibraryBrowser& music = *program.music;

    const ipoddb::WorkFile peer = ipodtest::tunes2pod(program.ipod);
    const ipoddb::Playlist* jazz = ipodtest::findList(peer, "All that Jazz");
    ASSERT_TRUE(jazz);
    ASSERT_EQ(jazz->kind, ipoddb::Playlist::Kind::Smart);
    std::vector<std::string> expected = ipodtest::memberTitles(peer, *jazz);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 2u);

    QTreeWidgetItem* row = playlistRow(music, "All that Jazz");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(0), "All that Jazz (2)");
    const int rows = ui(music).grbiPodPlayLists->topLevelItemCount();
    EXPECT_TRUE(
        ui(music).grbiPodPlayLists->topLevelItem(rows - 1)->text(0).startsWith("My Top Rated"));

    clickPlaylist(music, "All that Jazz");
    std::vector<std::string> shown;
    for (const QString& t : column(music, colTitle)) shown.push_back(t.toStdString());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
    screenshot(*program.window, "library_ipod_smart_playlist.png");

    program.dialogs->expectMessage(
        "You are not able to delete 'Smart Playlists' or 'All Songs' playlist.");
    ui(music).grbiPodPlayLists->setCurrentItem(row);
    QTest::keyClick(ui(music).grbiPodPlayLists, Qt::Key_Delete);
    EXPECT_TRUE(playlistRow(music, "All that Jazz (2)"));
    EXPECT_TRUE(program.dialogs->scriptDone());
}

// The demo iPod's podcast show has one episode. Deleted from the iPod through the show's own
// list, the episode takes the show with it: the playlist list no longer names it, as neither
// libgpod nor gnuPod's tunes2pod finds it on the iPod.
TEST_F(MusicWindow, AShowWhoseLastEpisodeIsDeletedLeavesThePlaylistList) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    LibraryBrowser& music = *program.music;
    ASSERT_TRUE(playlistRow(music, "Demo Talks (1)"));
    clickPlaylist(music, "Demo Talks");
    ASSERT_EQ(ui(music).grdMusicModel->rowCount(), 1);
    music.selectRow(1);
    ui(music).grdMusic->setFocus();
    program.dialogs->expectMessage("Do you wish to delete selected songs from playlist only?",
                                   mb::No);
    QSignalSpy ended(&music, &LibraryBrowser::deletionEnded);
    QTest::keyClick(ui(music).grdMusic, Qt::Key_Delete);
    ASSERT_TRUE(ended.count() > 0 || ended.wait(60000));
    EXPECT_TRUE(program.dialogs->scriptDone());

    auto names = [](const ipoddb::WorkFile& wf) {
        std::set<std::string> out;
        for (const auto& pl : wf.playlists) out.insert(ipoddb::attributeOr(pl.attrs, "name"));
        return out;
    };
    EXPECT_FALSE(names(ipoddb::readITunesDB(program.ipod.string())).count("Demo Talks"));
    EXPECT_FALSE(names(ipodtest::tunes2pod(program.ipod)).count("Demo Talks"));
    EXPECT_FALSE(playlistRow(music, "Demo Talks"));
}
