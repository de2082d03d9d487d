/*
 * Takes large buffers from mmap with their pages filled and small ones from new[]. The byte count
 * alone tells the two apart on release, so it must be the one allocated with.
 */
#include "platform/memory/present_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace platform::memory {

void makePresent(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (!data || bytes < kPresentFrom) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    // Rounded inward to whole pages: with 4096-byte pages, 1048576 bytes at address 4112 give 8192
    // to 1052672, 255 pages, and the partly covered ones at both ends are left out.
    const std::uintptr_t begin = (from + page - 1) / page * page,
                         end = (from + bytes) / page * page;
    // A kernel without it refuses (EINVAL): the pages come at their first touch, as before.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

char* allocatePresent(std::size_t bytes) {
    if (bytes < kPresentFrom) return new char[bytes];
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(p);
}

void releasePresent(char* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kPresentFrom)
        delete[] p;
    else
        ::munmap(p, bytes);
}

PresentBuffer::PresentBuffer(PresentBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// The swap hands this buffer's old memory to `other`, whose destructor releases it with its own
// size; assigning to itself changes nothing.
PresentBuffer& PresentBuffer::operator=(PresentBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

}  // namespace platform::memory
