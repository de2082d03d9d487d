// For the tests: says that it started, asks for huge pages, then prints the allocator's
// settings as this process started with them, what the programs it starts get, and its
// arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memory/huge_pages.h"

int main(int argc, char** argv) {
    // Unbuffered, so that a second start shows as a second line.
    ::write(1, "start\n", 6);
    // With MLW_PROBE_DATABASE_BYTES the probe stands for a tool about to read a database
    // of that size.
    if (const char* bytes = std::getenv("MLW_PROBE_DATABASE_BYTES"))
        platform::memory::useHugePagesFor(argv, std::strtoull(bytes, nullptr, 10));
    else
        platform::memory::useHugePages(argv);
    // The environment this process was started with, as the allocator read it.
    std::string own;
    if (std::FILE* f = std::fopen("/proc/self/environ", "rb")) {
        std::string all;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
        std::fclose(f);
        // The C library parts the text in place as it reads it, a NUL after each setting.
        bool inTunables = false;
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\0', at);
            const std::string entry = all.substr(at, end - at);
            if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) {
                own = entry.substr(15);
                inTunables = true;
            } else if (inTunables && entry.rfind("glibc.", 0) == 0) {
                own += ":" + entry;
            } else {
                inTunables = false;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    // What the programs it starts get.
    std::string children = "-";
    for (const std::string& e : platform::memory::childEnvironment())
        if (e.rfind("GLIBC_TUNABLES=", 0) == 0) children = e.substr(15);
    char name[64] = {};
    if (std::FILE* f = std::fopen("/proc/self/comm", "r")) {
        if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
        std::fclose(f);
    }
    std::printf("name=%s", name);
    std::printf("tunables=%s\n", own.c_str());
    std::printf("children=%s\n", children.c_str());
    for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
    return 0;
}
