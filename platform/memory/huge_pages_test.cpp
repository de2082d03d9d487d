#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/test_support.h"

namespace {

bool kernelAsksForAdvice() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    return line.find("[madvise]") != std::string::npos;
}

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool restarts;             // when the kernel gives huge pages only on request
    const char* tunablesRead;  // what the allocator starts with in that case
    const char* children;      // what the programs it starts get ("-": nothing)
};

// Runs the probe for each case and judges what it printed.
void expectStarts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {
            "env", "-u", "GLIBC_TUNABLES", "-u", "MLW_HUGE_PAGES", "-u", "MLW_TUNABLES_BEFORE"};
        for (const auto& [k, v] : c.env) argv.push_back(k + "=" + v);
        for (const char* a : {MLW_HUGE_PAGES_PROBE, "one", "two words"}) argv.push_back(a);
        const auto r = testing_support::run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string starts = c.restarts ? "start\nstart\n" : "start\n";
        // Still named after its own file, by which the suite finds its programs.
        EXPECT_EQ(r.out, starts + "name=huge_pages_prob\ntunables=" + c.tunablesRead +
                             "\nchildren=" + c.children + "\narg=one\narg=two words\n");
    }
}

// What holds on every machine, whatever the kernel gives: no restart unless asked for and
// needed.
TEST(HugePages, StartsOnceUnlessAskedForWithALargeDatabase) {
    expectStarts({
        {"plain start", {}, false, "", "-"},
        {"already asked",
         {{"MLW_HUGE_PAGES", "1"}, {"GLIBC_TUNABLES", "glibc.malloc.hugetlb=0"}},
         false,
         "glibc.malloc.hugetlb=0",
         "glibc.malloc.hugetlb=0"},
        {"turned off", {{"MLW_HUGE_PAGES", "0"}}, false, "", "-"},
        {"a small database",
         {{"MLW_HUGE_PAGES", "1"}, {"MLW_PROBE_DATABASE_BYTES", "16777215"}},
         false,
         "",
         "-"},
        {"a large database, not asked for",
         {{"MLW_PROBE_DATABASE_BYTES", "16777216"}},
         false,
         "",
         "-"},
    });
}

// The restart itself, only where the kernel hands out huge pages on request: elsewhere it
// shows as skipped (a CTest test of its own).
TEST(HugePages, RestartsOnceWithTheAllocatorAskingAndChildrenStartAsBefore) {
    if (!kernelAsksForAdvice())
        GTEST_SKIP() << "the kernel does not hand out huge pages on request";
    expectStarts({
        {"asked for",
         {{"MLW_HUGE_PAGES", "1"}},
         true,
         "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864",
         "-"},
        {"other tunables kept",
         {{"MLW_HUGE_PAGES", "1"}, {"GLIBC_TUNABLES", "glibc.malloc.check=0"}},
         true,
         "glibc.malloc.check=0:glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864",
         "glibc.malloc.check=0"},
        {"a large database",
         {{"MLW_HUGE_PAGES", "1"}, {"MLW_PROBE_DATABASE_BYTES", "16777216"}},
         true,
         "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864",
         "-"},
    });
}

}  // namespace
