// Round trips through gnupod-tools, an independent reader and writer of the work file:
// a work file written by tunes2pod is read, edited and written back; mktunes turns it
// into an iTunesDB and tunes2pod reads that again.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>

#include "main/database/mod_db.h"
#include "main/startup/globals.h"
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
            if (!testing_support::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::gIPodRoot = "E:";
        ModMainCode::gStartingUp = true;
        ModMainCode::gDbEditEnabled = true;
        modDB::Reset();
        auto& s = modDB::services();
        s.showProgressWindow = false;
        s.saveSetting = nullptr;
        // The write batch's tool: here the peer's own writer takes the work file.
        s.shellAndWait = [this](const QString&, int) {
            fs::copy_file(workFile(), gnupodXml(), fs::copy_options::overwrite_existing);
            auto r = run({"mktunes", "-m", ipod_.path().string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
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
            auto enc = run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=d=1", "-q:a", "9",
                            "-metadata", std::string("title=") + s.title, "-metadata",
                            std::string("artist=") + s.artist, "-y", path});
            ASSERT_EQ(enc.exitCode, 0) << enc.err;
            auto add = run({"gnupod_addsong", "-m", ipod_.path().string(), "--playlist", s.playlist, path});
            ASSERT_EQ(add.exitCode, 0) << add.err;
        }
        ASSERT_EQ(run({"mktunes", "-m", ipod_.path().string()}).exitCode, 0);
    }
    void TearDown() override {
        if (dialogs_) {
            EXPECT_TRUE(dialogs_->failures().isEmpty()) << dialogs_->failures().join("\n").toStdString();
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
        ASSERT_TRUE(modDB::ParseDB(QString::fromStdString(platform::fs::tempFolder()) + "E.TMPtunesDB.xml"));
    }

    int songNamed(const QString& title) const {
        for (size_t i = 1; i < modDB::gSongs.size(); ++i)
            if (modDB::gSongs[i].title == title) return static_cast<int>(i);
        return 0;
    }
    int playlistNamed(const QString& name) const {
        for (size_t i = 1; i < modDB::gPlaylists.size(); ++i)
            if (modDB::gPlaylists[i].PlayListName() == name) return static_cast<int>(i);
        return 0;
    }

    TempDir ipod_, tmp_, src_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
};

}  // namespace

TEST_F(PeerRoundTrip, EditsSurviveTheWriterAndTheReaderOfTheOtherSide) {
    extract();
    ASSERT_EQ(modDB::gSongCount, 3);
    const QString cafe = QString::fromUtf8("Caf\xc3\xa9 & <Bar>");
    const QString tokyo = QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac");
    int a = songNamed(cafe), b = songNamed(tokyo), c = songNamed("Third");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(modDB::gSongs[a].artist, QString::fromUtf8("Mot\xc3\xb6rhead"));
    EXPECT_EQ(modDB::gSongs[b].artist, "AC-DC");
    int road = playlistNamed("Road Trip");
    ASSERT_TRUE(road);
    EXPECT_EQ(modDB::gPlaylists[road].entries().size(), 2u);

    // The edits the library makes: a rating, a year, a comment with "&" and non-ASCII.
    auto& sa = modDB::gSongs[a];
    sa.rating = "4";
    sa.sFileLine = modDB::SetSongAttribute("rating", "4", sa.sFileLine);
    sa.sFileLine = modDB::SetSongAttribute("year", "1999", sa.sFileLine);
    sa.sFileLine = modDB::SetSongAttribute("comment", QString::fromUtf8("R&B \xc3\xbc \"live\""), sa.sFileLine);
    // A playlist added (holding the third song) and one deleted.
    dialogs_->expectInput("Enter name of new playlist:", QString("New & Shiny"));
    dialogs_->expectMessage("a Podcast playlist?", platform::ui::mb::No);
    modDB::AddNewPlaylist();
    modDB::gPlaylists[static_cast<size_t>(modDB::gPlaylistCount)].AddID(c);
    int old = playlistNamed("Old List");
    ASSERT_TRUE(old);
    modDB::DeletePlaylist(old);  // the song grid is empty: no question, a full write

    extract();
    ASSERT_EQ(modDB::gSongCount, 3);
    a = songNamed(cafe);
    c = songNamed("Third");
    ASSERT_TRUE(a && c);
    EXPECT_EQ(modDB::gSongs[a].rating, "4");
    EXPECT_EQ(modDB::gSongs[a].syear, "1999");
    EXPECT_EQ(modDB::gSongs[a].comment, QString::fromUtf8("R&B \xc3\xbc 'live'"));
    EXPECT_EQ(playlistNamed("Old List"), 0);
    int shiny = playlistNamed("New & Shiny");
    ASSERT_TRUE(shiny);
    EXPECT_EQ(modDB::gPlaylists[shiny].entries(), (std::vector<qint32>{c}));
    road = playlistNamed("Road Trip");
    ASSERT_TRUE(road);
    EXPECT_EQ(modDB::gPlaylists[road].entries().size(), 2u);
    EXPECT_FALSE(modDB::gSongs[c].FlagDelete);  // the deleted playlist's songs stay
}
