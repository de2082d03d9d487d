// The iPod's lock as other copies of the program meet it: from another runtime folder, as
// another user, after the holder crashed, and with anything but a plain file under its name
// on the iPod. Each copy is a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

class IPodLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(ipod.path + "/iPod_Control");
        ::chmod((ipod.path + "/iPod_Control").c_str(), 0755);
    }
    std::string lockFile() const { return ipod.path + "/iPod_Control/Mellowin.lock"; }
    Folder ipod{0755};
    Folder runtimeA{0700}, runtimeB{0700};
};

TEST_F(IPodLockTest, EveryCopyMeetsItWhateverItsRuntimeFolderAndACrashLeavesItFree) {
    Copy holder(ipod.path, runtimeA.path, ::getuid());
    ASSERT_EQ(holder.result, IPodLock::Ours);
    struct stat st {};
    ASSERT_EQ(::lstat(lockFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "no other user may open the lock file";

    struct Case {
        const char* what;
        std::string runtime;
    } cases[] = {
        {"another runtime folder", runtimeB.path},
        {"no runtime folder", ""},
        {"the same runtime folder", runtimeA.path},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Copy(ipod.path, c.runtime, ::getuid()).result, IPodLock::HeldElse) << c.what;

    holder.end();
    EXPECT_EQ(Copy(ipod.path, runtimeB.path, ::getuid()).result, IPodLock::Ours)
        << "the lock of a crashed copy is not taken again";
    EXPECT_EQ(::lstat(lockFile().c_str(), &st), 0) << "one lock file for the iPod, kept";
}

// Anything but a plain file under the lock's name is refused, saying what stands there: a
// link is never followed, a pipe never waited on, and nothing is written where they lead.
// A user who cannot write the iPod can neither take nor hold its lock, and the copy that
// holds it goes on holding it. Only root can be another user here: elsewhere it is skipped,
// as a CTest test of its own.
TEST_F(IPodLockTest, AUserWhoCannotWriteTheIpodNeitherTakesNorHoldsItsLock) {
    if (::getuid() != 0) GTEST_SKIP() << "another user is only to be had as root";
    Copy holder(ipod.path, runtimeA.path, ::getuid());
    ASSERT_EQ(holder.result, IPodLock::Ours);
    Folder nobodysRuntime(0700, kNobody);
    EXPECT_EQ(Copy(ipod.path, nobodysRuntime.path, kNobody).result, IPodLock::Refused);
    EXPECT_EQ(Copy(ipod.path, runtimeB.path, ::getuid()).result, IPodLock::HeldElse);
    holder.end();
    EXPECT_EQ(Copy(ipod.path, nobodysRuntime.path, kNobody).result, IPodLock::Refused)
        << "nor takes it when it is free";
}

TEST_F(IPodLockTest, AnythingButAPlainFileUnderTheLockNameIsRefusedWithItsReason) {
    Folder elsewhere(0755);
    const std::string victim = elsewhere.path + "/victim";
    const std::string absent = elsewhere.path + "/absent";
    testing_support::writeFile(victim, "keep me\n");
    struct Case {
        const char* what;
        std::function<int(const char*)> plant;
        const char* said;
    } cases[] = {
        {"a folder", [](const char* at) { return ::mkdir(at, 0755); }, "folder"},
        {"a link to a file", [&](const char* at) { return ::symlink(victim.c_str(), at); }, "link"},
        {"a link to nothing", [&](const char* at) { return ::symlink(absent.c_str(), at); },
         "link"},
        {"a pipe", [](const char* at) { return ::mkfifo(at, 0666); }, "pipe"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.plant(lockFile().c_str()), 0) << c.what;
        QString why;
        EXPECT_EQ(ModMainCode::TakeIPodLock(QString::fromStdString(ipod.path), &why),
                  IPodLock::Refused)
            << c.what;
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.said)))
            << c.what << ": " << why.toStdString();
        EXPECT_FALSE(ModMainCode::HoldsIPodLock(QString::fromStdString(ipod.path))) << c.what;
        EXPECT_EQ(readFile(victim), "keep me\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(absent)) << c.what;
        std::filesystem::remove(lockFile());
    }
    // A link on the way to it is not followed either.
    Folder control(0755);
    std::filesystem::remove_all(ipod.path + "/iPod_Control");
    ASSERT_EQ(::symlink(control.path.c_str(), (ipod.path + "/iPod_Control").c_str()), 0);
    EXPECT_EQ(ModMainCode::TakeIPodLock(QString::fromStdString(ipod.path)), IPodLock::Refused);
    EXPECT_FALSE(std::filesystem::exists(control.path + "/Mellowin.lock"));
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

// A tool an ended copy left at work on the iPod (its close's writer, say) keeps the next copy
// off the iPod until it ends: the take waits for it, and is refused, saying why, when the
// tool outlasts the wait. Once the tool ends, the lock is taken.
TEST_F(IPodLockTest, ACopyWaitsForTheToolsAnEndedCopyLeftAtWork) {
    Copy ended(ipod.path, runtimeA.path, ::getuid());
    ASSERT_EQ(ended.result, IPodLock::Ours);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t tool = ::fork();
    if (tool == 0) {
        ::close(ready[0]);
        const auto root = platform::fs::IpodRoot::take(ipod.path);
        if (!root) ::_exit(2);
        platform::fs::markToolAtWork(*root);
        if (::write(ready[1], "1", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ended.end();

    ModMainCode::SetWaitForToolsAtWork(std::chrono::milliseconds(200));
    QString why;
    EXPECT_EQ(ModMainCode::TakeIPodLock(QString::fromStdString(ipod.path), &why),
              IPodLock::Refused);
    EXPECT_TRUE(why.contains(QStringLiteral("still working"))) << why.toStdString();
    EXPECT_FALSE(ModMainCode::HoldsIPodLock(QString::fromStdString(ipod.path)));
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    EXPECT_EQ(ModMainCode::TakeIPodLock(QString::fromStdString(ipod.path)), IPodLock::Ours);
    ModMainCode::ReleaseIPodLocks();
    ModMainCode::SetWaitForToolsAtWork(std::chrono::seconds(60));
}

// This user's temp folders no program works in go at a session's start; the session's own
// stays, and so do a link under such a name and what a link inside a stale folder points at.
TEST_F(IPodLockTest, StaleTempFoldersGoButNeverThroughALink) {
    namespace fs = std::filesystem;
    Folder temp{0700}, outside{0755};
    const fs::path stale = fs::path(temp.path) / "ipod-5-6-gABCD";
    const fs::path own = fs::path(temp.path) / "ipod-1-2";
    const fs::path link = fs::path(temp.path) / "ipod-3-4";
    for (const fs::path& f : {stale, own}) {
        fs::create_directory(f);
        std::ofstream(f / "work.txt") << "x";
    }
    std::ofstream(fs::path(outside.path) / "keep.txt") << "x";
    fs::create_directory_symlink(outside.path, stale / "linked");
    fs::create_directory_symlink(outside.path, link);

    EXPECT_EQ(ModMainCode::RemoveStaleIPodFolders(temp.path, own), 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(own / "work.txt"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(fs::path(outside.path) / "keep.txt"));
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
