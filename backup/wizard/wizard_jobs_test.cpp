// The backup and the restore on their own, with no window at all: a backup of a fixture iPod
// that 7z reads and verifies, restored byte for byte onto the iPod or into another folder,
// and the runs that must be refused with the user told why and nothing written.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "backup/tags/modAudioGenie.h"
#include "backup/wizard/backup_job.h"
#include "backup/wizard/restore_job.h"
#include "backup/wizard/wizard_support.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/zip/zip.h"

namespace {

namespace stdfs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
namespace mb = platform::ui::mb;

// Each file below the folder with its size and a digest of its bytes.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            const std::string bytes = readFile(e.path());
            files[e.path().lexically_relative(root).generic_string()] =
                std::to_string(bytes.size()) + " " +
                std::to_string(std::hash<std::string>{}(bytes));
        }
    return files;
}

// What a job told and asked, as a window would hear it.
struct Heard {
    QStringList lines, asked;
    template <typename Job>
    void listen(Job& job) {
        QObject::connect(&job, &Job::log, [this](const QString& text, bool) { lines << text; });
        job.setAnswerer([this](const QString& text, int, const QString&) {
            asked << text;
            return mb::Ok;
        });
    }
    bool saidStart(const QString& head) const {
        for (const QString& l : lines)
            if (l.startsWith(head)) return true;
        return false;
    }
};

// Starts the job's run and waits for its end, the events of the run handled meanwhile.
template <typename Job, typename Inputs>
typename Job::Result runToEnd(Job& job, const Inputs& in) {
    std::optional<typename Job::Result> result;
    QObject scope;
    QObject::connect(&job, &Job::finished, &scope,
                     [&result](const typename Job::Result& r) { result = r; });
    EXPECT_TRUE(job.start(in));
    EXPECT_FALSE(job.start(in)) << "a second start while the run is on";
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 240000));
    return result.value_or(typename Job::Result{});
}

class WizardJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture_ = new testing_support::TempDir;
        const auto made = run({MLW_SOURCE_DIR "/scripts/make-demo-ipod", "--small",
                               (fixture_->path() / "ipod").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        modAudioGenie::gAudioGenie = std::make_unique<clsAudioGenie>();
    }
    static void TearDownTestSuite() {
        modAudioGenie::gAudioGenie.reset();
        delete fixture_;
        fixture_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fixture_);
        stdfs::copy(fixture_->path() / "ipod", ipod(), stdfs::copy_options::recursive);
        for (const char* d : {"store/Stowfolds", "elsewhere", "tmp"})
            stdfs::create_directories(dir.path() / d);
        const std::string drives = "E:=" + ipod().string() +
                                   ";F:=" + (dir.path() / "store").string() +
                                   ";T:=" + (dir.path() / "elsewhere").string();
        setenv("MELLOWIN_DRIVES", drives.c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir.path() / "registry.sqlite").c_str(), 1);
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }

    stdfs::path ipod() const { return dir.path() / "ipod"; }
    stdfs::path archive() const { return dir.path() / "store/Stowfolds/iPod.zip"; }
    BackupJob::Inputs backupInputs() const {
        BackupJob::Inputs in;
        in.sourceDrive = "E:";
        in.sourceFolder = modWizard::folderOfDrive("E:");
        in.backupFolder = "F:\\Stowfolds";
        in.name = "iPod";
        return in;
    }

    static testing_support::TempDir* fixture_;
    testing_support::TempDir dir;
};
testing_support::TempDir* WizardJobs::fixture_ = nullptr;

TEST_F(WizardJobs, ABackupRestoresByteForByteOntoTheIPodOrElsewhere) {
    const auto original = snapshot(ipod());
    int entries = 0;  // files and folders, each an entry of the archive
    for ([[maybe_unused]] auto& e : stdfs::recursive_directory_iterator(ipod())) ++entries;
    {
        BackupJob job;
        Heard heard;
        heard.listen(job);
        BackupJob::Inputs in = backupInputs();
        in.password = "Pässword 1";
        in.compression = 3;
        in.verify = true;
        ASSERT_EQ(job.check(in), BackupJob::Outcome::Done);
        const BackupJob::Result result = runToEnd(job, in);
        EXPECT_EQ(result.outcome, BackupJob::Outcome::Done);
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.verified);
        EXPECT_EQ(result.verifyCode, 0);
        EXPECT_TRUE(heard.saidStart("Backup completed: ")) << heard.lines.join("\n").toStdString();
        EXPECT_TRUE(heard.saidStart("Verify completed: "));
        EXPECT_TRUE(heard.asked.isEmpty()) << heard.asked.join("\n").toStdString();
        // Every song is named by its tags in the log, as it is added and as it is verified.
        int added = 0, verified = 0;
        for (const QString& line : std::as_const(heard.lines)) {
            const bool adding = line.startsWith("Adding file iPod_Control\\Music\\");
            if (!adding && !line.startsWith("Verify file iPod_Control\\Music\\")) continue;
            ++(adding ? added : verified);
            EXPECT_TRUE(line.contains("' from album '")) << line.toStdString();
        }
        EXPECT_GT(added, 0);
        EXPECT_EQ(verified, added);
    }
    ASSERT_TRUE(stdfs::exists(archive()));
    EXPECT_EQ(run({"7z", "t", "-pPässword 1", archive().string()}).exitCode, 0);
    const auto listing = run({"7z", "l", "-slt", "-pPässword 1", archive().string()});
    EXPECT_NE(listing.out.find("AES-256"), std::string::npos);
    EXPECT_NE(listing.out.find("' from album '"), std::string::npos);  // songs named in comments

    // The iPod loses a song and its database changes; the restore brings both back.
    for (auto& [rel, bytes] : original)
        if (rel.find("Music/") != std::string::npos) {
            stdfs::remove(ipod() / rel);
            break;
        }
    testing_support::writeFile(ipod() / "iPod_Control/iTunes/iTunesDB", "damaged");
    {
        RestoreJob job;
        Heard heard;
        heard.listen(job);
        const RestoreJob::Result result =
            runToEnd(job, RestoreJob::Inputs{"F:\\Stowfolds\\iPod", "E:", {}, "Pässword 1"});
        EXPECT_EQ(result.code, 0) << heard.lines.join("\n").toStdString();
        EXPECT_EQ(result.processed, entries);
        EXPECT_EQ(result.skipped, 0);
        EXPECT_EQ(heard.lines.last(), "Restore complete.");
    }
    EXPECT_EQ(snapshot(ipod()), original);

    // Into a folder the user chose: the files go there, and the iPod stays as it is.
    RestoreJob job;
    const RestoreJob::Result result = runToEnd(
        job, RestoreJob::Inputs{"F:\\Stowfolds\\iPod.zip", "E:", QString("T:"), "Pässword 1"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(snapshot(dir.path() / "elsewhere"), original);
    EXPECT_EQ(snapshot(ipod()), original);
}

TEST_F(WizardJobs, RunsThatCannotGoAheadSayWhyAndWriteNothing) {
    struct Case {
        const char* what;
        QString drive, folder, name;
        BackupJob::Outcome outcome;
        QString told;
    };
    const Case cases[] = {
        {"no iPod", "", "F:\\Stowfolds", "iPod", BackupJob::Outcome::NoIPod,
         "Unable to locate iPod.  Reconnect your iPod and try again."},
        {"no folder", "E:", "F:\\Missing", "iPod", BackupJob::Outcome::NoFolder,
         "Backup folder does not exist. Please select backup folder."},
        {"a path for a name", "E:", "F:\\Stowfolds", "..\\iPod", BackupJob::Outcome::BadName,
         "The backup name cannot contain any of these characters: \\ / : * ? \" < > |"},
    };
    for (const Case& c : cases) {
        BackupJob job;
        Heard heard;
        heard.listen(job);
        BackupJob::Inputs in = backupInputs();
        in.sourceDrive = c.drive;
        in.backupFolder = c.folder;
        in.name = c.name;
        EXPECT_EQ(job.check(in), c.outcome) << c.what;
        EXPECT_EQ(heard.asked, QStringList{c.told}) << c.what;
    }
    EXPECT_TRUE(snapshot(dir.path() / "store").empty());

    // A restore with no iPod and no other folder is refused, never aimed at the root.
    BackupJob backup;
    BackupJob::Inputs in = backupInputs();
    in.password = "right";
    ASSERT_EQ(backup.check(in), BackupJob::Outcome::Done);
    ASSERT_EQ(runToEnd(backup, in).code, 0);
    const auto before = snapshot(ipod());
    {
        RestoreJob job;
        Heard heard;
        heard.listen(job);
        EXPECT_EQ(runToEnd(job, RestoreJob::Inputs{"F:\\Stowfolds\\iPod", "", {}, "right"}).code,
                  platform::zip::result::NoTargetFolder);
        EXPECT_TRUE(heard.saidStart("Unsuccessful restore. Error # 544 occurred."));
    }
    // A wrong password is told, and the iPod keeps what it has: not even the folders every
    // iPod has are made.
    stdfs::remove_all(ipod() / "Calendars");
    RestoreJob job;
    Heard heard;
    heard.listen(job);
    EXPECT_EQ(runToEnd(job, RestoreJob::Inputs{"F:\\Stowfolds\\iPod", "E:", {}, "wrong"}).code,
              platform::zip::result::InvalidPassword);
    EXPECT_TRUE(heard.asked.contains(
        "The password is not correct.  Please enter a password for this backup:"));
    EXPECT_FALSE(heard.lines.contains("Restore complete."));
    EXPECT_EQ(snapshot(ipod()), before);
    EXPECT_FALSE(stdfs::exists(ipod() / "Calendars"));
}

}  // namespace
