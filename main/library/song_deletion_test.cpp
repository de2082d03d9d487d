// Deleting songs' files on an iPod folder: exactly the named file goes, whatever its
// name holds; what cannot go now waits in the delete batch; nothing outside the music
// folders is ever touched.
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>

#include "main/database/mod_db.h"
#include "main/library/song_deletion.h"
#include "platform/fs/fs.h"
#include "platform/process/batch.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace library;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

class SongFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(music() / "F07");
        fs::create_directories(root_ / "tmp");
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod().string()).c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    fs::path ipod() const { return root_ / "ipod"; }
    fs::path music() const { return ipod() / "iPod_Control" / "Music"; }
    testing_support::TempDir root_;
};

}  // namespace

TEST_F(SongFiles, NamesAreDeletedExactly) {
    const char* names[] = {"A B.mp3",
                           "it's.mp3",
                           "say \"hi\".mp3",
                           "R&B.m4a",
                           "100%.mp3",
                           "%PATH%.mp3",
                           "Caf\xc3\xa9 \xe6\x9d\xb1.mp3",
                           "semi;colon|pipe.mp3"};
    for (const char* n : names) writeFile(music() / "F07" / n, "x");
    writeFile(music() / "F07" / "A.mp3", "keep");
    writeFile(music() / "F07" / "B.mp3", "keep");
    for (const char* n : names) {
        SCOPED_TRACE(n);
        const QString fileName =
            QStringLiteral("\\iPod_Control\\Music\\F07\\") + QString::fromUtf8(n);
        EXPECT_EQ(deleteSongFile("E:", fileName), FileDeletion::Deleted);
        EXPECT_FALSE(fs::exists(music() / "F07" / n));
    }
    EXPECT_EQ(readFile(music() / "F07" / "A.mp3"), "keep");
    EXPECT_EQ(readFile(music() / "F07" / "B.mp3"), "keep");
    EXPECT_FALSE(fs::exists(ipod() / "Mlwdel.bat"));
}

TEST_F(SongFiles, WhatCannotGoNowWaitsInTheDeleteBatch) {
    // A folder where the song's file should be cannot be deleted as a file; a missing
    // file may come back (a card read later): both wait for the next start.
    fs::create_directories(music() / "F07" / "Held & 50%.mp3");
    EXPECT_EQ(deleteSongFile("E:", "\\iPod_Control\\Music\\F07\\Held & 50%.mp3"),
              FileDeletion::Deferred);
    EXPECT_EQ(deleteSongFile("E:", "\\iPod_Control\\Music\\F07\\Missing \"q\".mp3"),
              FileDeletion::Deferred);
    EXPECT_TRUE(fs::is_directory(music() / "F07" / "Held & 50%.mp3"));
    EXPECT_EQ(readFile(ipod() / "Mlwdel.bat"),
              "DEL \"E:\\iPod_Control\\Music\\F07\\Held & 50%.mp3\"\r\n"
              "DEL \"E:\\iPod_Control\\Music\\F07\\Missing \"q\".mp3\"\r\n");
    // The next start's run of the batch takes the file that is there by then, and only it.
    writeFile(music() / "F07" / "Missing \"q\".mp3", "x");
    writeFile(music() / "F07" / "Other.mp3", "keep");
    QString why;
    auto run = platform::process::BatchRun::load("E:Mlwdel.bat", &why);
    ASSERT_TRUE(run) << why.toStdString();
    run->start();
    EXPECT_TRUE(run->isFinished());
    EXPECT_FALSE(fs::exists(music() / "F07" / "Missing \"q\".mp3"));
    EXPECT_EQ(readFile(music() / "F07" / "Other.mp3"), "keep");
    EXPECT_TRUE(fs::is_directory(music() / "F07" / "Held & 50%.mp3"));
}

TEST_F(SongFiles, NothingOutsideTheMusicFoldersIsTouched) {
    writeFile(ipod() / "iPod_Control" / "iTunes" / "iTunesDB", "db");
    writeFile(ipod() / "Mellowin.ini", "ini");
    writeFile(music() / "F07" / "song.mp3", "song");
    fs::create_directory_symlink(ipod() / "iPod_Control" / "iTunes", music() / "F99");
    for (const char* path : {"\\iPod_Control\\iTunes\\iTunesDB", "\\Mellowin.ini",
                             "\\iPod_Control\\Music\\F07\\..\\..\\iTunes\\iTunesDB",
                             "\\iPod_Control\\Music\\F99\\iTunesDB", "\\iPod_Control\\Music\\F07"})
        EXPECT_EQ(deleteSongFile("E:", path), FileDeletion::Refused) << path;
    EXPECT_EQ(readFile(ipod() / "iPod_Control" / "iTunes" / "iTunesDB"), "db");
    EXPECT_EQ(readFile(ipod() / "Mellowin.ini"), "ini");
    EXPECT_EQ(readFile(music() / "F07" / "song.mp3"), "song");
    EXPECT_FALSE(fs::exists(ipod() / "Mlwdel.bat"));
}

// A podcast show left without episodes leaves the model with them, whether its last episode
// left the iPod or only the show's list; a show that keeps an episode stays, and so does an
// ordinary playlist emptied the same way.
TEST(SongDeletion, AShowWithoutEpisodesIsFlaggedDeletedOnEitherPath) {
    for (const bool fromIpod : {true, false}) {
        SCOPED_TRACE(fromIpod ? "from the iPod" : "from the show's list");
        modDB::SongModel model;
        model.songs.resize(4);
        model.playlistCount = 3;
        model.playlists.resize(4);
        const auto list = [&](qint32 n, bool podcast, std::vector<qint32> ids) {
            clsDbPlayList& pl = model.playlists[static_cast<size_t>(n)];
            pl.setPlayListName(QStringLiteral("List %1").arg(n));
            pl.setIsPlayListPodCast(podcast);
            for (qint32 id : ids) pl.AddID(id);
        };
        list(1, false, {1, 2, 3});
        list(2, true, {2});
        list(3, true, {2, 3});
        if (fromIpod)
            removeSongsFromIpod(model, {2});
        else
            removeSongsFromPlaylist(model, 2, {2});
        EXPECT_TRUE(model.playlists[2].FlagDelete());
        EXPECT_FALSE(model.playlists[1].FlagDelete());
        EXPECT_FALSE(model.playlists[3].FlagDelete());
        if (!fromIpod) continue;
        // Emptied, an ordinary list stays: it is the user's, with or without songs.
        model.playlists[1] = clsDbPlayList();
        list(1, false, {3});
        removeSongsFromIpod(model, {3});
        EXPECT_FALSE(model.playlists[1].FlagDelete());
        EXPECT_TRUE(model.playlists[3].FlagDelete());
    }
}
