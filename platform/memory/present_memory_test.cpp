#include "platform/memory/present_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using platform::memory::kPresentFrom;
using platform::memory::PresentBuffer;
using platform::memory::PresentString;

// Either side of the size from which memory is mapped: each is taken and given back the way
// it was taken, and holds what is written to its last byte.
TEST(PresentMemory, BuffersEitherSideOfTheMappedSizeHoldTheirBytesAndGoBack) {
    for (const std::size_t size : {std::size_t(1), kPresentFrom - 1, kPresentFrom, kPresentFrom + 1,
                                   3 * kPresentFrom + 17}) {
        PresentBuffer buffer(size);
        ASSERT_NE(buffer.data(), nullptr) << size;
        std::fill(buffer.data(), buffer.data() + size, 'x');
        buffer.data()[size - 1] = 'y';
        PresentBuffer moved = std::move(buffer);
        EXPECT_EQ(buffer.data(), nullptr) << size;
        EXPECT_EQ(moved.size(), size);
        EXPECT_EQ(moved.view().back(), 'y') << size;
        EXPECT_EQ(std::count(moved.data(), moved.data() + size, 'x'), std::ptrdiff_t(size - 1));
    }
}

// A string that outgrows what it reserved moves from ordinary memory to mapped memory and
// keeps every byte on the way.
TEST(PresentMemory, AStringGrowingPastItsReserveKeepsItsBytes) {
    PresentString s;
    s.reserve(kPresentFrom / 2);
    for (std::size_t i = 0; s.size() < 3 * kPresentFrom; ++i) s.push_back(char('a' + i % 26));
    s.shrink_to_fit();
    for (std::size_t i = 0; i < s.size(); i += 4093) ASSERT_EQ(s[i], char('a' + i % 26)) << i;
    PresentString copy = s;
    EXPECT_EQ(copy, s);
}

// How many of the pages of [p, p + bytes) are in memory.
std::size_t pagesIn(const void* p, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) / page * page;
    std::vector<unsigned char> in((to - from) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
    return static_cast<std::size_t>(
        std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// Memory taken already, a mapping or a vector's reserved room, holds every whole page once
// made present, and the bytes written before are still there.
TEST(PresentMemory, MemoryMadePresentHoldsItsPagesAndKeepsItsBytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = 4 * kPresentFrom;
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    if (::madvise(mapped, page, MADV_POPULATE_WRITE) != 0) {
        ::munmap(mapped, size);
        GTEST_SKIP() << "the kernel cannot make memory present";
    }
    char* bytes = static_cast<char*>(mapped);
    bytes[size / 2] = 'm';
    bytes[size - 1] = 'z';
    platform::memory::makePresent(bytes, size);
    EXPECT_EQ(pagesIn(bytes, size), size / page);
    EXPECT_EQ(bytes[size / 2], 'm');
    EXPECT_EQ(bytes[size - 1], 'z');
    ::munmap(mapped, size);

    std::vector<std::uint64_t> values{7, 8};
    platform::memory::reservePresent(values, kPresentFrom);
    ASSERT_GE(values.capacity(), kPresentFrom);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{7, 8}));
    // The room after the values, but for the pages it only shares with the allocator's own.
    const std::size_t room = (values.capacity() - values.size()) * sizeof(std::uint64_t);
    EXPECT_GE(pagesIn(values.data() + values.size(), room), room / page - 1);
}

}  // namespace
