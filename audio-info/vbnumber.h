#pragma once
// Number conversions as the program's text fields need them: a text reads as a number
// only when it is one (surrounding blanks allowed), and whole numbers round to even.
#include <QString>

#include <optional>

namespace importing {

// "12", " 7 ", "-3", "1.5", "2e3"; nothing for "", "A1", "7/12".
std::optional<double> toNumber(const QString& text);

// Rounds half to even; nothing when the result leaves [min, max].
std::optional<qint64> roundToWhole(double value, qint64 min, qint64 max);

}  // namespace importing
