#pragma once
// Large heaps on huge pages, for the programs that hold a whole iPod database in memory.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::memory {

// With MLW_HUGE_PAGES=1: starts the program again, once, with the C library's allocator
// told to back its heap with the kernel's 2 MiB pages, when the kernel hands them out only
// to who asks for them, and to grow its heaps in large steps.
// A database of 80,000 songs fills hundreds of megabytes of fresh memory; every first touch
// of a 4 KiB page is a trap into the kernel. The kernel zeroes a huge page whole, though,
// and where the host of a virtual machine has not backed that memory yet, each one costs
// the host hundreds of faults: measured so, huge pages made the start slower, not faster,
// hence only on request. Call it first thing in main(), before any thread or file exists.
// Returns when it does not restart: not asked for, the pages are already asked for, the
// kernel gives them to everyone or to no one, the C library cannot ask, or the new start
// failed.
void useHugePages(char** argv);

// The environment the programs this one starts get ("NAME=value" each): this process's own,
// as it was started before a restart by useHugePages. The allocator's settings of the
// restart stay this program's: the environment of a running program is never changed back,
// as other threads read it meanwhile.
std::vector<std::string> childEnvironment();

// From about 10,000 songs' database on, the restart (a tenth of a second for the main
// program, a few hundredths for the tools) pays for itself; below it, it only costs.
constexpr std::uintmax_t kHugePagesFrom = std::uintmax_t{16} << 20;

// useHugePages when the database the program is about to read holds `databaseBytes`,
// kHugePagesFrom or more.
void useHugePagesFor(char** argv, std::uintmax_t databaseBytes);

}  // namespace platform::memory
