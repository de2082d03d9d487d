// The lost-file clean-up on real iPod layouts: what the scan finds, what removal may
// touch, and songs put back through the song adder that gnuPod's reader sees again.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <set>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/db_testing.h"
#include "main/database/frm_cleanup.h"
#include "main/database/identity_test_support.h"
#include "main/database/lost_files.h"
#include "main/database/mod_db.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/common_controls/list_view_model.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// Clicks Scan and waits for the scan's end.
bool scanned(frmCleanup& w) {
    QSignalSpy ended(&w, &frmCleanup::scanEnded);
    QTest::mouseClick(ui(w).cmdScan, Qt::LeftButton);
    return ended.wait(30000);
}

TEST(LostFiles, OnlyFilesDirectlyInAMusicFolderMayBeDeleted) {
    const struct {
        const char* path;
        bool inside;
    } cases[] = {
        {"E:\\iPod_Control\\Music\\F00\\a.mp3", true},
        {"e:\\ipod_control\\music\\f99\\A B'\"c.m4a", true},
        {"E:\\iPod_Control\\Music\\F00", false},
        {"E:\\iPod_Control\\Music\\F00\\..\\..\\iTunes\\iTunesDB", false},
        {"E:\\iPod_Control\\Music\\F00\\sub\\a.mp3", false},
        {"E:\\iPod_Control\\Music\\Fx0\\a.mp3", false},
        {"E:\\iPod_Control\\iTunes\\iTunesDB", false},
        {"E:\\outside.mp3", false},
        {"F:\\iPod_Control\\Music\\F00\\a.mp3", false},
        {"E:iPod_Control\\Music\\F00\\a.mp3", false},
        {"\\\\server\\iPod_Control\\Music\\F00\\a.mp3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modCleanup::IsInMusicFolders("E:", QString::fromUtf8(c.path)), c.inside)
            << c.path;
}

class LostFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        modCleanup::Reset();
        fs::create_directories(root_ / "ipod/iPod_Control/Music/F00");
        fs::create_directories(root_ / "ipod/iPod_Control/Music/F07");
        fs::create_directories(root_ / "tmp");
        setenv("MELLOWIN_DRIVES", ("E:=" + (root_ / "ipod").string()).c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        for (const char* v : {"MELLOWIN_DRIVES", "TMPDIR"}) unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    fs::path music(const std::string& rel) { return root_ / "ipod/iPod_Control/Music" / rel; }
    TempDir root_;
};

TEST_F(LostFilesOnDisk, ScanNamesEveryUnknownFileOnceAndMatchesWithoutCase) {
    testing_support::writeFile(music("F00/KNOWN.mp3"), "x");
    testing_support::writeFile(music("F07/lost one.mp3"), "x");
    testing_support::writeFile(music("F07/ABCD.mp3"), "not audio");
    testing_support::writeFile(root_ / "ipod/outside.mp3", "x");
    std::set<QString> found;
    modCleanup::ScanHooks hooks;
    hooks.known = [](const QString& lower) {
        return lower == QLatin1String("e:\\ipod_control\\music\\f00\\known.mp3");
    };
    hooks.found = [&](const QString& p) { EXPECT_TRUE(found.insert(p).second); };
    modCleanup::ScanMusicFolders("E:", hooks);
    EXPECT_EQ(found, (std::set<QString>{"E:\\iPod_Control\\Music\\F07\\lost one.mp3",
                                        "E:\\iPod_Control\\Music\\F07\\ABCD.mp3"}));

    // Cancelling after the first file stops the walk at once.
    int calls = 0;
    hooks.known = {};
    hooks.found = [&](const QString&) { ++calls; };
    hooks.cancelled = [] { return true; };
    modCleanup::ScanMusicFolders("E:", hooks);
    EXPECT_EQ(calls, 1);

    // Unreadable audio: the name without its extension and the defaults.
    const auto row = modCleanup::ReadLostFileRow("E:\\iPod_Control\\Music\\F07\\ABCD.mp3");
    EXPECT_EQ(row.title, "ABCD");
    EXPECT_EQ((QStringList{row.album, row.artist, row.year, row.genre, row.track}),
              (QStringList{"Album", "Artist", "0", "Other", "1"}));
    // Four characters give an empty name (counted, not listed); fewer keep the whole name.
    EXPECT_EQ(modCleanup::ReadLostFileRow("E:\\iPod_Control\\Music\\F07\\.mp3").title, "");
    EXPECT_EQ(modCleanup::ReadLostFileRow("E:\\iPod_Control\\Music\\F07\\abc").title, "abc");
}

TEST_F(LostFilesOnDisk, RemovalDeletesInsideTheMusicFoldersOnlyAndQueuesLockedFiles) {
    testing_support::writeFile(music("F00/gone.mp3"), "x");
    testing_support::writeFile(root_ / "ipod/keep.mp3", "x");
    QString reason;
    EXPECT_EQ(modCleanup::RemoveLostFile("E:", "E:\\iPod_Control\\Music\\F00\\gone.mp3", &reason),
              modCleanup::RemoveOutcome::Deleted);
    EXPECT_FALSE(fs::exists(music("F00/gone.mp3")));
    EXPECT_EQ(modCleanup::RemoveLostFile("E:", "E:\\keep.mp3", &reason),
              modCleanup::RemoveOutcome::Refused);
    EXPECT_EQ(modCleanup::RemoveLostFile("E:", "E:\\iPod_Control\\Music\\F00\\..\\..\\..\\keep.mp3",
                                         &reason),
              modCleanup::RemoveOutcome::Refused);
    EXPECT_TRUE(fs::exists(root_ / "ipod/keep.mp3"));

    // A folder that refuses changes keeps its file: locked, never reported as deleted.
    testing_support::writeFile(music("F07/it's \"locked\".mp3"), "x");
    fs::permissions(music("F07"), fs::perms::owner_write, fs::perm_options::remove);
    const QString locked = "E:\\iPod_Control\\Music\\F07\\it's \"locked\".mp3";
    const auto outcome = modCleanup::RemoveLostFile("E:", locked, &reason);
    fs::permissions(music("F07"), fs::perms::owner_write, fs::perm_options::add);
    if (geteuid() != 0) {
        EXPECT_EQ(outcome, modCleanup::RemoveOutcome::Locked);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(fs::exists(music("F07/it's \"locked\".mp3")));
    }
    modCleanup::AddToPendingDeleteList("E:\\iPod_Control\\Music\\F00\\gone.mp3");
    modCleanup::AddToPendingDeleteList(locked + "  ");
    EXPECT_TRUE(
        modCleanup::PendingDeleteListContains("e:\\ipod_control\\music\\f07\\IT'S \"LOCKED\".MP3"));
    testing_support::writeFile(root_ / "ipod/Mlwdel.bat",
                               "DEL \"E:\\iPod_Control\\Music\\F01\\old.mp3\"\r\n");
    ASSERT_TRUE(modCleanup::AppendDeleteBatch("E:"));
    EXPECT_EQ(testing_support::readFile(root_ / "ipod/Mlwdel.bat"),
              "DEL \"E:\\iPod_Control\\Music\\F01\\old.mp3\"\r\n"
              "DEL \"E:\\iPod_Control\\Music\\F00\\gone.mp3\"\r\n"
              "DEL \"E:\\iPod_Control\\Music\\F07\\it's \"locked\".mp3\"\r\n");
}

// A music folder that is a link to the user's own folder: the user's files are never
// listed as lost songs, and a removal never reaches them.
TEST_F(LostFilesOnDisk, ALinkedMusicFolderListsAndRemovesNothingOfTheUsers) {
    const fs::path user = root_ / "user";
    testing_support::writeFile(user / "letter.txt", "the user's letter");
    testing_support::writeFile(user / "notes.odt", "the user's notes");
    fs::remove_all(music("F07"));
    fs::create_directory_symlink(user, music("F07"));
    std::set<QString> found;
    modCleanup::ScanHooks hooks;
    hooks.found = [&](const QString& p) { found.insert(p); };
    modCleanup::ScanMusicFolders("E:", hooks);
    EXPECT_TRUE(found.empty()) << found.size();
    QString reason;
    EXPECT_NE(modCleanup::RemoveLostFile("E:", "E:\\iPod_Control\\Music\\F07\\letter.txt", &reason),
              modCleanup::RemoveOutcome::Deleted);
    EXPECT_TRUE(fs::exists(user / "letter.txt"));
    EXPECT_TRUE(fs::exists(user / "notes.odt"));
}

TEST(LostFiles, AddSongLineKeepsValuesLiteral) {
    modCleanup::ReAddRequest r;
    r.title = "Say \"hi\" & bye";
    r.genre = "Other";
    r.file = "E:\\iPod_Control\\Music\\F01\\a b.mp3";
    EXPECT_EQ(modCleanup::AddSongBatchLine("E:", r),
              "addsong.exe -m=E:  --set-title=\"Say \"hi\" & bye\" --set-genre=\"Other\" "
              "\"E:\\iPod_Control\\Music\\F01\\a b.mp3\"");
    r.artist = "A";
    r.album = "B\nC";
    EXPECT_EQ(
        modCleanup::AddSongBatchLine("E:", r),
        "addsong.exe -m=E:  --set-title=\"Say \"hi\" & bye\" --set-artist=\"A\" "
        "--set-album=\"B C\" --set-genre=\"Other\" \"E:\\iPod_Control\\Music\\F01\\a b.mp3\"");
    // Year and track go along when they are numbers; anything else is left out.
    r.artist.clear();
    r.album.clear();
    r.year = "1999";
    r.track = " 7 ";
    EXPECT_EQ(modCleanup::AddSongBatchLine("E:", r),
              "addsong.exe -m=E:  --set-title=\"Say \"hi\" & bye\" --set-genre=\"Other\" "
              "--set-year=\"1999\" --set-songnum=\"7\" \"E:\\iPod_Control\\Music\\F01\\a b.mp3\"");
    r.year = "19\"99";
    r.track = "-1";
    EXPECT_EQ(modCleanup::AddSongBatchLine("E:", r),
              "addsong.exe -m=E:  --set-title=\"Say \"hi\" & bye\" --set-genre=\"Other\" "
              "\"E:\\iPod_Control\\Music\\F01\\a b.mp3\"");
}

// Each opening hands its database in: the owner's open window is brought forward for the
// database it works on, never for another one, and a window closed meanwhile is not shown again.
TEST(CleanupWindow, IsBroughtForwardOnlyForTheDatabaseItWasOpenedWith) {
    modDB::SongDatabase first, second;
    QWidget owner;
    frmCleanup* a = frmCleanup::showWindow(first, &owner);
    EXPECT_EQ(frmCleanup::showWindow(first, &owner), a);
    frmCleanup* b = frmCleanup::showWindow(second, &owner);
    EXPECT_NE(b, a);
    EXPECT_EQ(frmCleanup::showWindow(second, &owner), b);
    QPointer<frmCleanup> closed = a;
    a->close();
    frmCleanup* reopened = frmCleanup::showWindow(first, &owner);
    EXPECT_NE(reopened, a);
    QTRY_VERIFY(closed.isNull());
    EXPECT_TRUE(reopened->isVisible());
}

// The demo iPod with five lost files, two songs whose files were deleted and a file
// outside the music folders, cleaned up through the window.
class CleanupOnDemoIpod : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("MLW_BIN_DIR");
        ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "addsong"));
        ASSERT_TRUE(ipodtest::havePeers());
        auto made = testing_support::makeSmallDemoIpod((root_ / "ipod").string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        fs::create_directories(root_ / "tmp");
        setenv("MELLOWIN_DRIVES", ("E:=" + (root_ / "ipod").string()).c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", bin, 1);
        setenv("MELLOWIN_REGISTRY", (root_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        modCleanup::Reset();
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        if (dialogs_) {
            EXPECT_TRUE(dialogs_->failures().isEmpty())
                << dialogs_->failures().join("\n").toStdString();
            platform::ui::Dialogs::setInstance(nullptr);
        }
        for (const char* v :
             {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY", "TMPDIR"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    fs::path music(const std::string& rel) { return root_ / "ipod/iPod_Control/Music" / rel; }

    // Declared first: whatever a test builds on it is gone before it.
    modDB::SongDatabase db_{{}, testing_support::iPodOnE()};
    TempDir root_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
};

TEST_F(CleanupOnDemoIpod, ScanRemoveAndReAdd) {
    // Two songs lose their files.
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    ASSERT_GE(modDB::modelOf(db_).songCount, 3);
    const int songsBefore = static_cast<int>(modDB::modelOf(db_).songCount);
    std::set<std::string> goneTitles;
    for (int i : {1, 2}) {
        auto native =
            platform::fs::toNative(("E:" + modDB::modelOf(db_).songs[i].FileName).toStdString());
        ASSERT_TRUE(native && fs::remove(*native));
        goneTitles.insert(modDB::modelOf(db_).songs[i].title.toStdString());
    }
    for (const char* f : {"F03", "F11", "F20"}) fs::create_directories(music(f));
    // Five lost files, and one outside the music folders that must stay.
    ipodtest::makeTone(
        music("F03"),
        {"LOST1.mp3",
         {{"title", "Lost Tagged"}, {"artist", "Orphan Artist"}, {"album", "Orphan Album"}}});
    ipodtest::makeTone(
        music("F11"),
        {"LOST2.m4a",
         {{"title", "Lost In Mp4"}, {"artist", "M4A Artist"}, {"album", "M4A Album"}}});
    ipodtest::makeTone(music("F11"),
                       {"it's a \"quoted\" one.mp3", {{"title", "Quoted Name"}, {"artist", "Q"}}});
    ipodtest::makeTone(music("F20"), {"NOTAGS.mp3", {}});
    ipodtest::makeTone(music("F20"), {"EXTRA.mp3", {{"title", "To Be Removed"}}});
    ipodtest::makeTone(root_ / "ipod", {"outside.mp3", {{"title", "Outside"}}});
    modDB::Reset(db_);
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    std::set<std::string> missing;
    for (qint32 i : modCleanup::SongsWithMissingFiles(modDB::modelOf(db_)))
        missing.insert(modDB::modelOf(db_).songs[static_cast<size_t>(i)].title.toStdString());
    EXPECT_EQ(missing, goneTitles);

    frmCleanup* w = frmCleanup::showWindow(db_);
    // The scan runs on a thread of its own: the click returns at once with the window's
    // buttons off, a second scan is refused, and the end comes by the window's signal.
    QSignalSpy ended(w, &frmCleanup::scanEnded);
    QTest::mouseClick(ui(*w).cmdScan, Qt::LeftButton);
    EXPECT_EQ(ended.count(), 0);
    for (QPushButton* b : {ui(*w).cmdScan, ui(*w).cmdOk, ui(*w).cmdAddToiPodDB})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(ui(*w).cmdCancelScan->isEnabled());
    w->cmdScan_Click();
    ASSERT_TRUE(ended.wait(30000));
    auto& items = ui(*w).lvFiles->ListItems();
    ASSERT_EQ(items.Count(), 5);
    EXPECT_EQ(ui(*w).lblInfo->text(), "Checked 5 files found on iPod");
    EXPECT_TRUE(ui(*w).cmdAddToiPodDB->isEnabled());
    std::map<std::string, int> row;
    for (int i = 1; i <= items.Count(); ++i) row[items.Item(i).Text().toStdString()] = i;
    ASSERT_TRUE(row.count("Lost Tagged") && row.count("Lost In Mp4") && row.count("Quoted Name") &&
                row.count("NOTAGS") && row.count("To Be Removed"));
    EXPECT_EQ(items.Item(row["Lost In Mp4"]).SubItems(2), "M4A Artist");
    EXPECT_EQ(items.Item(row["NOTAGS"]).SubItems(1), "Album");
    fs::create_directories(MLW_BINARY_DIR "/screenshots");
    w->grab().save(MLW_BINARY_DIR "/screenshots/cleanup_ipod.png");

    // Four go back; the last stays listed.
    ui(*w).lvFiles->SelectAll(false);
    for (const char* t : {"Lost Tagged", "Lost In Mp4", "Quoted Name", "NOTAGS"})
        items.Item(row[t]).setSelected(true);
    platform::registry::SettingsStore store("Mellowin");
    store.setValue("Settings", "ModTime", "before");
    modDB::modelOf(db_).dbModTime = "work file time";
    // The re-add returns at once, the window's buttons and list off; a second one asked
    // meanwhile is refused, and the end comes by the window's signal.
    QSignalSpy reAdded(w, &frmCleanup::reAddEnded);
    w->cmdAddToiPodDB_Click();
    EXPECT_EQ(reAdded.count(), 0);
    EXPECT_TRUE(db_.changing());
    for (QWidget* c : std::initializer_list<QWidget*>{ui(*w).cmdAddToiPodDB, ui(*w).cmdOk,
                                                      ui(*w).cmdScan, ui(*w).lvFiles})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    w->cmdAddToiPodDB_Click();
    ASSERT_TRUE(reAdded.wait(60000));
    EXPECT_EQ(reAdded.count(), 1);
    EXPECT_FALSE(db_.changing());
    EXPECT_EQ(ui(*w).lblInfo->text(), "Update complete");
    // The database's time after the write is kept, and the work file's is noted: the close
    // has nothing left to write.
    const QFileInfo database(
        QString::fromStdString((root_ / "ipod/iPod_Control/iTunes/iTunesDB").string()));
    EXPECT_EQ(store.value("Settings", "ModTime"),
              ModMainCode::GeneralDate(database.lastModified()));
    EXPECT_NE(modDB::modelOf(db_).dbModTime, "work file time");
    EXPECT_FALSE(db_.needsWrite()) << "the close would write the iPod again";
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(items.Item(1).Text(), "To Be Removed");
    EXPECT_EQ(static_cast<int>(modDB::modelOf(db_).songCount), songsBefore + 4);
    for (const char* f :
         {"F03/LOST1.mp3", "F11/LOST2.m4a", "F11/it's a \"quoted\" one.mp3", "F20/NOTAGS.mp3"})
        EXPECT_FALSE(fs::exists(music(f))) << f;
    // Every file put back reaches the close's delete batch, each once: one the re-add could not
    // delete goes at the close instead of being listed again at the next start.
    for (const char* f :
         {"F03\\LOST1.mp3", "F11\\LOST2.m4a", "F11\\it's a \"quoted\" one.mp3", "F20\\NOTAGS.mp3"})
        EXPECT_EQ(modDB::modelOf(db_).deferredDeletes.count(
                      QString("E:\\iPod_Control\\Music\\") + f + "#", Qt::CaseInsensitive),
                  1)
            << f << " in " << modDB::modelOf(db_).deferredDeletes.toStdString();
    EXPECT_FALSE(fs::exists(root_ / "ipod/mlwu.bat"));

    // Removal deletes the listed orphan and nothing else.
    dialogs_->expectMessage("Are you sure you wish to delete all songs listed?",
                            platform::ui::mb::Yes);
    QTest::mouseClick(ui(*w).cmdRemoveFiles, Qt::LeftButton);
    EXPECT_EQ(items.Count(), 0);
    EXPECT_EQ(ui(*w).lblInfo->text(), "Update complete");
    EXPECT_FALSE(fs::exists(music("F20/EXTRA.mp3")));
    EXPECT_TRUE(fs::exists(root_ / "ipod/outside.mp3"));
    EXPECT_FALSE(fs::exists(root_ / "ipod/Mlwdel.bat"));

    // A second scan finds nothing more.
    ASSERT_TRUE(scanned(*w));
    EXPECT_EQ(ui(*w).lblInfo->text(), "None found.");
    EXPECT_FALSE(ui(*w).cmdSelectAll->isEnabled());
    w->close();

    // Both libgpod and gnuPod's reader list the songs put back, with their tags.
    const ipoddb::WorkFile gpod = ipoddb::readITunesDB((root_ / "ipod").string());
    const ipoddb::WorkFile peer = ipodtest::tunes2pod(root_ / "ipod");
    for (const ipoddb::WorkFile* wf : {&gpod, &peer}) {
        std::map<std::string, std::string> artistOf;
        for (const auto& s : wf->songs)
            artistOf[ipoddb::attributeOr(s.attrs, "title")] =
                ipoddb::attributeOr(s.attrs, "artist");
        EXPECT_EQ(artistOf["Lost Tagged"], "Orphan Artist");
        EXPECT_EQ(artistOf["Lost In Mp4"], "M4A Artist");
        EXPECT_EQ(artistOf["Quoted Name"], "Q");
        EXPECT_TRUE(artistOf.count("NOTAGS"));
        // The untagged file takes the track its row showed.
        for (const auto& song : wf->songs) {
            if (ipoddb::attributeOr(song.attrs, "title") == "NOTAGS") {
                EXPECT_EQ(ipoddb::attributeOr(song.attrs, "songnum"), "1");
            }
        }
        EXPECT_FALSE(artistOf.count("To Be Removed"));
        EXPECT_EQ(static_cast<int>(wf->songs.size()), songsBefore + 4);
    }
}

TEST_F(CleanupOnDemoIpod, AFileTheAdderRefusesStaysWhereItWas) {
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    testing_support::writeFile(music("F05/BROKEN.mp3"), std::string(4096, '\x55'));
    frmCleanup* w = frmCleanup::showWindow(db_);
    ASSERT_TRUE(scanned(*w));
    ASSERT_EQ(ui(*w).lvFiles->ListItems().Count(), 1);
    w->cmdSelectAll_Click();
    QSignalSpy reAdded(w, &frmCleanup::reAddEnded);
    w->cmdAddToiPodDB_Click();
    ASSERT_TRUE(reAdded.wait(60000));
    EXPECT_TRUE(fs::exists(music("F05/BROKEN.mp3")));
    EXPECT_EQ(ui(*w).lvFiles->ListItems().Count(), 1);
    EXPECT_FALSE(modCleanup::PendingDeleteListContains("E:\\iPod_Control\\Music\\F05\\BROKEN.mp3"));
    EXPECT_TRUE(ui(*w).cmdRemoveFiles->isEnabled());
    w->close();
}

// "Select all", then a click on one row: that row alone is selected, and "Add to iPod" puts
// back its file only; the other stays listed and off the iPod.
TEST_F(CleanupOnDemoIpod, AClickAfterSelectAllAddsTheRowClickedOnly) {
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    fs::create_directories(music("F07"));
    ipodtest::makeTone(music("F07"), {"CLICKED.mp3", {{"title", "Clicked Song"}}});
    ipodtest::makeTone(music("F07"), {"LEFT.mp3", {{"title", "Left Song"}}});
    frmCleanup* w = frmCleanup::showWindow(db_);
    ASSERT_TRUE(scanned(*w));
    platform::ui::ListView* list = ui(*w).lvFiles;
    ASSERT_EQ(list->ListItems().Count(), 2);
    int clicked = 0;
    for (int i = 1; i <= 2; ++i)
        if (list->ListItems().Item(i).Text() == "Clicked Song") clicked = i;
    ASSERT_GT(clicked, 0);
    QTest::mouseClick(ui(*w).cmdSelectAll, Qt::LeftButton);
    EXPECT_EQ(list->SelectedCount(), 2);
    const QModelIndex at = list->listModel()->index(clicked - 1, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(at).center());
    EXPECT_EQ(list->SelectedIndexes(), std::vector<int>{clicked});

    QSignalSpy reAdded(w, &frmCleanup::reAddEnded);
    QTest::mouseClick(ui(*w).cmdAddToiPodDB, Qt::LeftButton);
    ASSERT_TRUE(reAdded.wait(60000));
    ASSERT_EQ(list->ListItems().Count(), 1);
    EXPECT_EQ(list->ListItems().Item(1).Text(), "Left Song");
    std::set<std::string> titles;
    for (const auto& song : ipodtest::tunes2pod(root_ / "ipod").songs)
        titles.insert(ipoddb::attributeOr(song.attrs, "title"));
    EXPECT_TRUE(titles.count("Clicked Song"));
    EXPECT_FALSE(titles.count("Left Song"));
    EXPECT_TRUE(fs::exists(music("F07/LEFT.mp3")));
    w->close();
}

// Cancel stops the window's own scan: clicked before the window's thread hears the walk is
// over, no lost file is listed. The next scan starts afresh and lists it.
TEST_F(CleanupOnDemoIpod, CancelStopsTheScanAndTheNextScanRunsWhole) {
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    ipodtest::makeTone(music("F03"), {"LOST1.mp3", {{"title", "Lost Tagged"}}});
    frmCleanup* w = frmCleanup::showWindow(db_);
    QSignalSpy ended(w, &frmCleanup::scanEnded);
    w->cmdScan_Click();
    w->cmdCancelScan_Click();
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_EQ(ui(*w).lvFiles->ListItems().Count(), 0);
    EXPECT_EQ(ui(*w).lblInfo->text(), "None found.");
    EXPECT_TRUE(ui(*w).cmdScan->isEnabled());
    ASSERT_TRUE(scanned(*w));
    EXPECT_EQ(ui(*w).lvFiles->ListItems().Count(), 1);
    w->close();
}

// The close box or Alt+F4 reaches the window while its scan runs: the window, deleted on
// close, must outlive the scan still running for it, and close once the scan has stopped.
TEST_F(CleanupOnDemoIpod, ACloseDuringTheScanStopsItAndClosesAfter) {
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    ipodtest::makeTone(music("F03"), {"LOST1.mp3", {{"title", "Lost Tagged"}}});
    QPointer<frmCleanup> w = frmCleanup::showWindow(db_);
    QTest::mouseClick(ui(*w).cmdScan, Qt::LeftButton);
    w->close();
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    QTRY_VERIFY(w.isNull());
    // Opened again, it scans whole.
    frmCleanup* again = frmCleanup::showWindow(db_);
    ASSERT_TRUE(scanned(*again));
    EXPECT_EQ(ui(*again).lblInfo->text(), "Checked 1 files found on iPod");
    again->close();
}

}  // namespace
