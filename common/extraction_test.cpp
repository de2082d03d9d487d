#include "common/extraction.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "common/extraction_test_support.h"
#include "common/paths.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;

namespace {

TEST(ExtractionBatch, FourLinesEachEndedByCrLf) {
    EXPECT_EQ(ModMainCode::ExtractionBatchText("C:\\Program Files\\Mellowin", "E:", "C:\\Temp\\"),
              "C:\r\n"
              "CD C:\\Program Files\\Mellowin\r\n"
              "topc.exe -m=E: --force\r\n"
              "DEL C:\\Temp\\E.itunesdb_md5\r\n");
    EXPECT_EQ(ModMainCode::ExtractionBatchText("Z:\\opt\\m", "F:", "Z:\\tmp\\mellowin-1000\\"),
              "Z:\r\nCD Z:\\opt\\m\r\ntopc.exe -m=F: --force\r\nDEL "
              "Z:\\tmp\\mellowin-1000\\F.itunesdb_md5\r\n");
}

// An iPod on E:, a private temp folder, and a program folder (with a blank in its
// name) holding a converter stand-in that takes `delay` seconds, leaves the work file
// and the checksum file behind, and notes its arguments.
class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(programs());
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", programs().c_str(), 1);
        platform::fs::DriveMap::reload();
        temp_ = platform::fs::tempFolderNative();
        platform::errors::setSink(
            [this](const QString& m, const QString&, const QString&) { reports_ << m; });
        converter(0);
    }
    void TearDown() override {
        platform::errors::setSink({});
        unsetenv("MELLOWIN_DRIVES");
        unsetenv("MLW_PROGRAM_FOLDER");
        unsetenv("TMPDIR");
        platform::fs::DriveMap::reload();
    }
    stdfs::path programs() const { return progs_.path() / "Program Files" / "Mellowin"; }
    void converter(double delay) { converterAfter("sleep " + std::to_string(delay)); }
    // The stand-in runs the shell line `wait` before it does its work.
    void converterAfter(const std::string& wait) {
        writeFile(programs() / "topc", "#!/bin/sh\n" + wait + "\nprintf '%s|' \"$@\" > \"" +
                                           (temp_ / "args").string() + "\"\n: > \"" +
                                           (temp_ / "E.TMPtunesDB.xml").string() + "\"\n: > \"" +
                                           (temp_ / "E.itunesdb_md5").string() + "\"\n");
        stdfs::permissions(programs() / "topc", stdfs::perms::owner_all);
    }

    TempDir ipod_, tmp_, progs_;
    stdfs::path temp_;
    QStringList reports_;
};

TEST_F(ExtractionTest, TheConverterRunsAndItsChecksumFileGoes) {
    testing_support::extractDatabase("E:");
    EXPECT_EQ(readFile(ipod_ / "mlw.bat"), "Z:\r\nCD " + platform::fs::toWindows(programs()) +
                                               "\r\ntopc.exe -m=E: --force\r\nDEL " +
                                               ModMainCode::GetTempFolder().toStdString() +
                                               "E.itunesdb_md5\r\n");
    EXPECT_EQ(readFile(temp_ / "args"), "-m=E:|--force|");
    EXPECT_TRUE(stdfs::exists(temp_ / "E.TMPtunesDB.xml"));
    EXPECT_FALSE(stdfs::exists(temp_ / "E.itunesdb_md5"));
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join("\n").toStdString();
    // The batch's change of folder stays inside the batch.
    EXPECT_EQ(platform::fs::DriveMap::current().currentFolder('Z'), "\\");
}

// A full iPod takes no new batch: the batch an earlier start left runs when it says the
// same; any other is never run, and the user hears why the songs cannot be read.
TEST_F(ExtractionTest, ABatchTheIPodCannotTakeIsToldAndNeverRunsCutOrStale) {
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    platform::ui::ScriptedDialogs* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    const std::string wanted = ModMainCode::ExtractionBatchText(
                                   QString::fromStdString(platform::fs::toWindows(programs())),
                                   "E:", ModMainCode::GetTempFolder())
                                   .toStdString();
    // The file size limit stands in for the full disk: the batch is longer than it allows.
    const auto fullDisk = [](const std::function<void()>& f) {
        const testing_support::FileSizeLimit limit(32);
        ASSERT_TRUE(limit.set());
        f();
    };
    const struct {
        const char* name;
        std::string earlierBatch;  // empty: none
        bool converterRuns;
    } cases[] = {
        {"the same batch", wanted, true},
        {"none", "", false},
        {"another setup's", "Z:\r\nCD Z:\\elsewhere\r\ntopc.exe -m=E: --force\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(ipod_ / "mlw.bat");
        stdfs::remove(temp_ / "args");
        if (!c.earlierBatch.empty()) writeFile(ipod_ / "mlw.bat", c.earlierBatch);
        if (!c.converterRuns) dialogs->expectMessage("The songs could not be read from the iPod");
        fullDisk([] { testing_support::extractDatabase("E:"); });
        EXPECT_EQ(stdfs::exists(temp_ / "args"), c.converterRuns);
        EXPECT_EQ(stdfs::exists(ipod_ / "mlw.bat"), !c.earlierBatch.empty());
    }
    EXPECT_TRUE(dialogs->failures().isEmpty()) << dialogs->failures().join("\n").toStdString();
    EXPECT_TRUE(dialogs->scriptDone());
    platform::ui::Dialogs::setInstance(nullptr);
}

TEST_F(ExtractionTest, AStaleWorkFileNeverOutlivesAFailedConverter) {
    writeFile(temp_ / "E.TMPtunesDB.xml", "<?xml version='1.0'?>\n<gnuPod>\n</gnuPod>\n");
    writeFile(programs() / "topc", "#!/bin/sh\nexit 3\n");
    stdfs::permissions(programs() / "topc", stdfs::perms::owner_all);
    testing_support::extractDatabase("E:");
    EXPECT_FALSE(stdfs::exists(temp_ / "E.TMPtunesDB.xml"));

    // The converter leaves a work file the song adder holds as it is: that one is no
    // leftover but the songs being added, and stays.
    writeFile(temp_ / "E.TMPtunesDB.xml", "<?xml version='1.0'?>\n<gnuPod>\n</gnuPod>\n");
    const int adder = ::open((temp_ / "E.TMPtunesDB.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(adder, 0);
    ASSERT_EQ(::flock(adder, LOCK_EX), 0);
    testing_support::extractDatabase("E:");
    EXPECT_TRUE(stdfs::exists(temp_ / "E.TMPtunesDB.xml"));
    ::close(adder);
}

TEST_F(ExtractionTest, AnExistingBatchIsReplaced) {
    writeFile(ipod_ / "mlw.bat", std::string(500, 'x'));
    ASSERT_TRUE(ModMainCode::WriteExtractionBatch("E:"));
    EXPECT_EQ(readFile(ipod_ / "mlw.bat").substr(0, 4), "Z:\r\n");
    EXPECT_LT(readFile(ipod_ / "mlw.bat").size(), 500u);
    EXPECT_FALSE(ModMainCode::WriteExtractionBatch("Q:"));  // no such drive: skipped, no report
    EXPECT_TRUE(reports_.isEmpty());
}

TEST_F(ExtractionTest, AFolderInTheCommandBecomesItsDrivesCurrentFolder) {
    stdfs::create_directories(ipod_.path() / "Sub");
    writeFile(ipod_.path() / "Sub/mlw.bat", "del \r\n");
    testing_support::shellAndWait("E:\\sub\\mlw.bat");
    EXPECT_EQ(platform::fs::DriveMap::current().currentFolder('E'), "\\sub");
    testing_support::shellAndWait("mlw.bat");  // no backslash: nothing changes
    EXPECT_EQ(platform::fs::DriveMap::current().currentFolder('E'), "\\sub");
    // "E:mlw.bat" now names the batch in that folder.
    testing_support::shellAndWait("E:mlw.bat");
    EXPECT_EQ(reports_.size(), 1);  // only the bare "mlw.bat", which names no drive
}

TEST_F(ExtractionTest, ACommandThatCannotStartIsReportedOnceAndTheWaitEnds) {
    testing_support::shellAndWait("E:none.bat");
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_EQ(reports_[0],
              "File not found: E:none.bat\r\nin Mellowin.frmMain.ShellandWaitA at line 4");

    reports_.clear();
    writeFile(ipod_ / "mlw.bat", "topc.exe -m=E: --force & calc\r\n");
    testing_support::shellAndWait("E:mlw.bat");
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_TRUE(reports_[0].startsWith("Batch line 1 is not one this program runs: "));
    EXPECT_FALSE(stdfs::exists(temp_ / "args"));
}

}  // namespace
