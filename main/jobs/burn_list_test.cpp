// The burn list's totals, speed texts and job records.
#include "main/jobs/burn_list.h"

#include <gtest/gtest.h>

#include "job-files/job_files.h"
#include "platform/testing/qt_printers.h"

namespace {

using modBurnList::CalcBurnMinutes;

// Each row of the table gives the cells, the disc type and the expected texts and flags. Three
// times 20 seconds shows the carry into minutes, and 1:20:00 against 1:20:01 the edge of the
// limit. The data disc with 80:01 keeps overLimit false although FitsAudioDisc says no, because
// that function looks at the time alone. "900 Bytes" has no known unit and adds nothing, without a
// report.
TEST(BurnList, PlayTimeAndSizeFollowTheRows) {
    struct Case {
        QStringList lengths, sizes;
        bool data;
        const char* time;
        const char* size;
        bool over;
        bool fits;
    } cases[] = {
        {{"0:02:30", "0:02:30"}, {"", ""}, false, "Play time 5:0", "Size .00 MB", false, true},
        {{"0:00:20", "0:00:20", "0:00:20"}, {}, false, "Play time 1:0", "Size .00 MB", false, true},
        {{"1:05:00"}, {}, false, "Play time 65:0", "Size .00 MB", false, true},
        {{"10:00:00"}, {}, true, "Play time 600:0", "Size .00 MB", false, false},
        {{"1:20:00"}, {}, false, "Play time 80:0", "Size .00 MB", false, true},
        {{"1:20:01"}, {}, false, "Play time 80:1", "Size .00 MB", true, false},
        {{"1:20:01"}, {}, true, "Play time 80:1", "Size .00 MB", false, false},
        {{"1:20:59"}, {}, false, "Play time 80:59", "Size .00 MB", true, false},
        {{"0:00:01", "0:00:01", "0:00:01", "0:00:01"},
         {"512.00 KB", "4.50 MB", "1.20 GB", "900 Bytes"},
         false,
         "Play time 0:4",
         "Size 1205.01 MB",
         false,
         true},
    };
    for (const Case& c : cases) {
        int failures = 0;
        const auto t =
            CalcBurnMinutes(c.lengths, c.sizes, c.data, [&](const QString&) { ++failures; });
        EXPECT_EQ(modBurnList::PlayTimeText(t), c.time) << c.lengths.join(",").toStdString();
        EXPECT_EQ(modBurnList::SizeText(t), c.size);
        EXPECT_EQ(t.overLimit, c.over) << c.time;
        EXPECT_EQ(modBurnList::FitsAudioDisc(t), c.fits) << c.time;
        EXPECT_EQ(failures, 0);
    }
    // A length that is not a time adds nothing and is reported; the sums go on.
    int failures = 0;
    // "abc" and "x MB" sit in the same row and are reported separately, hence two failures; the
    // second row still counts in full.
    const auto t = CalcBurnMinutes({"abc", "0:01:00"}, {"x MB", "1.00 MB"}, false,
                                   [&](const QString&) { ++failures; });
    EXPECT_EQ(modBurnList::PlayTimeText(t), "Play time 1:0");
    EXPECT_EQ(modBurnList::SizeText(t), "Size 1.00 MB");
    EXPECT_EQ(failures, 2);
}

TEST(BurnList, SpeedsAndRecords) {
    EXPECT_EQ(modBurnList::SpeedText(48), "48.0x");
    EXPECT_EQ(modBurnList::SpeedText(52.5), "52.5x");
    EXPECT_EQ(modBurnList::SpeedText(0.5), ".5x");
    EXPECT_EQ(modBurnList::SpeedOfText("MAX"), 0);
    EXPECT_EQ(modBurnList::SpeedOfText("48.0x"), 48);
    EXPECT_EQ(modBurnList::SpeedOfText("52.5x"), 52);
    EXPECT_EQ(modBurnList::SpeedOfText("16X"), 16);

    // Two cells are enough: the composed line still has kBurnFields fields, so the worker finds
    // each at its place. The separator inside the title is removed, since it would split the title
    // into two fields.
    const auto record = modBurnList::BurnRecordOf({QString("A") + QChar(28) + "B", "Artist"});
    EXPECT_EQ(record.title, "AB");
    EXPECT_EQ(record.artist, "Artist");
    EXPECT_EQ(modJobFiles::ParseWorkerJobLine(record.compose()).size(), modJobFiles::kBurnFields);
    // A title of a lone NUL cleans to empty, the sign by which writeBurnJob leaves a row out of
    // the job.
    EXPECT_TRUE(modBurnList::BurnRecordOf({QString(QChar(0)), "x"}).title.isEmpty());
}

}  // namespace
