// A program linked with libgpod loaded on demand (gpod_on_demand.cpp) starts without it, and
// the start's reading of the database from its own bytes leaves it unloaded; a reading only
// libgpod can do loads it then and gives the same songs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "outside/ipoddb/ipod_db.h"
#include "platform/testing/test_support.h"

namespace {

bool libgpodLoaded() {
    void* handle = ::dlopen(MLW_LIBGPOD_SONAME, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

TEST(GpodOnDemand, TheOwnReadingLoadsNoLibgpodAndTheFullReadingLoadsIt) {
    ASSERT_FALSE(libgpodLoaded()) << "libgpod was loaded before main";
    testing_support::TempDir dir;
    const auto made = testing_support::run({MLW_BINARY_DIR "/bin/ipod_tools_bench", "--songs", "40",
                                            "--keep", (dir.path() / "made").string()});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const std::string root = (dir.path() / "made" / "ipod").string();

    EXPECT_EQ(ipoddb::databasePathOf(root), root + "/iPod_Control/iTunes/iTunesDB");
    std::string stamp;
    const std::vector<std::string> parts = ipoddb::readWorkFileParts(root, {}, &stamp);
    EXPECT_FALSE(stamp.empty());
    EXPECT_FALSE(libgpodLoaded()) << "the reading from the database's own bytes loaded libgpod";

    auto joined = [](const std::vector<std::string>& text) {
        std::string whole;
        for (const std::string& p : text) whole += p;
        // Podcast lists get a new id at each reading.
        return std::regex_replace(whole, std::regex("plid=\"[0-9]+\" podcast"), "plid podcast");
    };
    const std::string ours = joined(parts);
    EXPECT_EQ(std::regex_replace(ours, std::regex("<file "), "").size() + 40 * 6, ours.size());
    EXPECT_EQ(ours, joined({ipoddb::readITunesDBText(root)}));
    EXPECT_TRUE(libgpodLoaded());
}

}  // namespace
