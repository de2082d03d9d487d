// The zip control against real peers: archives it writes are read by unzip, zipinfo,
// Python's zipfile and 7z; archives they write are extracted by it; hostile and damaged
// archives change nothing at the target.
#include "platform/zip/zip.h"

#include <gtest/gtest.h>

#include <QObject>

#include <filesystem>
#include <map>
#include <string>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace {

namespace stdfs = std::filesystem;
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
        z.setArchivePath("K:\\iPod.zip");
        z.setFilesToProcess("S:\\*");
        z.setCompressionLevel(level);
        z.setPassword(password);
        QObject::connect(&z, &ZipControl::ZipPreprocessingFile,
                         [](const QString& name, QString& comment) { comment = "c:" + name; });
        return z.zip();
    }
    int restore(const stdfs::path& archive, const QString& password = {}, int* invalid = nullptr) {
        ZipControl z;
        z.setArchivePath(QString::fromStdString(platform::fs::toWindows(archive)));
        z.setTargetFolder("T:");
        z.setPassword(password);
        QObject ctx;
        QObject::connect(&z, &ZipControl::InvalidPassword, &ctx, [invalid] {
            if (invalid) ++*invalid;
        });
        return z.unzip();
    }

    testing_support::TempDir dir;
};

TEST_F(ZipControlTest, BackupIsReadByThePeersAndRestoresByteForByte) {
    QStringList finished;
    ZipControl z;
    z.setArchivePath("K:\\iPod.zip");
    z.setFilesToProcess("S:\\*");
    z.setCompressionLevel(9);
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
    ASSERT_EQ(z.zip(), result::Success);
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
    t.setArchivePath("K:\\iPod.zip");
    EXPECT_EQ(t.testZipFile(), result::Success);

    ASSERT_EQ(restore(store() / "iPod.zip"), result::Success);
    EXPECT_EQ(snapshot(target()), snapshot(source()));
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
    }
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

    // Names that leave the target, written by Python so that nothing cleans them first.
    const char* names[] = {"../escape.txt", "/abs/escape.txt", "C:/escape.txt",
                           "iPod_Control\\..\\..\\escape.txt", "a/../../escape.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string slip = (store() / "slip.zip").string();
        const auto made = run({"python3", "-c",
                               "import sys,zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "  z.writestr('iPod_Control/iTunes/iTunesDB','evil')\n"
                               "  z.writestr(zipfile.ZipInfo(sys.argv[2]),'evil')\n",
                               slip, name});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(restore(slip), result::UnsafePath);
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
    z.setArchivePath("S:\\Stowfolds\\iPod.zip");
    stdfs::create_directories(source() / "Stowfolds");
    z.setFilesToProcess("S:\\*");
    EXPECT_EQ(z.zip(), result::ArchiveInsideSource);
    EXPECT_FALSE(stdfs::exists(source() / "Stowfolds/iPod.zip"));

    // An aborted backup leaves the previous archive as it was, and no temporary file.
    writeFile(store() / "iPod.zip", "previous archive");
    ZipControl a;
    a.setArchivePath("K:\\iPod.zip");
    a.setFilesToProcess("S:\\*");
    QObject::connect(&a, &ZipControl::ZipPreprocessingFile,
                     [&](const QString&, QString&) { a.requestAbort(); });
    EXPECT_EQ(a.zip(), result::UserAbort);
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
    w.setArchivePath("K:\\iPod.zip");
    w.setFilesToProcess("S:\\*");
    w.setCompressionLevel(9);
    QObject ctx;
    QObject::connect(&w, &ZipControl::FileStatus64, &ctx, [&] { w.requestAbort(); });
    EXPECT_EQ(w.zip(), result::UserAbort);
    EXPECT_EQ(readFile(store() / "iPod.zip"), "previous archive");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(store()), stdfs::directory_iterator()), 1);
}

TEST_F(ZipControlTest, MoreThan65535EntriesRoundTripThroughZip64) {
    stdfs::remove_all(source());
    for (int d = 0; d < 70; ++d)
        for (int f = 0; f < 1000; ++f)
            writeFile(source() / ("d" + std::to_string(d)) / (std::to_string(f) + ".txt"),
                      std::to_string(d * 1000 + f));
    ZipControl z;
    z.setArchivePath("K:\\many.zip");
    z.setFilesToProcess("S:\\*");
    z.setCompressionLevel(0);
    ASSERT_EQ(z.zip(), result::Success);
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

TEST(ZipHalves, SplitsLowHalfFirst) {
    const auto h = platform::zip::split(0x1'4000'0000ull);
    EXPECT_EQ(h.low, 0x40000000);
    EXPECT_EQ(h.high, 1);
    EXPECT_EQ(platform::zip::split(0xffffffffull).low, -1);
}

}  // namespace
