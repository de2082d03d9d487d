/*
 * Runs the start-up discovery of the iPod against scratch folders that stand in for Windows
 * drives. A test lays out the folders, names them in MELLOWIN_DRIVES and reloads the drive map,
 * then calls discovery and reads the results from the shared record behind iPodForTests(). Log
 * lines and error reports are caught by hooks into two lists, so the tests can check them as well.
 * The last test goes on from discovery to extraction with the real converters.
 */
#include "common/ipod_discovery.h"

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/ipod_session.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the hooks are installed, so it cannot undo them, and no drive,
        // name or type found by an earlier test carries over.
        ModMainCode::resetDiscoveryGlobals();
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        std::filesystem::create_directories(dir / "tmp");
        ModMainCode::discoveryServices().firewireGuid = [] { return QString("000A27001A2B3C4D"); };
        ModMainCode::discoveryServices().debugLog =
            [this](const QString& module, const QString& text, const QString& detail) {
                EXPECT_EQ(module, "Bramwyn_frmMain");
                EXPECT_TRUE(detail.isEmpty());
                logged << text;
            };
        // The sink captures this fixture, so TearDown has to replace it before the fixture is
        // destroyed. The title is joined in front of the message because one test checks it.
        platform::errors::setSink(
            [this](const QString& message, const QString&, const QString& title) {
                reports << title + ": " + message;
            });
    }
    void TearDown() override {
        ::unsetenv("MELLOWIN_DRIVES");
        ::unsetenv("TMPDIR");
        // Reloading has to follow the unsetenv: the map would otherwise go on naming folders that
        // vanish with this fixture.
        platform::fs::DriveMap::reload();
        platform::errors::setSink(nullptr);
        platform::ui::Dialogs::setInstance(nullptr);
    }
    // Maps each letter to a folder of its own; the listed ones hold an iPod database.
    void drives(const std::string& letters, const std::string& withDatabase) {
        // For example, drives("EF", "F") gives "E:=<dir>/E;F:=<dir>/F;" and puts a database under
        // F only. Each call replaces the whole map, so letters from an earlier call are gone.
        std::string drives;
        for (char c : letters) {
            const auto folder = dir / std::string(1, c);
            // Clearing first matters when a letter is reused: going from "EF"/"EF" to "EF"/"F", a
            // database left in E would make E: the answer instead of F:.
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            if (withDatabase.find(c) != std::string::npos)
                writeFile(folder / "iPod_Control/iTunes/iTunesDB", "db");
            drives += std::string(1, c) + ":=" + folder.string() + ";";
        }
        ::setenv("MELLOWIN_DRIVES", drives.c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    TempDir dir;
    QStringList logged, reports;
};

TEST_F(DiscoveryTest, FindsTheFirstDriveWithADatabaseButNeverA) {
    // "ABE" with three databases must give B:, so A is passed over even when it would qualify, and
    // "AE" with a database on A alone finds nothing.
    struct Case {
        std::string drives, withDb, expected;
    } cases[] = {
        {"EF", "EF", "E:"}, {"EF", "F", "F:"}, {"ABE", "ABE", "B:"},
        {"AE", "A", ""},    {"EF", "", ""},
    };
    for (const Case& c : cases) {
        ModMainCode::iPodForTests().name = "kept";
        drives(c.drives, c.withDb);
        const QString got = ModMainCode::FindIPodDrive();
        EXPECT_EQ(got.toStdString(), c.expected) << c.drives << " / " << c.withDb;
        EXPECT_EQ(ModMainCode::iPodForTests().root, got);
        // The name is the volume label when an iPod was found, and left alone otherwise.
        EXPECT_EQ(ModMainCode::iPodForTests().name == "kept", c.expected.empty());
    }
    // The last case left E and F mapped. Each entry ends in its own NUL character, which is part
    // of the compared string.
    const QString list = ModMainCode::GetDriveStrings();
    EXPECT_TRUE(list.startsWith(QString("E:\\") + QChar(0) + "F:\\" + QChar(0)));
}

TEST_F(DiscoveryTest, HardwareTypeFromTheDeviceInformationFile) {
    // An unlisted value such as 0x00040012 is still logged but gives an empty type. The key
    // matches in lower case and with a CRLF ending, and of two such lines the first wins: VIDEO,
    // not OLD.
    struct Case {
        const char* sysinfo;  // nullptr: no file
        const char* type;
        const char* valueLogged;  // nullptr: no value line
    } cases[] = {
        {"pszSerialNumber: 123\nboardHwSwInterfaceRev: 0x00040013 (iPod 4G)\n", "OLD",
         "0x00040013"},
        {"boardHwSwInterfaceRev: 0x00040012 (other)\n", "", "0x00040012"},
        {"boardhwswinterfacerev: 0x000c0005 (nano)\r\n", "NANO", "0x000c0005"},
        {"boardHwSwInterfaceRev: 0x000B0010 (video)\nboardHwSwInterfaceRev: 0x00040013 x\n",
         "VIDEO", "0x000B0010"},
        {"ModelNumStr: xA002\n", "", nullptr},
        {nullptr, "", nullptr},
    };
    for (const Case& c : cases) {
        drives("E", "E");
        if (c.sysinfo) writeFile(dir / "E/iPod_Control/Device/SysInfo", c.sysinfo);
        ModMainCode::iPodForTests().root = "E:\\";
        // A leftover type that must be gone afterwards, even in the cases where no file or no
        // known value is found.
        ModMainCode::iPodForTests().type = "stale";
        logged.clear();
        ModMainCode::FindIPodType();
        EXPECT_EQ(ModMainCode::iPodForTests().type.toStdString(), c.type)
            << (c.sysinfo ? c.sysinfo : "no file");
        EXPECT_EQ(logged.first(), "Entering FindIPodType...");
        EXPECT_EQ(logged.last(), "Exit FindIPodType...");
        if (c.valueLogged) {
            EXPECT_TRUE(
                logged.contains(QString("iPod config file found and Model is: ") + c.valueLogged))
                << logged.join("|").toStdString();
        }
        if (c.sysinfo && !c.valueLogged) {
            EXPECT_TRUE(
                logged.contains("iPod config file is empty - looks like iTunes deleted it :-("));
        }
        std::filesystem::remove_all(dir / "E");
    }
    EXPECT_TRUE(reports.isEmpty());

    // A value with nothing after it is reported, and the whole rest of the line is the value.
    drives("E", "E");
    writeFile(dir / "E/iPod_Control/Device/SysInfo", "boardHwSwInterfaceRev: 0x000B0005\n");
    ModMainCode::iPodForTests().root = "E:\\";
    ModMainCode::FindIPodType();
    EXPECT_EQ(ModMainCode::iPodForTests().type, "VIDEO");
    // The list was still empty after the loop, so the single report comes from the call above. The
    // type is set to VIDEO in spite of it.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Application Error: "));
    EXPECT_TRUE(reports[0].contains("in Mellowin.ModMainCode.FindIPodType at line 4"));
}

TEST_F(DiscoveryTest, ADeviceFileLinkedOutOfTheIPodIsNotReadThroughTheSession) {
    drives("E", "E");
    // If the link were followed, this value would give the type OLD, as in the table of the
    // previous test, so an empty type shows that it was not read.
    writeFile(dir / "elsewhere.txt", "boardHwSwInterfaceRev: 0x00040013 (iPod 4G)\n");
    std::filesystem::create_directories(dir / "E/iPod_Control/Device");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "E/iPod_Control/Device/SysInfo");
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    ModMainCode::iPodForTests().root = "E:\\";
    ModMainCode::iPodForTests().type = "stale";
    ModMainCode::FindIPodType();
    // The held iPod belongs to the process, not to the fixture, so it is released here before
    // another test runs.
    ModMainCode::EndIPodSession();
    EXPECT_EQ(ModMainCode::iPodForTests().type, "");
    EXPECT_FALSE(logged.contains("iPod config file found and Model is: 0x00040013"));
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(DiscoveryTest, ModelClassFromTheDrivesSize) {
    constexpr double GiB = 1073741824.0;
    // The marker picks the pair of classes, the size picks one of the pair. Without it 24.50 is
    // still NANO and 25.6 is VIDEO; with it 59.4 is still NANO_3G and 74.50 is CLASSIC.
    struct Case {
        double gigabytes;
        bool marker;
        const char* cls;
    } cases[] = {
        {27.94, false, "VIDEO"}, {7.45, false, "NANO"},   {74.50, true, "CLASSIC"},
        {7.45, true, "NANO_3G"}, {0.5, false, "NANO"},    {0.5, true, "NANO_3G"},
        {24.50, false, "NANO"},  {24.4, false, "NANO"},   {25.6, false, "VIDEO"},
        {59.4, true, "NANO_3G"}, {78.2, true, "CLASSIC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ModMainCode::modelClassForSize(static_cast<std::uint64_t>(c.gigabytes * GiB), c.marker)
                .toStdString(),
            c.cls)
            << c.gigabytes << (c.marker ? " with marker" : "");
    EXPECT_EQ(ModMainCode::formatByteSize(27.94 * GiB),
              QLocale::system().toString(27.94, 'f', 2) + " GB");
}

TEST_F(DiscoveryTest, FindiPodWritesTheModelFileAndReadsTheGuid) {
    drives("E", "E");
    const auto modelFile = platform::fs::tempFolderNative() / "iPodModel.txt";
    // Longer than the new text on purpose: a write that did not cut the old file short would leave
    // a tail, and the exact comparison below would fail.
    writeFile(modelFile, "model = something much longer than any class\r\nsecond line\r\n");
    ModMainCode::FindiPod();
    EXPECT_EQ(ModMainCode::iPodForTests().root, "E:");
    // The mapped folder lies on whatever disk runs the test, so any of the four classes is
    // accepted, in lower case here.
    EXPECT_TRUE(QStringList({"classic", "nano_3g", "video", "nano"})
                    .contains(ModMainCode::iPodForTests().model));
    EXPECT_EQ(testing_support::readFile(modelFile),
              "model = " + ModMainCode::iPodForTests().model.toStdString() + "\r\n");
    EXPECT_EQ(ModMainCode::iPodForTests().firewireGuid, "000A27001A2B3C4D");

    // Without an iPod nothing changes.
    drives("F", "");
    ModMainCode::iPodForTests().model = "video";
    ModMainCode::FindiPod();
    EXPECT_EQ(ModMainCode::iPodForTests().model, "video");
}

TEST_F(DiscoveryTest, AModelFileThatCannotBeWrittenEndsTheProgram) {
    drives("E", "E");
    // A folder standing under the file's name makes the write fail without having to fill a disk.
    std::filesystem::create_directories(platform::fs::tempFolderNative() / "iPodModel.txt");
    auto scripted = std::make_unique<platform::ui::ScriptedDialogs>();
    scripted->expectMessage(
        "Unable to write to windows temp folder.  This could be because drive C: is full");
    // The pointer is taken before ownership moves to Dialogs, and stays usable until TearDown
    // replaces the instance.
    auto* dialogs = scripted.get();
    platform::ui::Dialogs::setInstance(std::move(scripted));
    bool ended = false;
    // Ending the program is replaced by a flag, so the test process lives on to check it.
    ModMainCode::discoveryServices().endProgram = [&] { ended = true; };
    ModMainCode::FindiPod();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(dialogs->scriptDone());
    EXPECT_TRUE(dialogs->failures().isEmpty());
}

}  // namespace

// The start-up road on a real iPod layout: discovery finds the demo iPod, the extraction
// batch runs the real converter through the batch runner, and the work file holds its songs.
TEST_F(DiscoveryTest, FindsTheDemoIpodAndExtractsItsDatabaseThroughTheBatch) {
    // The converters are built with the suite and ffmpeg comes with the test bed: without
    // them this road cannot be walked, which is a failure rather than a reason to pass.
    const char* bin = std::getenv("MLW_BIN_DIR");
    // Has to stop the test here, since a path cannot be built from a null pointer below.
    ASSERT_TRUE(bin) << "MLW_BIN_DIR is not set";
    for (const char* tool : {"topc", "toipod"})
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(bin) / tool))
            << tool << " is not built in " << bin;
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    const auto ipod = dir / "demo";
    const auto made = testing_support::makeSmallDemoIpod(ipod.string());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
    ::setenv("MLW_PROGRAM_FOLDER", bin, 1);
    platform::fs::DriveMap::reload();

    // This call also stores the root that the extraction is given next, so a wrong result ends the
    // test.
    ASSERT_EQ(ModMainCode::FindIPodDrive(), "E:");
    testing_support::extractDatabase(ModMainCode::iPodForTests().root);
    ::unsetenv("MLW_PROGRAM_FOLDER");

    const std::string work =
        testing_support::readFile(platform::fs::tempFolderNative() / "E.TMPtunesDB.xml");
    std::size_t songs = 0;
    // The space after the tag name keeps "<files>" out of the count, and searching from at + 1
    // steps past the match just counted.
    for (std::size_t at = work.find("<file "); at != std::string::npos;
         at = work.find("<file ", at + 1))
        ++songs;
    EXPECT_EQ(songs, 5u);
    // Accented letters are expected as hexadecimal references: é is U+00E9 and à is U+00E0.
    EXPECT_NE(work.find("title=\"D&#xe9;j&#xe0; vu\""), std::string::npos);
    EXPECT_NE(work.find("\n </files>\n"), std::string::npos);
    EXPECT_NE(work.find("<smartplaylist "), std::string::npos);
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}
