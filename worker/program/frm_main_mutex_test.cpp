// The worker's dispatch: which switch starts which job, and how the job file fills the
// job window's list, damaged records included.
#include "worker/program/frm_main_mutex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <cstdlib>

#include "job-files/job_files.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/designed/test_view.h"
#include "worker/export/frm_export.h"
#include "worker/export/frm_msg.h"

namespace {

// JobOf takes the whole text as the switch, so "/export now" is no export with an extra word but
// None, for which DoAction ends the worker without a job window.
TEST(Dispatch, SwitchesAreTrimmedAndLowerCasedAndMustMatchWhole) {
    struct Case {
        const char* text;
        modDispatch::Job job;
    } cases[] = {
        {"/export", modDispatch::Job::Export},
        {"  /EXPORT ", modDispatch::Job::Export},
        {"/Sync", modDispatch::Job::Sync},
        {"/burn", modDispatch::Job::Burn},
        {"/export now", modDispatch::Job::None},
        {"-export", modDispatch::Job::None},
        {"", modDispatch::Job::None},
    };
    for (const auto& c : cases) EXPECT_EQ(modDispatch::JobOf(c.text), c.job) << c.text;
    // The caption is compared letter for letter, so a change of wording in CaptionOf has to be
    // made here and in the sync job test as well.
    EXPECT_EQ(modDispatch::CaptionOf(modDispatch::Job::Sync), "Syncronize to iTunes...");
}

// A job window that records its rows and closes as soon as it is shown.
struct RecordingWindow : JobWindow {
    QDialog dialog;
    // Points at the fixture's list and is not owned: the rows must outlive this window, which goes
    // away together with the frmMainMutex that holds it.
    std::vector<QStringList>* rows;
    explicit RecordingWindow(std::vector<QStringList>* r) : rows(r) {}
    QDialog* window() override {
        // DoAction asks for the window just before it calls exec(), which blocks until the dialog
        // closes. The timer fires inside that loop; without it the test would hang.
        QTimer::singleShot(100, &dialog, &QDialog::accept);
        return &dialog;
    }
    void addSyncSong(const modJobFiles::SyncRecord& song) override {
        // The parsed record is turned back into its fields, so a test can compare what arrived
        // with what it wrote to the job file.
        rows->push_back(song.fields());
    }
    void addBurnSong(const modJobFiles::BurnRecord& song) override {
        rows->push_back(song.fields());
    }
    // DoAction calls this before it adds the songs of a burn job, but not for a sync job; there a
    // test that runs twice has to empty the list itself.
    void clearRows() override { rows->clear(); }
};

class DispatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before a job path is asked for, so that the job files of the test and of the
        // dispatch lie in the test's own folder.
        setenv("TMPDIR", dir_.path().c_str(), 1);
        setenv("MELLOWIN_DRIVES", "", 1);
        platform::fs::DriveMap::reload();
        // The factories are statics shared by the whole program and these lambdas hold the current
        // fixture, so each test has to register its own before a start window runs.
        setSyncWindowFactory([this](const modJobFiles::SyncChoices& c) {
            syncChoices_ = c;
            return std::make_unique<RecordingWindow>(&rows_);
        });
        setBurnWindowFactory([this](const modJobFiles::BurnChoices& c) {
            burnChoices_ = c;
            return std::make_unique<RecordingWindow>(&rows_);
        });
    }
    void TearDown() override { unsetenv("MELLOWIN_DRIVES"); }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void writeJob(const QString& path, const QStringList& records) {
        ASSERT_TRUE(modJobFiles::WriteJobFile(path, records, nullptr));
    }
    // The same value is written into the job file and later compared with what the factory
    // received, so every field set here has to survive the way through the file.
    static modJobFiles::BurnChoices dataDisc() {
        modJobFiles::BurnChoices c;
        c.dataDisc = true;
        c.writer = 0;
        c.writerName = QStringLiteral("Data image data.iso");
        c.volumeName = QStringLiteral("Road Mix");
        c.speed = 8;
        return c;
    }
    testing_support::TempDir dir_;
    std::vector<QStringList> rows_;
    std::optional<modJobFiles::BurnChoices> burnChoices_;
    std::optional<modJobFiles::SyncChoices> syncChoices_;
};

// A burn record cut short is told once, by the song it names, and left off the disc; the
// whole records before and after it are listed as they are.
TEST_F(DispatchRun, AShortBurnRecordIsToldOnceAndLeftOutAndTheRestAreKept) {
    // `count` includes the title, which is field 0: record("Cut", 10) gives "Cut" and then "Cut-1"
    // to "Cut-9", three short of the 13 a burn record needs.
    auto record = [](const QString& title, int count) {
        QStringList fields{title};
        for (int i = 1; i < count; ++i) fields << QString("%1-%2").arg(title).arg(i);
        return fields;
    };
    const QStringList before = record("Before", modJobFiles::kBurnFields);
    const QStringList after = record("After", modJobFiles::kBurnFields);
    // The cut record stands between two whole ones to show that the loop in DoAction goes on after
    // reporting it.
    writeJob(modJobFiles::BurnJobPath(),
             {dataDisc().compose(), modJobFiles::ComposeWorkerJobLine(before),
              modJobFiles::ComposeWorkerJobLine(record("Cut", 10)),
              modJobFiles::ComposeWorkerJobLine(after)});
    QStringList reports;
    // Receives what proc.step reports: the exception thrown for the cut record becomes one entry
    // here and does not leave DoAction.
    platform::errors::ScopedSink sink(
        [&](const QString& message, const QString&, const QString&) { reports << message; });
    frmMainMutex start("/burn");
    // Called directly, without waiting for the one-second timer; it returns once the recording
    // window has closed itself.
    start.DoAction();
    // An ASSERT, because the next check reads reports[0].
    ASSERT_EQ(reports.size(), 1) << reports.join("\n").toStdString();
    EXPECT_TRUE(
        reports[0].startsWith("Cut - its line in the job file is damaged (10 of 13 "
                              "fields), so it was not burnt"))
        << reports[0].toStdString();
    // The line with the choices must not show up as a song: takeChoices removes it from the
    // records before the rows are added.
    EXPECT_EQ(rows_, (std::vector<QStringList>{before, after}));
    EXPECT_EQ(burnChoices_, dataDisc());
}

// A job file that does not say what the job is to do (one written before the choices
// travelled with the job, or another kind of job's) is refused with its reason: no window
// is made for choices nobody gave.
TEST_F(DispatchRun, AJobWithoutItsChoicesIsRefusedAndNoWindowIsMade) {
    // A song of full length, so that the first case is refused for its missing choices and not for
    // a damaged song.
    QStringList song;
    for (int i = 0; i < modJobFiles::kBurnFields; ++i) song << QString("f%1").arg(i);
    // Export and sync jobs share one path and only the switch tells them apart, so a sync job can
    // be read as an export; the first line has to give the mix-up away.
    modJobFiles::SyncChoices sync;
    sync.iTunesProgram = "C:\\iTunes.exe";
    // In the last case a separator inside the volume name splits one field in two, which turns the
    // six fields of the choices into seven.
    const struct {
        const char* what;
        QString path, jobSwitch;
        QStringList records;
        QString reason;
    } cases[] = {
        {"songs only",
         modJobFiles::BurnJobPath(),
         "/burn",
         {modJobFiles::ComposeWorkerJobLine(song)},
         "its first line is no \"Mellowin burn job\""},
        {"a sync job read as an export",
         modJobFiles::ExportJobPath(),
         "/export",
         {sync.compose(), modJobFiles::ComposeWorkerJobLine(song)},
         "its first line is no \"Mellowin export job\""},
        {"damaged choices",
         modJobFiles::BurnJobPath(),
         "/burn",
         {QString(dataDisc().compose())
              .replace("Road Mix", QString("Road") + modJobFiles::kFieldSeparator + "Mix")},
         "the job's choices are damaged (7 of 6 fields)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeJob(c.path, c.records);
        burnChoices_.reset();
        rows_.clear();
        QStringList reports;
        platform::errors::ScopedSink sink(
            [&](const QString& message, const QString&, const QString&) { reports << message; });
        // Each case needs a new start window, since mbJobStarted lets DoAction run only once per
        // window.
        frmMainMutex start(c.jobSwitch);
        start.DoAction();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(reports[0].startsWith("Nothing was done: ")) << reports[0].toStdString();
        EXPECT_TRUE(reports[0].contains(c.reason)) << reports[0].toStdString();
        // Still empty means that the burn factory was not called; an export does not use a
        // factory, so its window is checked separately.
        EXPECT_FALSE(burnChoices_);
        EXPECT_EQ(start.exportWindow(), nullptr);
        EXPECT_TRUE(rows_.empty());
    }
}

TEST_F(DispatchRun, ASyncJobFillsAllFifteenFieldsAndAMissingFileIsReportedNotFatal) {
    QStringList fields;
    for (int i = 0; i < 15; ++i) fields << QString("s%1").arg(i);
    modJobFiles::SyncChoices sync;
    sync.iTunesProgram = "C:\\Program Files\\iTunes\\iTunes.exe";
    // After the whole record come an empty line, which gives no row, and "x", which is kept
    // although it is far too short: DoAction checks only burn records for damage.
    writeJob(modJobFiles::ExportJobPath(),
             {sync.compose(), modJobFiles::ComposeWorkerJobLine(fields), "", "x"});
    {
        frmMainMutex start(" /SYNC ");
        start.DoAction();
        EXPECT_EQ(start.windowTitle(), "Syncronize to iTunes...");
    }
    EXPECT_EQ(syncChoices_, sync);
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_EQ(rows_[0], fields);
    EXPECT_EQ(rows_[1].value(0), "x");

    // DoAction takes away only a burn job's file, so the sync job just read has to be removed by
    // hand for the second run to find none.
    std::filesystem::remove(std::filesystem::path(platform::fs::tempFolderNative()) / "Mlw.dat");
    rows_.clear();
    QStringList reports;
    platform::errors::ScopedSink sink(
        [&](const QString& message, const QString&, const QString&) { reports << message; });
    frmMainMutex again("/sync");
    again.DoAction();
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(rows_.empty());
}

TEST_F(DispatchRun, AJobFileThatIsNoPlainFileIsRefusedWithoutWaitingOnIt) {
    const auto fifo = std::filesystem::path(platform::fs::tempFolderNative()) / "Mlw.dat";
    // Opening a pipe for reading normally waits for a writer, and none comes here; a reader that
    // did not check the kind of file first would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QStringList reports;
    platform::errors::ScopedSink sink(
        [&](const QString& message, const QString&, const QString&) { reports << message; });
    frmMainMutex start("/sync");
    start.DoAction();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Not a job file: ")) << reports[0].toStdString();
    EXPECT_TRUE(rows_.empty());
}

// The real worker on job files a user can end up with: a pipe under the export job's name,
// and a disc job that is missing or empty. Each is told, nothing is written, and the
// worker does not hang.
class WorkerRun : public DispatchRun {
protected:
    void SetUp() override {
        // The base class comes first: its temporary folder and empty drive list are passed on to
        // the worker through the environment. Its window factories are not, as the worker is a
        // process of its own.
        DispatchRun::SetUp();
        const char* bin = std::getenv("MLW_BIN_DIR");
        // `bin` is tested first because a path cannot be built from a null pointer. A failure here
        // skips the test body.
        ASSERT_TRUE(bin && std::filesystem::exists(std::filesystem::path(bin) / "quillane"));
        quillane_ = QString::fromLocal8Bit(bin) + "/quillane";
        std::filesystem::create_directories(dir_ / "discs");
        // The child process inherits these variables, so the test and the worker use the same
        // settings store, message log and disc image path.
        setenv("MELLOWIN_REGISTRY", (dir_ / "registry.sqlite").c_str(), 1);
        setenv("MELLOWIN_DIALOG_LOG", (dir_ / "dialogs.log").c_str(), 1);
        setenv("MELLOWIN_DISC_IMAGES", (dir_ / "discs" / "data.iso").c_str(), 1);
        // The settings name writer 0 and D0 marks it busy, the state in which freeNamedWriter has
        // something to free.
        for (const auto& [key, value] : {std::pair{"WriteCDidx", "0"},
                                         {"D0", "True"},
                                         {"WriteCDdata", "True"},
                                         {"WriteDrive", "Data image data.iso"}})
            platform::registry::SettingsStore(QStringLiteral("Mellowin"))
                .setValue(QStringLiteral("Actions"), key, value);
    }
    void TearDown() override {
        for (const char* v : {"MELLOWIN_REGISTRY", "MELLOWIN_DIALOG_LOG", "MELLOWIN_DISC_IMAGES"})
            unsetenv(v);
        DispatchRun::TearDown();
    }
    // Runs the worker until it ends by itself or `text` shows in its messages (then it is
    // ended); true when it ended by itself.
    bool runWorker(const QString& jobSwitch, const QString& text) {
        QProcess p;
        p.start(quillane_, {jobSwitch});
        EXPECT_TRUE(p.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        // After 20 seconds the worker is ended as well, and the result is false just as when the
        // text was seen; a caller expecting false must therefore check the log too.
        while (clock.elapsed() < 20000) {
            // Serves as the pause between two looks at the log and notices at once when the worker
            // ends.
            if (p.waitForFinished(50)) return true;
            if (!text.isEmpty() && log().contains(text)) break;
        }
        p.kill();
        // Waits for the killed process to be gone before QProcess is destroyed.
        p.waitForFinished();
        return false;
    }
    QString log() const {
        return QString::fromStdString(testing_support::readFile(dir_ / "dialogs.log"));
    }
    QString busyFlag() const {
        // The default "-" tells a flag that is not there from one that was emptied, which reads as
        // "".
        return platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .value(QStringLiteral("Actions"), QStringLiteral("D0"), QStringLiteral("-"));
    }
    QString quillane_;
};

TEST_F(WorkerRun, APipeNamedAsTheExportJobIsToldAndEndsTheWorker) {
    const auto fifo = std::filesystem::path(platform::fs::tempFolderNative()) / "Mlw.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With no text to look for, true means the worker ended by itself in time; one stuck on the
    // pipe would give false.
    EXPECT_TRUE(runWorker("/export", {}));
    EXPECT_TRUE(log().contains("Application Error\tNot a job file: ")) << log().toStdString();
    EXPECT_FALSE(log().contains("completed")) << log().toStdString();
}

TEST_F(WorkerRun, AMissingOrEmptyDiscJobWritesNoDisc) {
    // Missing: the message, then the worker ends and frees the writer.
    EXPECT_TRUE(runWorker("/burn", {}));
    EXPECT_TRUE(log().contains("Application Error\tFile not found: ")) << log().toStdString();
    // SetUp had stored "True", so the empty value shows that the worker freed the writer on its
    // way out.
    EXPECT_EQ(busyFlag(), "");
    // Empty: the burn window says there is nothing to write and waits for its Close.
    writeJob(modJobFiles::BurnJobPath(), {dataDisc().compose()});
    // The first run emptied the flag; unless it is set again, the last check of it would pass
    // without the worker doing anything.
    platform::registry::SettingsStore(QStringLiteral("Mellowin"))
        .setValue(QStringLiteral("Actions"), QStringLiteral("D0"), QStringLiteral("True"));
    // The file has its choices but no songs, so the job is not refused and the burn window opens.
    // It stays open, and runWorker ends the worker once the message shows.
    EXPECT_FALSE(runWorker("/burn", "Nothing was written"));
    EXPECT_TRUE(
        log().contains("Mellowin\tThe disc job holds no songs. Nothing was written to "
                       "the disc."))
        << log().toStdString();
    EXPECT_FALSE(log().contains("Complete")) << log().toStdString();
    // The worker did not end by itself, so the flag must have been emptied while the burn window
    // was still open.
    EXPECT_EQ(busyFlag(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "discs"));
}

TEST(WorkerWindows, NoCaptionIsCutShort) {
    frmMainMutex start("/export");
    EXPECT_EQ(testing_support::clippedTexts(start), QStringList{});
    frmExport w;
    // A text that appears only while a job is being cancelled is put in by hand, so that the label
    // is measured with it too.
    ui(w).lblInfo->setText("Cancel in progress, completing current step...");
    EXPECT_EQ(testing_support::clippedTexts(w), QStringList{});
    testing_support::saveSnapshot(QStringLiteral("worker-export"), w.grab().toImage(),
                                  QStringLiteral("frmExport"));
}

}  // namespace
