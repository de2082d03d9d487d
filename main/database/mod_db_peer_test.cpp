// Round trips through gnupod-tools, an independent reader and writer of the work file:
// a work file written by tunes2pod is read, edited and written back; mktunes turns it
// into an iTunesDB and tunes2pod reads that again.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>

#include "common/globals.h"
#include "main/database/db_testing.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_test_support.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class PeerRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"gnupod_INIT", "gnupod_addsong", "mktunes", "tunes2pod", "ffmpeg"})
            ASSERT_TRUE(testing_support::requireProgram(tool));
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        platform::fs::DriveMap::reload();
        modDB::Reset(db_);
        auto& s = program_;
        s.saveSetting = nullptr;
        // The write batch's tool: here the peer's own writer takes the work file.
        s.startBatch = testing_support::batchStandIn([this](const QString&) {
            fs::copy_file(workFile(), gnupodXml(), fs::copy_options::overwrite_existing);
            auto r = testing_support::runGnupod({"mktunes", "-m", ipod_.path().string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return r.exitCode;
        });
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));

        ASSERT_EQ(run({"gnupod_INIT", "-m", ipod_.path().string()}).exitCode, 0);
        struct Song {
            const char* file;
            const char* title;
            const char* artist;
            const char* playlist;
        } songs[] = {
            {"a.mp3", "Caf\xc3\xa9 & <Bar>", "Mot\xc3\xb6rhead", "Road Trip"},
            {"b.mp3", "\xe6\x9d\xb1\xe4\xba\xac", "AC/DC", "Road Trip"},
            {"c.mp3", "Third", "Someone", "Old List"},
        };
        for (const auto& s : songs) {
            std::string path = (src_ / s.file).string();
            auto enc = run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=1", "-q:a",
                            "9", "-metadata", std::string("title=") + s.title, "-metadata",
                            std::string("artist=") + s.artist, "-y", path});
            ASSERT_EQ(enc.exitCode, 0) << enc.err;
            auto add = run(
                {"gnupod_addsong", "-m", ipod_.path().string(), "--playlist", s.playlist, path});
            ASSERT_EQ(add.exitCode, 0) << add.err;
        }
        ASSERT_EQ(testing_support::runGnupod({"mktunes", "-m", ipod_.path().string()}).exitCode, 0);
    }
    void TearDown() override {
        if (dialogs_) {
            EXPECT_TRUE(dialogs_->failures().isEmpty())
                << dialogs_->failures().join("\n").toStdString();
            platform::ui::Dialogs::setInstance(nullptr);
        }
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }

    fs::path workFile() const { return platform::fs::tempFolderNative() / "E.TMPtunesDB.xml"; }
    fs::path gnupodXml() const { return ipod_ / "iPod_Control/.gnupod/GNUtunesDB.xml"; }

    // tunes2pod reads the iTunesDB into its own work file; that becomes ours.
    void extract() {
        auto r = run({"tunes2pod", "-m", ipod_.path().string(), "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        fs::copy_file(gnupodXml(), workFile(), fs::copy_options::overwrite_existing);
        ASSERT_TRUE(modDB::ParseDB(
            db_, QString::fromStdString(platform::fs::tempFolder()) + "E.TMPtunesDB.xml"));
    }

    int songNamed(const QString& title) const {
        for (size_t i = 1; i < modDB::modelOf(db_).songs.size(); ++i)
            if (modDB::modelOf(db_).songs[i].title == title) return static_cast<int>(i);
        return 0;
    }
    int playlistNamed(const QString& name) const {
        for (size_t i = 1; i < modDB::modelOf(db_).playlists.size(); ++i)
            if (modDB::modelOf(db_).playlists[i].PlayListName() == name) return static_cast<int>(i);
        return 0;
    }

    // The titles a playlist of the peer's reading holds, in order.
    static std::vector<std::string> titlesOf(const ipoddb::WorkFile& wf,
                                             const std::string& playlist) {
        std::map<std::string, std::string> titleOfId;
        for (const auto& song : wf.songs)
            titleOfId[ipoddb::attributeOr(song.attrs, "id")] =
                ipoddb::attributeOr(song.attrs, "title");
        for (const auto& pl : wf.playlists) {
            if (ipoddb::attributeOr(pl.attrs, "name") != playlist) continue;
            std::vector<std::string> titles;
            for (const auto& id : pl.ids)
                titles.push_back(titleOfId.count(id) ? titleOfId[id] : "no song " + id);
            return titles;
        }
        return {"no playlist " + playlist};
    }

    // The database the test works on, its own, and what it needs of the program.
    modDB::Services program_;
    modDB::SongDatabase db_{modDB::Following(program_), testing_support::iPodOnE()};
    TempDir ipod_, tmp_, src_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
};

}  // namespace

TEST_F(PeerRoundTrip, EditsSurviveTheWriterAndTheReaderOfTheOtherSide) {
    extract();
    ASSERT_EQ(modDB::modelOf(db_).songCount, 3);
    const QString cafe = QString::fromUtf8("Caf\xc3\xa9 & <Bar>");
    const QString tokyo = QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac");
    int a = songNamed(cafe), b = songNamed(tokyo), c = songNamed("Third");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(modDB::modelOf(db_).songs[a].artist, QString::fromUtf8("Mot\xc3\xb6rhead"));
    EXPECT_EQ(modDB::modelOf(db_).songs[b].artist, "AC-DC");
    int road = playlistNamed("Road Trip");
    ASSERT_TRUE(road);
    EXPECT_EQ(modDB::modelOf(db_).playlists[road].entries().size(), 2u);

    // The edits the library makes: a rating, a year, a comment with "&" and non-ASCII.
    auto& sa = modDB::modelOf(db_).songs[a];
    sa.rating = 4;
    sa.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "rating", "4", sa.fileLine());
    sa.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "year", "1999", sa.fileLine());
    sa.fileLine() = modDB::SetSongAttribute(
        modDB::modelOf(db_), "comment", QString::fromUtf8("R&B \xc3\xbc \"live\""), sa.fileLine());
    // A playlist added (holding the third song) and one deleted.
    dialogs_->expectInput("Enter name of new playlist:", QString("New & Shiny"));
    dialogs_->expectMessage("a Podcast playlist?", platform::ui::mb::No);
    modDB::AddNewPlaylist(db_);
    modDB::modelOf(db_).playlists[static_cast<size_t>(modDB::modelOf(db_).playlistCount)].AddID(c);
    int old = playlistNamed("Old List");
    ASSERT_TRUE(old);
    modDB::DeletePlaylist(db_, old, false);  // the song grid is empty: no question, a full write
    testing_support::waitForWriteBack(db_);

    extract();
    ASSERT_EQ(modDB::modelOf(db_).songCount, 3);
    a = songNamed(cafe);
    c = songNamed("Third");
    ASSERT_TRUE(a && c);
    EXPECT_EQ(modDB::modelOf(db_).songs[a].rating, 4);
    EXPECT_EQ(modDB::modelOf(db_).songs[a].year, 1999);
    EXPECT_EQ(modDB::modelOf(db_).songs[a].comment, QString::fromUtf8("R&B \xc3\xbc 'live'"));
    EXPECT_EQ(playlistNamed("Old List"), 0);
    int shiny = playlistNamed("New & Shiny");
    ASSERT_TRUE(shiny);
    EXPECT_EQ(modDB::modelOf(db_).playlists[shiny].entries(), (std::vector<qint32>{c}));
    road = playlistNamed("Road Trip");
    ASSERT_TRUE(road);
    EXPECT_EQ(modDB::modelOf(db_).playlists[road].entries().size(), 2u);
    EXPECT_FALSE(modDB::modelOf(db_).songs[c].FlagDelete);  // the deleted playlist's songs stay
}

// A song in two playlists, one of them deleted with its songs: the other keeps exactly its
// remaining songs, in our work file, in gnuPod's reading and in libgpod's.
TEST_F(PeerRoundTrip, DeletingAPlaylistWithItsSongsLeavesTheOtherPlaylistWhole) {
    // A song in no playlist: once the deleted songs are gone it stands at a position that
    // a broken reference to the shared song would name.
    const std::string fourth = (src_ / "d.mp3").string();
    ASSERT_EQ(run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=1", "-q:a", "9",
                   "-metadata", "title=Fourth", "-y", fourth})
                  .exitCode,
              0);
    ASSERT_EQ(run({"gnupod_addsong", "-m", ipod_.path().string(), fourth}).exitCode, 0);
    ASSERT_EQ(testing_support::runGnupod({"mktunes", "-m", ipod_.path().string()}).exitCode, 0);
    extract();
    ASSERT_EQ(modDB::modelOf(db_).songCount, 4);
    const int shared =
        songNamed(QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac"));  // the second of "Road Trip"
    ASSERT_EQ(modDB::modelOf(db_).songs[shared].ID, "2");
    int old = playlistNamed("Old List");
    ASSERT_TRUE(old);
    modDB::modelOf(db_).playlists[old].AddID(shared);
    bool xmlOnly = false;
    testing_support::writeDb(db_, xmlOnly);
    extract();
    old = playlistNamed("Old List");
    ASSERT_EQ(modDB::modelOf(db_).playlists[old].entries().size(), 2u);

    dialogs_->expectMessage("delete the songs in this playlist as well?", platform::ui::mb::Yes);
    modDB::DeletePlaylist(db_, playlistNamed("Road Trip"), true);
    testing_support::waitForWriteBack(db_);
    // The delete reads the work file again and the next change writes it again.
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    EXPECT_EQ(modDB::modelOf(db_).songCount, 2);
    xmlOnly = false;
    testing_support::writeDb(db_, xmlOnly);

    const std::vector<std::string> remaining{"Third"};
    const ipoddb::WorkFile ours =
        ipoddb::readWorkFile(workFile().string());  // well-formed, or it throws
    EXPECT_EQ(titlesOf(ours, "Old List"), remaining);
    EXPECT_EQ(titlesOf(ours, "Road Trip"), std::vector<std::string>{"no playlist Road Trip"});
    auto r = run({"tunes2pod", "-m", ipod_.path().string(), "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(titlesOf(ipoddb::readWorkFile(gnupodXml().string()), "Old List"), remaining);
    const ipoddb::WorkFile gpod = ipoddb::readITunesDB(ipod_.path().string());
    EXPECT_EQ(gpod.songs.size(), 2u);
    EXPECT_EQ(titlesOf(gpod, "Old List"), remaining);
}
