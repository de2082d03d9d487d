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

}  // namespace

void useHugePages(char** argv) {
    const char* wanted = std::getenv("MLW_HUGE_PAGES");
    if (wanted && std::strcmp(wanted, "0") == 0) return;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    if (before.find("glibc.malloc.hugetlb") != std::string::npos) return;
    if (kernelPolicy() != "madvise" || !libcCanAsk()) return;

    const std::string after = before.empty() ? kTunable : before + ":" + kTunable;
    ::setenv("GLIBC_TUNABLES", after.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Still here: the program goes on as it is, and its children start as they would have.
    if (tunables)
        ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace platform::memory
