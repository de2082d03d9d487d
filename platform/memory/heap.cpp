#include "platform/memory/heap.h"

#include <malloc.h>

#include <atomic>

namespace platform::memory {

namespace {

// The largest heap the allocator opens for a thread on a 64-bit system: a pad of that
// size makes each one writable whole at once.
constexpr int kThreadHeapBytes = 64 << 20;
// The allocator's own pad (M_TOP_PAD's default).
constexpr int kDefaultPad = 128 << 10;

std::atomic<bool> wholeHeaps{false};
std::atomic<int> givingBack{0};

}  // namespace

void releaseFreedMemory() {
    ::malloc_trim(0);
}

void growHeapsWhole() {
    wholeHeaps = true;
    if (givingBack == 0) ::mallopt(M_TOP_PAD, kThreadHeapBytes);
}

HeapsGiveBack::HeapsGiveBack() {
    if (givingBack++ == 0 && wholeHeaps) ::mallopt(M_TOP_PAD, kDefaultPad);
}

HeapsGiveBack::~HeapsGiveBack() {
    if (--givingBack == 0 && wholeHeaps) ::mallopt(M_TOP_PAD, kThreadHeapBytes);
}

void growHeapsWholeFor(std::uintmax_t databaseBytes) {
    if (databaseBytes >= kWholeHeapsFrom) growHeapsWhole();
}

}  // namespace platform::memory
