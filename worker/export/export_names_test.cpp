// Export target names: the pattern table, the fallback words, the plain copy's
// differences, and names that stay inside the export folder whatever the tags hold.
#include "worker/export/export_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "worker/export/export_encoding.h"

using modExportNames::BuildTarget;
using modExportNames::Use;

namespace {

// One line of the table: folder, pattern and format become the TargetInputs, row the song. The
// expected paths are compared whole, so a lost backslash or a changed letter case fails too, and
// what is printed then to name the case.
struct Case {
    const char* what;
    const char* folder;
    const char* pattern;
    const char* format;
    modExportNames::SongRow row;
    const char* convert;   // target of a conversion
    const char* copyOnly;  // target of the plain copy (nullptr: not checked)
};

// Paths on the iPod carry no drive, as in a song's Filename cell; the drive "E:" comes in through
// iPodRoot. The extensions are lower-case because FallbackWord counts letter case: these two give
// "Audio", while the X.MP3 of a later case gives "Uknown".
const char* kMp3 = "\\iPod_Control\\Music\\F12\\ABCD.mp3";
const char* kM4a = "\\iPod_Control\\Music\\F12\\ABCD.m4a";

// Runs each case the way an export would and compares the finished path. Where the two uses are
// expected to differ, the case carries both paths: the title CON becomes CON_.mp3 in a conversion
// but stays CON.mp3 in a plain copy.
TEST(ExportTargetNames, PatternTable) {
    const Case cases[] = {
        {"worked example",
         "D:\\Music",
         "%A\\%L\\%T",
         "Convert to MP3",
         {"T.N.T.", "AC/DC", "", "Rock", "01", kM4a},
         "D:\\Music\\ACDC\\Audio\\T.N.T.mp3",
         nullptr},
        {"default pattern",
         "D:\\Music",
         "%A\\%L\\%T",
         "No Conversion",
         {"Song", "Artist X", "Album X", "Jazz", "01", kMp3},
         "D:\\Music\\Artist X\\Album X\\Song.mp3",
         "D:\\Music\\Artist X\\Album X\\Song.mp3"},
        {"no %t: the title is added",
         "D:\\Music",
         "%A",
         "No Conversion",
         {"Song", "Artist X", "Album X", "Jazz", "01", kMp3},
         "D:\\Music\\Artist X\\Song.mp3",
         "D:\\Music\\Artist X\\Song.mp3"},
        {"empty pattern",
         "D:\\Music",
         "",
         "No Conversion",
         {"Song", "A", "B", "C", "01", kMp3},
         "D:\\Music\\Song.mp3",
         "D:\\Music\\Song.mp3"},
        {"folder C:\\",
         "C:\\",
         "%T",
         "No Conversion",
         {"Song", "A", "B", "C", "01", kMp3},
         "C:\\Song.mp3",
         "C:\\Song.mp3"},
        {"literal text lower-cased",
         "D:\\Music",
         "Music\\%A - %T",
         "No Conversion",
         {"Song", "Zoë", "B", "C", "01", kMp3},
         "D:\\Music\\music\\Zoë - Song.mp3",
         nullptr},
        {"unknown placeholder stays",
         "D:\\Music",
         "%X%T",
         "No Conversion",
         {"Song", "A", "B", "C", "01", kMp3},
         "D:\\Music\\%xSong.mp3",
         nullptr},
        {"missing tags: Audio",
         "D:\\M",
         "%A\\%L\\%G\\%N\\%T",
         "No Conversion",
         {"Song", "", "", "", "", kMp3},
         "D:\\M\\Audio\\Audio\\Audio\\Audio\\Song.mp3",
         nullptr},
        {"Album and Artist count as missing",
         "D:\\M",
         "%A\\%L\\%T",
         "No Conversion",
         {"Song", "Artist", "Album", "G", "1", kMp3},
         "D:\\M\\Audio\\Audio\\Song.mp3",
         nullptr},
        {"upper-case extension: Uknown",
         "D:\\M",
         "%A\\%T",
         "No Conversion",
         {"Song", "", "B", "C", "01", "\\iPod_Control\\Music\\F01\\X.MP3"},
         "D:\\M\\Uknown\\Song.MP3",
         "D:\\M\\Uknown\\Song.MP3"},
        {"video path: Video",
         "D:\\M",
         "%A\\%T",
         "No Conversion",
         {"Clip", "", "B", "C", "01", "\\iPod_Control\\Music\\F01\\X.m4v"},
         "D:\\M\\Video\\Clip.m4v",
         nullptr},
        {"slash colon question mark",
         "D:\\M",
         "%T",
         "No Conversion",
         {"AC/DC: Live?", "A", "B", "C", "01", kMp3},
         "D:\\M\\ACDC Live.mp3",
         nullptr},
        {"reserved name",
         "D:\\M",
         "%T",
         "No Conversion",
         {"CON", "A", "B", "C", "01", kMp3},
         "D:\\M\\CON_.mp3",
         "D:\\M\\CON.mp3"},
        {"reserved name with semicolon",
         "D:\\M",
         "%T",
         "No Conversion",
         {"CON;", "A", "B", "C", "01", kMp3},
         "D:\\M\\CON.mp3",
         nullptr},
        {"runs of dots shrink",
         "D:\\M",
         "%T",
         "Convert to MP3",
         {"Live...", "A", "B", "C", "01", kMp3},
         "D:\\M\\Live.mp3",
         nullptr},
        {"ogg extension",
         "D:\\M",
         "%T",
         "Convert to OGG Vorbis",
         {"S", "A", "B", "C", "1", kMp3},
         "D:\\M\\S.ogg",
         nullptr},
        {"aac extension",
         "D:\\M",
         "%T",
         "Convert to AAC",
         {"S", "A", "B", "C", "1", kMp3},
         "D:\\M\\S.m4a",
         nullptr},
        {"wav extension",
         "D:\\M",
         "%T",
         "Convert to WAV",
         {"S", "A", "B", "C", "1", kMp3},
         "D:\\M\\S.wav",
         nullptr},
        {"wma extension",
         "D:\\M",
         "%T",
         "Convert to WMA",
         {"S", "A", "B", "C", "1", kMp3},
         "D:\\M\\S.wma",
         nullptr},
        {"copy: row text with backslash and colon when no %t",
         "D:\\M",
         "%A",
         "No Conversion",
         {"Live\\Set: One", "A", "B", "C", "1", kMp3},
         "D:\\M\\A\\LiveSet One.mp3",
         "D:\\M\\A\\Live\\Set: One.mp3"},
        {"copy: protected song keeps .m4p",
         "D:\\M",
         "%T",
         "Convert to MP3",
         {"P", "A", "B", "C", "1", "\\iPod_Control\\Music\\F01\\X.m4p"},
         "D:\\M\\P.mp3",
         "D:\\M\\P.m4p"},
        {"placeholders are filled once",
         "D:\\M",
         "%A\\%T",
         "No Conversion",
         {"50%all %a", "Band", "B", "C", "1", kMp3},
         "D:\\M\\Band\\50%all %a.mp3",
         nullptr},
    };
    for (const auto& c : cases) {
        // The braces fill folder, pattern, format text and iPod root by position, so the order has
        // to follow TargetInputs.
        const modExportNames::TargetInputs in{c.folder, c.pattern, c.format, "E:"};
        QString convert = BuildTarget(in, c.row, Use::Convert).targetFile;
        // Only a format with a branch of its own gets the second step. "No Conversion" has none,
        // so its path from BuildTarget is already final and ends in the song's own extension;
        // "Convert to OGG Vorbis" has one, and S.mp3 ends as S.ogg.
        if (modExportEncoding::BranchOf(c.format) != modExportEncoding::Branch::None)
            convert = modExportNames::FinishConversionTarget(convert, c.format);
        EXPECT_EQ(convert, QString(c.convert)) << c.what;
        // The same inputs are used again, format included, yet the plain copy pays no heed to the
        // format: the .m4p song stays P.m4p under "Convert to MP3", where the conversion expects
        // P.mp3.
        if (c.copyOnly) {
            EXPECT_EQ(BuildTarget(in, c.row, Use::CopyOnly).targetFile, QString(c.copyOnly))
                << c.what;
        }
    }
}

// Crosses three hostile rows with three patterns and both uses, 18 targets in all, and checks
// rules on the result instead of exact paths, so the wording of a cleaned name may change without
// breaking the test.
TEST(ExportTargetNames, TagsNeverLeaveTheExportFolder) {
    // The first row holds nothing but parent-folder names, the second mixes longer dot runs with a
    // drive, backslashes and slashes, and the third puts a tab, a line feed and character 1 into
    // the title.
    const modExportNames::SongRow rows[] = {
        {"..", "..", "..", "..", "..", kMp3},
        {"...", "....", "C:", "\\..\\..", "/etc/passwd", kMp3},
        {QStringLiteral("a\tb\nc") + QChar(1), "x", "y", "z", "1", kMp3},
    };
    // The first two patterns together place all five tags. "%A" names no title, so the title is
    // added by BuildTarget itself, which for a plain copy is the raw row text and therefore a path
    // of its own through the code.
    for (const char* pattern : {"%A\\%L\\%T", "%G\\%N\\%T", "%A"})
        for (const auto& row : rows)
            for (Use use : {Use::Convert, Use::CopyOnly}) {
                const auto t =
                    BuildTarget({"D:\\Music", pattern, "Convert to MP3", "E:"}, row, use);
                // The closing backslash matters: without it a neighbour such as D:\Musical would
                // pass as being inside D:\Music.
                EXPECT_TRUE(t.targetFile.startsWith("D:\\Music\\")) << t.targetFile.toStdString();
                // Whole parts are compared, so a name that merely contains two dots is allowed;
                // only a part that is exactly ".." would climb a folder.
                for (const QString& part : t.targetFile.split('\\')) {
                    EXPECT_NE(part, "..") << t.targetFile.toStdString();
                    // Characters below 0x20 are control characters, which Windows does not accept
                    // in file names.
                    for (QChar ch : part)
                        EXPECT_GE(ch.unicode(), 0x20) << t.targetFile.toStdString();
                }
            }
}

// Only the extension at the end decides: the folder x.mp4 does not turn a.m4a into a video. An
// extension outside the known ones, here .ogg, gives "Uknown", spelled as the code spells it.
TEST(ExportTargetNames, FallbackWord) {
    EXPECT_EQ(modExportNames::FallbackWord("E:\\x\\a.mp3"), "Audio");
    EXPECT_EQ(modExportNames::FallbackWord("E:\\x\\a.mov"), "Video");
    EXPECT_EQ(modExportNames::FallbackWord("E:\\x.mp4\\a.m4a"), "Audio");
    EXPECT_EQ(modExportNames::FallbackWord("E:\\x\\a.ogg"), "Uknown");
}

// Fixes two effects of the last step at once: .mp3 is replaced by .m4a, and the backslash directly
// before a dot goes, so the name runs on from M.
TEST(ExportTargetNames, FinalCleanUpOfAConversion) {
    EXPECT_EQ(modExportNames::FinishConversionTarget("D:\\M\\.hidden.mp3", "Convert to AAC"),
              "D:\\M.hidden.m4a");
}

// Gives each test an empty temporary folder that stands for drive D:, so D:\a\b in a call is
// dir_/a/b on the disk. The helpers can then be called with Windows paths and their work checked
// through std::filesystem.
class FolderHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to be set before the reload, which is what brings the new mapping into
        // DriveMap.
        setenv("MELLOWIN_DRIVES", ("D:=" + dir_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    // Taken back in the same order, variable first and then the reload, so that no later test in
    // this process finds D: pointing at a folder that has been removed.
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    testing_support::TempDir dir_;
};

// The last part of the path counts as the file and is not made; the path comes back unchanged, so
// a caller can go on with the result.
TEST_F(FolderHelpers, CreateFolderPathMakesEveryFolderButNotTheFile) {
    EXPECT_EQ(modExportNames::CreateFolderPath("D:\\a\\b\\c.mp3"), "D:\\a\\b\\c.mp3");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "b" / "c.mp3"));
    // Without a backslash there is no folder to make; the call only has to return without failing.
    modExportNames::CreateFolderPath("nobackslash");
}

// Checks that the probe leaves no trace: a new name is free and stays absent, and an existing file
// keeps its bytes, so the probe must neither leave its file behind nor truncate one.
TEST_F(FolderHelpers, FileLockedLeavesNoEmptyFile) {
    std::filesystem::create_directories(dir_ / "out");
    EXPECT_FALSE(modExportNames::FileLocked("D:\\out\\new.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "new.mp3"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
    // A missing folder counts as locked, which is why the folders have to be made before a target
    // is probed.
    EXPECT_TRUE(modExportNames::FileLocked("D:\\missing\\new.mp3"));
    testing_support::writeFile(dir_ / "out" / "old.mp3", "old");
    EXPECT_FALSE(modExportNames::FileLocked("D:\\out\\old.mp3"));
    EXPECT_EQ(testing_support::readFile(dir_ / "out" / "old.mp3"), "old");
}

}  // namespace
