#pragma once
// The C library's heaps.
#include <cstdint>
#include <functional>

namespace platform::memory {

// Gives the pages the heaps hold free back to the kernel. The allocator keeps what a
// program frees for its next allocations; after a large step that freed much of what it
// built on the way, that memory would stay the program's for the whole run.
void releaseFreedMemory();

// Runs `freeing` (which lets go of what it holds, on that thread) and then
// releaseFreedMemory on a thread of its own, after every release asked for before it. What
// a large step leaves behind costs the caller nothing: it takes its next steps on one core
// while the scraps are freed on another. Returns at once.
void releaseAside(std::function<void()> freeing = {});

// Until every release asked for is over.
void waitForReleases();

// Makes every heap the allocator opens for a thread writable whole when it is opened,
// and lets the main heap grow in steps of the same size. A thread's own heap otherwise
// grows by exactly what each allocation lacks: one change of the address space per few
// pages, each of which stops every other thread's first touch of a page until it is done.
// Reading a whole database on several threads spent more time waiting on that than
// reading. Only the address space is set aside: a page still counts as the program's
// memory once it is touched. Call it first thing in main(), before any thread exists.
void growHeapsWhole();

// From about 10,000 songs' database on, the reading runs on several threads and the
// waiting shows; below it the allocator is left as it is.
constexpr std::uintmax_t kWholeHeapsFrom = std::uintmax_t{16} << 20;

// growHeapsWhole when the database the program is about to read holds `databaseBytes`,
// kWholeHeapsFrom or more.
void growHeapsWholeFor(std::uintmax_t databaseBytes);

// While one lives, a heap gives back the pages at its end as soon as they are freed, as if
// growHeapsWhole had not been called. For a step that builds and frees much on threads of
// its own before the program's long-lived data is made: a thread's heap otherwise keeps
// its freed end for the whole run, beside what the next steps make elsewhere.
class HeapsGiveBack {
public:
    HeapsGiveBack();
    ~HeapsGiveBack();
    HeapsGiveBack(const HeapsGiveBack&) = delete;
    HeapsGiveBack& operator=(const HeapsGiveBack&) = delete;
};

}  // namespace platform::memory
