// The whole road of an edit on a real iPod layout: the converter extracts the database,
// the model is read, edited and written back through the write batch and the writer
// tool, and a second extraction shows every edit on the iPod.
#include <fcntl.h>
#include <gpod/itdb.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "common/paths.h"
#include "main/database/db_testing.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_test_support.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/write_request.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

class ToolsRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tmp = std::getenv("TMPDIR")) tmpBefore_ = tmp;
        const char* bin = std::getenv("MLW_BIN_DIR");
        ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "toipod"))
            << "the database tools are not built";
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        // Before the fixture is made: the script's own temp files go there too.
        fs::create_directories(root_ / "tmp");
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        auto made = testing_support::makeSmallDemoIpod((root_ / "ipod").string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        setenv("MELLOWIN_DRIVES", ("E:=" + (root_ / "ipod").string()).c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", bin, 1);
        setenv("MELLOWIN_REGISTRY", (root_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        // The real write batch and writer tool; only the window-bound services are left out.
        modDB::Reset(db_);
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
        for (const char* v : {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY"})
            unsetenv(v);
        // The next story's demo iPod is made in the temp folder, not in this one's.
        if (tmpBefore_)
            setenv("TMPDIR", tmpBefore_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        platform::fs::DriveMap::reload();
    }

    void extractAndRead() {
        testing_support::extractDatabase("E:");
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    }
    // An iPod as libgpod writes it, without smart playlists (so the start reads it from its
    // records), as drive E:, and a work file that the song adder holds locked, as `held`.
    void holdWorkFileAsTheAdder(const fs::path& lib, fs::path& work, int& held) {
        ipodtest::buildLibgpodIpod(lib);
        ipodtest::removeSmartPlaylists(lib);
        ASSERT_FALSE(HasFailure());
        setenv("MELLOWIN_DRIVES", ("E:=" + lib.string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        const auto named = platform::fs::toNative(db_.workFilePath().toStdString());
        ASSERT_TRUE(named);
        work = *named;
        testing_support::writeFile(work, "the adder's");
        held = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    // The iPod holds its songs alone, read by the model: a write of smart or podcast lists is
    // libgpod's whole write, of the songs' values one made where they lie.
    void keepTheSongsAlone() {
        testing_support::extractDatabase("E:");
        const auto work = platform::fs::toNative(db_.workFilePath().toStdString());
        ASSERT_TRUE(work);
        const std::string text = testing_support::readFile(*work);
        const auto songsEnd = text.find(" </files>");
        ASSERT_NE(songsEnd, std::string::npos);
        testing_support::writeFile(*work, text.substr(0, songsEnd) + " </files>\n</gnuPod>\n");
        const auto made = testing_support::run(
            {std::string(std::getenv("MLW_BIN_DIR")) + "/toipod", "-m=E:", "-n=Demo iPod"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        extractAndRead();
        modDB::NoteIPodDatabaseRead(db_);
        modDB::NoteWorkFileIsIPods(db_);
    }
    // An edit of a song's rating in the model, as the windows make it.
    void rate(size_t song, int stars) { testing_support::rateSong(db_, song, stars); }
    // The edit lists, and the files that say one is coming, left beside the work file.
    static std::vector<std::string> editListsBeside(const fs::path& work) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(work.parent_path()))
            if (entry.path().filename().string().find(".edits") != std::string::npos)
                left.push_back(entry.path().filename().string());
        return left;
    }
    int playlistNamed(const QString& name) const {
        for (size_t i = 1; i < modDB::modelOf(db_).playlists.size(); ++i)
            if (modDB::modelOf(db_).playlists[i].PlayListName() == name) return static_cast<int>(i);
        return 0;
    }

    // The database the test works on, its own, and what it needs of the program: the test's,
    // which a test changes as it goes.
    modDB::Services program_;
    modDB::SongDatabase db_{modDB::Following(program_), testing_support::iPodOnE()};
    TempDir root_;
    std::optional<std::string> tmpBefore_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
};

}  // namespace

TEST_F(ToolsRoundTrip, EditsReachTheIPodAndComeBack) {
    extractAndRead();
    const int songs = static_cast<int>(modDB::modelOf(db_).songCount);
    ASSERT_GE(songs, 3);
    ASSERT_GE(modDB::modelOf(db_).playlistCount, 2);
    const QString smartBefore = modDB::modelOf(db_).smartPlaylistText;
    EXPECT_TRUE(smartBefore.contains("<smartplaylist"));

    auto& first = modDB::modelOf(db_).songs[1];
    const QString firstId = first.ID;
    first.rating = 3;
    first.fileLine() =
        modDB::SetSongAttribute(modDB::modelOf(db_), "rating", "3", first.fileLine());
    first.fileLine() = modDB::SetSongAttribute(modDB::modelOf(db_), "title",
                                               QString::fromUtf8("Caf\xc3\xa9 & Co \xe6\x9d\xb1"),
                                               first.fileLine());
    first.fileLine() =
        modDB::SetSongAttribute(modDB::modelOf(db_), "comment", "two\nlines", first.fileLine());
    first.fileLine() =
        modDB::SetSongAttribute(modDB::modelOf(db_), "year", "1987", first.fileLine());

    dialogs_->expectInput("Enter name of new playlist:", QString("Added & new"));
    dialogs_->expectMessage("a Podcast playlist?", platform::ui::mb::No);
    modDB::AddNewPlaylist(db_);
    modDB::modelOf(db_).playlists[static_cast<size_t>(modDB::modelOf(db_).playlistCount)].AddID(2);
    const QString gone = modDB::modelOf(db_).playlists[2].PlayListName();
    modDB::DeletePlaylist(db_, 2, false);  // the full write: work file, batch, writer tool
    testing_support::waitForWriteBack(db_);

    modDB::Reset(db_);
    extractAndRead();
    EXPECT_EQ(static_cast<int>(modDB::modelOf(db_).songCount), songs);
    const auto& back = modDB::modelOf(db_).songs[1];
    EXPECT_EQ(back.ID, firstId);
    EXPECT_EQ(back.rating, 3);
    EXPECT_EQ(back.title, QString::fromUtf8("Caf\xc3\xa9 & Co \xe6\x9d\xb1"));
    EXPECT_EQ(back.comment, "two\nlines");
    EXPECT_EQ(back.year, 1987);
    EXPECT_EQ(playlistNamed(gone), 0);
    int added = playlistNamed("Added & new");
    ASSERT_TRUE(added);
    EXPECT_EQ(modDB::modelOf(db_).playlists[static_cast<size_t>(added)].entries(),
              (std::vector<qint32>{2}));
    EXPECT_EQ(modDB::modelOf(db_).smartPlaylistText, smartBefore);
    EXPECT_FALSE(fs::exists(root_ / "ipod" / "mlwU.bat"));
}

// A rating is written where it lies, and the program takes the writer's word for the database
// it left: the next write hands the tool that database's stamp, so it runs once and merges
// nothing, while a write of another program after ours is still found.
TEST_F(ToolsRoundTrip, TheProgramKnowsTheDatabaseItsWriteLeft) {
    keepTheSongsAlone();
    ASSERT_FALSE(HasFailure());
    int runs = 0;
    program_.startBatch = [&runs](const QString& batch) {
        ++runs;
        return ModMainCode::ShellHiddenTalking(batch);
    };
    const fs::path db = root_ / "ipod/iPod_Control/iTunes/iTunesDB";
    for (const char* stars : {"4", "2"}) {
        SCOPED_TRACE(stars);
        runs = 0;
        auto& song = modDB::modelOf(db_).songs[1];
        song.rating = QString::fromLatin1(stars).toDouble();
        song.fileLine() =
            modDB::SetSongAttribute(modDB::modelOf(db_), "rating", stars, song.fileLine());
        db_.markEdited();
        bool xmlOnly = false;
        ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(db_.iPodDatabaseChangedElsewhere());
    }
    const std::string ours = testing_support::readFile(db);
    testing_support::writeFile(db, ours + "x");
    EXPECT_TRUE(db_.iPodDatabaseChangedElsewhere());
    testing_support::writeFile(db, ours);
}

namespace {

// The writer tool as the program starts it, the request it is handed seen on its way: what
// the program sends is held until the request is whole, shown to `handed` (which may change
// it) and then sent on. A request that ends cut short (the program gave up) is sent on as it
// came.
class RequestSeen : public platform::process::Started {
public:
    RequestSeen(const QString& batch, std::function<void(ipoddb::WriteRequest&)> handed)
        : tool_(ModMainCode::ShellHiddenTalking(batch)), handed_(std::move(handed)) {
        if (!tool_) return;
        connect(tool_.get(), &Started::finished, this, &Started::finished);
        connect(tool_.get(), &Started::spoke, this, &Started::spoke);
    }
    bool running() const override { return tool_ && tool_->running(); }
    int exitCode() const override { return tool_ ? tool_->exitCode() : -1; }
    void releaseWhenDone() override {
        if (tool_) tool_.release()->releaseWhenDone();
        deleteLater();
    }
    bool send(const QByteArray& bytes) override {
        // The head sent alone: the program started the tool before its edits were found.
        if (sent_.isEmpty() && bytes.endsWith('\n') && bytes.count('\n') == 1) waited_ = true;
        sent_ += bytes;
        return true;
    }
    void endSending() override {
        if (!tool_) return;
        std::optional<ipoddb::WriteRequest> request;
        try {
            request = ipoddb::parseWriteRequest(std::string_view(sent_.constData(), sent_.size()));
        } catch (const ipoddb::WriteRequestError&) {
        }
        if (request) {
            handed_(*request);
            tool_->send(QByteArray::fromStdString(ipoddb::formatWriteRequest(*request)));
        } else {
            tool_->send(sent_);
        }
        tool_->endSending();
    }
    QByteArray heard() const override { return tool_ ? tool_->heard() : QByteArray(); }
    bool waitedForTheList() const { return waited_; }

private:
    std::unique_ptr<platform::process::Started> tool_;
    std::function<void(ipoddb::WriteRequest&)> handed_;
    QByteArray sent_;
    bool waited_ = false;
};

}  // namespace

// A write of values alone hands the writer tool the edits it found, not the work file; an
// edit list the tool cannot use (here one cut short on its way) is made good by the same run
// of the tool on the whole work file; a text changed goes by the list as well. Every write
// starts the tool once, and libgpod reads exactly the change each time.
TEST_F(ToolsRoundTrip, TheWriterToolIsHandedTheEditsAloneAndAListItCannotUseLosesNothing) {
    keepTheSongsAlone();
    ASSERT_FALSE(HasFailure());
    const auto work = platform::fs::toNative(db_.workFilePath().toStdString());
    ASSERT_TRUE(work);

    struct Run {
        std::string list;     // the edit list handed, as the tool found it
        bool whole = false;   // the whole work file asked for instead
        bool waited = false;  // started before the list was made, waiting for it
        int code = -1;
    };
    std::vector<Run> runs;
    bool cutTheList = false;
    program_.startBatch = [&](const QString& batch) -> std::unique_ptr<platform::process::Started> {
        runs.emplace_back();
        const std::size_t k = runs.size() - 1;
        auto started = std::make_unique<RequestSeen>(
            batch, [&runs, k, &cutTheList](ipoddb::WriteRequest& request) {
                runs[k].whole = request.kind == ipoddb::WriteRequest::Kind::WholeFile;
                runs[k].list = request.editList;
                if (cutTheList) request.editList.resize(request.editList.size() / 2);
            });
        QObject::connect(started.get(), &platform::process::Started::finished, started.get(),
                         [&runs, k, tool = started.get()] {
                             runs[k].code = tool->exitCode();
                             runs[k].waited = tool->waitedForTheList();
                         });
        return started;
    };
    // The writer starts before the work file is made and waits for the list.
    struct Case {
        const char* what;
        const char* attribute;
        const char* value;
        bool cut;
        bool wholeAsked;
    } cases[] = {
        {"a rating", "rating", "4", false, false},
        {"a rating, its list cut short", "rating", "2", true, false},
        {"a title", "title", "Another title", false, false},
        {"a comment", "comment", "Another comment", false, false},
        {"a comment in several scripts", "comment", "Ünïcødé ☃ 𝄞 日本", false, false},
    };
    const fs::path ipod = root_ / "ipod";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs.clear();
        cutTheList = c.cut;
        const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
        auto& song = modDB::modelOf(db_).songs[2];
        if (std::string(c.attribute) == "rating") song.rating = QString(c.value).toDouble();
        song.fileLine() =
            modDB::SetSongAttribute(modDB::modelOf(db_), c.attribute, c.value, song.fileLine());
        db_.markEdited();
        bool xmlOnly = false;
        ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].waited);
        EXPECT_EQ(runs[0].code, 0);
        ASSERT_FALSE(runs[0].list.empty());
        EXPECT_EQ(runs[0].whole, c.wholeAsked) << runs[0].list;
        // The list names the one song changed, and only its changed value.
        if (!c.wholeAsked && !c.cut) {
            const ipoddb::EditList list = ipoddb::parseEditList(runs[0].list);
            ASSERT_EQ(list.changed.size(), 1u);
            EXPECT_EQ(list.changed[0].index, 1u);
            ASSERT_EQ(list.changed[0].values.size(), 1u);
            EXPECT_EQ(list.changed[0].values[0].name, c.attribute);
            EXPECT_TRUE(list.deleted.empty());
        }
        const std::vector<std::string> changed =
            ipodtest::differences(before, ipodtest::libgpodDump(ipod));
        ASSERT_EQ(changed.size(), 1u) << testing::PrintToString(changed);
        EXPECT_NE(changed[0].find(std::string(" ") + c.attribute + ": "), std::string::npos)
            << changed[0];
        EXPECT_FALSE(db_.iPodDatabaseChangedElsewhere());
    }
    // A song deleted goes by the list too: libgpod no longer reads it, nor the master list
    // it was in, and nothing else changed.
    runs.clear();
    cutTheList = false;
    const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
    modDB::modelOf(db_).songs[3].FlagDelete = true;
    db_.markEdited();
    bool xmlOnly = false;
    ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].code, 0);
    const ipoddb::EditList list = ipoddb::parseEditList(runs[0].list);
    EXPECT_TRUE(list.changed.empty());
    ASSERT_EQ(list.deleted.size(), 1u);
    EXPECT_EQ(list.deleted[0].index, 2u);
    const std::vector<std::string> changed =
        ipodtest::differences(before, ipodtest::libgpodDump(ipod));
    ASSERT_EQ(changed.size(), 2u) << testing::PrintToString(changed);
    EXPECT_NE(changed[0].find(" is gone"), std::string::npos) << changed[0];
    EXPECT_EQ(changed[1].rfind("playlist <master> members: ", 0), 0u) << changed[1];
    // No list is left behind in the temp folder, nor the file that said one was coming.
    EXPECT_EQ(editListsBeside(*work), std::vector<std::string>{});
}

// The demo iPod holds a podcast list, which only the whole write keeps: a rating there is
// written by one run of the writer tool on the whole work file, not first handed as an edit
// list the tool would refuse. libgpod reads exactly the rating changed.
TEST_F(ToolsRoundTrip, AWriteTheToolWouldRefuseAsEditsStartsItOnceOnTheWholeFile) {
    extractAndRead();
    ASSERT_FALSE(HasFailure());
    modDB::NoteIPodDatabaseRead(db_);
    modDB::NoteWorkFileIsIPods(db_);
    std::vector<bool> handedAList;
    program_.startBatch = [&](const QString& batch) -> std::unique_ptr<platform::process::Started> {
        const std::size_t k = handedAList.size();
        handedAList.push_back(false);
        return std::make_unique<RequestSeen>(batch, [&handedAList, k](ipoddb::WriteRequest& r) {
            handedAList[k] = r.kind == ipoddb::WriteRequest::Kind::Edits;
        });
    };
    const fs::path ipod = root_ / "ipod";
    const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
    rate(2, 4);
    bool xmlOnly = false;
    ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_EQ(handedAList, std::vector<bool>{false});
    const std::vector<std::string> changed =
        ipodtest::differences(before, ipodtest::libgpodDump(ipod));
    ASSERT_EQ(changed.size(), 1u) << testing::PrintToString(changed);
    EXPECT_NE(changed[0].find(" rating: "), std::string::npos) << changed[0];
}

// A change made through the database's edit marks the model itself, with no flag set by the
// caller: the close knows the iPod lacks it, and the write carries it. libgpod reads the song
// put into the list, and nothing else changed.
TEST_F(ToolsRoundTrip, AnEditThroughTheDatabaseIsMarkedAndTheWriteCarriesIt) {
    extractAndRead();
    ASSERT_FALSE(HasFailure());
    modDB::NoteIPodDatabaseRead(db_);
    modDB::NoteWorkFileIsIPods(db_);
    ASSERT_FALSE(db_.edited());
    const modDB::SongModel& model = db_.songs();
    qint32 list = 0;
    for (qint32 n = 2; n <= model.playlistCount && !list; ++n) {
        const clsDbPlayList& pl = model.playlists[static_cast<size_t>(n)];
        if (!pl.isPlayListPodCast() && !pl.PlayListName().isEmpty() && !pl.holds(1)) list = n;
    }
    ASSERT_GT(list, 0) << "the demo iPod holds a list without its first song";
    const std::string name =
        model.playlists[static_cast<size_t>(list)].PlayListName().toStdString();
    const fs::path ipod = root_ / "ipod";
    const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
    db_.edit(
        [list](modDB::SongModel& songs) { songs.playlists[static_cast<size_t>(list)].AddID(1); });
    EXPECT_TRUE(db_.edited());
    EXPECT_TRUE(db_.needsWrite());
    bool xmlOnly = false;
    ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_FALSE(db_.edited());
    const std::vector<std::string> changed =
        ipodtest::differences(before, ipodtest::libgpodDump(ipod));
    ASSERT_EQ(changed.size(), 1u) << testing::PrintToString(changed);
    EXPECT_NE(changed[0].find(name), std::string::npos) << changed[0];
}

// The iPod is renamed and its FireWire GUID learnt after its database was made, as the options
// window and the load do: the next write names the iPod so and signs with that GUID, as
// libgpod reads the iPod back. A model that takes only a signed database refuses a write
// without the GUID.
TEST_F(ToolsRoundTrip, ANameAndGuidGivenAfterTheDatabaseWasMadeReachTheWrite) {
    const fs::path ipod = root_ / "ipod";
    testing_support::writeFile(ipod / "iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    extractAndRead();
    ASSERT_FALSE(HasFailure());
    modDB::NoteIPodDatabaseRead(db_);
    modDB::NoteWorkFileIsIPods(db_);
    db_.changeIdentity([](ModMainCode::IPodIdentity& mine) {
        mine.name = QStringLiteral("Renamed iPod");
        mine.firewireGuid = QStringLiteral("000A27001A2B3C4D");
    });
    rate(1, 80);
    bool xmlOnly = false;
    ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_FALSE(db_.iPodBehind());

    GError* err = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse(ipod.c_str(), &err);
    ASSERT_TRUE(itdb) << (err ? err->message : "");
    Itdb_Playlist* mpl = itdb_playlist_mpl(itdb);
    EXPECT_STREQ(mpl ? mpl->name : "", "Renamed iPod");
    gchar* guid = itdb_device_get_sysinfo(itdb->device, "FirewireGuid");
    EXPECT_NE(QString::fromUtf8(guid).indexOf("000A27001A2B3C4D", 0, Qt::CaseInsensitive), -1)
        << (guid ? guid : "no FirewireGuid");
    g_free(guid);
    itdb_free(itdb);
    const std::string written = testing_support::readFile(ipod / "iPod_Control/iTunes/iTunesDB");
    ASSERT_GT(written.size(), 0x6Cu);
    EXPECT_NE(written.substr(0x58, 20), std::string(20, '\0')) << "the database is not signed";
}

// A second copy of the program shares the temp folder and so the work file: its adder
// changes the file while this copy still measures its own edits from the database as it
// read it. That base stays as it was, and the adder's song reaches the work file.
TEST_F(ToolsRoundTrip, AnotherCopysAdderLeavesTheBaseOfThisCopyAsItWas) {
    extractAndRead();
    modDB::NoteWorkFileIsIPods(db_);
    const fs::path work = *platform::fs::toNative(db_.workFilePath().toStdString());
    const fs::path base = *platform::fs::toNative(db_.iPodDbTextPath().toStdString());
    const std::string read = testing_support::readFile(work);
    ASSERT_TRUE(testing_support::readFile(base) == read);

    const std::string bin = std::getenv("MLW_BIN_DIR");
    fs::create_directories(root_ / "a");
    for (const std::string title : {"From Copy A", "Again From A"}) {
        ipodtest::makeTone(root_ / "a", {title + ".mp3", {{"title", title}}});
        const auto added = testing_support::run(
            {bin + "/addsong", "-m=E:", (root_ / "a" / (title + ".mp3")).string()});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_NE(testing_support::readFile(work).find("title=\"" + title + "\""),
                  std::string::npos);
        EXPECT_TRUE(testing_support::readFile(base) == read)
            << "the database this copy read changed when the adder added " << title;
    }
}

// Each copy keeps its own merge base, named by its process: a write of another copy sharing
// the temp folder never takes it. The base of a copy that has ended goes at a start, and the
// edit lists it left; a living copy's stay.
TEST_F(ToolsRoundTrip, EachCopyKeepsItsOwnMergeBase) {
    extractAndRead();
    modDB::NoteWorkFileIsIPods(db_);
    const fs::path base = *platform::fs::toNative(db_.iPodDbTextPath().toStdString());
    const std::string ownName = base.filename().string();
    ASSERT_NE(ownName.find(std::to_string(::getpid())), std::string::npos) << ownName;
    const auto baseOf = [&](pid_t pid) {
        std::string name = ownName;
        name.replace(name.find(std::to_string(::getpid())), std::to_string(::getpid()).size(),
                     std::to_string(pid));
        return base.parent_path() / name;
    };
    const pid_t living = ::fork();
    if (living == 0) {
        ::pause();
        ::_exit(0);
    }
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    testing_support::writeFile(baseOf(living), "another copy's base");
    testing_support::writeFile(baseOf(ended), "an ended copy's base");
    // The edit lists a copy hands its early writer, and the files that say one is coming.
    const fs::path work = *platform::fs::toNative(db_.workFilePath().toStdString());
    const auto listOf = [&](pid_t pid, const char* end) {
        return fs::path(work.string() + ".edits-" + std::to_string(pid) + "-3" + end);
    };
    for (const pid_t pid : {living, ended})
        for (const char* end : {"", ".wait"}) testing_support::writeFile(listOf(pid, end), "");

    modDB::NoteWorkFileIsIPods(db_);
    EXPECT_EQ(testing_support::readFile(baseOf(living)), "another copy's base");
    EXPECT_EQ(modDB::RemoveStaleMergeBases(ModMainCode::GetTempFolder()), 3);
    EXPECT_TRUE(fs::exists(base));
    EXPECT_TRUE(fs::exists(baseOf(living)));
    EXPECT_FALSE(fs::exists(baseOf(ended)));
    for (const char* end : {"", ".wait"}) {
        EXPECT_TRUE(fs::exists(listOf(living, end))) << end;
        EXPECT_FALSE(fs::exists(listOf(ended, end))) << end;
    }
    ::kill(living, SIGKILL);
    ::waitpid(living, nullptr, 0);
}

namespace {

// What a read put in the model, field by field, playlists and kept smart lists included.
QStringList modelAsRead(const modDB::SongModel& m) {
    QStringList out;
    for (size_t i = 1; i < m.songs.size(); ++i) {
        const clsDbSong& s = m.songs[i];
        // One there and empty is not a missing one.
        const QString comment = s.comment.isNull() ? QStringLiteral("(none)") : s.comment;
        out << QStringList{QString::number(s.Index),
                           s.ID,
                           s.title,
                           s.artist,
                           s.album,
                           comment,
                           s.genre,
                           s.fdesc,
                           s.FileName,
                           QString::number(s.rating),
                           QString::number(s.year),
                           QString::number(s.lengthMs),
                           songNumberText(s.trackNumber),
                           songNumberText(s.trackCount),
                           songNumberText(s.discNumber),
                           songNumberText(s.discCount),
                           songNumberText(s.bitrate),
                           songNumberText(s.sizeBytes),
                           songNumberText(s.mediaType),
                           songNumberText(s.artworkCount),
                           QString::number(s.isPodCast),
                           QString::number(s.FlagDelete),
                           s.fileLine().text()}
                   .join('|');
    }
    for (size_t i = 1; i < m.playlists.size(); ++i) {
        QStringList members;
        for (qint32 id : m.playlists[i].entries()) members << QString::number(id);
        // Podcast lists get a new id at each reading.
        const auto& pl = m.playlists[i];
        out << pl.PlayListName() + "|" +
                   (pl.isPlayListPodCast() ? QStringLiteral("podcast") : pl.PlayListPLID()) + "|" +
                   members.join(',');
    }
    out << m.smartPlaylistText << QString::number(m.maxDbid) << QString::number(m.songCount)
        << QString::number(m.changed);
    return out;
}

// Songs added with libgpod whose values each read differently from how they lie in the
// record: names the model shows otherwise, ratings made stars, texts the line escapes or
// drops, "=" inside values, present and empty against missing, files there and not.
void addAwkwardSongs(const fs::path& ipod) {
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(ipod.c_str(), &err);
    ASSERT_TRUE(db) << (err ? err->message : "");
    Itdb_Playlist* mpl = itdb_playlist_mpl(db);
    struct Awkward {
        const char *title, *artist, *album, *comment, *genre, *albumartist, *file, *filetype;
        guint32 rating, year, movie;
    };
    const Awkward songs[] = {
        {"Plain &lt; one", "unknown", "Unknown Album", "", "R&B &amp; <Soul>", "Plain", "plain.mp3",
         "MPEG audio file", 60, 1975, 0},
        {"Two  blanks", "UNKNOWN ARTIST", "unknown", nullptr, "Rock", nullptr, "blanks.mp3",
         "MPEG audio file", 80, 1988, 0},
        {"Real title", "AC/DC", "Back\\Black", "x", "Rock", "Y title=Fake artist=Fake",
         "equals.mp3", "MPEG audio file", 100, 0, 0},
        {"Caf\xc3\xa9 \xe6\x9d\xb1", "\xc3\x9cml\xc3\xa4ut", "Alb\xc3\xbcm & Co", "Kommentar",
         "\xe6\x97\xa5\xe6\x9c\xac", "A", "caf\xc3\xa9.mp3", "MPEG audio file", 40, 1961, 0},
        {"  Padded\ttab  ", "Artist", nullptr, nullptr, "Podcast", "B", "missing.mp3",
         "MPEG audio file", 19, 1999, 0},
        {"Clip a=b", "Artist", "Album", "c", "Video", "C", "clip.MP4", "MPEG-4 video file", 20,
         2005, 1},
    };
    guint32 n = 100;
    for (const Awkward& a : songs) {
        Itdb_Track* t = itdb_track_new();
        auto dup = [](const char* v) { return v ? g_strdup(v) : nullptr; };
        t->title = dup(a.title);
        t->artist = dup(a.artist);
        t->album = dup(a.album);
        t->comment = dup(a.comment);
        t->genre = dup(a.genre);
        t->albumartist = dup(a.albumartist);
        t->filetype = dup(a.filetype);
        t->ipod_path = g_strdup((std::string(":iPod_Control:Music:F00:") + a.file).c_str());
        t->rating = a.rating;
        t->year = gint32(a.year);
        t->movie_flag = guint8(a.movie);
        t->mediatype = a.movie ? ITDB_MEDIATYPE_MOVIE : ITDB_MEDIATYPE_AUDIO;
        t->size = 2000 + ++n;
        t->tracklen = gint32(3600000 + 1000 * n);
        t->track_nr = gint32(n);
        t->bitrate = 192;
        itdb_track_add(db, t, -1);
        itdb_playlist_add_track(mpl, t, -1);
        if (std::string(a.file) != "missing.mp3")
            testing_support::writeFile(ipod / "iPod_Control/Music/F00" / a.file, "sound");
    }
    const gboolean written = itdb_write(db, &err);
    itdb_free(db);
    ASSERT_TRUE(written) << (err ? err->message : "");
}

// Podcast lists get a new id at each reading.
std::string samePodcastIds(const std::string& text) {
    return std::regex_replace(text, std::regex("plid=\"[0-9]+\" podcast"), "plid podcast");
}

}  // namespace

// The start reads the iPod's database in this process and writes the work file beside the
// model's read: the file is what the converter writes and the model what a read of that
// file gives, on a database libgpod must read (smart lists) and on one read from its own
// bytes, with awkward texts (& < > " and a broken UTF-16 pair) and values (addAwkwardSongs).
// The same when the songs' lines and the file are made after the model's read: a line read
// through a change of the model, the file named, or the model written back right after it
// waits at the database's gate, and finds what the lines made at once give.
TEST_F(ToolsRoundTrip, TheStartsOwnReadGivesWhatTheConverterAndItsFileGave) {
    const fs::path lib = root_ / "libgpod-ipod";
    ipodtest::buildLibgpodIpod(lib);
    ipodtest::removeSmartPlaylists(lib);
    addAwkwardSongs(lib);
    ASSERT_FALSE(HasFailure());
    const fs::path libDb = lib / "iPod_Control/iTunes/iTunesDB";
    std::string bytes = ipodtest::readAll(libDb);
    const auto records = ipoddb::trackRecords(bytes);
    ASSERT_TRUE(records && records->size() >= 2u);
    const auto title = bytes.find(std::string("<\0T\0>\0", 6), (*records)[1].at);
    ASSERT_NE(title, std::string::npos);
    bytes.replace(title + 2, 2, std::string("\x00\xD8", 2));
    testing_support::writeFile(libDb, bytes);
    ASSERT_TRUE(ipoddb::readWorkFilePartsOnce(lib.string()));

    for (const fs::path& ipod : {root_ / "ipod", lib}) {
        SCOPED_TRACE(ipod.string());
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        const auto work = platform::fs::toNative(db_.workFilePath().toStdString());
        ASSERT_TRUE(work);

        modDB::Reset(db_);
        const auto converted = testing_support::run({ipodtest::tool("topc"), "-m=E:", "--force"});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        const std::string convertersFile = ipodtest::readAll(*work);
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
        const QStringList fromFile = modelAsRead(modDB::modelOf(db_));
        ASSERT_GE(modDB::modelOf(db_).songCount, 2);

        // The lines made at once; made late, a line read first; made late, the file first;
        // made late, the model written back first, its file read as the model again.
        for (const int way : {0, 1, 2, 3}) {
            const bool late = way > 0;
            const auto lines = late ? modDB::IPodRead::Lines::Late : modDB::IPodRead::Lines::AtOnce;
            SCOPED_TRACE(way);
            modDB::Reset(db_);
            fs::remove(*work);
            std::shared_ptr<modDB::IPodRead> read = modDB::IPodRead::start("E:", false, lines);
            ASSERT_TRUE(read);
            ASSERT_TRUE(read->waitForLines());
            EXPECT_EQ(read->stamp().toStdString(),
                      ipoddb::databaseStampOf((ipod / "iPod_Control/iTunes/iTunesDB").string()));
            // The splash tells the song pass at a start, however the songs were made.
            QStringList splashed;
            program_.splashActivity = [&](const QString& text) { splashed << text; };
            program_.splashShowsLoad = [] { return true; };
            const bool parsed = modDB::ParseDB(db_, *read);
            program_.splashShowsLoad = nullptr;
            program_.splashActivity = nullptr;
            ASSERT_TRUE(parsed);
            // Only the iPod read from its own bytes leaves its lines for later.
            EXPECT_EQ(read->linesLate(), late && ipod == lib);
            int settled = 0;
            if (read->linesLate())
                db_.putOffLines([this, read, &settled] {
                    ++settled;
                    EXPECT_TRUE(modDB::SettleLateLines(db_, *read));
                });
            EXPECT_FALSE(splashed.filter(QRegularExpression("^Verify tracks: \\d*0$")).isEmpty())
                << splashed.join(" | ").toStdString();
            // Each as a user of it reaches it: the songs' kept lines through a change of the
            // model (as the grid's and the details window's edits have it), the file by its name.
            const auto readFile = [&] {
                const auto named = platform::fs::toNative(db_.workFilePath().toStdString());
                return named ? samePodcastIds(ipodtest::readAll(*named)) : std::string();
            };
            const std::string fileFirst = way == 2 ? readFile() : std::string();
            if (way == 3) {
                db_.markEdited();
                bool xmlOnly = true;
                testing_support::writeDb(db_, xmlOnly);
                EXPECT_EQ(settled, read->linesLate() ? 1 : 0);
                ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
                const QStringList fromWritten = modelAsRead(modDB::modelOf(db_));
                // The write leaves out the songs deleted and the one no list holds, and what no
                // song has (artwork counts and ids): each song it wrote reads as the same song,
                // its whole line, by its id, whatever its place.
                const auto values = [](const QString& row) {
                    static const QRegularExpression artwork(
                        QStringLiteral(" (dbid_1|artworkcnt|artworksize|dbid_2)=\"[^\"]*\""));
                    QStringList fields = row.split('|');
                    if (fields.size() < 23) return fields;
                    fields[0].clear();
                    fields[19].clear();
                    QString line = fields.mid(22).join('|');
                    return fields.mid(0, 22) << line.remove(artwork);
                };
                std::map<QString, QString> byId;
                for (const QString& row : fromFile)
                    if (const QStringList f = values(row); f.size() == 23) byId[f[1]] = f.join('|');
                int songs = 0;
                for (const QString& row : fromWritten) {
                    const QStringList f = values(row);
                    if (f.size() < 23) continue;
                    ++songs;
                    EXPECT_EQ(f.join('|'), byId[f[1]]);
                }
                EXPECT_GE(songs, 5);
                continue;
            }
            QStringList fromRead;
            db_.edit([&](modDB::SongModel& m) {
                fromRead = modelAsRead(m);
                return false;
            });
            EXPECT_EQ(settled, read->linesLate() ? 1 : 0);
            ASSERT_EQ(fromRead.size(), fromFile.size());
            for (qsizetype i = 0; i < fromFile.size(); ++i) EXPECT_EQ(fromRead[i], fromFile[i]);
            EXPECT_EQ(way == 2 ? fileFirst : readFile(), samePodcastIds(convertersFile));
        }
    }
}

// The start writes the work file as the songs are made: a work file the song adder holds
// (locked) is left as it is, the read says so, and the songs made are not taken as the file's.
TEST_F(ToolsRoundTrip, TheStartsWriteLeavesAWorkFileTheAdderHolds) {
    const fs::path lib = root_ / "libgpod-ipod";
    fs::path work;
    int held = -1;
    holdWorkFileAsTheAdder(lib, work, held);
    ASSERT_FALSE(HasFailure());

    modDB::Reset(db_);
    const auto read = modDB::IPodRead::start("E:", false);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->waitForLines());
    ASSERT_TRUE(read->songsFromRecords());
    EXPECT_FALSE(modDB::ParseDB(db_, *read));
    EXPECT_NE(read->waitForWorkFile().find("another program"), std::string::npos)
        << read->waitForWorkFile();
    ::close(held);
    EXPECT_EQ(ipodtest::readAll(work), "the adder's");
}

// Made after the window, the work file's write finds the file held by the song adder: the
// edit written back at once and an import wait at the gate, hear the write failed, and
// neither the writer tool nor the adder runs on a file that does not hold the model.
TEST_F(ToolsRoundTrip, AWriteOfTheWorkFileFailedAfterTheWindowIsToldAndNothingIsWrittenBack) {
    const fs::path lib = root_ / "libgpod-ipod";
    fs::path work;
    int held = -1;
    holdWorkFileAsTheAdder(lib, work, held);
    ASSERT_FALSE(HasFailure());
    const fs::path db = lib / "iPod_Control/iTunes/iTunesDB";
    const std::string before = ipodtest::readAll(db);

    modDB::Reset(db_);
    std::shared_ptr<modDB::IPodRead> read =
        modDB::IPodRead::start("E:", false, modDB::IPodRead::Lines::Late);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->waitForLines());
    ASSERT_TRUE(modDB::ParseDB(db_, *read));
    ASSERT_TRUE(read->linesLate());
    int told = 0;
    db_.putOffLines([this, read, &told] {
        if (!modDB::SettleLateLines(db_, *read)) ++told;
    });
    int runs = 0;
    program_.startBatch = testing_support::batchStandIn([&runs](const QString&) {
        ++runs;
        return 0;
    });

    auto& song = modDB::modelOf(db_).songs[1];
    song.title = "Edited At Once";
    db_.markEdited();
    bool xmlOnly = false;
    EXPECT_FALSE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_EQ(told, 1);
    bool changed = false;
    EXPECT_FALSE(
        modDB::ReadAgain(db_, modDB::AfterReread::AllSongs, [&] { return changed = true; }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(runs, 0);
    ::close(held);
    EXPECT_EQ(ipodtest::readAll(work), "the adder's");
    EXPECT_TRUE(ipodtest::readAll(db) == before);
}

// A write that will reach the iPod starts its writer before the work file is made: the writer
// reads the iPod's database meanwhile and waits for the edits, handed once they are found.
// libgpod reads exactly the rating changed, and no list is left in the temp folder.
TEST_F(ToolsRoundTrip, TheWriterStartsBeforeTheWorkFileIsMadeAndWaitsForTheEdits) {
    keepTheSongsAlone();
    ASSERT_FALSE(HasFailure());
    const auto work = platform::fs::toNative(db_.workFilePath().toStdString());
    ASSERT_TRUE(work);
    std::vector<modDB::WriteBackJob::State> startedIn;
    program_.startBatch = [&](const QString& batch) {
        startedIn.push_back(db_.writeJob().state());
        return ModMainCode::ShellHiddenTalking(batch);
    };
    const fs::path ipod = root_ / "ipod";
    const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
    rate(2, 3);
    bool xmlOnly = false;
    ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_EQ(startedIn, std::vector{modDB::WriteBackJob::State::MakingFile});
    const std::vector<std::string> changed =
        ipodtest::differences(before, ipodtest::libgpodDump(ipod));
    ASSERT_EQ(changed.size(), 1u) << testing::PrintToString(changed);
    EXPECT_NE(changed[0].find(" rating: "), std::string::npos) << changed[0];
    EXPECT_EQ(editListsBeside(*work), std::vector<std::string>{});
}

// The writer tool says once the database's new bytes are written and only
// the disk is left to wait for: the read back the write asked for is made then, while the tool
// still counts as running, instead of after its end. An edit made while the tool runs leaves
// the read back for the end. libgpod reads every rating asked for.
TEST_F(ToolsRoundTrip, TheReadBackIsMadeOnceTheWriterWaitsOnlyForTheDisk) {
    keepTheSongsAlone();
    ASSERT_FALSE(HasFailure());
    testing_support::HeldCommand* held = nullptr;
    program_.startBatch = [&](const QString& batch) -> std::unique_ptr<platform::process::Started> {
        auto tool =
            std::make_unique<testing_support::HeldCommand>(ModMainCode::ShellHiddenTalking(batch));
        held = tool.get();
        return tool;
    };
    modDB::WriteBackJob& job = db_.writeJob();
    const fs::path ipod = root_ / "ipod";
    const auto lineRating = [&](size_t song) {
        return songLineValue(modDB::modelOf(db_).songs[song].fileLine(), "rating");
    };
    const auto otherStars = [&](size_t song) {
        return static_cast<int>(modDB::modelOf(db_).songs[song].rating) == 4 ? 2 : 4;
    };
    for (const bool editMeanwhile : {false, true}) {
        SCOPED_TRACE(editMeanwhile ? "an edit made while the writer runs" : "no edit meanwhile");
        const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
        const size_t song = editMeanwhile ? 2 : 1;
        const int stars = otherStars(song);
        held = nullptr;
        rate(song, stars);
        job.request(modDB::WriteBackJob::Kind::WorkFile);
        // The file's bytes go down beside this thread; the writer runs on it then.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return job.state() != modDB::WriteBackJob::State::MakingFile; }, 60000));
        ASSERT_EQ(job.state(), modDB::WriteBackJob::State::UpdatingIPod);
        ASSERT_FALSE(modDB::writeBackOf(db_).editList().empty()) << "the write handed no edit list";
        // As the windows ask for it: the write is still running, so the read back waits.
        ASSERT_TRUE(modDB::ReadBackWritten(db_, modDB::AfterReread::KeepRows));
        // The write put the rating in the file's scale; the read back puts it back in stars.
        EXPECT_EQ(lineRating(song), QString::number(stars * 20));
        if (editMeanwhile) {
            rate(3, otherStars(3));
            job.request(modDB::WriteBackJob::Kind::WorkFile);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return held && !held->toolRunning(); }, 60000));
        QCoreApplication::processEvents();
        const QByteArray said = held->heard();
        EXPECT_TRUE(
            ipoddb::parseWriteAnswer(std::string_view(said.constData(), said.size())).bytesOut)
            << "the writer never said its bytes were out";
        EXPECT_EQ(job.state(), modDB::WriteBackJob::State::UpdatingIPod);
        EXPECT_EQ(lineRating(song), QString::number(editMeanwhile ? stars * 20 : stars));

        // Each run's writer is let go once its tool has ended.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (held && !held->toolRunning()) std::exchange(held, nullptr)->release();
                return !job.running();
            },
            60000));
        EXPECT_EQ(job.lastOutcome(), modDB::WriteBackJob::Outcome::Written);
        EXPECT_EQ(lineRating(song), QString::number(stars));
        const std::vector<std::string> changed =
            ipodtest::differences(before, ipodtest::libgpodDump(ipod));
        ASSERT_EQ(changed.size(), editMeanwhile ? 2u : 1u) << testing::PrintToString(changed);
        for (const std::string& c : changed) EXPECT_NE(c.find(" rating: "), std::string::npos) << c;
    }
}

// The work file cannot be written after the writer started for it: the writer is told no
// edits will come and ends without writing, no second run follows, the iPod stays as it was
// (libgpod), the user hears it was not updated, and the edit stays for the next write.
TEST_F(ToolsRoundTrip, AWorkFileThatFailsAfterItsWriterStartedLeavesTheIPodAsItWas) {
    keepTheSongsAlone();
    ASSERT_FALSE(HasFailure());
    const auto work = platform::fs::toNative(db_.workFilePath().toStdString());
    ASSERT_TRUE(work);
    std::vector<int> codes;
    program_.startBatch = [&](const QString& batch) {
        auto started = ModMainCode::ShellHiddenTalking(batch);
        codes.push_back(-1);
        if (platform::process::Started* tool = started.get())
            QObject::connect(tool, &platform::process::Started::finished, tool,
                             [&codes, k = codes.size() - 1, tool] { codes[k] = tool->exitCode(); });
        return started;
    };
    const fs::path ipod = root_ / "ipod";
    const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
    const std::string bytesBefore = ipodtest::readAll(ipod / "iPod_Control/iTunes/iTunesDB");
    fs::remove(*work);
    fs::create_directory(*work);  // the new work file cannot take its place
    dialogs_->expectMessage("in Mellowin.modDB.WriteDb at line 40");
    dialogs_->expectMessage("The iPod was not updated");
    rate(2, 3);
    bool xmlOnly = false;
    EXPECT_FALSE(testing_support::writeDb(db_, xmlOnly));
    EXPECT_EQ(db_.writeJob().lastOutcome(), modDB::WriteBackJob::Outcome::NotWritten);
    EXPECT_EQ(codes, std::vector<int>{6});
    EXPECT_TRUE(ipodtest::differences(before, ipodtest::libgpodDump(ipod)).empty());
    EXPECT_TRUE(ipodtest::readAll(ipod / "iPod_Control/iTunes/iTunesDB") == bytesBefore);
    EXPECT_TRUE(db_.iPodBehind());
    EXPECT_TRUE(db_.needsWrite());
    EXPECT_EQ(editListsBeside(*work), std::vector<std::string>{});
    fs::remove(*work);
}

namespace {

// Another program's naming on the iPod: the second song's file and title hold two blanks
// together. The file is renamed and the database names it so, written by libgpod.
void nameAFileWithTwoBlanks(const fs::path& ipod, std::string& path, std::string& title) {
    GError* err = nullptr;
    Itdb_iTunesDB* db = itdb_parse(ipod.c_str(), &err);
    ASSERT_NE(db, nullptr) << (err ? err->message : "");
    Itdb_Track* t = static_cast<Itdb_Track*>(g_list_nth_data(db->tracks, 1));
    ASSERT_NE(t, nullptr);
    std::string from = t->ipod_path;
    path = from.substr(0, from.rfind(':') + 1) + "a  b" + from.substr(from.rfind('.'));
    auto onDisk = [&](std::string p) {
        std::replace(p.begin(), p.end(), ':', '/');
        return ipod / p.substr(1);
    };
    fs::rename(onDisk(from), onDisk(path));
    title = "Two  Blanks Song";
    g_free(t->ipod_path);
    t->ipod_path = g_strdup(path.c_str());
    g_free(t->title);
    t->title = g_strdup(title.c_str());
    ASSERT_TRUE(itdb_write(db, &err)) << (err ? err->message : "");
    itdb_free(db);
}

}  // namespace

// An edit changes the value edited and nothing else: a rating on a song whose file and title
// hold two blanks together, and a comment typed with two blanks, reach the iPod with every
// other byte as it was, by the edit list and by the whole write alike. libgpod reads the one
// value changed, the file still where the song names it.
TEST_F(ToolsRoundTrip, AnEditChangesTheValueEditedAndNoBlankElsewhere) {
    const fs::path ipod = root_ / "ipod";
    std::string path, title;
    nameAFileWithTwoBlanks(ipod, path, title);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> lists;  // the edit list each run of the tool was handed, or ""
    program_.startBatch =
        [&lists](const QString& batch) -> std::unique_ptr<platform::process::Started> {
        const std::size_t k = lists.size();
        lists.emplace_back();
        return std::make_unique<RequestSeen>(
            batch, [&lists, k](ipoddb::WriteRequest& request) { lists[k] = request.editList; });
    };
    struct Case {
        const char* what;
        bool songsAlone;  // the podcast and smart lists gone: values go by the edit list
        const char* attribute;
        const char* value;
        const char* field;  // libgpod's
        const char* now;
        bool byList;
    } cases[] = {
        {"a rating, the whole write", false, "rating", "4", "rating", "80", false},
        {"a comment, the whole write", false, "comment", "a  b", "comment", "a  b", false},
        {"a rating, the edit list", true, "rating", "2", "rating", "40", true},
        {"a comment, the edit list", true, "comment", "c  d", "comment", "c  d", true},
    };
    extractAndRead();
    ASSERT_FALSE(HasFailure());
    modDB::NoteIPodDatabaseRead(db_);
    modDB::NoteWorkFileIsIPods(db_);
    bool alone = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.songsAlone && !alone) {
            keepTheSongsAlone();
            ASSERT_FALSE(HasFailure());
            alone = true;
        }
        size_t at = 0;
        for (size_t i = 1; i < modDB::modelOf(db_).songs.size(); ++i)
            if (modDB::modelOf(db_).songs[i].title == QString::fromStdString(title)) at = i;
        ASSERT_NE(at, 0u);
        clsDbSong& song = modDB::modelOf(db_).songs[at];
        // As the grid's commands edit the songs' lines.
        if (std::string(c.attribute) == "rating") {
            song.rating = QString(c.value).toDouble();
            modDB::EditSongsAttribute(modDB::modelOf(db_), {&song}, c.attribute, c.value);
        } else {
            song.comment = c.value;
            modDB::EditSongAttribute(modDB::modelOf(db_), song.fileLine(), c.attribute, c.value);
        }
        const ipodtest::LibgpodDump before = ipodtest::libgpodDump(ipod);
        lists.clear();
        bool xmlOnly = false;
        ASSERT_TRUE(testing_support::writeDb(db_, xmlOnly));
        // One run of the tool, whichever way the edit goes.
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(!lists.back().empty(), c.byList);
        const ipodtest::LibgpodDump after = ipodtest::libgpodDump(ipod);
        const std::vector<std::string> changed = ipodtest::differences(before, after);
        ASSERT_EQ(changed.size(), 1u) << testing::PrintToString(changed);
        EXPECT_NE(changed[0].find(std::string(" ") + c.field + ": "), std::string::npos)
            << changed[0];
        for (const auto& [dbid, fields] : after.songs) {
            if (fields.at("title") != title) continue;
            EXPECT_EQ(fields.at(c.field), c.now);
            EXPECT_EQ(fields.at("ipod_path"), path);
        }
        std::string onDisk = path;
        std::replace(onDisk.begin(), onDisk.end(), ':', '/');
        EXPECT_TRUE(fs::exists(ipod / onDisk.substr(1))) << onDisk;
    }
}
