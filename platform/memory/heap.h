#pragma once
// The C library's heaps.

namespace platform::memory {

// Gives the pages the heaps hold free back to the kernel. The allocator keeps what a
// program frees for its next allocations; after a large step that freed much of what it
// built on the way, that memory would stay the program's for the whole run.
void releaseFreedMemory();

}  // namespace platform::memory
