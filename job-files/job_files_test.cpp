// Job files: records written by the main program and read back by the worker, byte for
// byte as the other side expects them.
#include "job-files/job_files.h"

#include "job-files/burn_record.h"
#include "job-files/export_record.h"
#include "job-files/job_choices.h"
#include "job-files/sync_record.h"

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

// The export record's line, field by field in its fixed order, as the worker reads it back.
TEST(ExportRecordLine, ComposesTheFourteenFieldsInOrderAndReadsThemBack) {
    modJobFiles::ExportRecord song;
    song.title = "Déjà vu";
    song.artist = "Zoë";
    song.album = "North Road";
    song.genre = "Jazz";
    song.length = "3:07";
    song.filesize = "4.2 MB";
    song.trackNbr = "07";
    song.comments = " two  blanks ";
    song.rating = "80";
    song.filetype = "MPEG audio file";
    song.filename = "\\iPod_Control\\Music\\F00\\ABCD.mp3";
    song.index = "12";
    song.year = "1999";
    song.bitrate = "192";
    const QString line = song.compose();
    EXPECT_EQ(line.toStdString(),
              "Déjà vu\x1cZoë\x1cNorth Road\x1cJazz\x1c"
              "3:07\x1c"
              "4.2 MB\x1c"
              "07\x1c"
              " two  blanks \x1c"
              "80\x1cMPEG audio file\x1c\\iPod_Control\\Music\\F00\\ABCD.mp3\x1c"
              "12\x1c"
              "1999\x1c"
              "192");
    const auto back = modJobFiles::ExportRecord::parse(line);
    EXPECT_EQ(back, song);
    EXPECT_TRUE(back.damage().isEmpty());

    // Empty fields keep their places; a sync record's two more fields are not read.
    modJobFiles::ExportRecord untitled;
    untitled.filename = "\\a.mp3";
    EXPECT_EQ(modJobFiles::ExportRecord::parse(untitled.compose()), untitled);
    const auto sync = modJobFiles::ExportRecord::parse(line +
                                                       "\x1c"
                                                       "Status\x1c"
                                                       "C:\\iTunes\\a.mp3");
    EXPECT_EQ(sync, song);
    EXPECT_TRUE(sync.damage().isEmpty());
}

// A line cut short is read as far as it goes and said to be damaged; a record without only
// its bit rate (which the window does not read) is whole.
TEST(ExportRecordLine, AShortLineIsReadAndSaidToBeDamaged) {
    struct Case {
        int fields;
        bool damaged;
    } cases[] = {{1, true}, {8, true}, {12, true}, {13, false}, {14, false}};
    for (const Case& c : cases) {
        QStringList fields;
        for (int i = 0; i < c.fields; ++i) fields << QString("f%1").arg(i);
        const auto record = modJobFiles::ExportRecord::fromFields(fields);
        EXPECT_EQ(record.fields().mid(0, c.fields), fields) << c.fields;
        EXPECT_EQ(record.fields().size(), modJobFiles::kExportFields);
        EXPECT_EQ(!record.damage().isEmpty(), c.damaged) << c.fields;
        if (c.damaged) {
            EXPECT_EQ(record.damage(), QString("its line in the job file is damaged (%1 of 14 "
                                               "fields), so it was not exported")
                                           .arg(c.fields));
        }
    }
}

// The sync and disc-write records: every member lands in its own place of the line and is
// read back from it, also when a cell holds what the line uses for itself.
TEST(SyncAndBurnRecordLines, EveryMemberRoundTripsByName) {
    modJobFiles::SyncRecord sync;
    sync.title = "Caf\u00e9 \"Noir\"";
    sync.artist = "A & B";
    sync.album = "Al";
    sync.genre = "Jazz";
    sync.length = "3:01";
    sync.filesize = "4.00 MB";
    sync.trackNbr = "07";
    sync.comments = "c";
    sync.rating = "60";
    sync.filetype = "MPEG audio file";
    sync.filename = "\\iPod_Control\\Music\\F01\\a.mp3";
    sync.index = "12";
    sync.status = "";
    sync.bitrate = "192";
    sync.iTunesPath = "C:\\Music\\A & B\\Al\\a.mp3";
    const QString syncLine = sync.compose();
    const QStringList syncFields = modJobFiles::ParseWorkerJobLine(syncLine);
    ASSERT_EQ(syncFields.size(), modJobFiles::kSyncFields);
    EXPECT_EQ(syncFields[10], sync.filename);
    EXPECT_EQ(syncFields[13], "192");
    EXPECT_EQ(syncFields[14], sync.iTunesPath);
    const auto syncBack = modJobFiles::SyncRecord::parse(syncLine);
    EXPECT_EQ(syncBack, sync);
    EXPECT_TRUE(syncBack.damage().isEmpty());
    // The export reads the same file: it finds the song's file where the sync put it.
    EXPECT_EQ(modJobFiles::ExportRecord::parse(syncLine).filename, sync.filename);

    // A burn list row: its cells are cleaned of the separator and NUL on the way in.
    const auto burn = modJobFiles::BurnRecord::fromCells(
        {QString("Tit") + QChar(28) + "le" + QChar(0), "Artist", "Album", "Genre", "1:00",
         "1.00 MB", "01", "", "80", "MPEG audio file", "\\iPod_Control\\Music\\F01\\b.mp3", "3"});
    EXPECT_EQ(burn.title, "Title");
    EXPECT_EQ(burn.filename, "\\iPod_Control\\Music\\F01\\b.mp3");
    EXPECT_EQ(burn.wavLoc, "");
    const QStringList burnFields = modJobFiles::ParseWorkerJobLine(burn.compose());
    ASSERT_EQ(burnFields.size(), modJobFiles::kBurnFields);
    EXPECT_EQ(burnFields[9], "MPEG audio file");
    EXPECT_EQ(burnFields[10], burn.filename);
    const auto burnBack = modJobFiles::BurnRecord::parse(burn.compose());
    EXPECT_EQ(burnBack, burn);
    EXPECT_TRUE(burnBack.damage().isEmpty());
}

// A line cut short (a record split in two) is read as far as it goes: its fields keep their
// places, the rest stay empty, and it says how it is damaged; nothing of it is dropped.
TEST(SyncAndBurnRecordLines, AShortLineIsReadAndSaysWhatItLacks) {
    struct Case {
        int fields;
        bool syncDamaged;
        bool burnDamaged;
    } cases[] = {{1, true, true}, {12, true, true}, {13, true, false}, {15, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        QStringList fields;
        for (int i = 0; i < c.fields; ++i) fields << QString("f%1").arg(i);
        const QString line = modJobFiles::ComposeWorkerJobLine(fields);
        const auto sync = modJobFiles::SyncRecord::parse(line);
        EXPECT_EQ(sync.fields().mid(0, c.fields), fields);
        EXPECT_EQ(sync.fields().size(), modJobFiles::kSyncFields);
        EXPECT_EQ(sync.damage(), c.syncDamaged ? QString("its line in the job file is damaged (%1 "
                                                         "of 15 fields), so it was not copied")
                                                     .arg(c.fields)
                                               : QString());
        const auto burn = modJobFiles::BurnRecord::parse(line);
        EXPECT_EQ(burn.fields().mid(0, std::min(c.fields, modJobFiles::kBurnFields)),
                  fields.mid(0, modJobFiles::kBurnFields));
        EXPECT_EQ(burn.damage(), c.burnDamaged ? QString("its line in the job file is damaged (%1 "
                                                         "of 13 fields), so it was not burnt")
                                                     .arg(c.fields)
                                               : QString());
    }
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

// The choices of each job kind come back as they were given, whatever their texts hold; a
// line of another kind, or a value that is no number or no truth, is no choices at all.
TEST(JobChoices, EachKindReadsBackAndRefusesWhatIsNotItsOwn) {
    using namespace modJobFiles;
    const QString sep(kFieldSeparator);
    BurnChoices burn{true, 1, "Data image data.iso", "Mix" + sep + "\r\nTwo", 8, true};
    const auto burnBack = BurnChoices::parse(ParseWorkerJobLine(burn.compose()), nullptr);
    ASSERT_TRUE(burnBack);
    burn.volumeName = "Mix Two";  // cleaned as a field is
    EXPECT_EQ(*burnBack, burn);
    const ExportChoices exported{"D:\\Déjà vu\\", "%A\\%L\\%T", "Convert to WAV", 0};
    EXPECT_EQ(ExportChoices::parse(ParseWorkerJobLine(exported.compose()), nullptr), exported);
    const SyncChoices sync{"C:\\Program Files\\iTunes\\iTunes.exe"};
    EXPECT_EQ(SyncChoices::parse(ParseWorkerJobLine(sync.compose()), nullptr), sync);

    QString why;
    EXPECT_FALSE(BurnChoices::parse(ParseWorkerJobLine(exported.compose()), &why));
    EXPECT_TRUE(why.contains("Mellowin burn job")) << why.toStdString();
    QStringList fields = ParseWorkerJobLine(BurnChoices{}.compose());
    fields[1] = "yes";
    EXPECT_FALSE(BurnChoices::parse(fields, &why));
    EXPECT_EQ(why, "the job's disc type is not readable (\"yes\")");
    fields = ParseWorkerJobLine(exported.compose());
    fields[4] = "high";
    EXPECT_FALSE(ExportChoices::parse(fields, &why));
    EXPECT_EQ(why, "the job's quality is not readable (\"high\")");
}
