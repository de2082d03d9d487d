// Job files: records written by the main program and read back by the worker, byte for
// byte as the other side expects them.
#include "job-files/job_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace {

class JobFiles : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MELLOWIN_DRIVES", ("D:=" + dir_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    testing_support::TempDir dir_;
};

TEST(JobLine, ComposeAndParseAreInverse) {
    const QString sep(modJobFiles::kFieldSeparator);
    const QStringList fields = {"Déjà vu", "", " Zoë ", "Jazz"};
    const QString line = modJobFiles::ComposeWorkerJobLine(fields);
    EXPECT_EQ(line, "Déjà vu" + sep + sep + " Zoë " + sep + "Jazz");
    EXPECT_EQ(modJobFiles::ParseWorkerJobLine(line), fields);
    EXPECT_TRUE(modJobFiles::ParseWorkerJobLine("").isEmpty());
    EXPECT_EQ(modJobFiles::ParseWorkerJobLine("no separator"), QStringList{"no separator"});
}

TEST(JobLine, CleaningRemovesNulAndSeparatorAndBlanksLineBreaks) {
    QString cell = QStringLiteral("a") + QChar(0) + QStringLiteral("b") +
                   modJobFiles::kFieldSeparator + QStringLiteral("c");
    EXPECT_EQ(modJobFiles::CleanJobCell(cell), "abc");
    EXPECT_EQ(modJobFiles::CleanJobCell("Zebra First\nZebra Second\r\nThird\rFourth"),
              "Zebra First Zebra Second Third Fourth");
    // A field that skipped the cleaning still keeps its record on one line.
    EXPECT_EQ(modJobFiles::ComposeWorkerJobLine({"A", "C:\\Music\\x\ny.mp3"}),
              "A" + QString(modJobFiles::kFieldSeparator) + "C:\\Music\\x y.mp3");
}

TEST_F(JobFiles, WrittenWithCrLfAndReadBackWithoutAnExtraRecord) {
    const QStringList records = {modJobFiles::ComposeWorkerJobLine({"Title 1", "Artist"}),
                                 modJobFiles::ComposeWorkerJobLine({"", "Only artist"})};
    QString error;
    ASSERT_TRUE(modJobFiles::WriteJobFile("D:\\Mlw.dat", records, &error)) << error.toStdString();
    const std::string bytes = testing_support::readFile(dir_ / "Mlw.dat");
    EXPECT_EQ(bytes,
              "Title 1\x1c"
              "Artist\r\n\x1c"
              "Only artist\r\n");
    auto read = modJobFiles::ReadJobFile("D:\\Mlw.dat", &error);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1], (QStringList{"", "Only artist"}));
}

TEST_F(JobFiles, ALineBreakInACellStartsANewRecordAndEmptyLinesAddNone) {
    testing_support::writeFile(dir_ / "Mlw.dat",
                               "A\x1c"
                               "B\rC\x1c"
                               "D\n\r\nE\r\n");
    QString error;
    auto read = modJobFiles::ReadJobFile("D:\\Mlw.dat", &error);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0], (QStringList{"A", "B"}));
    EXPECT_EQ((*read)[1], (QStringList{"C", "D"}));
    EXPECT_EQ((*read)[2], QStringList{"E"});
}

TEST_F(JobFiles, AMissingFileIsAnErrorNotAnEmptyJob) {
    QString error;
    EXPECT_FALSE(modJobFiles::ReadJobFile("D:\\nothing.dat", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(JobFiles, AFolderThatCannotTakeTheFileIsReported) {
    testing_support::writeFile(dir_ / "plain-file", "x");
    QString error;
    EXPECT_FALSE(modJobFiles::WriteJobFile("D:\\plain-file\\Mlw.dat", {"new"}, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
