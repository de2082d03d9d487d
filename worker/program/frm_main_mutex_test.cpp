// The worker's dispatch: which switch starts which job, and how the job file fills the
// job window's list, damaged records included.
#include "worker/program/frm_main_mutex.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>

#include "main/jobs/job_files.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace {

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
    EXPECT_EQ(modDispatch::CaptionOf(modDispatch::Job::Sync), "Syncronize to iTunes...");
}

// A job window that records its rows and closes as soon as it is shown.
struct RecordingWindow : JobWindow {
    QDialog dialog;
    std::vector<QStringList>* rows;
    explicit RecordingWindow(std::vector<QStringList>* r) : rows(r) {}
    QDialog* window() override {
        QTimer::singleShot(100, &dialog, &QDialog::accept);
        return &dialog;
    }
    void addRow(const QStringList& fields) override { rows->push_back(fields); }
    void clearRows() override { rows->clear(); }
};

class DispatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TMPDIR", dir_.path().c_str(), 1);
        setenv("MELLOWIN_DRIVES", "", 1);
        platform::fs::DriveMap::reload();
        setSyncWindowFactory([this] { return std::make_unique<RecordingWindow>(&rows_); });
        setBurnWindowFactory([this] { return std::make_unique<RecordingWindow>(&rows_); });
    }
    void TearDown() override { unsetenv("MELLOWIN_DRIVES"); }
    void writeJob(const QString& path, const QStringList& records) {
        ASSERT_TRUE(modJobFiles::WriteJobFile(path, records, nullptr));
    }
    testing_support::TempDir dir_;
    std::vector<QStringList> rows_;
};

TEST_F(DispatchRun, AShortBurnRecordReportsEachMissingFieldAndKeepsTheRest) {
    QStringList fields;
    for (int i = 0; i < 10; ++i) fields << QString("f%1").arg(i);
    writeJob(modJobFiles::BurnJobPath(), {modJobFiles::ComposeWorkerJobLine(fields)});
    QStringList reports;
    platform::errors::ScopedSink sink(
        [&](const QString& message, const QString&, const QString&) { reports << message; });
    frmMainMutex start("/burn");
    start.DoAction();
    EXPECT_EQ(reports.size(), 3);
    EXPECT_TRUE(reports.value(0).contains("in Mutex.frmMainMutex.DoAction"));
    ASSERT_EQ(rows_.size(), 1u);
    EXPECT_EQ(rows_[0], fields);
}

TEST_F(DispatchRun, ASyncJobFillsAllFifteenFieldsAndAMissingFileIsReportedNotFatal) {
    QStringList fields;
    for (int i = 0; i < 15; ++i) fields << QString("s%1").arg(i);
    writeJob(modJobFiles::ExportJobPath(), {modJobFiles::ComposeWorkerJobLine(fields), "", "x"});
    {
        frmMainMutex start(" /SYNC ");
        start.DoAction();
        EXPECT_EQ(start.windowTitle(), "Syncronize to iTunes...");
    }
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_EQ(rows_[0].size(), 15);
    EXPECT_EQ(rows_[1], QStringList{"x"});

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

}  // namespace
