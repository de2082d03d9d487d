#include "platform/memory/huge_pages.h"

#include <gnu/libc-version.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace platform::memory {

namespace {

// Huge pages, and the heap grown 64 MiB at a time: only what is touched is ever resident,
// and a reader on eight threads then grows its heaps a few times instead of thousands.
constexpr const char* kTunable = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";

// The kernel's policy for transparent huge pages: "always", "madvise" or "never".
std::string kernelPolicy() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return line.substr(open + 1, close - open - 1);
}

// The allocator learned to ask for huge pages in glibc 2.35.
bool libcCanAsk() {
    int major = 0, minor = 0;
    return std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) == 2 &&
           (major > 2 || (major == 2 && minor >= 35));
}

// What GLIBC_TUNABLES held before the restart: "=" and the value, or "-" when unset.
constexpr const char* kBefore = "MLW_TUNABLES_BEFORE";

// Puts back what the variable held before the restart.
void restore(const char* before) {
    if (before[0] == '=')
        ::setenv("GLIBC_TUNABLES", before + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace

void useHugePages(char** argv) {
    // After the restart: the allocator has read its settings, and the programs this one
    // starts get the environment it was started with. Small helpers such as addsong,
    // started once per song, would only pay for the restart and the large pages.
    if (const char* before = std::getenv(kBefore)) {
        const std::string saved = before;
        ::unsetenv(kBefore);
        restore(saved.c_str());
        return;
    }
    // Asked for only: on a virtual machine whose host has not yet backed the guest's memory,
    // each fresh 2 MiB page costs the host hundreds of faults of its own, and a fresh start
    // of the program at 80,000 songs took a third longer on them than on small pages.
    const char* wanted = std::getenv("MLW_HUGE_PAGES");
    if (!wanted || std::strcmp(wanted, "1") != 0) return;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    if (before.find("glibc.malloc.hugetlb") != std::string::npos) return;
    if (kernelPolicy() != "madvise" || !libcCanAsk()) return;

    const std::string after = before.empty() ? kTunable : before + ":" + kTunable;
    const std::string saved = tunables ? "=" + before : "-";
    // Started by its own path, not by /proc/self/exe: the kernel names a process after the
    // file it was started from, and the suite finds its programs by that name.
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return;
    self[len] = '\0';
    ::setenv(kBefore, saved.c_str(), 1);
    ::setenv("GLIBC_TUNABLES", after.c_str(), 1);
    ::execv(self, argv);
    // Still here: the program goes on as it is, and its children start as they would have.
    ::unsetenv(kBefore);
    restore(saved.c_str());
}

void useHugePagesFor(char** argv, std::uintmax_t databaseBytes) {
    if (databaseBytes >= kHugePagesFrom) useHugePages(argv);
}

}  // namespace platform::memory
