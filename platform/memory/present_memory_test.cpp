#include "platform/memory/present_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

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

}  // namespace
