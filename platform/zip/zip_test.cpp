// The zip control against real peers: archives it writes are read by unzip, zipinfo,
// Python's zipfile and 7z; archives they write are extracted by it; hostile and damaged
// archives change nothing at the target.
#include "platform/zip/zip.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QProcess>
#include <QTest>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <chrono>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace {

namespace stdfs = std::filesystem;
using platform::zip::Request;
using platform::zip::ZipControl;
namespace result = platform::zip::result;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

// Every regular file below `root`, relative path -> content.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[e.path().lexically_relative(root).generic_string()] = readFile(e.path());
        else if (e.is_directory())
            files[e.path().lexically_relative(root).generic_string() + "/"] = "";
    return files;
}

class ZipControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(source());
        stdfs::create_directories(target());
        stdfs::create_directories(store());
        writeFile(source() / "iPod_Control/Music/F00/ABCD.mp3", std::string(300000, 'x'));
        writeFile(source() / "iPod_Control/iTunes/iTunesDB", "database bytes");
        writeFile(source() / "Notes/Grüße – ノート.txt", "unicode name");
        stdfs::create_directories(source() / "iPod_Control/Music/F01");
        auto& map = platform::fs::DriveMap::current();
        map.map('S', source());
        map.map('T', target());
        map.map('K', store());
    }
    void TearDown() override {
        auto& map = platform::fs::DriveMap::current();
        map.unmap('S');
        map.unmap('T');
        map.unmap('K');
    }
    stdfs::path source() const { return dir.path() / "ipod"; }
    stdfs::path target() const { return dir.path() / "restore"; }
    stdfs::path store() const { return dir.path() / "store"; }

    int backup(const QString& password = {}, int level = 6) {
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = "K:\\iPod.zip";
        zRequest.filesToProcess = "S:\\*";
        zRequest.compressionLevel = level;
        zRequest.password = password;
        QObject::connect(&z, &ZipControl::ZipPreprocessingFile,
                         [](const QString& name, QString& comment) { comment = "c:" + name; });
        return z.zip(zRequest).code;
    }
    int restore(const stdfs::path& archive, const QString& password = {}, int* invalid = nullptr) {
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(archive));
        zRequest.targetFolder = "T:";
        zRequest.password = password;
        QObject ctx;
        QObject::connect(&z, &ZipControl::InvalidPassword, &ctx, [invalid] {
            if (invalid) ++*invalid;
        });
        return z.unzip(zRequest).code;
    }

    testing_support::TempDir dir;
};

TEST_F(ZipControlTest, BackupIsReadByThePeersAndRestoresByteForByte) {
    const auto song = source() / "iPod_Control/Music/F00/ABCD.mp3";
    const auto old = stdfs::last_write_time(song) - std::chrono::hours(24 * 3000);
    stdfs::last_write_time(song, old);
    QStringList finished;
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = "K:\\iPod.zip";
    zRequest.filesToProcess = "S:\\*";
    zRequest.compressionLevel = 9;
    QObject ctx;
    QObject::connect(&z, &ZipControl::ZipPreprocessingFile,
                     [](const QString& name, QString& comment) { comment = "c:" + name; });
    QObject::connect(&z, &ZipControl::FileStatus64, &ctx,
                     [&](const QString& name, qint32, qint32, qint32, qint32, int p, bool done) {
                         if (done) finished << name;
                     });
    int completed = -1;
    QObject::connect(&z, &ZipControl::ProcessCompleted64, &ctx,
                     [&](int processed, int, qint32, qint32, int code) {
                         completed = processed;
                         EXPECT_EQ(z.currentOperation(), platform::zip::operation::Zipping);
                         EXPECT_EQ(code, 0);
                     });
    ASSERT_EQ(z.zip(zRequest).code, result::Success);
    EXPECT_EQ(completed, 3);
    EXPECT_TRUE(finished.contains("iPod_Control\\iTunes\\iTunesDB"));

    const std::string archive = (store() / "iPod.zip").string();
    EXPECT_EQ(run({"unzip", "-t", archive}).exitCode, 0);
    const auto info = run({"zipinfo", "-v", archive});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("c:S:\\iPod_Control\\iTunes\\iTunesDB"), std::string::npos);
    const auto py = run({"python3", "-c",
                         "import sys,zipfile\n"
                         "z=zipfile.ZipFile(sys.argv[1])\n"
                         "assert z.testzip() is None\n"
                         "print('\\n'.join(sorted(z.namelist())))",
                         archive});
    EXPECT_EQ(py.exitCode, 0) << py.err;
    EXPECT_NE(py.out.find("Notes/Grüße – ノート.txt"), std::string::npos);
    EXPECT_NE(py.out.find("iPod_Control/Music/F01/"), std::string::npos);

    ZipControl t;
    Request tRequest;
    tRequest.archivePath = "K:\\iPod.zip";
    EXPECT_EQ(t.testZipFile(tRequest).code, result::Success);

    ASSERT_EQ(restore(store() / "iPod.zip"), result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
    // Files keep their time, new ones and replaced ones alike (zip keeps it to two seconds).
    const auto restored = target() / "iPod_Control/Music/F00/ABCD.mp3";
    EXPECT_LE(std::chrono::abs(stdfs::last_write_time(restored) - old), std::chrono::seconds(2));
    writeFile(restored, "changed since");
    ASSERT_EQ(restore(store() / "iPod.zip"), result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
    EXPECT_LE(std::chrono::abs(stdfs::last_write_time(restored) - old), std::chrono::seconds(2));
}

TEST_F(ZipControlTest, PasswordMeansAes256ThatSevenZipAccepts) {
    ASSERT_EQ(backup("s3cret pass", 0), result::Success);
    const std::string archive = (store() / "iPod.zip").string();
    const auto tech = run({"7z", "l", "-slt", "-ps3cret pass", archive});
    EXPECT_NE(tech.out.find("AES-256"), std::string::npos) << tech.out;
    EXPECT_EQ(run({"7z", "t", "-ps3cret pass", archive}).exitCode, 0);
    EXPECT_NE(run({"7z", "t", "-pwrong", archive}).exitCode, 0);

    int invalid = 0;
    EXPECT_EQ(restore(store() / "iPod.zip", "wrong", &invalid), result::InvalidPassword);
    EXPECT_EQ(invalid, 1);
    EXPECT_TRUE(snapshot(target()).empty());
    EXPECT_EQ(restore(store() / "iPod.zip", "", &invalid), result::InvalidPassword);
    ASSERT_EQ(restore(store() / "iPod.zip", "s3cret pass"), result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
}

TEST_F(ZipControlTest, ArchivesOfOtherToolsRestore) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // run inside the source folder
        QString password;
    };
    const std::string out = (store() / "peer.zip").string();
    const Case cases[] = {
        {"zip -r", {"zip", "-q", "-r", out, "."}, {}},
        {"zip -P", {"zip", "-q", "-r", "-P", "old pw", out, "."}, "old pw"},
        {"7z", {"7z", "a", "-tzip", "-bd", out, "."}, {}},
        {"7z AES", {"7z", "a", "-tzip", "-bd", "-mem=AES256", "-pnew pw", out, "."}, "new pw"},
        // 7-Zip keeps no checksum in its AES entries; stored ones are read to their
        // authentication code alone.
        {"7z AES stored",
         {"7z", "a", "-tzip", "-bd", "-mx0", "-mem=AES256", "-pnew pw", out, "."},
         "new pw"},
        {"7z AES-128 stored",
         {"7z", "a", "-tzip", "-bd", "-mx0", "-mem=AES128", "-pnew pw", out, "."},
         "new pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(out);
        stdfs::remove_all(target());
        stdfs::create_directories(target());
        const auto cwd = stdfs::current_path();
        stdfs::current_path(source());
        const auto made = run(c.argv);
        stdfs::current_path(cwd);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_EQ(restore(out, c.password), result::Success);
        EXPECT_EQ(snapshot(target()), snapshot(source()));
        ZipControl t;
        Request tRequest;
        tRequest.archivePath = QString::fromStdString(platform::fs::toWindows(out));
        tRequest.password = c.password;
        EXPECT_EQ(t.testZipFile(tRequest).code, result::Success);
    }

    // The code is checked, not taken on trust: one changed byte in a stored AES entry's
    // data makes it damaged, and it is not restored.
    std::string archive = readFile(out);
    const std::size_t data = archive.find("ABCD.mp3");
    ASSERT_NE(data, std::string::npos);
    archive[data + 1000] ^= 0x20;
    writeFile(out, archive);
    stdfs::remove_all(target());
    stdfs::create_directories(target());
    EXPECT_EQ(restore(out, "new pw"), result::FilesSkipped);
    EXPECT_FALSE(stdfs::exists(target() / "iPod_Control/Music/F00/ABCD.mp3"));
    EXPECT_EQ(readFile(target() / "iPod_Control/iTunes/iTunesDB"), "database bytes");
    ZipControl t;
    Request tRequest;
    tRequest.archivePath = QString::fromStdString(platform::fs::toWindows(out));
    tRequest.password = "new pw";
    EXPECT_EQ(t.testZipFile(tRequest).code, result::CorruptData);
}

std::string damageFirstEntry(const std::string& archive) {
    const auto flipped = testing_support::damageFirstZipEntry(archive);
    EXPECT_EQ(flipped.exitCode, 0) << flipped.err;
    return flipped.out;
}

// Once the password is proven, a damaged entry is that entry alone: it is listed and left
// out, and every other entry restores byte for byte, however the archive was encrypted.
TEST_F(ZipControlTest, ADamagedFirstEncryptedEntryIsListedAndTheRestRestore) {
    // A small first file, as a checksum list beside the backup would be.
    writeFile(source() / "Calendars/checksum.md5", std::string(61, 'c'));
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // run inside the source folder; empty: our own backup
        int level;
    };
    const std::string out = (store() / "iPod.zip").string();
    const Case cases[] = {
        {"own AES stored", {}, 0},
        {"own AES deflated", {}, 6},
        {"7z AES", {"7z", "a", "-tzip", "-bd", "-mem=AES256", "-ppw 1", out, "."}, 0},
        {"zip -P", {"zip", "-q", "-r", "-P", "pw 1", out, "."}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(out);
        stdfs::remove_all(target());
        stdfs::create_directories(target());
        if (c.argv.empty()) {
            ASSERT_EQ(backup("pw 1", c.level), result::Success);
        } else {
            const auto cwd = stdfs::current_path();
            stdfs::current_path(source());
            const auto made = run(c.argv);
            stdfs::current_path(cwd);
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        const std::string damaged = damageFirstEntry(out);
        ASSERT_FALSE(damaged.empty());
        EXPECT_NE(run({"7z", "t", "-ppw 1", out}).exitCode, 0);  // the peer sees the damage too

        QStringList skipped;
        int invalid = 0;
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(out));
        zRequest.targetFolder = "T:";
        zRequest.password = "pw 1";
        QObject ctx;
        QObject::connect(&z, &ZipControl::SkippingFile64, &ctx, [&](const QString& n, int why) {
            skipped << n + "/" + QString::number(why);
        });
        QObject::connect(&z, &ZipControl::InvalidPassword, &ctx, [&] { ++invalid; });
        EXPECT_EQ(z.unzip(zRequest).code, result::FilesSkipped);
        EXPECT_EQ(invalid, 0);
        QString listed = QString::fromStdString(damaged).replace('/', '\\');
        EXPECT_EQ(skipped, QStringList{listed + "/" +
                                       QString::number(platform::zip::skipping::CorruptData)});
        auto expected = snapshot(source());
        expected.erase(damaged);
        EXPECT_EQ(snapshot(target()), expected);
    }
}

// The writer's lock belongs to the session running, not to the iPod: a backup leaves it out,
// and a restore of an archive that holds one (made before backups left it out, or by another
// zip tool) leaves the lock file at the target as it was, the very file, and tells nothing
// of it: no skip, no event, a restore that went well.
TEST_F(ZipControlTest, TheSuitesLockIsNeitherBackedUpNorRestored) {
    writeFile(source() / "iPod_Control/Mellowin.lock", std::string(32, 'A') + "\n");
    ASSERT_EQ(backup(), result::Success);
    const auto names = run({"unzip", "-Z1", (store() / "iPod.zip").string()});
    ASSERT_EQ(names.exitCode, 0) << names.err;
    EXPECT_EQ(names.out.find("Mellowin.lock"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("iPod_Control/iTunes/iTunesDB"), std::string::npos) << names.out;

    const std::string peer = (store() / "peer.zip").string();
    const auto cwd = stdfs::current_path();
    stdfs::current_path(source());
    const auto zipped = run({"zip", "-q", "-r", peer, "."});
    stdfs::current_path(cwd);
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    ASSERT_EQ(run({"unzip", "-p", peer, "iPod_Control/Mellowin.lock"}).out,
              std::string(32, 'A') + "\n");
    const stdfs::path lock = target() / "iPod_Control/Mellowin.lock";
    writeFile(lock, "held\n");
    struct stat before {};
    ASSERT_EQ(::stat(lock.c_str(), &before), 0);
    QStringList told;
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(peer));
    zRequest.targetFolder = "T:";
    QObject ctx;
    QObject::connect(&z, &ZipControl::SkippingFile64, &ctx,
                     [&](const QString& n, int) { told << "skipped " + n; });
    QObject::connect(&z, &ZipControl::UnzipPreprocessingFile64, &ctx,
                     [&](const QString& n, const QString&) { told << n; });
    const auto restored = z.unzip(zRequest);
    EXPECT_EQ(restored.code, result::Success);
    EXPECT_EQ(restored.skipped, 0);
    EXPECT_TRUE(told.filter("Mellowin.lock", Qt::CaseInsensitive).isEmpty())
        << told.join(", ").toStdString();
    struct stat after {};
    ASSERT_EQ(::stat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(lock), "held\n");
    auto expected = snapshot(source());
    expected["iPod_Control/Mellowin.lock"] = "held\n";
    EXPECT_EQ(snapshot(target()), expected);
}

// Someone who does not know the password of a backup can still add entries to it with zip.
// Such an entry, found among encrypted ones, is listed and never written over the iPod's file.
TEST_F(ZipControlTest, AnUnencryptedEntryInAPasswordArchiveIsListedAndNotRestored) {
    ASSERT_EQ(backup("pw 2"), result::Success);
    const std::string archive = (store() / "iPod.zip").string();
    const stdfs::path forger = dir.path() / "forger";
    writeFile(forger / "iPod_Control/iTunes/iTunesDB", "forged database");
    writeFile(forger / "Notes/added.txt", "added");
    const auto cwd = stdfs::current_path();
    stdfs::current_path(forger);
    const auto added =
        run({"zip", "-q", archive, "iPod_Control/iTunes/iTunesDB", "Notes/added.txt"});
    stdfs::current_path(cwd);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ASSERT_EQ(run({"unzip", "-p", archive, "iPod_Control/iTunes/iTunesDB"}).out, "forged database");

    writeFile(target() / "iPod_Control/iTunes/iTunesDB", "database bytes");
    QStringList skipped;
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(archive));
    zRequest.targetFolder = "T:";
    zRequest.password = "pw 2";
    QObject ctx;
    QObject::connect(&z, &ZipControl::SkippingFile64, &ctx,
                     [&](const QString& n, int why) { skipped << n + "/" + QString::number(why); });
    EXPECT_EQ(z.unzip(zRequest).code, result::FilesSkipped);
    const QString why = "/" + QString::number(platform::zip::skipping::NotEncrypted);
    skipped.sort();
    EXPECT_EQ(skipped,
              (QStringList{"Notes\\added.txt" + why, "iPod_Control\\iTunes\\iTunesDB" + why}));
    EXPECT_EQ(snapshot(target()), snapshot(source()));
}

// An archive with entries compressed by a method that cannot be read (7-Zip writes Deflate64
// and PPMd into zip files) is refused before anything is written, with those entries named:
// a database restored without the songs it names would leave the iPod inconsistent.
TEST_F(ZipControlTest, EntriesOfUnreadableMethodsRefuseTheArchiveBeforeAnythingIsWritten) {
    const std::string out = (store() / "peer.zip").string();
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> steps;  // run inside the source folder
        QString password;
    };
    const Case cases[] = {
        {"songs Deflate64, database Deflate",
         {{"7z", "a", "-tzip", "-bd", "-m0=Deflate64", out, "iPod_Control/Music"},
          {"7z", "a", "-tzip", "-bd", "-m0=Deflate", out, "iPod_Control/iTunes", "Notes"}},
         {}},
        {"all PPMd", {{"7z", "a", "-tzip", "-bd", "-m0=PPMd", out, "."}}, {}},
        {"AES and Deflate64",
         {{"7z", "a", "-tzip", "-bd", "-mem=AES256", "-m0=Deflate64", "-ppw 3", out, "."}},
         "pw 3"},
    };
    writeFile(target() / "iPod_Control/iTunes/iTunesDB", "current");
    const auto before = snapshot(target());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(out);
        const auto cwd = stdfs::current_path();
        stdfs::current_path(source());
        for (const auto& step : c.steps) ASSERT_EQ(run(step).exitCode, 0);
        stdfs::current_path(cwd);
        // The archive is sound: the peer reads all of it.
        EXPECT_EQ(run({"7z", "t", "-p" + c.password.toStdString(), out}).exitCode, 0);

        QStringList warned;
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(out));
        zRequest.targetFolder = "T:";
        zRequest.password = c.password;
        QObject ctx;
        QObject::connect(&z, &ZipControl::Warning, &ctx, [&](const QString& n, int code) {
            if (code == platform::zip::warning::UnsupportedMethod) warned << n;
        });
        EXPECT_EQ(z.unzip(zRequest).code, result::UnsupportedMethod);
        EXPECT_TRUE(warned.contains("iPod_Control\\Music\\F00\\ABCD.mp3"))
            << warned.join(", ").toStdString();
        EXPECT_EQ(snapshot(target()), before);
    }
}

// A restore onto an iPod mounted read-only says so, before anything is tried, not that the
// disk may be full. It needs a mount of its own, so it runs where the test may mount.
TEST_F(ZipControlTest, AReadOnlyTargetIsSaidToBeReadOnly) {
    ASSERT_EQ(backup(), result::Success);
    if (run({"mount", "-t", "tmpfs", "-o", "ro,size=4m", "tmpfs", target().string()}).exitCode != 0)
        GTEST_SKIP() << "no read-only file system can be mounted here";
    const int code = restore(store() / "iPod.zip");
    run({"umount", target().string()});
    EXPECT_EQ(code, result::TargetNotWritable);
    EXPECT_NE(ZipControl::description(platform::zip::kind::Result, code).indexOf("read-only"), -1);
    EXPECT_EQ(ZipControl::description(platform::zip::kind::Result, code).indexOf("full"), -1);
}

// A restore is checked, then run: what the check found is used only for the archive it
// checked. One replaced in between (another backup written meanwhile) is read anew.
TEST_F(ZipControlTest, AnUnzipAfterItsCheckRestoresTheArchiveAsItIsThen) {
    ASSERT_EQ(backup(), result::Success);
    const std::string archive = (store() / "iPod.zip").string();
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(archive));
    zRequest.targetFolder = "T:";
    ASSERT_EQ(z.checkArchive(zRequest).code, result::Success);
    EXPECT_TRUE(snapshot(target()).empty());
    ASSERT_EQ(run({"python3", "-c",
                   "import sys,zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                   "  z.writestr('iPod_Control/iTunes/iTunesDB','replaced')\n",
                   archive})
                  .exitCode,
              0);
    ASSERT_EQ(z.unzip(zRequest).code, result::Success);
    EXPECT_EQ(readFile(target() / "iPod_Control/iTunes/iTunesDB"), "replaced");
    EXPECT_FALSE(stdfs::exists(target() / "iPod_Control/Music/F00/ABCD.mp3"));

    // Unchanged, it restores as checked, into folders made in between.
    ASSERT_EQ(backup(), result::Success);
    stdfs::remove_all(target());
    stdfs::create_directories(target());
    ASSERT_EQ(z.checkArchive(zRequest).code, result::Success);
    stdfs::create_directories(target() / "iPod_Control/Music");
    ASSERT_EQ(z.unzip(zRequest).code, result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
}

// A check answers for the archive as it is then and keeps nothing of it: the archive is
// closed again (a backup drive can be put away), and what the next call does is that call's
// own, whatever was checked before. The result carries the archive's size whole.
TEST_F(ZipControlTest, ACheckKeepsNothingForTheNextCall) {
    ASSERT_EQ(backup(), result::Success);
    const stdfs::path archive = store() / "iPod.zip";
    const auto openHere = [&] {
        int open = 0;
        for (const auto& fd : stdfs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            open += stdfs::read_symlink(fd.path(), ec) == archive;
        }
        return open;
    };
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(archive));
    zRequest.targetFolder = "T:";
    const platform::zip::Result checked = z.checkArchive(zRequest);
    ASSERT_EQ(checked.code, result::Success);
    EXPECT_EQ(checked.totalBytes, 300000u + 14u + 12u);
    EXPECT_EQ(openHere(), 0);
    EXPECT_TRUE(snapshot(target()).empty());
}

// The room is checked by the unzip itself: a target that filled up after the check refuses
// the restore before anything is written, rather than failing halfway through it. It needs
// a small file system of its own, so it runs where the test may mount one.
TEST_F(ZipControlTest, AnUnzipAfterItsCheckFindsTheRoomGoneAndWritesNothing) {
    ASSERT_EQ(backup(), result::Success);
    if (run({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", target().string()}).exitCode != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { run({"umount", at}); }
    } unmount{target().string()};
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(store() / "iPod.zip"));
    zRequest.targetFolder = "T:";
    ASSERT_EQ(z.checkArchive(zRequest).code, result::Success);
    // Another program takes most of the room meanwhile.
    const auto room = stdfs::space(target()).available;
    writeFile(target() / "filler", std::string(room - 100000, 'f'));
    const auto before = snapshot(target());
    const platform::zip::Result restored = z.unzip(zRequest);
    EXPECT_EQ(restored.code, result::NotEnoughSpace);
    EXPECT_EQ(restored.processed, 0);
    EXPECT_TRUE(snapshot(target()) == before) << "files were written before the room ran out";
}

// An entry whose data runs past the size its headers declare: 4 MB of zeros that claim to
// be 1 KB. It passes the room check by its claim, so it must stop there.
TEST_F(ZipControlTest, AnEntryLongerThanDeclaredIsDamagedAndNothingOfItIsKept) {
    const std::string liar = (store() / "liar.zip").string();
    const auto made = run({"python3", "-c",
                           "import sys,zipfile,struct\n"
                           "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                           "  z.writestr('Notes/before.txt','kept')\n"
                           "  z.writestr('iPod_Control/Music/F00/BIG.mp3',bytes(4<<20))\n"
                           "  z.writestr('Notes/after.txt','kept too')\n"
                           "b=bytearray(open(sys.argv[1],'rb').read())\n"
                           "z=zipfile.ZipFile(sys.argv[1])\n"
                           "i=z.getinfo('iPod_Control/Music/F00/BIG.mp3')\n"
                           "struct.pack_into('<I',b,i.header_offset+22,1024)\n"
                           "c=b.find(b'PK\\x01\\x02'+bytes(0),0)\n"
                           "while c>=0:\n"
                           "  n=struct.unpack_from('<H',b,c+28)[0]\n"
                           "  if b[c+46:c+46+n]==b'iPod_Control/Music/F00/BIG.mp3':\n"
                           "    struct.pack_into('<I',b,c+24,1024)\n"
                           "  c=b.find(b'PK\\x01\\x02',c+4)\n"
                           "open(sys.argv[1],'wb').write(b)\n",
                           liar});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    QStringList skipped;
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(liar));
    zRequest.targetFolder = "T:";
    QObject ctx;
    QObject::connect(&z, &ZipControl::SkippingFile64, &ctx, [&](const QString& name, int reason) {
        EXPECT_EQ(reason, platform::zip::skipping::CorruptData);
        skipped << name;
    });
    EXPECT_EQ(z.unzip(zRequest).code, result::FilesSkipped);
    EXPECT_EQ(skipped, QStringList{"iPod_Control\\Music\\F00\\BIG.mp3"});
    EXPECT_EQ(readFile(target() / "Notes/before.txt"), "kept");
    EXPECT_EQ(readFile(target() / "Notes/after.txt"), "kept too");
    const auto left = snapshot(target());
    EXPECT_EQ(left.count("iPod_Control/Music/F00/BIG.mp3"), 0u);
    for (const auto& [name, bytes] : left) EXPECT_EQ(name.find(".stowfold-"), std::string::npos);

    ZipControl t;
    Request tRequest;
    tRequest.archivePath = QString::fromStdString(platform::fs::toWindows(liar));
    EXPECT_EQ(t.testZipFile(tRequest).code, result::CorruptData);
}

// Names that a FAT iPod cannot hold, or that would forge log lines, refuse the restore and
// are named for what they are, whether or not the library would open the archive; a name
// too long for the target is said to be that.
TEST_F(ZipControlTest, ControlCharactersAndOverlongNamesAreRefusedAndSaidSo) {
    struct Case {
        const char* name;
    } cases[] = {
        {"Notes/new\nline.txt"},
        {"Notes/carriage\rreturn.txt"},
        {"Notes/tab\there.txt"},
        // Marked UTF-8 (by their "é"): the library holds such a name for damage and opens
        // nothing of the archive.
        {"Notes/\xc3\xa9scape\x1b[2J.txt"},
        {"Notes/\xc3\xa9\x07"
         "bell.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = (store() / "control.zip").string();
        const auto made = run({"python3", "-c",
                               "import sys,zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "  z.writestr('Notes/plain.txt','fine')\n"
                               "  z.writestr(sys.argv[2],'forged')\n",
                               archive, c.name});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        QStringList warned;
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(archive));
        zRequest.targetFolder = "T:";
        QObject ctx;
        QObject::connect(&z, &ZipControl::Warning, &ctx, [&](const QString& n, int code) {
            warned << n + "/" + QString::number(code);
        });
        EXPECT_EQ(z.unzip(zRequest).code, result::BadEntryName);
        EXPECT_EQ(warned, QStringList{QString::fromUtf8(c.name) + "/" +
                                      QString::number(platform::zip::warning::ControlCharacters)});
        EXPECT_TRUE(snapshot(target()).empty());
    }

    const std::string longName(304, 'n');
    const std::string archive = (store() / "long.zip").string();
    ASSERT_EQ(run({"python3", "-c",
                   "import sys,zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                   "  z.writestr('Notes/plain.txt','fine')\n"
                   "  z.writestr('Notes/'+sys.argv[2]+'.mp3','long')\n",
                   archive, longName})
                  .exitCode,
              0);
    std::vector<int> reasons;
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = QString::fromStdString(platform::fs::toWindows(archive));
    zRequest.targetFolder = "T:";
    QObject ctx;
    QObject::connect(&z, &ZipControl::SkippingFile64, &ctx,
                     [&](const QString&, int reason) { reasons.push_back(reason); });
    EXPECT_EQ(z.unzip(zRequest).code, result::FilesSkipped);
    EXPECT_EQ(reasons, std::vector<int>{platform::zip::skipping::NameTooLong});
    EXPECT_EQ(readFile(target() / "Notes/plain.txt"), "fine");
    EXPECT_NE(
        ZipControl::description(platform::zip::kind::Skipping, reasons.at(0)).indexOf("longer"),
        -1);
}

// What runs ended by force leave behind (a backup's "<name>.zip.XXXXXX" beside the archive, a
// restore's ".stowfold-XXXXXX" in a music folder) goes at the next run; the temporaries of
// runs still going stay.
TEST_F(ZipControlTest, TheNextRunRemovesWhatKilledRunsLeftButNotWhatRunningOnesHold) {
    stdfs::create_directories(target() / "iPod_Control/Music/F00");
    const stdfs::path killedBackup = store() / "iPod.zip.Ab3xQ9";
    const stdfs::path runningBackup = store() / "iPod.zip.Zz81kP";
    const stdfs::path killedRestore = target() / "iPod_Control/Music/F00/.stowfold-q1W2e3";
    const stdfs::path runningRestore = target() / "iPod_Control/Music/F00/.stowfold-R4t5Y6";
    const stdfs::path killedOnSource = source() / "iPod_Control/Music/F00/.stowfold-K9j8H7";
    const stdfs::path others = store() / "iPod.zip.notours";
    // A writer that makes its temporary and waits: killed at once, or left running.
    const char* writer =
        "import sys,time\n"
        "f=open(sys.argv[1],'w'); f.write('partial'); f.flush()\n"
        "print('ready',flush=True); time.sleep(120)\n";
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const auto& file :
         {killedBackup, runningBackup, killedRestore, runningRestore, killedOnSource}) {
        auto p = std::make_unique<QProcess>();
        p->start("python3", {"-c", writer, QString::fromStdString(file.string())});
        ASSERT_TRUE(p->waitForReadyRead(60000));
        writers.push_back(std::move(p));
    }
    writeFile(others, "not a temporary of ours");
    for (std::size_t i : {0u, 2u, 4u}) {
        ::kill(static_cast<pid_t>(writers[i]->processId()), SIGKILL);
        writers[i]->waitForFinished(5000);
    }
    ASSERT_TRUE(stdfs::exists(killedBackup));

    ASSERT_EQ(backup(), result::Success);
    EXPECT_FALSE(stdfs::exists(killedBackup));
    EXPECT_TRUE(stdfs::exists(runningBackup));
    EXPECT_TRUE(stdfs::exists(others));
    EXPECT_FALSE(stdfs::exists(killedOnSource));
    const auto listed = run({"unzip", "-Z1", (store() / "iPod.zip").string()});
    EXPECT_EQ(listed.out.find(".stowfold-"), std::string::npos) << listed.out;

    ASSERT_EQ(restore(store() / "iPod.zip"), result::Success);
    EXPECT_FALSE(stdfs::exists(killedRestore));
    EXPECT_TRUE(stdfs::exists(runningRestore));

    for (auto& p : writers) {
        p->kill();
        p->waitForFinished(5000);
    }
}

// A write past the file size limit ends neither the program nor the old archive, and is
// reported as what it is.
TEST_F(ZipControlTest, AFileSizeLimitIsReportedAsFileTooLarge) {
    writeFile(store() / "iPod.zip", "previous archive");
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    limit.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int code = backup({}, 0);
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(code, result::FileTooLarge);
    EXPECT_NE(ZipControl::description(platform::zip::kind::Result, code).indexOf("File too large"),
              -1);
    EXPECT_EQ(readFile(store() / "iPod.zip"), "previous archive");

    ASSERT_EQ(backup({}, 0), result::Success);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int restored = restore(store() / "iPod.zip");
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(restored, result::FileTooLarge);
    EXPECT_FALSE(stdfs::exists(target() / "iPod_Control/Music/F00/ABCD.mp3"));
}

TEST_F(ZipControlTest, HostileAndDamagedArchivesChangeNothing) {
    writeFile(target() / "iPod_Control/iTunes/iTunesDB", "current");
    const auto before = snapshot(target());
    const auto outside = snapshot(dir.path());

    ASSERT_EQ(backup(), result::Success);
    const std::string good = readFile(store() / "iPod.zip");
    writeFile(store() / "truncated.zip", good.substr(0, good.size() * 2 / 3));
    EXPECT_EQ(restore(store() / "truncated.zip"), result::NotAZipFile);
    writeFile(store() / "notzip.zip", "just text");
    EXPECT_EQ(restore(store() / "notzip.zip"), result::NotAZipFile);
    EXPECT_EQ(restore(store() / "missing.zip"), result::OpenZipFile);

    // Names that leave the target, or that a Windows reader would take for a drive or a
    // folder, written by Python so that nothing cleans them first. Each is refused for what
    // it is.
    const struct {
        const char* name;
        int refused;
    } names[] = {
        {"../escape.txt", result::UnsafePath},
        {"/abs/escape.txt", result::UnsafePath},
        {"a/../../escape.txt", result::UnsafePath},
        {"C:/escape.txt", result::BadEntryName},
        {"iPod_Control\\..\\..\\escape.txt", result::BadEntryName},
    };
    for (const auto& [name, refused] : names) {
        SCOPED_TRACE(name);
        const std::string slip = (store() / "slip.zip").string();
        const auto made = run({"python3", "-c",
                               "import sys,zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "  z.writestr('iPod_Control/iTunes/iTunesDB','evil')\n"
                               "  z.writestr(zipfile.ZipInfo(sys.argv[2]),'evil')\n",
                               slip, name});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(restore(slip), refused);
    }
    // A link that points out of the target.
    const std::string link = (store() / "link.zip").string();
    ASSERT_EQ(run({"python3", "-c",
                   "import sys,zipfile,stat\n"
                   "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                   "  i=zipfile.ZipInfo('iPod_Control/out')\n"
                   "  i.create_system=3\n"
                   "  i.external_attr=(stat.S_IFLNK|0o777)<<16\n"
                   "  z.writestr(i,'/etc')\n"
                   "  z.writestr('iPod_Control/out/passwd','evil')\n",
                   link})
                  .exitCode,
              0);
    EXPECT_EQ(restore(link), result::UnsafePath);

    EXPECT_EQ(snapshot(target()), before);
    auto now = snapshot(dir.path());
    for (auto it = now.begin(); it != now.end();)
        it = it->first.rfind("store/", 0) == 0 ? now.erase(it) : std::next(it);
    auto was = outside;
    for (auto it = was.begin(); it != was.end();)
        it = it->first.rfind("store/", 0) == 0 ? was.erase(it) : std::next(it);
    EXPECT_EQ(now, was);
}

TEST_F(ZipControlTest, RefusesAnArchiveInsideTheBackedUpFolderAndKeepsTheOldArchive) {
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = "S:\\Stowfolds\\iPod.zip";
    stdfs::create_directories(source() / "Stowfolds");
    zRequest.filesToProcess = "S:\\*";
    EXPECT_EQ(z.zip(zRequest).code, result::ArchiveInsideSource);
    EXPECT_FALSE(stdfs::exists(source() / "Stowfolds/iPod.zip"));

    // An aborted backup leaves the previous archive as it was, and no temporary file.
    writeFile(store() / "iPod.zip", "previous archive");
    ZipControl a;
    Request aRequest;
    aRequest.archivePath = "K:\\iPod.zip";
    aRequest.filesToProcess = "S:\\*";
    QObject::connect(&a, &ZipControl::ZipPreprocessingFile,
                     [&](const QString&, QString&) { a.requestAbort(); });
    EXPECT_EQ(a.zip(aRequest).code, result::UserAbort);
    EXPECT_EQ(readFile(store() / "iPod.zip"), "previous archive");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(store()), stdfs::directory_iterator()), 1);

    // Aborted while the archive is being written: the same.
    std::string big(40 << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : big) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    writeFile(source() / "iPod_Control/Music/F01/BIG.mp3", big);
    ZipControl w;
    Request wRequest;
    wRequest.archivePath = "K:\\iPod.zip";
    wRequest.filesToProcess = "S:\\*";
    wRequest.compressionLevel = 9;
    QObject ctx;
    QObject::connect(&w, &ZipControl::FileStatus64, &ctx, [&] { w.requestAbort(); });
    EXPECT_EQ(w.zip(wRequest).code, result::UserAbort);
    EXPECT_EQ(readFile(store() / "iPod.zip"), "previous archive");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(store()), stdfs::directory_iterator()), 1);
}

// A started run returns at once, its events reaching this thread as it goes on with others:
// the completion comes before `finished`, and a second start is refused while one runs. A
// question holds the run until its handler returns, however long the user takes to answer.
TEST_F(ZipControlTest, AStartedRunReturnsAtOnceAndTellsItsEndLast) {
    ZipControl z;
    QStringList heard;
    std::optional<platform::zip::Result> ended;
    QObject ctx;
    QObject::connect(&z, &ZipControl::ProcessCompleted64, &ctx,
                     [&](int, int, qint32, qint32, int) { heard << "completed"; });
    QObject::connect(&z, &ZipControl::InvalidPassword, &ctx, [&] {
        heard << "asked";
        // The user reads the question while the window goes on drawing.
        QTest::qWait(300);
        heard << "answered";
    });
    QObject::connect(&z, &ZipControl::finished, &ctx, [&](const platform::zip::Result& r) {
        heard << "finished";
        ended = r;
    });
    const auto runToEnd = [&](auto start, const Request& request) {
        heard.clear();
        ended.reset();
        EXPECT_TRUE((z.*start)(request));
        EXPECT_TRUE(z.running());
        EXPECT_FALSE(z.startTest(request));
        EXPECT_TRUE(heard.isEmpty()) << heard.join(",").toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 120000));
        EXPECT_FALSE(z.running());
        return ended.value_or(platform::zip::Result{result::InternalError});
    };

    Request zRequest;
    zRequest.archivePath = "K:\\iPod.zip";
    zRequest.filesToProcess = "S:\\*";
    zRequest.password = "right";
    const platform::zip::Result zipped = runToEnd(&ZipControl::startZip, zRequest);
    EXPECT_EQ(zipped.code, result::Success);
    EXPECT_EQ(zipped.processed, 3);
    EXPECT_EQ(heard, QStringList({"completed", "finished"}));
    EXPECT_EQ(run({"7z", "t", "-pright", (store() / "iPod.zip").string()}).exitCode, 0);

    Request uRequest;
    uRequest.archivePath = "K:\\iPod.zip";
    uRequest.targetFolder = "T:";
    uRequest.password = "wrong";
    EXPECT_EQ(runToEnd(&ZipControl::startUnzip, uRequest).code, result::InvalidPassword);
    EXPECT_EQ(heard, QStringList({"asked", "answered", "completed", "finished"}));
    EXPECT_TRUE(stdfs::is_empty(target()));

    uRequest.password = "right";
    EXPECT_EQ(runToEnd(&ZipControl::startUnzip, uRequest).code, result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
}

// The archive is written in large blocks, an entry's header rewritten once its data is in,
// and read back through a window read ahead: files of sizes about those blocks, and many
// small ones between them, must come out whole, and the archive keeps its permissions.
TEST_F(ZipControlTest, FilesOfEverySizeAroundTheWriteBlocksComeBackWhole) {
    std::uint32_t seed = 7;
    const auto bytes = [&seed](std::size_t size) {
        std::string text(size, '\0');
        for (char& c : text) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        return text;
    };
    int n = 0;
    for (std::size_t size : {0, 1, 4095, 262143, 262145, 1048545, 1048576, 1048583, 2621440})
        writeFile(source() / "sizes" / ("s" + std::to_string(n++)), bytes(size));
    for (int i = 0; i < 400; ++i)
        writeFile(source() / "small" / ("f" + std::to_string(i)), bytes(i * 37 % 5000));
    const auto archive = store() / "iPod.zip";
    const mode_t was = ::umask(027);
    const int first = backup({}, 0);
    ::umask(was);
    ASSERT_EQ(first, result::Success);
    EXPECT_EQ(stdfs::status(archive).permissions(), stdfs::perms(0640));
    stdfs::permissions(archive, stdfs::perms(0604));
    ASSERT_EQ(backup({}, 0), result::Success);
    EXPECT_EQ(stdfs::status(archive).permissions(), stdfs::perms(0604));

    EXPECT_EQ(run({"unzip", "-tq", archive.string()}).exitCode, 0);
    EXPECT_EQ(run({"zip", "-T", archive.string()}).exitCode, 0);
    EXPECT_EQ(run({"7z", "t", archive.string()}).exitCode, 0);
    ASSERT_EQ(restore(archive), result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
    ZipControl t;
    Request tRequest;
    tRequest.archivePath = "K:\\iPod.zip";
    EXPECT_EQ(t.testZipFile(tRequest).code, result::Success);
}

// Files are written while the next ones are taken out of the archive; what the control
// says still comes in the archive's order: a damaged entry is listed between the files
// around it, a large file waits its turn, and after a file that cannot be written no file is
// said restored.
TEST_F(ZipControlTest, EventsOfARestoreComeInTheArchivesOrder) {
    stdfs::remove_all(source());
    const auto nameOf = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%03d", i);
        return std::string(name);
    };
    for (int i = 0; i < 300; ++i)
        writeFile(source() / "F" / nameOf(i), "content of " + nameOf(i) + std::string(i, '.'));
    writeFile(source() / "F/a150", std::string(3 << 20, 'L'));
    writeFile(source() / "F/a200", std::string(200000, 'M'));
    ASSERT_EQ(backup({}, 0), result::Success);
    // The stored text of one entry, changed: its checksum no longer matches.
    const auto archive = store() / "iPod.zip";
    std::string bytes = readFile(archive);
    const std::size_t at = bytes.find("content of a077");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'C';
    writeFile(archive, bytes);

    const auto restoreSaying = [&](QStringList& said) {
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = "K:\\iPod.zip";
        zRequest.targetFolder = "T:";
        QObject ctx;
        QObject::connect(&z, &ZipControl::FileStatus64, &ctx,
                         [&](const QString& name, qint32, qint32, qint32, qint32, int, bool done) {
                             if (done) said << "restored " + name;
                         });
        QObject::connect(&z, &ZipControl::SkippingFile64, &ctx,
                         [&](const QString& name, int) { said << "skipped " + name; });
        return z.unzip(zRequest).code;
    };
    QStringList said, expected;
    for (int i = 0; i < 300; ++i)
        expected << QString::fromStdString((i == 77 ? "skipped F\\" : "restored F\\") + nameOf(i));
    EXPECT_EQ(restoreSaying(said), result::FilesSkipped);
    EXPECT_EQ(said, expected);
    EXPECT_FALSE(stdfs::exists(target() / "F/a077"));
    EXPECT_EQ(readFile(target() / "F/a150"), readFile(source() / "F/a150"));
    EXPECT_EQ(readFile(target() / "F/a299"), readFile(source() / "F/a299"));

    // A file that cannot be written ends the restore there: none after it is said restored.
    stdfs::remove_all(target() / "F");
    writeFile(source() / "F/a150", "content of a150");
    ASSERT_EQ(backup({}, 0), result::Success);
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    limit.rlim_cur = 200000 - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    said.clear();
    const int code = restoreSaying(said);
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(code, result::FileTooLarge);
    QStringList upTo;
    for (int i = 0; i < 200; ++i) upTo << QString::fromStdString("restored F\\" + nameOf(i));
    EXPECT_EQ(said, upTo);
}

TEST_F(ZipControlTest, MoreThan65535EntriesRoundTripThroughZip64) {
    stdfs::remove_all(source());
    for (int d = 0; d < 70; ++d)
        for (int f = 0; f < 1000; ++f)
            writeFile(source() / ("d" + std::to_string(d)) / (std::to_string(f) + ".txt"),
                      std::to_string(d * 1000 + f));
    ZipControl z;
    Request zRequest;
    zRequest.archivePath = "K:\\many.zip";
    zRequest.filesToProcess = "S:\\*";
    zRequest.compressionLevel = 0;
    ASSERT_EQ(z.zip(zRequest).code, result::Success);
    const std::string archive = (store() / "many.zip").string();
    const auto py = run({"python3", "-c",
                         "import sys,zipfile\n"
                         "z=zipfile.ZipFile(sys.argv[1])\n"
                         "print(len(z.infolist()))",
                         archive});
    EXPECT_EQ(py.out, "70070\n") << py.err;
    ASSERT_EQ(restore(store() / "many.zip"), result::Success);
    EXPECT_EQ(readFile(target() / "d69/999.txt"), "69999");
    EXPECT_EQ(snapshot(target()).size(), 70070u);
}

// Each file's comment is asked for on several threads while the archive is written, the
// writer asking for those no helper has reached: on two cores as on many, every file is asked
// for once, and every entry carries its own file's comment.
// The zip of a request made while this thread may run on the first `cores` of the cores it
// may use now (the control sizes its helpers by them).
platform::zip::Result zipOnCores(ZipControl& z, const Request& request, int cores) {
    cpu_set_t was, set;
    if (::sched_getaffinity(0, sizeof was, &was) != 0) return {result::InternalError};
    CPU_ZERO(&set);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < cores; ++c)
        if (CPU_ISSET(c, &was)) CPU_SET(c, &set), ++n;
    if (::sched_setaffinity(0, sizeof set, &set) != 0) return {result::InternalError};
    const platform::zip::Result zipped = z.zip(request);
    ::sched_setaffinity(0, sizeof was, &was);
    return zipped;
}

TEST_F(ZipControlTest, EveryFileIsAskedForItsCommentOnceAndKeepsIt) {
    stdfs::remove_all(source());
    for (int d = 0; d < 8; ++d)
        for (int f = 0; f < 500; ++f)
            writeFile(source() / ("F" + std::to_string(d)) / (std::to_string(f) + ".mp3"), "x");
    for (const int cores : {2, 8}) {
        SCOPED_TRACE(cores);
        std::mutex lock;
        std::map<QString, int> asked;
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = "K:\\commented.zip";
        zRequest.filesToProcess = "S:\\*";
        zRequest.compressionLevel = 0;
        QObject::connect(&z, &ZipControl::ZipPreprocessingFile,
                         [&](const QString& name, QString& comment) {
                             comment = "c:" + name;
                             std::lock_guard<std::mutex> hold(lock);
                             ++asked[name];
                         });
        ASSERT_EQ(zipOnCores(z, zRequest, cores).code, result::Success);
        EXPECT_EQ(asked.size(), 4000u);
        EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](auto& a) { return a.second == 1; }));
        const auto py = run({"python3", "-c",
                             "import sys,zipfile\n"
                             "z=zipfile.ZipFile(sys.argv[1])\n"
                             "files=[i for i in z.infolist() if not i.is_dir()]\n"
                             "wrong=[i.filename for i in files if i.comment.decode() !="
                             " 'c:S:\\\\'+i.filename.replace('/','\\\\')]\n"
                             "print(len(files), wrong[:3])",
                             (store() / "commented.zip").string()});
        EXPECT_EQ(py.out, "4000 []\n") << py.err;
    }
}

TEST_F(ZipControlTest, AHandlerOfTheFirstBytesMakesEachCommentFromTheFileItself) {
    stdfs::remove_all(source());
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    writeFile(source() / "F0/empty.mp3", "");
    writeFile(source() / "F0/one.mp3", "1");
    writeFile(source() / "F1/big.mp3", big);
    for (int f = 0; f < 300; ++f)
        writeFile(source() / "F2" / (std::to_string(f) + ".mp3"), "song " + std::to_string(f));
    // Stored, compressed and encrypted entries alike: the comment is the name, the size and
    // the first bytes the handler was given, which must begin the file.
    for (const auto& [level, password] : {std::pair{0, ""}, {6, ""}, {0, "secret"}}) {
        SCOPED_TRACE(std::to_string(level) + password);
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = "K:\\first-bytes.zip";
        zRequest.filesToProcess = "S:\\*";
        zRequest.compressionLevel = level;
        zRequest.password = password;
        std::map<QString, int> asked;
        int byName = 0;
        QObject::connect(&z, &ZipControl::ZipPreprocessingFile,
                         [&](const QString&, QString&) { ++byName; });
        QObject::connect(
            &z, &ZipControl::ZipPreprocessingFileHead,
            [&](const QString& name, QByteArrayView head, quint64 size, QString& comment) {
                ++asked[name];
                comment = QString::number(size) + ":" +
                          QString::fromLatin1(head.first(std::min<qsizetype>(head.size(), 8)));
            });
        ASSERT_EQ(z.zip(zRequest).code, result::Success);
        EXPECT_EQ(byName, 0);
        EXPECT_EQ(asked.size(), 303u);
        EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](auto& a) { return a.second == 1; }));
        const auto py = run({"python3", "-c",
                             "import sys,os,zipfile\n"
                             "z=zipfile.ZipFile(sys.argv[1])\n"
                             "files=[i for i in z.infolist() if not i.is_dir()]\n"
                             "def want(i):\n"
                             "    b=open(os.path.join(sys.argv[2],i.filename),'rb').read()\n"
                             "    return (str(len(b))+':'+b[:8].decode()).encode()\n"
                             "wrong=[(i.filename,i.comment) for i in files if i.comment!=want(i)]\n"
                             "print(len(files), wrong[:3])",
                             (store() / "first-bytes.zip").string(), source().string()});
        EXPECT_EQ(py.out, "303 []\n") << py.err;
        const auto tested =
            run({"7z", "t", "-p" + std::string(password), (store() / "first-bytes.zip").string()});
        EXPECT_NE(tested.out.find("Everything is Ok"), std::string::npos) << tested.out;
    }
}

TEST_F(ZipControlTest, FilesReadAheadOfTheWriterAndFilesItReadsItselfAreStoredWhole) {
    stdfs::remove_all(source());
    // Sizes about the largest file read ahead, many files of each, so that the helpers are
    // both ahead of the writer and behind it.
    std::map<std::string, std::string> files;
    int n = 0;
    for (const std::size_t size : {0, 1, 1000, 65535, 65536, 65537, 300000})
        for (int copy = 0; copy < 150; ++copy, ++n) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + n) % 251);
            const std::string name = "F" + std::to_string(n % 9) + "/" + std::to_string(n) + ".bin";
            writeFile(source() / name, bytes);
            files[name] = bytes;
        }
    for (const int cores : {1, 2, 4}) {
        SCOPED_TRACE(cores);
        ZipControl z;
        Request zRequest;
        zRequest.archivePath = "K:\\ahead.zip";
        zRequest.filesToProcess = "S:\\*";
        zRequest.compressionLevel = cores == 2 ? 6 : 0;
        const platform::zip::Result zipped = zipOnCores(z, zRequest, cores);
        ASSERT_EQ(zipped.code, result::Success);
        EXPECT_EQ(zipped.processed, n);
        const auto py = run({"python3", "-c",
                             "import sys,os,zipfile\n"
                             "z=zipfile.ZipFile(sys.argv[1])\n"
                             "files=[i for i in z.infolist() if not i.is_dir()]\n"
                             "wrong=[i.filename for i in files if z.read(i)!="
                             "open(os.path.join(sys.argv[2],i.filename),'rb').read()]\n"
                             "print(len(files), wrong[:3])",
                             (store() / "ahead.zip").string(), source().string()});
        EXPECT_EQ(py.out, std::to_string(n) + " []\n") << py.err;
        EXPECT_EQ(run({"7z", "t", (store() / "ahead.zip").string()}).exitCode, 0);
    }
}

TEST(ZipHalves, SplitsLowHalfFirst) {
    const auto h = platform::zip::split(0x1'4000'0000ull);
    EXPECT_EQ(h.low, 0x40000000);
    EXPECT_EQ(h.high, 1);
    EXPECT_EQ(platform::zip::split(0xffffffffull).low, -1);
}

}  // namespace
