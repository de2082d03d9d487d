// Reading the database again in the started program on a demo iPod: a clean-up's re-add,
// an import and a second copy of the program on the same iPod. After each, every row of the
// song grid and of the play queue names the song it shows, and the iPod, read back by
// gnuPod's tunes2pod, holds exactly what the user did.
#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/app/started_program.h"
#include "main/database/db_testing.h"
#include "main/database/frm_cleanup.h"
#include "main/database/frm_loading.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_job.h"
#include "main/database/write_back_test_support.h"
#include "main/importing/frm_import_panel.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/write_request.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/process/process.h"
#include "platform/process/shell.h"
#include "platform/testing/ended_command.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

using namespace library;
namespace fs = std::filesystem;
namespace mb = platform::ui::mb;

namespace {

// Clicks the import's transfer button and waits for the run to end, told by the panel.
bool transferThrough(frmImportPanel& panel) {
    QSignalSpy ended(&panel, &frmImportPanel::songsTransferred);
    ui(panel).cmdTransferToiPod->click();
    return ended.count() > 0 || ended.wait(60000);
}

// Presses Delete in the grid and waits for the deletion it starts to end.
bool deleteInGrid(library::LibraryBrowser& view) {
    QSignalSpy ended(&view, &library::LibraryBrowser::deletionEnded);
    QTest::keyClick(ui(view).grdMusic, Qt::Key_Delete);
    return ended.count() > 0 || ended.wait(60000);
}

// Every row of the grid and of the hidden play queue shows the song its index names.
void expectRowsNameTheirSongs(LibraryBrowser& music, const modDB::SongModel& songs) {
    for (SongGridModel* model : {ui(music).grdMusicModel, ui(music).grdMusicList}) {
        SCOPED_TRACE(model == ui(music).grdMusicModel ? "grid" : "play queue");
        for (const SongGridRow& r : model->rows()) {
            const qint32 i = r.songIndex();
            ASSERT_TRUE(i >= 1 && static_cast<size_t>(i) < songs.songs.size()) << i;
            const clsDbSong& song = songs.songs[static_cast<size_t>(i)];
            EXPECT_EQ(r.text(), song.title);
            EXPECT_EQ(r.SubItems(colFilename), song.FileName) << r.text().toStdString();
        }
    }
}

// The playlist list's row whose text starts with `start` (1-based), 0 when none.
int playlistRow(LibraryBrowser& music, const QString& start) {
    for (int r = 1; r <= ui(music).grbiPodPlayLists->topLevelItemCount(); ++r)
        if (ui(music).grbiPodPlayLists->topLevelItem(r - 1)->text(0).startsWith(start)) return r;
    return 0;
}

int gridRowOf(LibraryBrowser& music, const QString& title) {
    const auto& rows = ui(music).grdMusicModel->rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text() == title) return static_cast<int>(i) + 1;
    return 0;
}

struct PeerView {
    std::map<std::string, std::map<std::string, std::string>> byTitle;
    std::map<std::string, std::set<std::string>> playlists;  // ordinary ones, by name
};

PeerView readWithTunes2pod(const fs::path& ipod) {
    const ipoddb::WorkFile wf = ipodtest::tunes2pod(ipod);
    PeerView v;
    std::map<std::string, std::string> titleOfId;
    for (const auto& s : wf.songs) {
        std::map<std::string, std::string> a(s.attrs.begin(), s.attrs.end());
        titleOfId[a["id"]] = a["title"];
        v.byTitle[a["title"]] = a;
    }
    for (const auto& pl : wf.playlists) {
        if (pl.kind != ipoddb::Playlist::Kind::Ordinary) continue;
        auto& members = v.playlists[ipoddb::attributeOr(pl.attrs, "name")];
        for (const auto& id : pl.ids) members.insert(titleOfId[id]);
    }
    return v;
}

QString windowsPath(const fs::path& native) {
    return QString::fromStdString(platform::fs::DriveMap::current().toWindows(native));
}

// An iPod gnuPod made with `count` songs, each its own file, the first in playlist "Mix".
void buildManySongIpod(const fs::path& ipod, const fs::path& scratch, int count) {
    ipodtest::PeerIpod layout;
    layout.groups = {{"Mix", {{"one.mp3", {{"title", "Song 1"}}, 1.0}}}};
    ipodtest::buildGnupodIpod(ipod, scratch, layout);
    const fs::path xml = ipod / "iPod_Control/.gnupod/GNUtunesDB.xml";
    std::string text = ipodtest::readAll(xml);
    const auto start = text.find("<file ");
    const auto end = text.find('\n', start);
    ASSERT_NE(start, std::string::npos);
    const std::string line = text.substr(start, end - start);
    const auto valueOf = [&](const std::string& name) {
        const auto at = line.find(" " + name + "=\"") + name.size() + 3;
        return line.substr(at, line.find('"', at) - at);
    };
    const std::string path = valueOf("path");
    std::string file = path;
    std::replace(file.begin(), file.end(), ':', '/');
    std::string lines;
    for (int i = 2; i <= count; ++i) {
        const std::string n = std::to_string(i);
        const std::string copyPath = path.substr(0, path.rfind(':') + 1) + "m" + n + ".mp3";
        std::string copyFile = copyPath;
        std::replace(copyFile.begin(), copyFile.end(), ':', '/');
        fs::create_hard_link(ipod / file.substr(1), ipod / copyFile.substr(1));
        std::string copy = line;
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"id", std::to_string(1000 + i)}, {"title", "Song " + n}, {"path", copyPath}})
            copy.replace(copy.find(" " + name + "=\"") + name.size() + 3, valueOf(name).size(),
                         value);
        lines += "\n" + copy;
    }
    text.insert(end, lines);
    testing_support::writeFile(xml, text);
    const auto r = testing_support::runGnupod({"mktunes", "-m", ipod.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

// gnuPod, another program, adds a song titled "From gnuPod" to the iPod and writes the
// iPod's database; the song's file is made in `scratch`.
void gnuPodAddsASong(const fs::path& scratch, const std::string& ipod) {
    ipodtest::makeTone(scratch, {"gnupod.mp3", {{"title", "From gnuPod"}}});
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"gnupod_addsong", "-m", ipod, (scratch / "gnupod.mp3").string()},
          std::vector<std::string>{"mktunes", "-m", ipod}}) {
        const auto r = testing_support::runGnupod(argv);
        EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    }
}

// The program started on an iPod of enough songs for a read of the work file to take its
// time on its thread.
class ModelBeingRead : public ::testing::Test {
protected:
    static constexpr int kSongs = 700;
    void SetUp() override {
        program.makeIpod = [&](const fs::path& ipod) {
            ipodtest::useDrive(ipod, root.path() / "tmp");
            buildManySongIpod(ipod, root.path() / "scratch", kSongs);
        };
        std::string why;
        ASSERT_TRUE(program.start(root.path(), &why)) << why;
    }

    testing_support::TempDir root;
    testing_support::StartedProgram program;
};

// An outside tool's song in the work file, on a file already there, as an import's adder
// leaves it.
void addSongToTheWorkFile(modDB::SongDatabase& db, const std::string& title) {
    const auto workFile = platform::fs::toNative(db.workFilePath().toStdString());
    ASSERT_TRUE(workFile);
    std::string text = testing_support::readFile(*workFile);
    const auto at = text.find("<file ");
    ASSERT_NE(at, std::string::npos);
    std::string line = text.substr(at, text.find('\n', at) - at);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"title=\"Song 1\"", "title=\"" + title + "\""}, {" id=\"", " id=\"9"}}) {
        ASSERT_NE(line.find(from), std::string::npos) << line;
        line.replace(line.find(from), from.size(), to);
    }
    text.insert(text.find("</files>"), line + "\n");
    testing_support::writeFile(*workFile, text);
}

// A read of the work file again (here after an outside tool added a song) runs on a thread of
// its own: the call returns at once, and while the read runs its progress window shows and
// the grid keeps the user's songs whole. The user presses Delete on a row meanwhile (and
// would answer Yes): the key is refused under the busy cursor, and no song goes. The views
// learn of the new song at the read's end, and what follows the read comes after that.
// gnuPod reads every song and the playlist back.
TEST_F(ModelBeingRead, AReadReturnsAtOnceAndAKeyPressedMeanwhileIsRefused) {
    LibraryBrowser& music = *program.music;
    modDB::SongDatabase& db = program.database();
    ASSERT_EQ(ui(music).grdMusicModel->rowCount(), kSongs);
    ASSERT_EQ(readWithTunes2pod(program.ipod).byTitle.size(), static_cast<size_t>(kSongs));
    music.selectRow(2);
    ui(music).grdMusic->setFocus();

    QSignalSpy told(&program.database().events(), &modDB::DatabaseEvents::reread);
    bool followed = false;
    std::unique_ptr<modDB::ChangeRun> change = modDB::ChangeRun::begin(db);
    ASSERT_TRUE(change);
    addSongToTheWorkFile(db, "From The Tool");
    change->readAgain(modDB::AfterReread::AllSongs, [&] {
        followed = true;
        EXPECT_EQ(told.count(), 1);
    });
    change.reset();
    EXPECT_TRUE(program.database().reading());
    EXPECT_FALSE(followed);
    EXPECT_EQ(told.count(), 0);
    EXPECT_TRUE(frmLoading::WorkShown());
    EXPECT_EQ(modDB::modelOf(db).songCount, kSongs);
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), kSongs);
    expectRowsNameTheirSongs(music, modDB::modelOf(db));
    // The refusal shows: the windows wear the busy cursor.
    EXPECT_TRUE(QApplication::overrideCursor() &&
                QApplication::overrideCursor()->shape() == Qt::BusyCursor);
    QTest::keyClick(ui(music).grdMusic, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return followed; }, 30000));
    EXPECT_FALSE(program.database().reading());
    EXPECT_FALSE(frmLoading::WorkShown());
    EXPECT_FALSE(QApplication::overrideCursor());

    EXPECT_EQ(modDB::modelOf(db).songCount, kSongs + 1);
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), kSongs + 1);
    EXPECT_TRUE(gridRowOf(music, "From The Tool"));
    expectRowsNameTheirSongs(music, modDB::modelOf(db));
    PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle.size(), static_cast<size_t>(kSongs));
    EXPECT_EQ(peer.playlists["Mix"], std::set<std::string>{"Song 1"});
    EXPECT_TRUE(program.dialogs->failures().isEmpty())
        << program.dialogs->failures().join("\n").toStdString();
}

// A write asked while the work file is read again (here by an outside tool that added a song
// to it) is not made of the model being replaced, and not dropped either: it is made once the
// read is over, of the model read, and the iPod then holds the tool's song. Here it is asked
// by code that runs among the events that go on during the read.
TEST_F(ModelBeingRead, AWriteAskedDuringTheReadIsMadeOnceItIsOver) {
    modDB::SongDatabase& db = program.database();
    ASSERT_TRUE(modDB::ReadAgain(db, modDB::AfterReread::KeepRows, [&] {
        addSongToTheWorkFile(db, "From The Tool");
        return true;
    }));
    ASSERT_TRUE(program.database().reading());
    modDB::WriteBackJob& job = db.writeJob();
    job.request(modDB::WriteBackJob::Kind::IPod);
    EXPECT_EQ(job.state(), modDB::WriteBackJob::State::WaitingForRead);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.database().reading(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !db.writeRunning(); }, 30000));
    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle.size(), static_cast<size_t>(kSongs + 1));
    EXPECT_TRUE(peer.byTitle.count("From The Tool"));
    EXPECT_EQ(peer.playlists.at("Mix"), std::set<std::string>{"Song 1"});
    EXPECT_TRUE(program.dialogs->failures().isEmpty())
        << program.dialogs->failures().join("\n").toStdString();
}

// The user kept what another program (gnuPod, which added a song) left on the iPod: the model
// is read from the iPod's database afresh on a thread of its own. The call returns with the
// read running; the windows' events run meanwhile and see the user's songs whole, never a
// model half read. At the end the grid and the model hold gnuPod's songs, and the database
// they came from is the one a later write measures the iPod against.
TEST_F(ModelBeingRead, SongsKeptFromAnotherProgramAreReadWhileTheWindowsRun) {
    LibraryBrowser& music = *program.music;
    modDB::SongDatabase& db = program.database();
    const std::string ipod = program.ipod.string();
    gnuPodAddsASong(root.path(), ipod);
    const PeerView theirs = readWithTunes2pod(program.ipod);
    ASSERT_EQ(theirs.byTitle.size(), static_cast<size_t>(kSongs + 1));

    int ticksWhileRead = 0;
    QStringList halfRead;
    QTimer events;
    events.callOnTimeout([&] {
        if (!program.database().reading()) return;
        ++ticksWhileRead;
        const qint32 count = modDB::modelOf(db).songCount;
        if (count + 1 != static_cast<qint32>(modDB::modelOf(db).songs.size()) ||
            (count != kSongs && count != kSongs + 1) ||
            ui(music).grdMusicModel->rowCount() != count)
            halfRead << QStringLiteral("%1 songs, %2 rows")
                            .arg(modDB::modelOf(db).songs.size() - 1)
                            .arg(ui(music).grdMusicModel->rowCount());
    });
    events.start(0);

    QSignalSpy told(&program.database().events(), &modDB::DatabaseEvents::reread);
    bool followed = false;
    modDB::writeBackOf(db).askRereadFromIPod();
    modDB::ReadFromIPodIfAsked(db, [&] {
        followed = true;
        EXPECT_EQ(told.count(), 1);
    });
    EXPECT_TRUE(program.database().reading());
    EXPECT_FALSE(followed);
    EXPECT_EQ(told.count(), 0);
    EXPECT_EQ(modDB::modelOf(db).songCount, kSongs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return followed; }, 60000));
    events.stop();
    EXPECT_GT(ticksWhileRead, 0);
    EXPECT_TRUE(halfRead.isEmpty()) << halfRead.join("; ").toStdString();
    EXPECT_FALSE(program.database().reading());
    EXPECT_FALSE(QApplication::overrideCursor());

    std::set<std::string> modelTitles, peerTitles;
    for (size_t i = 1; i < modDB::modelOf(db).songs.size(); ++i)
        modelTitles.insert(modDB::modelOf(db).songs[i].title.toStdString());
    for (const auto& [title, attrs] : theirs.byTitle) peerTitles.insert(title);
    EXPECT_EQ(modelTitles, peerTitles);
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), kSongs + 1);
    EXPECT_TRUE(gridRowOf(music, "From gnuPod"));
    expectRowsNameTheirSongs(music, modDB::modelOf(db));
    EXPECT_FALSE(db.edited());
    EXPECT_EQ(
        modDB::writeBackOf(db).iPodDbSeen(),
        QByteArray::fromStdString(ipoddb::databaseStampOf(ipod + "/iPod_Control/iTunes/iTunesDB")));
    EXPECT_TRUE(program.dialogs->failures().isEmpty())
        << program.dialogs->failures().join("\n").toStdString();
}

using StartBatch = std::function<std::unique_ptr<platform::process::Started>(const QString&)>;

// The program started on a fresh demo iPod, and what the stories below do to it and read
// back from it with gnuPod.
class DatabaseReadAgain : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(program.start(root.path(), &why)) << why;
        ipod = program.ipod.string();
    }

    void gnupod(const std::vector<std::string>& argv) {
        const auto r = testing_support::runGnupod(argv);
        ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    }

    void commentOn(const std::string& title, const QString& comment) {
        LibraryBrowser& music = *program.music;
        const int row = gridRowOf(music, QString::fromStdString(title));
        ASSERT_TRUE(row) << title;
        music.selectRow(row);
        program.dialogs->expectInput("Enter new comment:", comment);
        ui(music).mnuSetComment->trigger();
        awaitWrite();
    }

    // The writer tool runs among the window's events: the write is over once it has ended.
    void awaitWrite() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !program.database().writeRunning(); }, 30000))
            << "the write never ended";
    }

    // The close's questions as the window's close asks them: a close whose write runs goes on
    // once it is over.
    void queryClose(int& cancel) {
        cancel = 0;
        program.window->Form_QueryUnload(cancel, 0);
        if (!cancel || !program.database().writeRunning()) return;
        awaitWrite();
        cancel = 0;
        program.window->Form_QueryUnload(cancel, 0);
    }

    void expectEverySongHasItsFile(const PeerView& peer) {
        for (const auto& [title, a] : peer.byTitle) {
            std::string path = a.at("path");
            std::replace(path.begin(), path.end(), ':', '/');
            EXPECT_TRUE(fs::is_regular_file(program.ipod / path.substr(1))) << title << " " << path;
        }
    }

    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string ipod;
};

TEST_F(DatabaseReadAgain, CleanupReAddKeepsEveryRowOnItsSongAndThePendingEdits) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    ASSERT_GE(ui(music).grdMusicModel->rowCount(), 4);

    // One song off the iPod from "All songs"; the play queue mirrors the grid afterwards.
    ui(music).grbiPodPlayLists->setCurrentItem(ui(music).grbiPodPlayLists->topLevelItem(0));
    const QString gone = ui(music).grdMusicModel->rows()[1].text();
    music.selectRow(2);
    dialogs.expectMessage("Are you sure you want to delete the selected songs from the iPod?",
                          mb::Yes);
    ASSERT_TRUE(deleteInGrid(music));
    ASSERT_FALSE(gridRowOf(music, gone));

    // A new playlist with a song dropped on it: edits only the model holds so far.
    dialogs.expectInput("Enter name of new playlist:", QString("Kept Mix"));
    dialogs.expectMessage("a Podcast playlist?", mb::No);
    ui(music).mnuAddPlayList->trigger();
    const int mixRow = playlistRow(music, "Kept Mix");
    ASSERT_TRUE(mixRow);
    const QString dropped = ui(music).grdMusicModel->rows()[0].text();
    music.selectRow(1);
    music.setCurrentPlaylist(mixRow);
    music.grbiPodPlayLists_OLEDragDrop();
    ASSERT_TRUE(program.database().edited());

    // A lost file without tags goes back through the clean-up window.
    fs::create_directories(program.ipod / "iPod_Control/Music/F03");
    ipodtest::makeTone(program.ipod / "iPod_Control/Music/F03", {"NOTAGS.mp3", {}});
    QStringList logged;
    bool progressShown = false;
    // Opened as the main window's menu opens it, with the progress the program hands it.
    ASSERT_TRUE(program.window->hooks().showCleanup);
    program.window->hooks().showCleanup();
    frmCleanup* cleanup = nullptr;
    for (frmCleanup* open : program.window->findChildren<frmCleanup*>())
        if (open->isVisible()) cleanup = open;
    ASSERT_TRUE(cleanup);
    const auto install = cleanup->hooks().openProgress;
    ASSERT_TRUE(install);
    cleanup->hooks().openProgress = [&](QWidget* owner) {
        frmCleanup::ReAddProgress p = install(owner);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<frmImportToIpod*>(w) && w->isVisible()) progressShown = true;
        auto log = p.log;
        p.log = [&logged, log](const QString& line) {
            logged << line;
            log(line);
        };
        return p;
    };
    QSignalSpy scanned(cleanup, &frmCleanup::scanEnded);
    QTest::mouseClick(ui(*cleanup).cmdScan, Qt::LeftButton);
    ASSERT_TRUE(scanned.wait(30000));
    ASSERT_EQ(ui(*cleanup).lvFiles->ListItems().Count(), 1);
    QTest::mouseClick(ui(*cleanup).cmdSelectAll, Qt::LeftButton);
    QSignalSpy reAdded(cleanup, &frmCleanup::reAddEnded);
    QTest::mouseClick(ui(*cleanup).cmdAddToiPodDB, Qt::LeftButton);
    ASSERT_TRUE(reAdded.wait(60000));
    EXPECT_EQ(ui(*cleanup).lblInfo->text(), "Update complete");
    EXPECT_EQ(ui(*cleanup).lvFiles->ListItems().Count(), 0);
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(logged.filter("importing song: NOTAGS").size() == 1)
        << logged.join("\n").toStdString();
    EXPECT_TRUE(logged.filter("Updating iPod...").size() == 1);
    cleanup->close();
    QApplication::processEvents();

    // The grid shows "All songs" as the new read holds them, each row its own song.
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(),
              static_cast<int>(modDB::modelOf(program.database()).songCount));
    EXPECT_TRUE(gridRowOf(music, "NOTAGS"));
    EXPECT_FALSE(gridRowOf(music, gone));
    expectRowsNameTheirSongs(music, modDB::modelOf(program.database()));
    EXPECT_TRUE(playlistRow(music, "Kept Mix (1)"));
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();

    // What the iPod holds, read by gnuPod: the deletion, the playlist and the song put back
    // with the track number its row showed.
    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle.size(),
              static_cast<size_t>(modDB::modelOf(program.database()).songCount));
    EXPECT_FALSE(peer.byTitle.count(gone.toStdString()));
    ASSERT_TRUE(peer.byTitle.count("NOTAGS"));
    EXPECT_EQ(peer.byTitle.at("NOTAGS").at("songnum"), "1");
    ASSERT_TRUE(peer.playlists.count("Kept Mix"));
    EXPECT_EQ(peer.playlists.at("Kept Mix"), std::set<std::string>{dropped.toStdString()});
}

TEST_F(DatabaseReadAgain, ImportShowsItsSongsAndKeepsTheRowsThatDidNotArrive) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto* panel = qobject_cast<frmImportPanel*>(ui(*program.window).picImport);
    ASSERT_TRUE(panel);
    const int before = ui(music).grdMusicModel->rowCount();
    // The play queue mirrors the grid, as after any sort or play.
    music.CheckCopyMusic();

    // Two good files, and three the iPod cannot take.
    const fs::path in = root.path() / "in";
    fs::create_directories(in);
    ipodtest::makeTone(in, {"good one.mp3", {{"title", "Good One"}, {"artist", "Imp"}}});
    ipodtest::makeTone(in, {"good two.mp3", {{"title", "Good Two"}, {"artist", "Imp"}}});
    testing_support::writeFile(in / "empty.mp3", "");
    testing_support::writeFile(in / "letter.mp3", "Dear friend, this is no song.\n");
    fs::copy_file(in / "good one.mp3", in / "say \"hi\".mp3");
    program.window->ResetButtons(2);  // the import mode, as its button shows it
    for (const char* f :
         {"good one.mp3", "empty.mp3", "letter.mp3", "say \"hi\".mp3", "good two.mp3"}) {
        using Kind = platform::ui::ScriptedDialogs::Kind;
        dialogs.expect({Kind::OpenFile, {}, mb::Ok, windowsPath(in / f), {}});
        QTest::mouseClick(ui(*panel).cmdAddFile, Qt::LeftButton);
    }
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 5);
    ASSERT_TRUE(ui(*panel).cmdTransferToiPod->isEnabled());
    dialogs.expectMessage("2 of 5 songs added.", mb::Ok);
    panel->setTransferWindowShown([](frmImportToIpod*) {});
    ASSERT_TRUE(transferThrough(*panel));
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();

    // The rows whose songs did not arrive stay, each saying why.
    auto& rows = ui(*panel).grdImport->ListItems();
    ASSERT_EQ(rows.Count(), 3);
    std::map<QString, QString> reason;
    for (int i = 1; i <= rows.Count(); ++i) {
        const QString path = rows.Item(i).SubItems(8);
        reason[path.mid(path.lastIndexOf('\\') + 1).toLower()] = rows.Item(i).ToolTipText();
    }
    EXPECT_EQ(reason["empty.mp3"], "the file is empty");
    EXPECT_FALSE(reason["letter.mp3"].isEmpty());
    EXPECT_TRUE(reason["say \"hi\".mp3"].contains("quote"))
        << reason["say \"hi\".mp3"].toStdString();

    // The grid shows the new songs at once, every row its own song.
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), before + 2);
    EXPECT_EQ(static_cast<int>(modDB::modelOf(program.database()).songCount), before + 2);
    EXPECT_TRUE(gridRowOf(music, "Good One") && gridRowOf(music, "Good Two"));
    EXPECT_EQ(ui(music).lblSongCount->text(), QString::number(before + 2));
    expectRowsNameTheirSongs(music, modDB::modelOf(program.database()));

    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle.size(), static_cast<size_t>(before + 2));
    EXPECT_TRUE(peer.byTitle.count("Good One") && peer.byTitle.count("Good Two"));
}

// The re-read after an import fills the grid behind a progress window, and events come while
// it shows: among them may come the message that the iPod is gone, after which the program
// ends. What stands behind such a message is the user's songs, never an empty grid.
TEST_F(DatabaseReadAgain, EventsThatRunDuringTheGridsFillSeeTheUsersSongs) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto* panel = qobject_cast<frmImportPanel*>(ui(*program.window).picImport);
    ASSERT_TRUE(panel);
    const int before = ui(music).grdMusicModel->rowCount();
    ASSERT_GT(before, 0);
    const fs::path in = root.path() / "in";
    fs::create_directories(in);
    ipodtest::makeTone(in, {"late one.mp3", {{"title", "Late One"}, {"artist", "Imp"}}});
    program.window->ResetButtons(2);
    using Kind = platform::ui::ScriptedDialogs::Kind;
    dialogs.expect({Kind::OpenFile, {}, mb::Ok, windowsPath(in / "late one.mp3"), {}});
    QTest::mouseClick(ui(*panel).cmdAddFile, Qt::LeftButton);
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 1);

    // The first event that comes once a progress window (the read's, the fill's) shows.
    std::vector<int> seen;
    size_t shows = 0;
    struct OnShow : QObject {
        std::function<void()> shown;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && qobject_cast<frmLoading*>(o)) shown();
            return false;
        }
    } onShow;
    onShow.shown = [&] {
        ++shows;
        QTimer::singleShot(0, &onShow,
                           [&] { seen.push_back(ui(music).grdMusicModel->rowCount()); });
    };
    qApp->installEventFilter(&onShow);
    panel->setTransferWindowShown([](frmImportToIpod*) {});
    ASSERT_TRUE(transferThrough(*panel));
    qApp->removeEventFilter(&onShow);
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();

    ASSERT_GE(shows, 2u) << "the read and the fill showed no progress window";
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == shows; }, 10000));
    for (int rows : seen) EXPECT_GE(rows, before);
    EXPECT_EQ(ui(music).grdMusicModel->rowCount(), before + 1);
    expectRowsNameTheirSongs(music, modDB::modelOf(program.database()));
}

// A second copy of the program on the same iPod: copy A adds a song and writes the iPod
// while this copy (B) is open.
TEST_F(DatabaseReadAgain, ASecondCopyNeverSilentlyUndoesTheFirstCopysChanges) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    const std::string bin = std::getenv("MLW_BIN_DIR");
    int added = 0;
    fs::create_directories(root.path() / "a");
    // Copy A hands its tools the iPod it found, as this copy does.
    const std::string handed = std::string(platform::fs::kIdentityVariable) + "=" +
                               platform::process::programEnvironment()
                                   .value(QString::fromLatin1(platform::fs::kIdentityVariable))
                                   .toStdString();
    auto copyAAddsASong = [&](const std::string& title) {
        ipodtest::makeTone(root.path() / "a", {title + ".mp3", {{"title", title}}});
        const auto r =
            testing_support::run({"env", handed, bin + "/addsong",
                                  "-m=E:", (root.path() / "a" / (title + ".mp3")).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto w =
            testing_support::run({"env", handed, bin + "/toipod", "-m=E:", "-n=Demo iPod"});
        ASSERT_EQ(w.exitCode, 0) << w.err;
        ++added;
    };
    const size_t songs = static_cast<size_t>(modDB::modelOf(program.database()).songCount);

    // B changed nothing: its close writes nothing, and A's song stays.
    copyAAddsASong("From Copy A");
    int cancel = 0;
    queryClose(cancel);
    EXPECT_TRUE(readWithTunes2pod(program.ipod).byTitle.count("From Copy A"));
    EXPECT_EQ(readWithTunes2pod(program.ipod).byTitle.size(), songs + 1);

    // B has an edit of its own: its close brings it onto the iPod as A left it. They changed
    // different things, so nothing is asked and both stay; B's model follows the iPod.
    QString onB;
    auto bMakesAPlaylist = [&](const QString& name) {
        dialogs.expectInput("Enter name of new playlist:", name);
        dialogs.expectMessage("a Podcast playlist?", mb::No);
        ui(music).mnuAddPlayList->trigger();
        // gnuPod's reader cannot read an empty playlist: one song goes on it.
        onB = ui(music).grdMusicModel->rows()[0].text();
        music.selectRow(1);
        music.setCurrentPlaylist(playlistRow(music, name));
        ASSERT_TRUE(music.currentPlaylist());
        music.grbiPodPlayLists_OLEDragDrop();
        ASSERT_TRUE(program.database().edited());
    };
    for (const char* title : {"Again From A", "Third From A"}) {
        SCOPED_TRACE(title);
        const QString list = QStringLiteral("From Copy B with ") + title;
        bMakesAPlaylist(list);
        copyAAddsASong(title);
        queryClose(cancel);
        const PeerView peer = readWithTunes2pod(program.ipod);
        EXPECT_TRUE(peer.byTitle.count(title));
        ASSERT_TRUE(peer.playlists.count(list.toStdString()));
        EXPECT_EQ(peer.playlists.at(list.toStdString()), std::set<std::string>{onB.toStdString()});
        EXPECT_EQ(peer.byTitle.size(), songs + static_cast<size_t>(added));
        EXPECT_EQ(static_cast<size_t>(modDB::modelOf(program.database()).songCount),
                  songs + static_cast<size_t>(added));
        EXPECT_TRUE(playlistRow(music, list));
        expectRowsNameTheirSongs(music, modDB::modelOf(program.database()));
    }
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
    EXPECT_EQ(added, 3);
}

// Another program (gnuPod) deletes a song with its file and adds one while this copy holds
// a comment the iPod lacks. The close brings the comment onto the iPod as gnuPod left it:
// the deleted song stays gone, gnuPod's song stays listed, and every listed song has its
// file. Only a value both changed is asked about.
TEST_F(DatabaseReadAgain, ACloseBringsItsEditsOntoWhatAnotherProgramWrote) {
    ASSERT_TRUE(ipodtest::havePeers()) << "ffmpeg and gnupod-tools are needed";
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;

    const std::string kept = ui(music).grdMusicModel->rows()[0].text().toStdString();
    const std::string victim = ui(music).grdMusicModel->rows()[1].text().toStdString();
    const std::string other = ui(music).grdMusicModel->rows()[2].text().toStdString();
    // The first write after a read goes to the iPod (it brings the ratings to the iPod's
    // scale); the second stays in the work file until the close.
    commentOn(other, "Only ours");
    commentOn(kept, "Kept here");
    PeerView before = readWithTunes2pod(program.ipod);
    ASSERT_TRUE(before.byTitle.count(victim));
    ASSERT_NE(before.byTitle[kept]["comment"], "Kept here");
    const std::string victimFile = before.byTitle[victim]["path"];
    gnupod(
        {"gnupod_search", "-m", ipod, "-i", "^" + before.byTitle[victim]["id"] + "$", "--delete"});
    ipodtest::makeTone(root.path(), {"gnupod.mp3", {{"title", "From gnuPod"}}});
    gnupod({"gnupod_addsong", "-m", ipod, (root.path() / "gnupod.mp3").string()});
    gnupod({"mktunes", "-m", ipod});

    int cancel = 0;
    queryClose(cancel);
    PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_FALSE(peer.byTitle.count(victim));
    EXPECT_TRUE(peer.byTitle.count("From gnuPod"));
    EXPECT_EQ(peer.byTitle[kept]["comment"], "Kept here");
    EXPECT_EQ(peer.byTitle[other]["comment"], "Only ours");
    EXPECT_EQ(peer.byTitle.size(), before.byTitle.size());
    expectEverySongHasItsFile(peer);
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();

    // Both change the same song's comment: that one value is asked about, and No keeps
    // gnuPod's while this copy's other edit still goes.
    commentOn(other, "Ours again");
    commentOn(kept, "Ours again");
    before = readWithTunes2pod(program.ipod);
    ASSERT_NE(before.byTitle[kept]["comment"], "Ours again");
    gnupod({"gnupod_search", "-m", ipod, "-i", "^" + before.byTitle[kept]["id"] + "$",
            "--rename=comment=Theirs"});
    gnupod({"mktunes", "-m", ipod});
    dialogs.expectMessage("changed by another program", mb::No);
    queryClose(cancel);
    peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle[kept]["comment"], "Theirs");
    EXPECT_EQ(peer.byTitle[other]["comment"], "Ours again");
    EXPECT_FALSE(peer.byTitle.count(victim));
    expectEverySongHasItsFile(peer);
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// Another program (gnuPod) writes the iPod's database after this copy measured it for its
// write and before the writer tool replaces it. The tool finds it changed and replaces
// nothing; the write merges once more and brings this copy's edit onto what gnuPod wrote,
// so gnuPod's song stays and every listed song has its file.
TEST_F(DatabaseReadAgain, AWriteOfAnotherProgramJustBeforeOursIsMergedNotOverwritten) {
    ASSERT_TRUE(ipodtest::havePeers()) << "ffmpeg and gnupod-tools are needed";
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    int writerRuns = 0;
    services.startBatch = [&](const QString& batch) {
        if (writerRuns++ == 0) gnuPodAddsASong(root.path(), ipod);
        return realStart(batch);
    };
    const std::string title = ui(music).grdMusicModel->rows()[0].text().toStdString();
    const size_t songs = readWithTunes2pod(program.ipod).byTitle.size();
    const int row = gridRowOf(music, QString::fromStdString(title));
    ASSERT_TRUE(row);
    music.selectRow(row);
    // The merged file is read back on a thread of its own: the window's loop runs meanwhile.
    modDB::WriteBackJob& job = program.database().writeJob();
    int ticksInTheReadBack = 0;
    QTimer events;
    events.callOnTimeout([&] {
        if (program.database().reading() && job.state() == modDB::WriteBackJob::State::ReadingBack)
            ++ticksInTheReadBack;
    });
    events.start(0);
    dialogs.expectInput("Enter new comment:", QStringLiteral("Ours, after theirs"));
    ui(music).mnuSetComment->trigger();
    awaitWrite();
    events.stop();
    services.startBatch = realStart;
    EXPECT_GT(ticksInTheReadBack, 0);
    EXPECT_EQ(writerRuns, 2);
    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_TRUE(peer.byTitle.count("From gnuPod"));
    EXPECT_EQ(peer.byTitle.size(), songs + 1);
    ASSERT_TRUE(peer.byTitle.count(title));
    EXPECT_EQ(peer.byTitle.at(title).at("comment"), "Ours, after theirs");
    expectEverySongHasItsFile(peer);
    // The grid follows the merged database.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gridRowOf(music, "From gnuPod") != 0; }, 30000));
    expectRowsNameTheirSongs(music, modDB::modelOf(program.database()));
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// gnuPod adds a song while this copy holds an edit, and what the copy read last is gone, so
// nothing can be merged: the write asks, and No keeps the iPod as gnuPod left it. The songs
// are read from the iPod afresh: the grid shows gnuPod's song and no longer the edit, and
// gnuPod reads its song and no edit back.
TEST_F(DatabaseReadAgain, KeepingAnotherProgramsSongsShowsThemAndDropsTheEdit) {
    ASSERT_TRUE(ipodtest::havePeers()) << "ffmpeg and gnupod-tools are needed";
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    modDB::SongDatabase& db = program.database();
    const std::string title = ui(music).grdMusicModel->rows()[0].text().toStdString();
    const size_t songs = readWithTunes2pod(program.ipod).byTitle.size();
    gnuPodAddsASong(root.path(), ipod);
    const auto base = platform::fs::toNative(db.iPodDbTextPath().toStdString());
    ASSERT_TRUE(base);
    std::error_code ec;
    fs::remove(*base, ec);

    QSignalSpy told(&program.database().events(), &modDB::DatabaseEvents::reread);
    music.selectRow(gridRowOf(music, QString::fromStdString(title)));
    dialogs.expectInput("Enter new comment:", QStringLiteral("Dropped"));
    dialogs.expectMessage("Write the changes made here over them?", mb::No);
    ui(music).mnuSetComment->trigger();
    awaitWrite();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.count() > 0; }, 30000));
    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle.size(), songs + 1);
    EXPECT_TRUE(peer.byTitle.count("From gnuPod"));
    ASSERT_TRUE(peer.byTitle.count(title));
    const auto& attrs = peer.byTitle.at(title);
    EXPECT_TRUE(!attrs.count("comment") || attrs.at("comment") != "Dropped");
    EXPECT_TRUE(gridRowOf(music, "From gnuPod"));
    EXPECT_EQ(static_cast<size_t>(modDB::modelOf(db).songCount), songs + 1);
    expectRowsNameTheirSongs(music, modDB::modelOf(db));
    const int row = gridRowOf(music, QString::fromStdString(title));
    ASSERT_TRUE(row);
    EXPECT_NE(ui(music).grdMusicModel->rows()[row - 1].SubItems(colComments), "Dropped");
    EXPECT_FALSE(db.edited());
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// A write merges this copy's edit onto what gnuPod wrote, and the writer then fails: the
// model holds the merged songs, and what they were merged against is where this copy's
// edits are measured from from then on. gnuPod changes a value it had changed before; the
// next write takes gnuPod's new value without asking (this copy never changed it), keeps
// gnuPod's song and deletion, and brings both of this copy's edits onto the iPod.
TEST_F(DatabaseReadAgain, AFailedWriteAfterAMergeMeasuresTheNextMergeFromWhatItMerged) {
    ASSERT_TRUE(ipodtest::havePeers()) << "ffmpeg and gnupod-tools are needed";
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;

    const std::string kept = ui(music).grdMusicModel->rows()[0].text().toStdString();
    const std::string victim = ui(music).grdMusicModel->rows()[1].text().toStdString();
    const std::string theirs = ui(music).grdMusicModel->rows()[2].text().toStdString();
    const std::string later = ui(music).grdMusicModel->rows()[3].text().toStdString();
    PeerView before = readWithTunes2pod(program.ipod);
    const size_t songs = before.byTitle.size();
    ASSERT_TRUE(before.byTitle.count(victim));
    gnupod(
        {"gnupod_search", "-m", ipod, "-i", "^" + before.byTitle[victim]["id"] + "$", "--delete"});
    gnupod({"gnupod_search", "-m", ipod, "-i", "^" + before.byTitle[theirs]["id"] + "$",
            "--rename=comment=Theirs first"});
    ipodtest::makeTone(root.path(), {"gnupod.mp3", {{"title", "From gnuPod"}}});
    gnupod({"gnupod_addsong", "-m", ipod, (root.path() / "gnupod.mp3").string()});
    gnupod({"mktunes", "-m", ipod});

    // The writer tool fails (as on a full iPod) after the merge. As the tool does, it first
    // refuses a database that no longer is the one the write expects.
    services.startBatch = [&](const QString&) -> std::unique_ptr<platform::process::Started> {
        // What the tool would find in its request.
        return std::make_unique<testing_support::RequestedCommand>(
            [db = ipod + "/iPod_Control/iTunes/iTunesDB"](
                const std::optional<ipoddb::WriteRequest>& request) {
                const std::string now = ipoddb::databaseStampOf(db);
                return request && now != request->database ? 5 : 1;
            });
    };
    music.selectRow(gridRowOf(music, QString::fromStdString(kept)));
    dialogs.expectInput("Enter new comment:", QStringLiteral("Kept here"));
    dialogs.expectMessage("The iPod was not updated", mb::Ok);
    ui(music).mnuSetComment->trigger();
    awaitWrite();
    services.startBatch = realStart;
    ASSERT_TRUE(dialogs.scriptDone()) << dialogs.failures().join("\n").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gridRowOf(music, "From gnuPod") != 0; }, 30000));
    EXPECT_FALSE(gridRowOf(music, QString::fromStdString(victim)));

    before = readWithTunes2pod(program.ipod);
    ASSERT_EQ(before.byTitle[theirs]["comment"], "Theirs first");
    gnupod({"gnupod_search", "-m", ipod, "-i", "^" + before.byTitle[theirs]["id"] + "$",
            "--rename=comment=Theirs again"});
    gnupod({"mktunes", "-m", ipod});

    commentOn(later, "Ours later");
    PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_TRUE(peer.byTitle.count("From gnuPod"));
    EXPECT_FALSE(peer.byTitle.count(victim));
    EXPECT_EQ(peer.byTitle.size(), songs);
    EXPECT_EQ(peer.byTitle[theirs]["comment"], "Theirs again");
    EXPECT_EQ(peer.byTitle[kept]["comment"], "Kept here");
    EXPECT_EQ(peer.byTitle[later]["comment"], "Ours later");
    EXPECT_FALSE(program.database().iPodBehind());
    expectRowsNameTheirSongs(music, modDB::modelOf(program.database()));
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// The user closes the window while this copy's own write-back is still handing the work
// file to the iPod (the write pumps events): the close is not taken in the middle of the
// write, nothing asks about another copy, and the window closes once the write is done.
TEST_F(DatabaseReadAgain, ACloseDuringTheWriteBackWaitsForItAndAsksNothing) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    bool closeSent = false, acceptedMidWrite = true, elsewhereMidWrite = true;
    services.startBatch = [&](const QString& batch) {
        if (!closeSent) {
            closeSent = true;
            elsewhereMidWrite = program.database().workFileChangedElsewhere();
            QCloseEvent close;
            QCoreApplication::sendEvent(program.window, &close);
            acceptedMidWrite = close.isAccepted();
        }
        return realStart(batch);
    };
    music.selectRow(1);
    const std::string title = ui(music).grdMusicModel->rows()[0].text().toStdString();
    dialogs.expectInput("Enter new rating", QString("4"));
    ui(music).mnuSetRating->trigger();
    // The writer starts once the work file's bytes are down, beside the window's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeSent; }, 30000));
    EXPECT_FALSE(elsewhereMidWrite);
    EXPECT_FALSE(acceptedMidWrite);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000));
    awaitWrite();
    services.startBatch = realStart;
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
    EXPECT_EQ(readWithTunes2pod(program.ipod).byTitle[title]["rating"], "80");
    // The process goes on after the close, as a later story's start does: it still waits
    // for the programs it starts (the writer tool, run bare, ends at once with its usage).
    EXPECT_GE(testing_support::shellAndWait(QStringLiteral("toipod.exe"), std::chrono::seconds(60)),
              0);
}

// The user closes the window while an import is under way (the writer tool runs with the
// songs already in the work file): the close is not taken in the middle of
// the import, whose songs would otherwise be copied onto the iPod without the database ever
// naming them, but once the import is done; the iPod then holds the imported song.
TEST_F(DatabaseReadAgain, ACloseDuringAnImportWaitsForItsEnd) {
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto* panel = qobject_cast<frmImportPanel*>(ui(*program.window).picImport);
    ASSERT_TRUE(panel);
    const fs::path in = root.path() / "in";
    fs::create_directories(in);
    ipodtest::makeTone(in, {"closing.mp3", {{"title", "Closing Time"}, {"artist", "Imp"}}});
    program.window->ResetButtons(2);
    dialogs.expect({platform::ui::ScriptedDialogs::Kind::OpenFile,
                    {},
                    mb::Ok,
                    windowsPath(in / "closing.mp3"),
                    {}});
    QTest::mouseClick(ui(*panel).cmdAddFile, Qt::LeftButton);
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 1);

    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    bool closeSent = false, acceptedMidImport = true;
    services.startBatch = [&](const QString& batch) {
        if (!closeSent) {
            closeSent = true;
            QCloseEvent close;
            QCoreApplication::sendEvent(program.window, &close);
            acceptedMidImport = close.isAccepted();
        }
        return realStart(batch);
    };
    panel->setTransferWindowShown([](frmImportToIpod*) {});
    ASSERT_TRUE(transferThrough(*panel));
    services.startBatch = realStart;
    ASSERT_TRUE(closeSent) << "the import ran no writer";
    EXPECT_FALSE(acceptedMidImport);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000));
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
    EXPECT_TRUE(readWithTunes2pod(program.ipod).byTitle.count("Closing Time"));
}

// While an import runs its tools on the work file, the edits the user asks for are refused
// with a word (a rating, a new playlist, a deletion): the read at the import's end would take
// them away, and a write of the model meanwhile would take away the import's songs. Nothing
// else is asked; the iPod then holds the imported song and every song and playlist as before.
TEST_F(DatabaseReadAgain, EditsAskedDuringAnImportAreRefusedAndLoseNothing) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto* panel = qobject_cast<frmImportPanel*>(ui(*program.window).picImport);
    ASSERT_TRUE(panel);
    const PeerView before = readWithTunes2pod(program.ipod);
    music.selectRow(1);
    const fs::path in = root.path() / "in";
    fs::create_directories(in);
    ipodtest::makeTone(in, {"midway.mp3", {{"title", "Midway"}, {"artist", "Imp"}}});
    program.window->ResetButtons(2);
    dialogs.expect({platform::ui::ScriptedDialogs::Kind::OpenFile,
                    {},
                    mb::Ok,
                    windowsPath(in / "midway.mp3"),
                    {}});
    QTest::mouseClick(ui(*panel).cmdAddFile, Qt::LeftButton);
    ASSERT_EQ(ui(*panel).grdImport->ListItems().Count(), 1);

    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    bool asked = false;
    services.startBatch = [&](const QString& batch) {
        if (!asked) {
            asked = true;
            const std::vector<std::function<void()>> edits{
                [&] { ui(music).mnuSetRating->trigger(); },
                [&] { ui(music).mnuAddPlayList->trigger(); },
                [&] { music.DeleteSelectedItems(); },
            };
            for (const auto& edit : edits) {
                dialogs.expectMessage("still updating the iPod's songs", mb::Ok);
                edit();
            }
        }
        return realStart(batch);
    };
    panel->setTransferWindowShown([](frmImportToIpod*) {});
    ASSERT_TRUE(transferThrough(*panel));
    services.startBatch = realStart;
    ASSERT_TRUE(asked) << "the import ran no writer";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.database().changing(); }, 30000));
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
    EXPECT_FALSE(program.database().edited());

    PeerView after = readWithTunes2pod(program.ipod);
    ASSERT_TRUE(after.byTitle.count("Midway"));
    after.byTitle.erase("Midway");
    ASSERT_EQ(after.byTitle.size(), before.byTitle.size());
    for (const auto& [title, was] : before.byTitle) {
        ASSERT_TRUE(after.byTitle.count(title)) << title;
        const auto rating = [](const std::map<std::string, std::string>& a) {
            const auto r = a.find("rating");
            return r == a.end() ? std::string() : r->second;
        };
        EXPECT_EQ(rating(after.byTitle.at(title)), rating(was)) << title;
    }
    EXPECT_EQ(after.playlists, before.playlists);
}

// The user closes the window while the work file is read again (the windows' events go on
// meanwhile) and an edit still waits for the iPod (the writer failed, as on a full iPod): the
// close is not taken while the read runs, as no write may take a model being replaced to the
// iPod, but once the read is done, and then it brings the edit onto the iPod without asking.
TEST_F(DatabaseReadAgain, ACloseDuringAReadWaitsForItsEndAndWritesTheEdit) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    services.startBatch = [](const QString&) -> std::unique_ptr<platform::process::Started> {
        return std::make_unique<testing_support::AnsweredCommand>(1);
    };
    music.selectRow(1);
    const std::string title = ui(music).grdMusicModel->rows()[0].text().toStdString();
    dialogs.expectInput("Enter new rating", QString("4"));
    dialogs.expectMessage("The iPod was not updated", mb::Ok);
    ui(music).mnuSetRating->trigger();
    awaitWrite();
    services.startBatch = realStart;
    ASSERT_TRUE(program.database().iPodBehind());

    ASSERT_TRUE(modDB::ReadAgain(program.database(), modDB::AfterReread::KeepRows));
    ASSERT_TRUE(program.database().reading());
    // As the window's own close comes, retried from a timer: not the user's input.
    QCloseEvent close;
    QCoreApplication::sendEvent(program.window, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000));
    EXPECT_EQ(readWithTunes2pod(program.ipod).byTitle[title]["rating"], "80");
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// The user edits while an earlier edit is being written (the write runs events while the
// writer tool hands the work file to the iPod): each later edit is kept, written once the
// write is over, and on the iPod with the first, whatever the later edit was.
TEST_F(DatabaseReadAgain, EditsMadeWhileAWriteRunsAreKeptAndWrittenAfterIt) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    const auto titleAt = [&](int row) {
        return ui(music).grdMusicModel->rows()[static_cast<size_t>(row - 1)].text().toStdString();
    };
    ASSERT_GE(ui(music).grdMusicModel->rowCount(), 4);
    const std::string first = titleAt(1), year = titleAt(2), rated = titleAt(3);
    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    bool editedMidWrite = false;
    services.startBatch = [&](const QString& batch) {
        if (!editedMidWrite) {
            editedMidWrite = true;
            // As the user's clicks run among the write's events.
            music.selectRow(2);
            dialogs.expectInput("Enter new year:", QString("1999"));
            ui(music).mnuSetYr->trigger();
            music.selectRow(3);
            dialogs.expectInput("Enter new rating", QString("2"));
            ui(music).mnuSetRating->trigger();
        }
        return realStart(batch);
    };
    music.selectRow(1);
    dialogs.expectInput("Enter new rating", QString("4"));
    ui(music).mnuSetRating->trigger();
    awaitWrite();
    services.startBatch = realStart;
    ASSERT_TRUE(editedMidWrite);
    // In the window as typed, and on the iPod once the close has written what it holds.
    EXPECT_EQ(program.database()
                  .songs()
                  .songs[static_cast<size_t>(ui(music).grdMusicModel->rows()[1].songIndex())]
                  .year,
              1999);
    program.window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000));
    PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_EQ(peer.byTitle[first]["rating"], "80");
    EXPECT_EQ(peer.byTitle[year]["year"], "1999");
    EXPECT_EQ(peer.byTitle[rated]["rating"], "40");
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// The user deletes a playlist while an edit is being written: the deletion, which reads the
// songs again, waits for the write; nothing of either is lost on the iPod.
TEST_F(DatabaseReadAgain, APlaylistDeletedWhileAWriteRunsIsDeletedAfterIt) {
    LibraryBrowser& music = *program.music;
    platform::ui::ScriptedDialogs& dialogs = *program.dialogs;
    const PeerView before = readWithTunes2pod(program.ipod);
    ASSERT_FALSE(before.playlists.empty());
    const std::string gone = before.playlists.begin()->first;
    const int listRow = playlistRow(music, QString::fromStdString(gone));
    ASSERT_TRUE(listRow);
    auto& services = ModMainCode::startupServices().database;
    const StartBatch realStart = services.startBatch;
    bool deletedMidWrite = false;
    services.startBatch = [&](const QString& batch) {
        if (!deletedMidWrite) {
            deletedMidWrite = true;
            ui(music).grbiPodPlayLists->setCurrentItem(
                ui(music).grbiPodPlayLists->topLevelItem(listRow - 1));
            dialogs.expectMessage("permanently delete the songs", mb::No);
            music.mnuDeletePlayList1_Click();
        }
        return realStart(batch);
    };
    music.selectRow(1);
    const std::string rated = ui(music).grdMusicModel->rows()[0].text().toStdString();
    dialogs.expectInput("Enter new rating", QString("4"));
    ui(music).mnuSetRating->trigger();
    awaitWrite();
    services.startBatch = realStart;
    ASSERT_TRUE(deletedMidWrite);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !playlistRow(music, QString::fromStdString(gone)); }, 30000));
    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_FALSE(peer.playlists.count(gone));
    EXPECT_EQ(peer.playlists.size(), before.playlists.size() - 1);
    EXPECT_EQ(peer.byTitle.size(), before.byTitle.size());
    EXPECT_EQ(peer.byTitle.at(rated).at("rating"), "80");
    EXPECT_TRUE(dialogs.scriptDone());
    EXPECT_TRUE(dialogs.failures().isEmpty()) << dialogs.failures().join("\n").toStdString();
}

// The window manager's close of the window in front while a deletion is written: the
// deletion's own progress window (hidden by the program as the write begins, still in front
// for the window manager until it hears of it) or the write's. Either is the user's close of
// the program: carried out once the write is over, with the deletion on the iPod.
class ProgressWindowClose : public DatabaseReadAgain {
protected:
    void closeDuringTheDeletionsWrite(const QString& windowTitle) {
        LibraryBrowser& music = *program.music;
        auto& services = ModMainCode::startupServices().database;
        const StartBatch realStart = services.startBatch;
        bool closeSent = false;
        services.startBatch = [&](const QString& batch) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (!closeSent && w->windowTitle() == windowTitle && w->windowHandle()) {
                    closeSent = true;
                    // As the window manager's close comes: through the native window, spontaneous.
                    QCloseEvent close;
                    QSpontaneKeyEvent::setSpontaneous(&close);
                    QApplication::instance()->notify(w->windowHandle(), &close);
                }
            return realStart(batch);
        };
        ui(music).grbiPodPlayLists->setCurrentItem(ui(music).grbiPodPlayLists->topLevelItem(0));
        music.selectRow(1);
        const std::string gone = ui(music).grdMusicModel->rows()[0].text().toStdString();
        program.dialogs->expectMessage("Are you sure you want to delete", mb::Yes);
        EXPECT_TRUE(deleteInGrid(music));
        services.startBatch = realStart;
        ASSERT_TRUE(closeSent) << "no window '" << windowTitle.toStdString()
                               << "' during the write";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000))
            << "the close was lost";
        EXPECT_FALSE(readWithTunes2pod(program.ipod).byTitle.count(gone));
        EXPECT_TRUE(program.dialogs->failures().isEmpty())
            << program.dialogs->failures().join("\n").toStdString();
    }
};

TEST_F(ProgressWindowClose, OfTheDeletionsWindowHiddenAsTheWriteBegins) {
    closeDuringTheDeletionsWrite(QStringLiteral("Please wait..."));
}

TEST_F(ProgressWindowClose, OfTheWritesWindow) {
    closeDuringTheDeletionsWrite(QStringLiteral("Updating, please wait..."));
}

// The window manager sends the close to the write's window just as the write ends and the
// program takes the window down: the close still reaches the program, which closes.
TEST_F(ProgressWindowClose, OfTheWritesWindowAsItGoes) {
    LibraryBrowser& music = *program.music;
    music.selectRow(1);
    const std::string rated = ui(music).grdMusicModel->rows()[0].text().toStdString();
    program.dialogs->expectInput("Enter new rating", QString("4"));
    ui(music).mnuSetRating->trigger();
    awaitWrite();
    QWidget* gone = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Updating, please wait..." && w->windowHandle()) gone = w;
    ASSERT_TRUE(gone) << "the close the window manager sends finds no window";
    ASSERT_FALSE(gone->isVisible());
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QApplication::instance()->notify(gone->windowHandle(), &close);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000))
        << "the close was lost";
    EXPECT_EQ(readWithTunes2pod(program.ipod).byTitle[rated]["rating"], "80");
}

// The window manager's close at each moment of a playlist's deletion where the program puts
// a progress window up or takes one down: the write's, the read's and the grid's refill. The
// window just put up is in front; the one just taken down may still be in front for the
// window manager. The close is of the window in front or of the main window, as the user
// clicked on it first. It reaches the program as the window manager's does: once the program
// next reads its events, and only if the window it was sent to still exists. Each is the
// user's close of the program: carried out once the work is over, with the deletion on the
// iPod.
struct CloseMoment {
    int moment;  // from 0, in the order the progress windows go up and down
    bool toMainWindow;
};

void PrintTo(const CloseMoment& m, std::ostream* os) {
    *os << "moment " << m.moment << (m.toMainWindow ? " to the main window" : " to the window");
}

class CloseDuringADeletionsWork : public DatabaseReadAgain,
                                  public ::testing::WithParamInterface<CloseMoment> {};

// Counts the moments and sends the close at the one asked for.
class WindowManagerClose : public QObject {
public:
    WindowManagerClose(CloseMoment when, QWidget& main) : when_(when), main_(main) {
        qApp->installEventFilter(this);
    }
    int moments = 0;
    bool sent = false;

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        // Known by its caption: a window taken down by its destruction is a plain widget by then.
        auto* progress = qobject_cast<QWidget*>(target);
        if ((e->type() != QEvent::Show && e->type() != QEvent::Hide) || !progress ||
            !progress->isWindow() || progress->windowTitle() != "Updating, please wait...")
            return false;
        if (moments++ != when_.moment) return false;
        sent = true;
        const QPointer<QWindow> to =
            when_.toMainWindow ? main_.windowHandle() : progress->windowHandle();
        QMetaObject::invokeMethod(
            qApp,
            [to] {
                if (!to) return;
                QCloseEvent close;
                QSpontaneKeyEvent::setSpontaneous(&close);
                QApplication::instance()->notify(to, &close);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    CloseMoment when_;
    QWidget& main_;
};

TEST_P(CloseDuringADeletionsWork, IsCarriedOutOnceTheWorkIsOver) {
    LibraryBrowser& music = *program.music;
    const PeerView before = readWithTunes2pod(program.ipod);
    ASSERT_FALSE(before.playlists.empty());
    const std::string gone = before.playlists.begin()->first;
    const int listRow = playlistRow(music, QString::fromStdString(gone));
    ASSERT_TRUE(listRow);
    ui(music).grbiPodPlayLists->setCurrentItem(
        ui(music).grbiPodPlayLists->topLevelItem(listRow - 1));
    WindowManagerClose wm(GetParam(), *program.window);
    program.dialogs->expectMessage("permanently delete the songs", mb::No);
    music.mnuDeletePlayList1_Click();
    // The write, and the read after it, run among the window's events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wm.sent; }, 30000))
        << "the deletion put progress windows up or down " << wm.moments << " times";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !program.window->isVisible(); }, 30000))
        << "the close was lost";
    const PeerView peer = readWithTunes2pod(program.ipod);
    EXPECT_FALSE(peer.playlists.count(gone));
    EXPECT_EQ(peer.playlists.size(), before.playlists.size() - 1);
    EXPECT_EQ(peer.byTitle.size(), before.byTitle.size());
    EXPECT_TRUE(program.dialogs->failures().isEmpty())
        << program.dialogs->failures().join("\n").toStdString();
}

// Up and down: the write's window, the read's ("Building playlists"), the refill's.
INSTANTIATE_TEST_SUITE_P(AtEachMoment, CloseDuringADeletionsWork, ::testing::ValuesIn([] {
                             std::vector<CloseMoment> all;
                             for (int moment = 0; moment < 6; ++moment)
                                 for (bool toMain : {false, true}) all.push_back({moment, toMain});
                             return all;
                         }()));
}  // namespace
