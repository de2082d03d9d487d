// The burn window's rules without a window: row pictures, names on a data disc, status and
// error texts, and the disc texts both programs share.
#include "worker/burn/burn_texts.h"

#include <gtest/gtest.h>

#include "job-files/disc_texts.h"
#include "platform/testing/qt_printers.h"

namespace {

// In the first row the type text holds no dotted extension, so the code comes from the name alone.
// In the third, ".m4a" gives 5 before "mp3" in the name makes it 4. In the fourth the name matches
// nothing and the 3 from ".mov" stays.
TEST(BurnTexts, FileTypeCodesLastMatchWinsAndTheFileNameIsLowerCased) {
    struct Case {
        const char* type;
        const char* file;
        int code;
    } cases[] = {
        {"MPEG audio file", "\\iPod_Control\\Music\\F01\\ABCD.MP3", 4},
        {"", "\\iPod_Control\\Music\\wavs\\x.m4a", 1},  // "wav" in a folder name wins
        {"AAC audio file.m4a", "\\x\\y.mp3", 4},
        {"x.mov", "\\a\\b.bin", 3},
        {"", "\\a\\b.bin", 0},
        {"", "\\a\\b.acc", 5},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, because the function takes the name by non-const reference
        // and rewrites it.
        QString file = QString::fromUtf8(c.file);
        EXPECT_EQ(modMutex::GetBurnFileType(QString::fromUtf8(c.type), file), c.code) << c.file;
        EXPECT_EQ(file, QString::fromUtf8(c.file).toLower());
    }
}

// The rows cover a usable tag, both placeholders in other letter cases, a tag that was not read,
// and an empty tag whose row title ends in a dot.
TEST(BurnTexts, DataDiscNamesFollowTheTagTitleAndAreCleaned) {
    struct Case {
        const char* row;
        bool read;
        const char* tag;
        const char* file;
        const char* name;
    } cases[] = {
        {"Row", true, "A/B", "\\x\\y.m4a", "\\A-B.m4a"},
        {"Row", true, "Unknown", "\\x\\y.mp3", "\\Row.mp3"},
        {"Row", true, "TITLE", "\\x\\y.mp3", "\\Row.mp3"},
        {"Row", false, "Tag", "\\x\\y.mp3", "\\Row.mp3"},
        {"Vol.", true, "", "\\x\\y.mp3", "\\Vol.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modMutex::DataDiscName(QString::fromUtf8(c.row), c.read, QString::fromUtf8(c.tag),
                                         QString::fromUtf8(c.file)),
                  QString::fromUtf8(c.name));
}

TEST(BurnTexts, StatusAndErrorTexts) {
    EXPECT_EQ(modBurnTexts::WriteStatusText(3, 5), "Writing Image... Track# 05");
    EXPECT_EQ(modBurnTexts::WriteStatusText(3, 12), "Writing Image... Track# 12");
    // Checked with isNull, since an empty text that is not null would also equal "" and yet not
    // mean "leave the line unchanged".
    EXPECT_TRUE(modBurnTexts::WriteStatusText(7, 1).isNull());
    EXPECT_TRUE(modBurnTexts::WriteStatusText(12, 1).isNull());
    EXPECT_EQ(modBurnTexts::WriteStatusText(9, 0), "Write Completed!");

    // One record serves all the checks and keeps its earlier values, so each later check also
    // shows that fields of another class stay out of the text.
    platform::disc::ErrorInfo e;
    e.errorClass = 1;
    e.code = 7;
    e.text1 = "one";
    e.text2 = "two";
    e.text3 = "three";
    EXPECT_EQ(modBurnTexts::GetWriteErrorMsg(e), "Device Error: (7)   one\r\ntwo - three");
    e.errorClass = 2;
    e.description = "gone";
    // No file name is set yet, so the quotes stand around nothing.
    EXPECT_EQ(modBurnTexts::GetWriteErrorMsg(e), "Output File Error: (7)   gone\r\n''");
    e.errorClass = 3;
    e.fileName = "a.wav";
    EXPECT_EQ(modBurnTexts::GetWriteErrorMsg(e), "Source File Error: (7)   gone\r\n'a.wav'");
    e.errorClass = 5;
    e.systemCode = 28;
    // The code is still 7 here; the 28 shows that this class reads the system code instead.
    EXPECT_EQ(modBurnTexts::GetWriteErrorMsg(e), "System Error: (28)   gone");
    // Classes without a case of their own print the class number, not the 7 left in the code.
    for (int cls : {0, 4, -1}) {
        e.errorClass = cls;
        EXPECT_EQ(modBurnTexts::GetWriteErrorMsg(e),
                  QStringLiteral("Write Error: (%1)   gone").arg(cls));
    }
    EXPECT_EQ(modBurnTexts::RecorderErrorText(-2), "Not enough memory");
    EXPECT_TRUE(modBurnTexts::RecorderErrorText(-6).startsWith("Invalid sound file.  The sound"));
    // The last entry of the table: a row lost or added anywhere before it would make this fail.
    EXPECT_EQ(modBurnTexts::RecorderErrorText(-73),
              "The recorder didn't performed any previous recording session in memory");
    // -74 is the first code past the table's end, while 0 and 5 lie before its first usable entry.
    for (int code : {0, -74, -100, 5})
        EXPECT_EQ(modBurnTexts::RecorderErrorText(code), "An unknown error occurred") << code;
    // 360000 / 4500 = 80 minutes exactly.
    EXPECT_EQ(modBurnTexts::TimeText(360000), "80:00:00");
}

TEST(DiscTexts, FiguresAndTreeLines) {
    // 1572864 / 1048576 = 1.5.
    EXPECT_EQ(modDiscTexts::ConvertBytesToMBString(1572864), "1.50 MB");
    // 512 blocks of 2048 bytes are 1048576 bytes, which is 1.00 MB.
    EXPECT_EQ(modDiscTexts::SpaceText(512), "1.00 MB (00000512 Blocks)");
    EXPECT_EQ(modDiscTexts::TrackNodeText(1, 0, 300, true, 0, false),
              "Track 01 - LBA:00000000 Size:00000300(Audio)");
    // The blank at the end belongs to the expected text.
    EXPECT_EQ(modDiscTexts::TrackNodeText(2, 450, 10, false, 3, false),
              "Track 02 - LBA:00000450 Size:00000010(Data) ISO9660  JOLIET ");
    EXPECT_EQ(modDiscTexts::MediaTypeText(12), "Unknown");
    EXPECT_EQ(modDiscTexts::MediaTypeText(255), "CDROM");
    // Starts as false so that status 3 below is seen to set it.
    bool unchanged = false;
    EXPECT_EQ(modDiscTexts::DiscStatusText(2, &unchanged), "Completed Disc.");
    EXPECT_FALSE(unchanged);
    modDiscTexts::DiscStatusText(3, &unchanged);
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(modDiscTexts::DiscStatusText(7, &unchanged), "Unknown Status.");
    EXPECT_EQ(modDiscTexts::CdDiscTypeText(1), "N/A.");
    EXPECT_EQ(modDiscTexts::LastSessionStatusText(9), "Status Unknown.");
}

}  // namespace
