#include "main/database/db_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "main/database/db_testing.h"
#include "main/database/mod_db.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

// The lines a start makes late are put into the songs by one settle, the database's own: two
// changes of the model asked at once, on two threads, both find the settled line, and the
// settle runs once. Another database knows nothing of it.
TEST(SongLineGate, TwoChangesAskedAtOnceWaitForTheOneSettle) {
    modDB::SongDatabase db, other;
    modDB::modelOf(db).songs.resize(2);
    std::atomic<int> settles{0};
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    db.putOffLines([&] {
        ++settles;
        entered.set_value();
        released.wait();
        modDB::modelOf(db).songs[1].fileLine() =
            QStringLiteral("<file id=\"1\" title=\"Settled\" />");
    });
    EXPECT_FALSE(other.linesPending());
    other.settleLines();
    EXPECT_EQ(settles.load(), 0);
    const auto lineOfAChange = [&db](QString& line) {
        db.edit([&line](modDB::SongModel& m) {
            line = m.songs[1].fileLine().text();
            return false;
        });
    };
    QString first, second;
    std::atomic<bool> secondAsking{false};
    std::thread a([&] { lineOfAChange(first); });
    // A change that passes no gate never starts the settle.
    if (entered.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        release.set_value();
        a.join();
        FAIL() << "the change read the line without settling: " << first.toStdString();
    }
    std::thread b([&] {
        secondAsking = true;
        lineOfAChange(second);
    });
    while (!secondAsking) std::this_thread::yield();
    // Room for the second reader to pass a gate that lets it through before the lines stand.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
    a.join();
    b.join();
    EXPECT_EQ(settles.load(), 1);
    EXPECT_TRUE(first.contains(QStringLiteral("Settled"))) << first.toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("Settled"))) << second.toStdString();
    EXPECT_FALSE(db.linesPending());
    EXPECT_FALSE(db.edited());
}

TEST(Playlist, HoldsEachPositionOnceWhileASmartPlaylistMayHoldItTwice) {
    clsDbPlayList pl;
    pl.AddID(5);
    pl.AddID(5);
    EXPECT_EQ(pl.NumSongs(), 1);
    EXPECT_EQ(pl.PlayListCount(), 1);

    clsDbSmartPlaylist smart;
    smart.AddID(5);
    smart.AddID(7);
    smart.AddID(5);
    EXPECT_EQ(smart.NumSongs(), 3);
    smart.RemoveID(5);
    EXPECT_EQ(smart.NumSongs(), 1);
    EXPECT_EQ(smart.ReadSongID(1), 7);
}

TEST(Playlist, MembershipTextFramesExactlyTheHeldPositions) {
    clsDbPlayList pl;
    pl.setPlayListHash("####");  // as the reader starts a playlist of the file
    pl.AddID(5);
    pl.AddID(7);
    EXPECT_EQ(pl.PlayListHash(), "########5########7####");
    EXPECT_EQ(pl.PlayListHash().size(), 22);
    pl.RemoveID(5);
    EXPECT_FALSE(pl.PlayListHash().contains("#5#"));
    EXPECT_TRUE(pl.PlayListHash().contains("#7#"));
    EXPECT_EQ(pl.entries(), (std::vector<qint32>{7}));
    EXPECT_EQ(pl.PlayListCount(), 1);

    // 15 and 51 do not make 5 a member.
    clsDbPlayList other;
    other.setPlayListName("Mix");
    other.AddID(15);
    other.AddID(51);
    EXPECT_FALSE(other.holds(5));
    QString before = other.PlayListHash();
    other.RemoveID(5);
    EXPECT_EQ(other.PlayListHash(), before);
    EXPECT_EQ(other.NumSongs(), 2);
}

TEST(Playlist, AddingManyAtOnceLeavesWhatAddingEachInTurnLeaves) {
    const std::vector<std::vector<qint32>> cases = {
        {},
        {1, 2, 3},
        {7, 5, 7, 5, 9},  // a member named twice is held once, where it first stood
        {0, -1, 4194304, 2147483647, -2147483647 - 1, 12},
        {5, 3},  // 5 and 3 are held already
    };
    for (const auto& ids : cases) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        clsDbPlayList oneByOne, atOnce;
        for (clsDbPlayList* pl : {&oneByOne, &atOnce}) {
            pl->setPlayListHash("####");  // as the reader starts a playlist of the file
            pl->AddID(3);
            pl->AddID(5);
        }
        for (const qint32 id : ids) oneByOne.AddID(id);
        atOnce.AddIDs(ids);
        EXPECT_EQ(atOnce.PlayListHash(), oneByOne.PlayListHash());
        EXPECT_EQ(atOnce.entries(), oneByOne.entries());
        EXPECT_EQ(atOnce.PlayListCount(), oneByOne.PlayListCount());
        for (const qint32 id : ids) EXPECT_TRUE(atOnce.holds(id));
    }
    // The smallest number keeps its sign and every digit in the text.
    clsDbPlayList smallest;
    smallest.AddIDs({-2147483647 - 1});
    EXPECT_EQ(smallest.PlayListHash(), "####-2147483648####");
}

TEST(Playlist, PositionsFarOutsideTheSongListAreHeldAndRemovedLikeAnyOther) {
    // A membership text may carry any number; the big and the negative ones are held apart.
    for (qint32 id : {0, 1, 4194303, 4194304, 2147483647, -1, -2147483647}) {
        SCOPED_TRACE(id);
        clsDbPlayList pl;
        pl.AddID(id);
        pl.AddID(id);
        pl.AddID(3);
        EXPECT_TRUE(pl.holds(id));
        EXPECT_EQ(pl.NumSongs(), 2);
        pl.RemoveID(id);
        EXPECT_FALSE(pl.holds(id));
        EXPECT_TRUE(pl.holds(3));
        EXPECT_EQ(pl.entries(), (std::vector<qint32>{3}));
        pl.setPlayListHash(QStringLiteral("####%1####").arg(id));
        EXPECT_TRUE(pl.holds(id));
        EXPECT_FALSE(pl.holds(3));
    }
}

TEST(Playlist, ReadSongIdAndIdOutsideTheList) {
    clsDbPlayList empty;
    EXPECT_EQ(empty.ReadSongID(1), 0);
    clsDbPlayList pl;
    pl.AddID(9);
    pl.AddID(4);
    struct Case {
        double position;
        double want;
    } cases[] = {{0, 0}, {1, 9}, {2, 4}, {3, 0}, {1.5, 4}, {2.5, 4}, {0.5, 0}};
    for (const auto& c : cases) EXPECT_EQ(pl.ReadSongID(c.position), c.want) << c.position;
    EXPECT_EQ(pl.ID(1), "9");
    EXPECT_EQ(pl.ID(3), "-1");
    EXPECT_EQ(pl.ID(0), "-1");
    // Setting the count only changes what is reported.
    pl.setPlayListCount(7);
    EXPECT_EQ(pl.PlayListCount(), 7);
    EXPECT_EQ(pl.NumSongs(), 2);
}

TEST(Playlist, RemovingFromAPlaylistNamedWavStillRemoves) {
    testing_support::TempDir tmp;
    // The folder goes with the test: the tests after it must not be sent there.
    const char* was = std::getenv("TMPDIR");
    const std::optional<std::string> oldTmp = was ? std::optional<std::string>(was) : std::nullopt;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    clsDbPlayList wav;
    wav.setPlayListName("WAV");
    wav.AddID(3);
    wav.RemoveID(3);
    EXPECT_FALSE(wav.HasSongs());
    wav.AddID(4);
    wav.RemoveID(8);
    std::string dump = testing_support::readFile(platform::fs::tempFolderNative() / "dump_mlw.txt");
    EXPECT_NE(dump.find("Old Hash: ####3####\r\n"), std::string::npos);
    EXPECT_NE(dump.find("Not in hash table for WAV\r\n"), std::string::npos);
    if (oldTmp)
        setenv("TMPDIR", oldTmp->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// A kept line's value is the one the decoded line holds, whether it is looked up in the
// line's bytes or in the line decoded: entities before it that stand for a blank, "=" or a
// letter can make a name the bytes do not show, and one inside it changes the value.
TEST(SongLineValue, IsTheDecodedLinesWhateverEntitiesStandBeforeIt) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {R"(<file id="52" movie_flag="1" />)", "movie_flag", "1"},
        {R"(<file id="52" />)", "movie_flag", ""},
        {R"(<file album="&#xe9;t&#XE9; &amp; &lt;x&gt; &#233; &foo; &#x1F600;" movie_flag="1" />)",
         "movie_flag", "1"},
        {R"(<file artist="A &amp; B" movie_flag="&#x31;" />)", "movie_flag", "1"},
        {R"(<file comment="a&#32;movie_flag=x" movie_flag="1" />)", "movie_flag", " movie_flag="},
        {R"(<file comment="x&#x20;bpm=" title="T" />)", "bpm", " title="},
        {R"(<file comment="x &#98;pm=" title="T" />)", "bpm", " title="},
        {R"(<file comment="&quot;" movie_flag="1" />)", "movie_flag", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(songLineValue(SongLine(QString::fromUtf8(c.line)), c.name),
                  QString::fromUtf8(c.value))
            << c.line;
}
