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

// A work file's rating of 20 or more is on the iPod's scale; a smaller one is read as stars
// already, as the program keeps them in the lines it holds.
inline bool IsFileScaleRating(double rating) {
    return rating >= 20;
}
// The stars a work file's rating stands for.
inline double StarsOfLineRating(double rating) {
    return IsFileScaleRating(rating) ? StarsOfFileRating(rating) : rating;
}

// Rounded to the nearest step of the scale, and kept inside it.
inline int FileRatingOfStars(double stars) {
    return static_cast<int>(std::clamp(std::lround(stars * 20), 0L, 100L));
}

}  // namespace ModMainCode
