#include "platform/memory/heap.h"

#include <malloc.h>

namespace platform::memory {

namespace {

// The largest heap the allocator opens for a thread on a 64-bit system: a pad of that
// size makes each one writable whole at once.
constexpr int kThreadHeapBytes = 64 << 20;

}  // namespace

void releaseFreedMemory() {
    ::malloc_trim(0);
}

void growHeapsWhole() {
    ::mallopt(M_TOP_PAD, kThreadHeapBytes);
}

void growHeapsWholeFor(std::uintmax_t databaseBytes) {
    if (databaseBytes >= kWholeHeapsFrom) growHeapsWhole();
}

}  // namespace platform::memory
