// The write-back job without a window: a database of the test's own on a demo iPod, the real
// writer tool started as the program starts it, and the iPod judged by libgpod's reading.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/db_internal.h"
#include "main/database/db_line_text.h"
#include "main/database/db_testing.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_files.h"
#include "main/database/write_back_job.h"
#include "main/database/write_back_test_support.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/process/shell.h"
#include "platform/testing/ended_command.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using modDB::WriteBackJob;
using testing_support::TempDir;

namespace {

struct Asked {
    QString text;
    int buttons;
};

class WriteBackJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = ipodtest::useDemoIpod(ipod(), root_.path());
        ASSERT_TRUE(why.empty()) << why;
        // The writer tool started as the program starts it; each start is counted.
        program_.startBatch = [this](const QString& batch) {
            ++starts_;
            if (duringFirstRun_ && starts_ == 1) duringFirstRun_();
            return failWith_ ? std::make_unique<testing_support::AnsweredCommand>(*failWith_)
                             : ModMainCode::ShellHiddenTalking(batch);
        };
        // No message box: every question goes through the job's answerer.
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        job().setAnswerer([this](const QString& text, int buttons, const QString&) {
            asked_.push_back({text, buttons});
            return platform::ui::mb::Ok;
        });
        testing_support::extractDatabase("E:");
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
        modDB::NoteIPodDatabaseRead(db_);
        modDB::NoteWorkFileIsIPods(db_);
        ASSERT_GE(modDB::modelOf(db_).songCount, 3);
    }
    void TearDown() override {
        if (dialogs_) {
            EXPECT_TRUE(dialogs_->failures().isEmpty())
                << dialogs_->failures().join("\n").toStdString();
            platform::ui::Dialogs::setInstance(nullptr);
        }
        for (const char* v : {"MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY"}) unsetenv(v);
    }

    fs::path ipod() const { return root_ / "ipod"; }
    WriteBackJob& job() { return db_.writeJob(); }

    // An edit of a song's rating in the model, as the windows make it.
    void rate(size_t song, int stars) { testing_support::rateSong(db_, song, stars); }
    std::string title(size_t song) const {
        return modDB::modelOf(db_).songs[song].title.toStdString();
    }

    // The songs' ratings (or another value) as the iPod's database holds them, by title.
    std::map<std::string, std::string> ratingsOnTheIPod(const char* value = "rating") const {
        const ipoddb::WorkFile read = ipoddb::readITunesDB(ipod().string());
        std::map<std::string, std::string> out;
        for (const auto& s : read.songs)
            out[ipoddb::attributeOr(s.attrs, "title")] = ipoddb::attributeOr(s.attrs, value);
        return out;
    }

    // Waits for the job's `finished`; the outcomes it told, in order.
    std::vector<WriteBackJob::Outcome> awaitFinished(QSignalSpy& spy) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !job().running(); }, 60000));
        QCoreApplication::processEvents();
        std::vector<WriteBackJob::Outcome> out;
        for (const auto& args : spy) out.push_back(args.at(0).value<WriteBackJob::Outcome>());
        return out;
    }

    TempDir root_;
    // What the database needs of the program: the test's, which a test changes as it goes.
    modDB::Services program_;
    modDB::SongDatabase db_{modDB::Following(program_), testing_support::iPodOnE()};
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    int starts_ = 0;
    std::function<void()> duringFirstRun_;
    std::optional<int> failWith_;
    std::vector<Asked> asked_;
};

}  // namespace

// Edits asked for while the writer tool updates the iPod are not written in the middle of that
// run, and not one run each either: the requests made meanwhile are merged into one run after
// it, and the iPod then holds every edit.
TEST_F(WriteBackJobTest, RequestsMadeWhileAWriteRunsAreWrittenByOneRunAfterIt) {
    QSignalSpy finished(&job(), &WriteBackJob::finished);
    duringFirstRun_ = [this] {
        EXPECT_EQ(job().state(), WriteBackJob::State::UpdatingIPod);
        rate(2, 2);
        job().request(WriteBackJob::Kind::IPod);
        rate(3, 1);
        job().request(WriteBackJob::Kind::WorkFile);
    };
    rate(1, 4);
    job().request(WriteBackJob::Kind::IPod);
    EXPECT_TRUE(job().running()) << "the request waited for the writer tool";

    const auto outcomes = awaitFinished(finished);
    EXPECT_EQ(starts_, 2);
    EXPECT_EQ(outcomes, std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
    const auto onIPod = ratingsOnTheIPod();
    EXPECT_EQ(onIPod.at(title(1)), "80");
    EXPECT_EQ(onIPod.at(title(2)), "40");
    EXPECT_EQ(onIPod.at(title(3)), "20");
    EXPECT_FALSE(db_.iPodBehind());
    EXPECT_TRUE(asked_.empty());
}

// A writer tool that fails leaves the iPod as it was and says so: the job ends NotWritten, the
// user hears it through the answerer, and the close still has the edit to write.
TEST_F(WriteBackJobTest, AFailingWriterIsToldThroughTheAnswererAndKeepsTheEditForTheClose) {
    const auto before = ratingsOnTheIPod();
    QSignalSpy finished(&job(), &WriteBackJob::finished);
    failWith_ = 1;
    rate(1, 4);
    job().request(WriteBackJob::Kind::IPod);

    const auto outcomes = awaitFinished(finished);
    EXPECT_EQ(outcomes, std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::NotWritten});
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(asked_[0].text.startsWith("The iPod was not updated"))
        << asked_[0].text.toStdString();
    EXPECT_EQ(ratingsOnTheIPod(), before);
    EXPECT_TRUE(db_.iPodBehind());
    EXPECT_TRUE(db_.needsWrite());

    // The next write brings the kept edit onto the iPod.
    failWith_.reset();
    finished.clear();
    job().request(WriteBackJob::Kind::WorkFile);
    EXPECT_EQ(awaitFinished(finished),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
    EXPECT_EQ(ratingsOnTheIPod().at(title(1)), "80");
    EXPECT_FALSE(db_.iPodBehind());
}

// A write with no way to start the writer tool never passes for one the iPod took: the user is
// told, the iPod keeps its songs as they were and the edit stays for the next write.
TEST_F(WriteBackJobTest, AWriteWithNoWriterStartIsToldNotUpdated) {
    const auto before = ratingsOnTheIPod();
    program_.startBatch = {};
    QSignalSpy finished(&job(), &WriteBackJob::finished);
    rate(1, 4);
    job().request(WriteBackJob::Kind::IPod);
    EXPECT_EQ(awaitFinished(finished),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::NotWritten});
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(asked_[0].text.startsWith("The iPod was not updated"))
        << asked_[0].text.toStdString();
    EXPECT_EQ(ratingsOnTheIPod(), before);
    EXPECT_TRUE(db_.iPodBehind());
}

// The writer tool's run on its own, as the import and the clean-up start it once their songs
// are in the work file: the start returns while the tool runs, and the end comes by signal,
// the iPod then holding the work file's edit (or, when the tool fails, as it was). Once it has
// written, the close has nothing left to write.
TEST_F(WriteBackJobTest, TheWriterToolsRunReturnsAtOnceAndEndsBySignal) {
    rate(1, 4);
    QSignalSpy fileWritten(&job(), &WriteBackJob::finished);
    job().request(WriteBackJob::Kind::WorkFileOnly);
    ASSERT_EQ(awaitFinished(fileWritten),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::WorkFileOnly});
    const auto before = ratingsOnTheIPod();
    const int startsBefore = starts_;

    struct Case {
        std::optional<int> toolEndsWith;
        modDB::WriterOutcome outcome;
    };
    for (const Case& c : {Case{1, modDB::WriterOutcome::NotWritten},
                          Case{std::nullopt, modDB::WriterOutcome::Written}}) {
        SCOPED_TRACE(c.toolEndsWith ? "failing tool" : "real tool");
        failWith_ = c.toolEndsWith;
        modDB::WriterToolRun run(db_, [this](const QString& text, int buttons, const QString&) {
            asked_.push_back({text, buttons});
            return platform::ui::mb::Ok;
        });
        QSignalSpy ended(&run, &modDB::WriterToolRun::finished);
        run.start();
        if (!c.toolEndsWith) {
            EXPECT_TRUE(run.running()) << "the start waited for the writer tool";
            EXPECT_EQ(ended.count(), 0);
        }
        ASSERT_TRUE(ended.count() > 0 || ended.wait(60000));
        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended[0].at(0).value<modDB::WriterOutcome>(), c.outcome);
        EXPECT_FALSE(run.running());
    }
    EXPECT_EQ(starts_, startsBefore + 2);
    EXPECT_EQ(before.at(title(1)), "0") << "the work file alone held the edit";
    EXPECT_EQ(ratingsOnTheIPod().at(title(1)), "80");
    EXPECT_TRUE(asked_.empty());
    EXPECT_FALSE(db_.needsWrite()) << "the close would write the iPod again";
}

// A writer tool started early waits for the edits while the work file is made: a work file
// that cannot be put down leaves the iPod's database as it was, the tool never being told the
// file stands, and the edit is kept for the next write, which puts it on the iPod.
TEST_F(WriteBackJobTest, AWorkFileThatFailsKeepsItsEditsOffTheIPodTillTheNextWrite) {
    // Smart and podcast playlists are written by the whole write only: without them the
    // writer is started before the file is made, to wait for the edits.
    ipodtest::removeSmartPlaylists(ipod(), true);
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    modDB::NoteIPodDatabaseRead(db_);
    modDB::NoteWorkFileIsIPods(db_);
    const fs::path iTunesDB = ipod() / "iPod_Control/iTunes/iTunesDB";
    const std::string before = testing_support::readFile(iTunesDB);
    rate(1, 4);
    // Once the writer tool runs (it starts before the file is made), this program may write
    // no file past half the work file's size: the new work file's bytes fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    program_.startBatch = [&](const QString& batch) {
        ++starts_;
        auto tool = ModMainCode::ShellHiddenTalking(batch);
        rlimit low = was;
        low.rlim_cur = fs::file_size(*platform::fs::toNative(db_.workFilePath().toStdString())) / 2;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        return tool;
    };
    // The user is told why the file could not be written.
    dialogs_->expectMessage("File too large");
    QSignalSpy spy(&job(), &WriteBackJob::finished);
    job().request(WriteBackJob::Kind::IPod);
    // The file's bytes go down beside this thread: once their failure is told, the limit
    // goes, before the tool ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs_->scriptDone(); }, 60000));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(awaitFinished(spy),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::NotWritten});
    EXPECT_TRUE(testing_support::readFile(iTunesDB) == before)
        << "the iPod took edits its work file does not hold";
    EXPECT_EQ(ratingsOnTheIPod().at(title(1)), "0");
    EXPECT_TRUE(db_.needsWrite()) << "the edit was lost";
    EXPECT_TRUE(dialogs_->scriptDone());
    asked_.clear();

    program_.startBatch = [](const QString& batch) {
        return ModMainCode::ShellHiddenTalking(batch);
    };
    QSignalSpy again(&job(), &WriteBackJob::finished);
    job().request(WriteBackJob::Kind::IPod);
    EXPECT_EQ(awaitFinished(again),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
    EXPECT_EQ(ratingsOnTheIPod().at(title(1)), "80");
}

// The work file is made and its bytes go down beside the window's thread, from each song's line
// as it stood at the write: an edit made meanwhile, in the line's own bytes, is neither in that
// file nor torn into it, nor undone in the model once the file is down, and the next write takes
// it, also one asked for while the bytes of the one before go down.
TEST_F(WriteBackJobTest, AnEditMadeWhileTheFilesBytesGoDownIsTheNextWritesNotThisOnes) {
    rate(1, 4);
    bool toIPod = false;
    std::unique_ptr<modDB::detail::WriteRun, void (*)(modDB::detail::WriteRun*)> run(
        modDB::detail::beginWorkFile(db_, toIPod), modDB::detail::endWriteRun);
    // The same number of bytes as the rating the write puts in the file's scale; and a value the
    // write itself never changes, whose loss only the line would show.
    db_.edit([](modDB::SongModel& model) {
        model.songs[1].rating = 3;
        modDB::EditSongAttribute(model, model.songs[1].fileLine(), "rating", "60");
        modDB::EditSongAttribute(model, model.songs[2].fileLine(), "comment", "made meanwhile");
        return true;
    });
    modDB::detail::putWorkFileDown(*run);
    ASSERT_TRUE(modDB::detail::workFileDown(*run, toIPod, {}));
    run.reset();
    const ipoddb::WorkFile file =
        ipoddb::readWorkFile(platform::fs::toNative(db_.workFilePath().toStdString())->string());
    std::map<std::string, std::string> inFile, commentInFile;
    for (const auto& s : file.songs) {
        inFile[ipoddb::attributeOr(s.attrs, "title")] = ipoddb::attributeOr(s.attrs, "rating");
        commentInFile[ipoddb::attributeOr(s.attrs, "title")] =
            ipoddb::attributeOr(s.attrs, "comment");
    }
    EXPECT_EQ(inFile.at(title(1)), "80") << "the file holds an edit made after its write";
    EXPECT_NE(commentInFile.at(title(2)), "made meanwhile");
    EXPECT_EQ(songLineValue(modDB::modelOf(db_).songs[2].fileLine(), "comment").toStdString(),
              "made meanwhile")
        << "the model lost an edit made while the file was made";
    EXPECT_TRUE(db_.needsWrite()) << "the edit made meanwhile was taken for written";

    QSignalSpy finished(&job(), &WriteBackJob::finished);
    rate(2, 2);
    job().request(WriteBackJob::Kind::IPod);
    ASSERT_EQ(job().state(), WriteBackJob::State::MakingFile);
    rate(3, 1);
    job().request(WriteBackJob::Kind::WorkFile);
    EXPECT_EQ(awaitFinished(finished),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
    const auto onIPod = ratingsOnTheIPod();
    EXPECT_EQ(onIPod.at(title(1)), "60");
    EXPECT_EQ(onIPod.at(title(2)), "40");
    EXPECT_EQ(onIPod.at(title(3)), "20");
    EXPECT_EQ(ratingsOnTheIPod("comment").at(title(2)), "made meanwhile");
    EXPECT_FALSE(db_.needsWrite());
    EXPECT_TRUE(asked_.empty());
}

// The work file a write replaces goes once the writer runs: nothing is left beside the new
// one, which is the base the next write measures from, and a second write's edits reach the
// iPod from it.
TEST_F(WriteBackJobTest, AWriteLeavesNoReplacedWorkFileBehind) {
    const fs::path work = *platform::fs::toNative(db_.workFilePath().toStdString());
    const auto beside = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work.parent_path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = beside();
    for (const auto& [song, stars] : {std::pair{1, 4}, std::pair{2, 3}}) {
        SCOPED_TRACE(song);
        QSignalSpy finished(&job(), &WriteBackJob::finished);
        rate(song, stars);
        job().request(WriteBackJob::Kind::IPod);
        EXPECT_EQ(awaitFinished(finished),
                  std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
        EXPECT_EQ(beside(), before);
    }
    const auto onIPod = ratingsOnTheIPod();
    EXPECT_EQ(onIPod.at(title(1)), "80");
    EXPECT_EQ(onIPod.at(title(2)), "60");
    EXPECT_TRUE(asked_.empty());
}

namespace {

// The songs libgpod reads from the iPod's database, by title, and their files' paths below
// the iPod's folder.
std::map<std::string, fs::path> songFilesOnTheIPod(const fs::path& ipod) {
    const ipoddb::WorkFile read = ipoddb::readITunesDB(ipod.string());
    std::map<std::string, fs::path> out;
    for (const auto& s : read.songs) {
        std::string path = ipoddb::attributeOr(s.attrs, "path");
        std::replace(path.begin(), path.end(), ':', '/');
        out[ipoddb::attributeOr(s.attrs, "title")] = ipod / path.substr(1);
    }
    return out;
}

// Every file of the iPod's music folders that no song of its database names.
std::set<std::string> filesNoSongNames(const fs::path& ipod) {
    std::set<std::string> named, left;
    for (const auto& [title, file] : songFilesOnTheIPod(ipod))
        named.insert(platform::fs::lowerAscii(file.string()));
    for (const auto& e : fs::recursive_directory_iterator(ipod / "iPod_Control" / "Music"))
        if (e.is_regular_file() && !named.count(platform::fs::lowerAscii(e.path().string())))
            left.insert(e.path().string());
    return left;
}

}  // namespace

// A deleted song's file goes with the write that takes the song out of the iPod's database,
// whichever write that is. The write asked with the deletion fails (a full iPod): the file
// stays, as the iPod still lists its song. The next write that the iPod takes (the next edit's,
// or the writer's run the import and the clean-up start on the work file) takes the song out
// and the file with it: no file is left that no song names.
TEST_F(WriteBackJobTest, ADeletedSongsFileGoesWithTheWriteThatTakesTheSongOut) {
    enum class Next { NextEdit, WriterRunOnTheWorkFile };
    for (const Next next : {Next::NextEdit, Next::WriterRunOnTheWorkFile}) {
        SCOPED_TRACE(next == Next::NextEdit ? "next edit" : "writer run on the work file");
        // A fresh song each round: the first round's is gone.
        const size_t song = next == Next::NextEdit ? 1 : 2;
        const std::string gone = title(song);
        const fs::path file = songFilesOnTheIPod(ipod()).at(gone);
        ASSERT_TRUE(fs::exists(file));
        ASSERT_TRUE(filesNoSongNames(ipod()).empty());

        // Deleted as the library deletes: flagged, out of every playlist, its file handed on.
        clsDbSong& s = modDB::modelOf(db_).songs[song];
        s.FlagDelete = true;
        s.title.clear();
        for (size_t p = 1; p < modDB::modelOf(db_).playlists.size(); ++p)
            modDB::modelOf(db_).playlists[p].RemoveIDs({static_cast<qint32>(song)});
        db_.markEdited();
        modDB::DeleteSongFilesWithWrite(db_, {s.FileName});

        failWith_ = 1;
        QSignalSpy failed(&job(), &WriteBackJob::finished);
        job().request(WriteBackJob::Kind::IPod);
        EXPECT_EQ(awaitFinished(failed),
                  std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::NotWritten});
        EXPECT_TRUE(songFilesOnTheIPod(ipod()).count(gone));
        EXPECT_TRUE(fs::exists(file)) << "the file went while the iPod still lists its song";

        failWith_.reset();
        asked_.clear();
        if (next == Next::NextEdit) {
            QSignalSpy written(&job(), &WriteBackJob::finished);
            rate(3, 2);
            job().request(WriteBackJob::Kind::IPod);
            EXPECT_EQ(awaitFinished(written),
                      std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
        } else {
            QSignalSpy fileMade(&job(), &WriteBackJob::finished);
            job().request(WriteBackJob::Kind::WorkFileOnly);
            ASSERT_EQ(awaitFinished(fileMade),
                      std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::WorkFileOnly});
            modDB::WriterToolRun run(db_, [this](const QString& text, int buttons, const QString&) {
                asked_.push_back({text, buttons});
                return platform::ui::mb::Ok;
            });
            QSignalSpy ended(&run, &modDB::WriterToolRun::finished);
            run.start();
            ASSERT_TRUE(ended.count() > 0 || ended.wait(60000));
            EXPECT_EQ(ended[0].at(0).value<modDB::WriterOutcome>(), modDB::WriterOutcome::Written);
        }
        EXPECT_FALSE(songFilesOnTheIPod(ipod()).count(gone));
        EXPECT_FALSE(fs::exists(file)) << "the write took the song out and left its file";
        EXPECT_EQ(filesNoSongNames(ipod()), std::set<std::string>{});
        for (const auto& [t, f] : songFilesOnTheIPod(ipod()))
            EXPECT_TRUE(fs::exists(f)) << "the iPod lists '" << t << "' whose file is gone";
        EXPECT_TRUE(asked_.empty());
    }
}

// The writer tool as the program starts it, ended from outside once it has done its work:
// all it said before its outcome is heard, the outcome never is.
class EndedWithoutItsWord : public platform::process::Started {
public:
    explicit EndedWithoutItsWord(std::unique_ptr<platform::process::Started> tool)
        : tool_(std::move(tool)) {
        if (tool_) connect(tool_.get(), &Started::finished, this, &Started::finished);
    }
    bool running() const override { return tool_ && tool_->running(); }
    int exitCode() const override { return 137; }
    void releaseWhenDone() override { deleteLater(); }
    bool send(const QByteArray& bytes) override { return tool_ && tool_->send(bytes); }
    void endSending() override {
        if (tool_) tool_->endSending();
    }
    QByteArray heard() const override {
        const QByteArray said = tool_ ? tool_->heard() : QByteArray();
        const qsizetype outcome = said.indexOf("\noutcome ");
        return outcome < 0 ? said : said.left(outcome + 1);
    }

private:
    std::unique_ptr<platform::process::Started> tool_;
};

// A writer ended from outside once its database stood in place (its word never came): the
// iPod took the write, so the user is not told it did not, and the deleted song's file goes.
TEST_F(WriteBackJobTest, AWriterEndedAfterItsDatabaseStoodIsAWriteTheIPodTook) {
    program_.startBatch = [this](const QString& batch) {
        ++starts_;
        return std::make_unique<EndedWithoutItsWord>(ModMainCode::ShellHiddenTalking(batch));
    };
    const std::string gone = title(1);
    const fs::path file = songFilesOnTheIPod(ipod()).at(gone);
    clsDbSong& s = modDB::modelOf(db_).songs[1];
    s.FlagDelete = true;
    s.title.clear();
    for (size_t p = 1; p < modDB::modelOf(db_).playlists.size(); ++p)
        modDB::modelOf(db_).playlists[p].RemoveIDs({1});
    db_.markEdited();
    modDB::DeleteSongFilesWithWrite(db_, {s.FileName});

    QSignalSpy finished(&job(), &WriteBackJob::finished);
    job().request(WriteBackJob::Kind::IPod);
    EXPECT_EQ(awaitFinished(finished),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
    EXPECT_TRUE(asked_.empty()) << asked_.front().text.toStdString();
    EXPECT_FALSE(songFilesOnTheIPod(ipod()).count(gone));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(db_.iPodBehind());
}

// The program ended before it heard its write's end (the writer went on and wrote): the next
// start, once it has read the iPod's database, deletes the files the program put down whose
// songs the database no longer lists, and keeps one a listed song still names.
TEST_F(WriteBackJobTest, TheNextStartFinishesTheDeletionsOfARunEndedMidWrite) {
    const fs::path written = songFilesOnTheIPod(ipod()).at(title(1));
    const fs::path stillListed = songFilesOnTheIPod(ipod()).at(title(2));
    // Song 1 leaves the iPod's database; the program ends before its files go.
    clsDbSong& s = modDB::modelOf(db_).songs[1];
    s.FlagDelete = true;
    s.title.clear();
    for (size_t p = 1; p < modDB::modelOf(db_).playlists.size(); ++p)
        modDB::modelOf(db_).playlists[p].RemoveIDs({1});
    db_.markEdited();
    QSignalSpy finished(&job(), &WriteBackJob::finished);
    job().request(WriteBackJob::Kind::IPod);
    ASSERT_EQ(awaitFinished(finished),
              std::vector<WriteBackJob::Outcome>{WriteBackJob::Outcome::Written});
    ASSERT_TRUE(fs::exists(written));
    // What it had put down: song 1's file and song 2's, whose write never came.
    const auto full = [](const clsDbSong& song) { return "E:" + song.FileName.toStdString(); };
    testing_support::writeFile(
        ipod() / "Mlwdel.pending",
        full(modDB::modelOf(db_).songs[1]) + "\r\n" + full(modDB::modelOf(db_).songs[2]) + "\r\n");

    // The next start reads the iPod afresh.
    modDB::Reset(db_);
    testing_support::extractDatabase("E:");
    ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
    modDB::FinishDeletionsOfEarlierRun(db_);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_TRUE(fs::exists(stillListed)) << "a file a listed song names was deleted";
    EXPECT_EQ(filesNoSongNames(ipod()), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(ipod() / "Mlwdel.pending"));
}
