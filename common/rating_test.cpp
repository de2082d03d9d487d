#include "common/rating.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(Rating, StarsAndTheIPodsScaleConvertByOneRule) {
    struct Case {
        double stars;
        int file;
    };
    // Whole and half stars land on the scale's steps and come back unchanged.
    for (const Case c : {Case{0, 0}, {1, 20}, {2.5, 50}, {3.5, 70}, {4, 80}, {5, 100}}) {
        EXPECT_EQ(ModMainCode::FileRatingOfStars(c.stars), c.file) << c.stars;
        EXPECT_DOUBLE_EQ(ModMainCode::StarsOfFileRating(c.file), c.stars) << c.file;
    }
    // Odd fractions round to the nearest step; the scale's ends hold.
    for (const Case c : {Case{4.26, 85}, {0.01, 0}, {7, 100}, {-1, 0}})
        EXPECT_EQ(ModMainCode::FileRatingOfStars(c.stars), c.file) << c.stars;
}

TEST(Rating, AWorkFilesRatingBelowTwentyIsStarsAlready) {
    for (const auto& [line, stars] :
         {std::pair{0.0, 0.0}, {3.0, 3.0}, {19.5, 19.5}, {20.0, 1.0}, {70.0, 3.5}, {100.0, 5.0}})
        EXPECT_DOUBLE_EQ(ModMainCode::StarsOfLineRating(line), stars) << line;
}

}  // namespace
