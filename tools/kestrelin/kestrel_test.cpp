// Kestrelin and Kestrelout start the installers without waiting, wait two seconds and end
// with 1; with no installer in their folder they start nothing and end the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Timed {
    int exitCode;
    double seconds;
};

// Times one run to its end, on the steady clock so that a change of the system time cannot bend
// the result.
Timed runFrom(const fs::path& folder, const char* program) {
    const auto start = std::chrono::steady_clock::now();
    auto r = testing_support::run({(folder / program).string()});
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {r.exitCode, s};
}

TEST(Kestrel, BothEndAfterTwoSecondsWithOneAndRunTheirInstallers) {
    const fs::path bin = std::getenv("MLW_BIN_DIR");
    testing_support::TempDir dir;
    const fs::path log = dir / "installers.log";
    // Set in this process and passed on to the programs it runs.
    setenv("NMSACCESS_LOG", log.c_str(), 1);
    setenv("MLW_PROGRAM_FOLDER", bin.c_str(), 1);
    Timed in = runFrom(bin, "kestrelin");
    EXPECT_EQ(in.exitCode, 1);
    // A little under the two-second wait, to leave room for timing slack; there is no upper bound.
    EXPECT_GE(in.seconds, 1.9);
    Timed out = runFrom(bin, "kestrelout");
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_GE(out.seconds, 1.9);
    // The installers run detached, so the log is read only after each program's own wait has given
    // them time to write.
    const std::string text = testing_support::readFile(log);
    // The space after the name keeps the two installers apart: "nmsaccess -remove" does not match
    // a line of nmsaccessu.
    EXPECT_NE(text.find("nmsaccess -remove: "), std::string::npos) << text;
    EXPECT_NE(text.find("nmsaccessu -install: "), std::string::npos) << text;
    EXPECT_NE(text.find("nmsaccessu -remove: "), std::string::npos) << text;

    // A folder without the installers.
    fs::create_directories(dir / "bare");
    for (const char* p : {"kestrelin", "kestrelout"}) fs::copy_file(bin / p, dir / "bare" / p);
    setenv("MLW_PROGRAM_FOLDER", (dir / "bare").c_str(), 1);
    // Cleared so that a log found at the end could only come from the bare-folder runs.
    fs::remove(log);
    for (const char* p : {"kestrelin", "kestrelout"}) {
        Timed r = runFrom(dir / "bare", p);
        EXPECT_EQ(r.exitCode, 1) << p;
        EXPECT_GE(r.seconds, 1.9) << p;
    }
    EXPECT_FALSE(fs::exists(log));
    unsetenv("MLW_PROGRAM_FOLDER");
    unsetenv("NMSACCESS_LOG");
}

}  // namespace
