#pragma once
// The one rule between a song's rating in stars (0 to 5, part stars possible) and the
// iPod's scale of 0 to 100: twenty to a star. The reader, the writer and the writer tool
// all convert through it, so a rating read and written back keeps its value.
#include <algorithm>
#include <cmath>

namespace ModMainCode {

inline double StarsOfFileRating(double fileRating) {
    return fileRating / 20.0;
}

// Rounded to the nearest step of the scale, and kept inside it.
inline int FileRatingOfStars(double stars) {
    return static_cast<int>(std::clamp(std::lround(stars * 20), 0L, 100L));
}

}  // namespace ModMainCode
