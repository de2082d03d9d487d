#include "outside/ipoddb/record_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Bytes changed where they lie keep every byte around the change, whether the change fits
// the room their buffer has or needs a larger buffer.
TEST(RoomBytesTest, AChangeKeepsTheBytesAroundItWithinTheRoomAndPastIt) {
    const std::string start = "head-middle-tail";
    platform::memory::PresentBuffer buffer(start.size() + 4);
    start.copy(buffer.data(), start.size());
    ipoddb::RoomBytes bytes(std::move(buffer), start.size());
    const char* const within = bytes.data();

    std::string expect = start;
    const auto replace = [&](std::size_t pos, std::size_t len, const std::string& with) {
        bytes.replace(pos, len, with.data(), with.size());
        expect.replace(pos, len, with);
        EXPECT_EQ(std::string_view(bytes), expect);
    };
    replace(5, 6, "mid+4 ");    // the same length
    replace(5, 6, "middle:4");  // two longer, within the room
    EXPECT_EQ(bytes.data(), within);
    replace(0, 4, std::string(300, 'h'));  // past the room
    EXPECT_NE(bytes.data(), within);
    replace(1, 299, "");                               // shorter
    replace(bytes.size(), 0, std::string(2000, 't'));  // at the end, past the room again
}

}  // namespace
