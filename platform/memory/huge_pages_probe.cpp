// For the tests: says that it started, asks for huge pages, then prints its arguments and
// the allocator's settings.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/memory/huge_pages.h"

int main(int argc, char** argv) {
    // Unbuffered, so that a second start shows as a second line.
    ::write(1, "start\n", 6);
    platform::memory::useHugePages(argv);
    const char* t = std::getenv("GLIBC_TUNABLES");
    std::printf("tunables=%s\n", t ? t : "");
    for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
    return 0;
}
