// The write-back job without a window: a database of the test's own on a demo iPod, the real
// writer tool started as the program starts it, and the iPod judged by libgpod's reading.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/mod_db.h"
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
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::iPodForTests().name = "Demo iPod";
        ModMainCode::iPodForTests().firewireGuid.clear();
        ModMainCode::setStartPhase(ModMainCode::StartPhase::Finishing);
        modDB::services().showProgressWindow = false;
        // The writer tool started as the program starts it; each start is counted.
        modDB::services().startBatch = [this](const QString& batch) {
            ++starts_;
            if (duringFirstRun_ && starts_ == 1) duringFirstRun_();
            return failWith_ ? std::make_unique<testing_support::EndedCommand>(*failWith_)
                             : ModMainCode::ShellHidden(batch);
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
        ASSERT_GE(db_.songs.songCount, 3);
    }
    void TearDown() override {
        modDB::services().startBatch = ModMainCode::ShellHidden;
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
    std::string title(size_t song) const { return db_.songs.songs[song].title.toStdString(); }

    // The songs' ratings as libgpod reads the iPod's database, by title.
    std::map<std::string, std::string> ratingsOnTheIPod() const {
        const ipoddb::WorkFile read = ipoddb::readITunesDB(ipod().string());
        std::map<std::string, std::string> out;
        for (const auto& s : read.songs)
            out[ipoddb::attributeOr(s.attrs, "title")] = ipoddb::attributeOr(s.attrs, "rating");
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
    modDB::SongDatabase db_;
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
    modDB::services().startBatch = {};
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
