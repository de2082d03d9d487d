#include "platform/fs/checked_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"

extern char** environ;

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

bool mounted(const stdfs::path& folder) {
    std::ifstream in("/proc/self/mounts");
    std::string source, at, rest;
    while (in >> source >> at && std::getline(in, rest))
        if (at == folder.string()) return true;
    return false;
}

bool onPath(const std::string& program) {
    return run({"sh", "-c", "command -v " + program}).exitCode == 0;
}

// A disk image mounted through FUSE for the test's length, as an iPod's disk may be: neither
// of these file systems exchanges names, and FAT has no second names either.
class FuseDisk {
public:
    FuseDisk(const stdfs::path& scratch, bool fat) : folder_(scratch / "mnt") {
        const std::string image = (scratch / "disk.img").string();
        const std::string server = fat ? "fusefat" : "fuse2fs";
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || !onPath(server) ||
            !onPath(fat ? "mkfs.vfat" : "mkfs.ext4"))
            return;
        stdfs::create_directories(folder_);
        const bool made = fat ? run({"mkfs.vfat", "-C", image, "4096"}).exitCode == 0
                              : run({"truncate", "-s", "8M", image}).exitCode == 0 &&
                                    run({"mkfs.ext4", "-q", "-F", image}).exitCode == 0;
        if (!made) return;
        std::vector<std::string> args =
            fat ? std::vector<std::string>{server, "-f", "-o", "rw+", image, folder_.string()}
                : std::vector<std::string>{server, "-f", image, folder_.string(), "-o", "rw"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const bool started =
            posix_spawnp(&server_, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&quiet);
        if (!started) return;
        int status = 0;
        for (int i = 0; i < 2000 && !mounted(folder_); ++i) {
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FuseDisk() {
        if (server_ <= 0) return;
        run({"fusermount", "-u", folder_.string()});
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;
    bool ready() const { return server_ > 0 && mounted(folder_); }
    const stdfs::path& folder() const { return folder_; }

private:
    stdfs::path folder_;
    pid_t server_ = 0;
};

std::size_t openHandles() {
    return static_cast<std::size_t>(
        std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator{}));
}

fs::FileIdentity identityAt(const stdfs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    const auto id = fs::identityOf(fd);
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(id) << p;
    return id.value_or(fs::FileIdentity{});
}

// The new file takes the name only while it holds the file checked, on a disk that exchanges
// names and on the FUSE disks that do not: one put there after the check stays, the new one
// stays beside it, and nothing of ours is left in the folder.
TEST(CheckedReplaceTest, TheNewFileTakesOnlyTheNameThatHoldsTheFileChecked) {
    struct Disk {
        const char* what;
        std::optional<bool> fat;  // nothing: the test's own folder
    };
    for (const Disk& d :
         {Disk{"local", std::nullopt}, Disk{"FUSE ext4", false}, Disk{"FUSE FAT", true}}) {
        SCOPED_TRACE(d.what);
        TempDir scratch;
        std::unique_ptr<FuseDisk> disk;
        stdfs::path folder = scratch.path();
        if (d.fat) {
            disk = std::make_unique<FuseDisk>(scratch.path(), *d.fat);
            if (!disk->ready()) {
                std::printf("%s: not mounted here, left out\n", d.what);
                continue;
            }
            folder = disk->folder();
            // An iPod's disk holds nothing but the iPod's own files.
            std::error_code ec;
            stdfs::remove(folder / "lost+found", ec);
        }
        const stdfs::path db = folder / "iTunesDB", fresh = folder / "iTunesDB.new";
        // A file removed before the kernel has told the FUSE server of its last close stands
        // under the server's own hidden name, and libfuse keeps it for good when the close and
        // the removal cross; that is the server's, not ours. A handle of ours left open is
        // caught by counting this process's handles instead.
        const auto names = [&] {
            std::vector<std::string> all;
            for (const auto& e : stdfs::directory_iterator(folder))
                if (!e.path().filename().string().starts_with(".fuse_hidden"))
                    all.push_back(e.path().filename().string());
            std::sort(all.begin(), all.end());
            return all;
        };
        const std::size_t handlesBefore = openHandles();

        writeFile(db, "old");
        fs::FileIdentity checked = identityAt(db);
        writeFile(fresh, "new");
        auto r = fs::replaceIfStill(fresh.string(), db.string(), fs::NameHolds::theFile(checked));
        EXPECT_TRUE(r.placed);
        EXPECT_EQ(readFile(db), "new");
        ASSERT_FALSE(r.previous.empty());
        EXPECT_EQ(readFile(r.previous), "old");
        stdfs::remove(r.previous);
        EXPECT_EQ(names(), std::vector<std::string>{"iTunesDB"});

        SCOPED_TRACE("another program's file renamed in after the check");
        checked = identityAt(db);
        writeFile(folder / "theirs", "theirs");
        stdfs::rename(folder / "theirs", db);
        writeFile(fresh, "newer");
        r = fs::replaceIfStill(fresh.string(), db.string(), fs::NameHolds::theFile(checked));
        EXPECT_FALSE(r.placed);
        EXPECT_EQ(readFile(db), "theirs");
        EXPECT_EQ(readFile(fresh), "newer");
        if (!r.previous.empty()) stdfs::remove(r.previous);
        stdfs::remove(fresh);
        EXPECT_EQ(names(), std::vector<std::string>{"iTunesDB"});

        SCOPED_TRACE("the name was empty when checked, and another program's file came");
        stdfs::remove(db);
        writeFile(db, "theirs again");
        writeFile(fresh, "first");
        r = fs::replaceIfStill(fresh.string(), db.string(), fs::NameHolds::nothing());
        EXPECT_FALSE(r.placed);
        EXPECT_EQ(readFile(db), "theirs again");
        EXPECT_EQ(openHandles(), handlesBefore);

        if (d.fat && *d.fat) {
            SCOPED_TRACE("a write that fills the disk is told as a full disk");
            const int fd = ::open((folder / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            const std::string block(1 << 16, 'x');
            int error = 0;
            while (error == 0)
                if (::write(fd, block.data(), block.size()) < 0) error = errno;
            ::close(fd);
            EXPECT_TRUE(fs::failedForRoom(error, folder.string())) << std::strerror(error);
            stdfs::remove(folder / "big");
            EXPECT_FALSE(fs::failedForRoom(EPERM, folder.string()));
        }
    }
}

}  // namespace
