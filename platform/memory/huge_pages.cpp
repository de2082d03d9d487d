#include "platform/memory/huge_pages.h"

#include <gnu/libc-version.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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

// This process's environment, with `set` ("NAME=value" each) in place of what it held under
// those names.
std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& dropped = {}) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view name = nameOf(*e);
        const auto named = [&](const std::string& other) { return nameOf(other) == name; };
        if (std::none_of(set.begin(), set.end(), named) &&
            std::none_of(dropped.begin(), dropped.end(), named))
            out.emplace_back(*e);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

}  // namespace

std::vector<std::string> childEnvironment() {
    const char* before = std::getenv(kBefore);
    if (!before) return environmentWith({});
    // The allocator's settings of the restart are this program's alone.
    if (before[0] == '=')
        return environmentWith({std::string("GLIBC_TUNABLES") + before}, {kBefore});
    return environmentWith({}, {kBefore, "GLIBC_TUNABLES"});
}

void useHugePages(char** argv) {
    // After the restart the allocator has read its settings; the programs this one starts
    // get the environment it was started with (childEnvironment). Small helpers such as
    // addsong, started once per song, would only pay for the restart and the large pages.
    if (std::getenv(kBefore)) return;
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
    // Handed to the new start alone: this process's own environment stays as it is.
    const std::vector<std::string> env = environmentWith(
        {std::string(kBefore) + "=" + saved, std::string("GLIBC_TUNABLES=") + after});
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(self, argv, envp.data());
    // Still here: the program goes on as it is, and its children start as they would have.
}

void useHugePagesFor(char** argv, std::uintmax_t databaseBytes) {
    if (databaseBytes >= kHugePagesFrom) useHugePages(argv);
}

}  // namespace platform::memory
