#include "main/database/mapped_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using modDB::detail::BaseInWaiting;
using modDB::detail::MappedBase;
using modDB::detail::runAside;
using modDB::detail::waitForWorkAside;

std::string base(const std::string& firstRating) {
    return "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n"
           "  <file id=\"52\" path=\":iPod_Control:Music:F00:a.mp3\" rating=\"" +
           firstRating +
           "\" title=\"A\" />\n"
           "  <file id=\"53\" path=\":iPod_Control:Music:F01:b.mp3\" rating=\"40\" title=\"B\" />\n"
           " </files>\n</gnuPod>\n";
}

// Until the thread has mapped it: a base never mapped fails the test instead of hanging it.
void awaitReady(BaseInWaiting& waiting) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting.ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waiting.ready());
}

struct Fd {
    explicit Fd(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// A base mapped while the user works is taken by the write only while it is the file the
// write finds under the name, as it stood, for the database the write names: any other would
// give edits against songs the iPod no longer holds.
TEST(MappedBase, IsTakenOnlyWhileItIsStillTheFileItWasMappedFrom) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> since;
        std::string database;
        bool taken;
    };
    const Case cases[] = {
        {"the same file", [](const fs::path&) {}, "db-1", true},
        {"another file put under its name",
         [](const fs::path& p) {
             testing_support::writeFile(p.string() + ".new", base("80"));
             fs::rename(p.string() + ".new", p);
         },
         "db-1", false},
        {"the same file grown",
         [](const fs::path& p) { testing_support::writeFile(p, base("100")); }, "db-1", false},
        {"the same file, as long, written again",
         [](const fs::path& p) {
             const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::string bytes = base("80");
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             // The clock may not have moved on since the mapping: the time is set apart.
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         },
         "db-1", false},
        {"the same file for another database", [](const fs::path&) {}, "db-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        const fs::path path = dir / "base.xml";
        testing_support::writeFile(path, base("20"));
        const auto waiting = BaseInWaiting::start(path.string(), "db-1");
        awaitReady(*waiting);
        c.since(path);
        const Fd now(path);
        ASSERT_GE(now.fd, 0);
        const auto taken = waiting->take(now.fd, c.database);
        EXPECT_EQ(taken != nullptr, c.taken);
        if (!taken) continue;
        // The maker reads the mapped bytes: the two songs, and the first one's rating edit.
        EXPECT_EQ(taken->maker().songs(), 2u);
        const auto edit = taken->maker().compare(
            0,
            "<file id=\"52\" path=\":iPod_Control:Music:F00:a.mp3\" rating=\"60\" title=\"A\" />");
        ASSERT_TRUE(edit);
        ASSERT_EQ(edit->values.size(), 1u);
        EXPECT_EQ(edit->values[0].name, "rating");
        EXPECT_EQ(edit->values[0].was, "20");
        EXPECT_EQ(edit->values[0].now, "60");
        // Taken once: a second write maps the base itself.
        EXPECT_EQ(waiting->take(now.fd, c.database), nullptr);
    }
}

TEST(MappedBase, ABaseLetGoIsNotTaken) {
    testing_support::TempDir dir;
    const fs::path path = dir / "base.xml";
    testing_support::writeFile(path, base("20"));
    const auto waiting = BaseInWaiting::start(path.string(), "db-1");
    awaitReady(*waiting);
    waiting->letGo();
    EXPECT_FALSE(waiting->ready());
    const Fd now(path);
    EXPECT_EQ(waiting->take(now.fd, "db-1"), nullptr);
}

// Once the program's end waited for the work aside, work asked later (a base the write's last
// event keeps) runs on the thread that asks: no thread is left to the exit. In a process of
// its own, as an end is for the rest of the program.
TEST(MappedBaseDeathTest, WorkAskedAfterTheEndWaitedRunsWhereItIsAsked) {
    // Started afresh, not forked: threads of the tests before would be in the child's list.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread::id ranOn;
            runAside([&ranOn] { ranOn = std::this_thread::get_id(); });
            waitForWorkAside();
            const bool firstAside = ranOn != std::this_thread::get_id();
            runAside([&ranOn] { ranOn = std::this_thread::get_id(); });
            std::exit(firstAside && ranOn == std::this_thread::get_id() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
