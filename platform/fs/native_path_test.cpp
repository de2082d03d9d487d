/*
 * Checks nativePath against a temporary folder mapped as drive E:, using a table of given and
 * expected paths.
 */
#include "platform/fs/native_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace {

using testing_support::TempDir;

TEST(NativePath, ConvertsWindowsFormsAndPassesNativeOnesThrough) {
    TempDir ipod;
    // The file exists in mixed case, so the first row, which asks in another case, shows that the
    // result takes the spelling found on disk.
    testing_support::writeFile(ipod / "iPod_Control/Music/F03/ABCD.mp3", "x");
    ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.path().string()).c_str(), 1);
    // Without this the rows would run against the drives read earlier.
    platform::fs::DriveMap::reload();
    const QString root = QString::fromStdString(ipod.path().string());

    struct Case {
        QString given;
        QString expected;
    } cases[] = {
        {"E:\\ipod_control\\MUSIC\\f03\\abcd.mp3", root + "/iPod_Control/Music/F03/ABCD.mp3"},
        {"e:\\iPod_Control\\new file.txt", root + "/iPod_Control/new file.txt"},
        {"/already/native/x.mp3", "/already/native/x.mp3"},
        {"Z:\\etc", "/etc"},
        // Nothing to open: an empty name fails where it is used.
        {"", ""},
        {"Q:\\not\\mapped.mp3", ""},
        {"\\\\server\\share\\x.mp3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::fs::nativePath(c.given), c.expected) << c.given.toStdString();

    ::unsetenv("MELLOWIN_DRIVES");
    // Keeps the E: mapping from reaching tests that run later in this process.
    platform::fs::DriveMap::reload();
}

}  // namespace
