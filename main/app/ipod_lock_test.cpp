// The iPod's lock as other copies of the program meet it: from another runtime folder, as
// another user, after the holder crashed, and past whatever another user left under its
// name in the machine's lock folder. Each copy is a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "main/app/ipod_lock.h"
#include "main/app/ipod_session.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/testing/test_support.h"

namespace {

using ModMainCode::IPodLock;
using testing_support::readFile;

constexpr uid_t kNobody = 65534;

// A folder in /tmp every user can reach, for an iPod or a runtime folder.
struct Folder {
    explicit Folder(mode_t mode, uid_t owner = ::getuid()) {
        char name[] = "/tmp/mlw-lock-test-XXXXXX";
        path = ::mkdtemp(name);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// A copy of the program reduced to its lock: it takes the iPod's lock with its own runtime
// folder (none when empty), as `user`, and holds it until it is killed.
struct Copy {
    Copy(const std::string& ipod, const std::string& runtime, uid_t user) {
        int answer[2];
        EXPECT_EQ(::pipe(answer), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(answer[0]);
            if (user != ::getuid() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(2);
            // What the test process holds stays with it: the copy meets it as another would.
            ModMainCode::ReleaseIPodLocks();
            if (runtime.empty())
                ::unsetenv("XDG_RUNTIME_DIR");
            else
                ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            const char got =
                static_cast<char>(ModMainCode::TakeIPodLock(QString::fromStdString(ipod)));
            if (::write(answer[1], &got, 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(answer[1]);
        char got = -1;
        if (::read(answer[0], &got, 1) == 1) result = static_cast<IPodLock>(got);
        ::close(answer[0]);
    }
    ~Copy() { end(); }
    // Killed outright, as a crash ends it.
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;
    std::optional<IPodLock> result;
};

std::string sharedLockFile(const std::string& ipod) {
    struct stat st {};
    EXPECT_EQ(::stat(ipod.c_str(), &st), 0);
    char name[96];
    std::snprintf(name, sizeof name, "/mellowin-ipod-%llx-%llx.lock",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return ModMainCode::SharedIPodLockFolder().toStdString() + name;
}

class IPodLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ModMainCode::SharedIPodLockFolder().isEmpty())
            GTEST_SKIP() << "neither /run/lock nor /tmp is a sticky folder of root's";
        // A folder removed earlier (by any test or program) may have had this folder's device
        // and inode, and its lock file stays behind by design: the cases plant their own.
        ::unlink(sharedLockFile(ipod.path).c_str());
    }
    void TearDown() override { ::unlink(sharedLockFile(ipod.path).c_str()); }
    Folder ipod{0755};
    Folder runtimeA{0700}, runtimeB{0700};
};

TEST_F(IPodLockTest, EveryCopyMeetsItWhateverItsRuntimeFolderOrUserAndACrashLeavesItFree) {
    Copy holder(ipod.path, runtimeA.path, ::getuid());
    ASSERT_EQ(holder.result, IPodLock::Ours);

    struct Case {
        const char* what;
        std::string runtime;
        uid_t user;
    } cases[] = {
        {"another runtime folder", runtimeB.path, ::getuid()},
        {"no runtime folder", "", ::getuid()},
        {"the same runtime folder", runtimeA.path, ::getuid()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Copy(ipod.path, c.runtime, c.user).result, IPodLock::HeldElse) << c.what;
    if (::getuid() == 0) {
        Folder nobodysRuntime(0700, kNobody);
        EXPECT_EQ(Copy(ipod.path, nobodysRuntime.path, kNobody).result, IPodLock::HeldElse)
            << "another user";
    }

    holder.end();
    EXPECT_EQ(Copy(ipod.path, runtimeB.path, ::getuid()).result, IPodLock::Ours)
        << "the lock of a crashed copy is not taken again";
}

// Another user may put anything under the lock's name first. A link is never followed and
// a pipe never opened for good (this user's own folder keeps its copies apart then); a
// plain file of theirs is the lock, met by both.
TEST_F(IPodLockTest, ANameLeftInTheLockFolderByAnotherUserIsNeverFollowed) {
    const std::string name = sharedLockFile(ipod.path);
    Folder elsewhere(0755);
    const std::string victim = elsewhere.path + "/victim";
    testing_support::writeFile(victim, "keep me\n");

    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
    {
        Copy c(ipod.path, runtimeA.path, ::getuid());
        EXPECT_EQ(c.result, IPodLock::Ours) << "a link";
        EXPECT_EQ(readFile(victim), "keep me\n");
        EXPECT_EQ(Copy(ipod.path, runtimeA.path, ::getuid()).result, IPodLock::HeldElse);
    }
    ::unlink(name.c_str());

    ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
    EXPECT_EQ(Copy(ipod.path, runtimeA.path, ::getuid()).result, IPodLock::Ours) << "a pipe";
    ::unlink(name.c_str());

    if (::getuid() != 0) return;
    const int theirs = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(::fchown(theirs, kNobody, kNobody), 0);
    ::close(theirs);
    Copy c(ipod.path, runtimeA.path, ::getuid());
    EXPECT_EQ(c.result, IPodLock::Ours) << "another user's file";
    const int probe = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "another user's file is not the lock";
    ::close(probe);
}

// The session's lock is let go when its holder ends, wherever it was moved, and not before.
TEST_F(IPodLockTest, AHeldLockIsLetGoWhenItsHolderEnds) {
    {
        ModMainCode::HeldIPodLock session;
        {
            ModMainCode::HeldIPodLock taken;
            ASSERT_EQ(ModMainCode::TakeIPodLock(QString::fromStdString(ipod.path), taken),
                      IPodLock::Ours);
            session = std::move(taken);
        }
        EXPECT_TRUE(session.holds());
        EXPECT_EQ(Copy(ipod.path, runtimeB.path, ::getuid()).result, IPodLock::HeldElse)
            << "moved on, still held";
    }
    EXPECT_EQ(Copy(ipod.path, runtimeB.path, ::getuid()).result, IPodLock::Ours)
        << "let go with its holder";
}

// This user's temp folders of iPods no copy holds go at a session's start; the folder of an
// iPod a running copy holds stays, and so do the session's own, a link under such a name and
// what a link inside a stale folder points at.
TEST_F(IPodLockTest, StaleTempFoldersGoOnlyWhenNoCopyHoldsTheirIPod) {
    namespace fs = std::filesystem;
    const auto folderOf = [](const std::string& ipodFolder) {
        struct stat st {};
        EXPECT_EQ(::stat(ipodFolder.c_str(), &st), 0);
        char name[64];
        std::snprintf(name, sizeof name, "ipod-%llx-%llx",
                      static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return std::string(name);
    };
    Folder otherIPod{0755}, temp{0700}, outside{0755};
    const fs::path held = fs::path(temp.path) / folderOf(ipod.path);
    const fs::path stale = fs::path(temp.path) / folderOf(otherIPod.path);
    const fs::path own = fs::path(temp.path) / "ipod-1-2";
    const fs::path link = fs::path(temp.path) / "ipod-3-4";
    for (const fs::path& f : {held, stale, own}) {
        fs::create_directory(f);
        std::ofstream(f / "work.txt") << "x";
    }
    std::ofstream(fs::path(outside.path) / "keep.txt") << "x";
    fs::create_directory_symlink(outside.path, stale / "linked");
    fs::create_directory_symlink(outside.path, link);

    Copy holder(ipod.path, runtimeA.path, ::getuid());
    ASSERT_EQ(holder.result, IPodLock::Ours);
    EXPECT_EQ(ModMainCode::RemoveStaleIPodFolders(temp.path, own), 1);
    EXPECT_FALSE(fs::exists(stale)) << "no copy holds it";
    EXPECT_TRUE(fs::exists(held / "work.txt")) << "a running copy holds its iPod";
    EXPECT_TRUE(fs::exists(own / "work.txt"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(fs::path(outside.path) / "keep.txt"));

    // Once its copy has ended, the lock file it left is free and the folder goes too.
    holder.end();
    EXPECT_EQ(ModMainCode::RemoveStaleIPodFolders(temp.path, own), 1);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(own / "work.txt"));
}

// A worker still at work in an iPod's folder after its window has closed holds the folder's
// in-use mark: a copy starting on another iPod leaves that folder, though no copy holds its
// iPod, and clears it once the worker has ended.
TEST_F(IPodLockTest, AFolderAProgramStillWorksInStays) {
    namespace fs = std::filesystem;
    Folder base{0755}, otherIPod{0755};
    struct stat st {};
    ASSERT_EQ(::stat(otherIPod.path.c_str(), &st), 0);
    const platform::fs::RootIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                                              static_cast<std::uint64_t>(st.st_ino), ""};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t worker = ::fork();
    ASSERT_GE(worker, 0);
    if (worker == 0) {
        ::setenv("TMPDIR", base.path.c_str(), 1);
        const fs::path folder = platform::fs::tempFolderOf(identity);
        std::ofstream(folder / "burn.wav") << "x";
        ::write(ready[1], "1", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    const fs::path user = fs::path(base.path) / ("mellowin-" + std::to_string(::getuid()));
    char name[64];
    std::snprintf(name, sizeof name, "ipod-%llx-%llx",
                  static_cast<unsigned long long>(identity.dev),
                  static_cast<unsigned long long>(identity.ino));
    const fs::path busy = user / name;
    const fs::path own = user / "ipod-1-2";
    fs::create_directory(own);

    EXPECT_EQ(ModMainCode::RemoveStaleIPodFolders(user, own), 0);
    EXPECT_TRUE(fs::exists(busy / "burn.wav")) << "a program still works in it";

    ::kill(worker, SIGKILL);
    ::waitpid(worker, nullptr, 0);
    EXPECT_EQ(ModMainCode::RemoveStaleIPodFolders(user, own), 1);
    EXPECT_FALSE(fs::exists(busy));
}

}  // namespace
