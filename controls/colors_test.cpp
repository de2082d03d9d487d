/*
 * Checks the ramp functions and ShiftRect against worked values, among them half-way roundings,
 * very short ramps and the error cases. The ramp tests pass one Ramp through several calls, so
 * they also show that old contents are replaced, or kept where a count of zero promises that.
 */
#include <gtest/gtest.h>

#include "controls/colors.h"
#include "platform/errors/errors.h"

namespace gdi = platform::gdi;

namespace {

// Red sits in the lowest byte of a colour, so 0x0000FF reads as 255.
std::vector<int> reds(const mColor::Ramp& r) {
    std::vector<int> out;
    for (auto c : r) out.push_back(gdi::redOf(c));
    return out;
}

TEST(GradientColors, RunsFromStartToEndWithHalvesToEven) {
    mColor::Ramp r;
    mColor::GradientColors(0x000000, 0x0000FF, 2, r);
    EXPECT_EQ(reds(r), (std::vector<int>{0, 128, 255}));

    mColor::GradientColors(gdi::rgb(10, 20, 30), gdi::rgb(10, 20, 30), 4, r);
    EXPECT_EQ(r, mColor::Ramp(5, gdi::rgb(10, 20, 30)));

    // Falling channels step downwards.
    mColor::GradientColors(gdi::rgb(200, 0, 90), gdi::rgb(0, 100, 0), 4, r);
    EXPECT_EQ(r.front(), gdi::rgb(200, 0, 90));
    EXPECT_EQ(r.back(), gdi::rgb(0, 100, 0));
    // Half of the way down or up: 200 - 2 * 50 = 100, 0 + 2 * 25 = 50 and 90 - 2 * 22.5 = 45.
    EXPECT_EQ(r[2], gdi::rgb(100, 50, 45));

    EXPECT_THROW(mColor::GradientColors(0, 1, 0, r), platform::errors::Error);
}

TEST(GradientColorsN, GivesExactlyCountEntries) {
    mColor::Ramp r{7, 7};
    mColor::GradientColorsN(1, 2, 0, r);
    EXPECT_EQ(r, (mColor::Ramp{7, 7}));  // untouched
    mColor::GradientColorsN(gdi::rgb(1, 2, 3), 0xFFFFFF, 1, r);
    EXPECT_EQ(r, (mColor::Ramp{gdi::rgb(1, 2, 3)}));
    mColor::GradientColorsN(gdi::rgb(1, 2, 3), 0xFFFFFF, 2, r);
    EXPECT_EQ(r, (mColor::Ramp{gdi::rgb(1, 2, 3), 0xFFFFFF}));
    mColor::GradientColorsN(gdi::rgb(226, 226, 221), 0xFFFFFF, 17, r);
    ASSERT_EQ(r.size(), 17u);
    EXPECT_EQ(r[0], gdi::rgb(226, 226, 221));
    EXPECT_EQ(r[16], 0xFFFFFF);
}

TEST(GradientColorList, GivesCountEntriesWhateverTheRemainder) {
    mColor::Ramp r;
    for (long count = 1; count <= 40; ++count)
        for (size_t colours = 2; colours <= 5; ++colours) {
            std::vector<gdi::ColorLong> list;
            for (size_t i = 0; i < colours; ++i) list.push_back(i % 2 ? 0xFFFFFF : 0);
            mColor::GradientColorList(list, count, r);
            ASSERT_EQ(long(r.size()), count) << count << " " << colours;
            // From two entries per segment on, both end colours must show. Below that a segment
            // can shrink to one entry, which holds its start colour only: black to white with a
            // count of 1 is just black.
            if (count >= long(2 * (colours - 1))) {
                EXPECT_EQ(r.front(), list.front());
                EXPECT_EQ(r.back(), list.back());
            }
        }
    // The about box's ramp: black to white at entry 55 and back.
    mColor::GradientColorList({0, 0xFFFFFF, 0}, 111, r);
    // Two segments of 56 entries share one, 56 + 56 - 1 = 111, and the shared one is entry 55.
    ASSERT_EQ(r.size(), 111u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[55], 0xFFFFFF);
    EXPECT_EQ(r[110], 0);

    mColor::GradientColorList({0, 0xFFFFFF}, 0, r);
    EXPECT_TRUE(r.empty());
    EXPECT_THROW(mColor::GradientColorList({0}, 10, r), platform::errors::Error);
}

TEST(ShiftRect, MovesAndRefusesOverflow) {
    gdi::Rect r{1, 2, 3, 4};
    mAPI::ShiftRect(r, 1);
    EXPECT_EQ(r, (gdi::Rect{2, 3, 4, 5}));
    // One side already holds the largest int, so adding 1 must throw.
    gdi::Rect edge{0, 0, 2147483647, 1};
    EXPECT_THROW(mAPI::ShiftRect(edge, 1), platform::errors::Error);
}

}  // namespace
