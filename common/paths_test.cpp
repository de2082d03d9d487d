/*
 * Checks the path and drive helpers against a drive map made for the test. The fixture puts a
 * small iPod tree into a temp folder, maps E: to it through MELLOWIN_DRIVES, and reloads the map
 * before and after each test because the map is process-wide.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

using testing_support::TempDir;
using testing_support::writeFile;

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(ipod_ / "iPod_Control/iTunes/iTunesDB", "x");
        // G: points to a folder that does not exist, for the case of a drive that is mapped but
        // not listed.
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string() + ";G:=/no/such").c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        // The variable goes first and the reload follows, so the map is rebuilt without the test's
        // drives.
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    TempDir ipod_;
};

TEST_F(PathsTest, PathExistsDropsOneTrailingBackslashInTheCallersVariable) {
    QString p = "E:\\iPod_Control\\";
    EXPECT_TRUE(ModMainCode::PathExists(p));
    EXPECT_EQ(p, "E:\\iPod_Control");
    // The case differs from the names on disk, yet the file must be found, as on Windows.
    QString f = "e:\\IPOD_CONTROL\\itunes\\ITUNESDB";
    EXPECT_TRUE(ModMainCode::PathExists(f));
    EXPECT_FALSE(ModMainCode::FolderExists(f));
    QString missing = "E:\\nothing";
    EXPECT_FALSE(ModMainCode::PathExists(missing));
    QString bad = "::";
    EXPECT_FALSE(ModMainCode::PathExists(bad));
}

TEST_F(PathsTest, DrivesAndTheirTypes) {
    EXPECT_TRUE(ModMainCode::GetDriveList().startsWith("E:\\"));
    EXPECT_TRUE(ModMainCode::DriveExists("E:"));
    EXPECT_TRUE(ModMainCode::DriveExists("E:\\iPod_Control\\"));
    EXPECT_FALSE(ModMainCode::DriveExists("E:\\missing"));
    EXPECT_FALSE(ModMainCode::DriveExists("G:"));  // mapped to nothing: not listed
    EXPECT_FALSE(ModMainCode::DriveExists("Q:"));
    EXPECT_FALSE(ModMainCode::DriveExists(""));  // an empty drive text has type 0

    QString d = " e:\\x";
    EXPECT_EQ(ModMainCode::GetDriveTypeCode(d), 2);
    EXPECT_EQ(d, "E:");
    QString z = "z";
    // Z: is not in the test's map and still has a type: 3, a fixed drive in Windows' numbering,
    // where E: is 2, removable.
    EXPECT_EQ(ModMainCode::GetDriveTypeCode(z), 3);
    QString blank = "  ";
    EXPECT_EQ(ModMainCode::GetDriveTypeCode(blank), 0);
    EXPECT_TRUE(ModMainCode::GetTempFolder().endsWith('\\'));
}
