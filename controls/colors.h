#pragma once
// Colour ramps, painted one line per entry, and the two small measuring helpers every
// control of the library shares.
#include <QString>

#include <vector>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi.h"

namespace mColor {

using platform::gdi::ColorLong;
using Ramp = std::vector<ColorLong>;

// Steps + 1 colours from ColorStart to ColorEnd; Steps of 0 is a division error.
void GradientColors(ColorLong ColorStart, ColorLong ColorEnd, int Steps, Ramp& Result);
// Exactly Count colours from ColorStart to ColorEnd; a Count of 0 or less leaves Result
// as it was.
void GradientColorsN(ColorLong ColorStart, ColorLong ColorEnd, int Count, Ramp& Result);
// Count colours running through Colors in order; fewer than two colours is a division
// error, and a Count of 0 or less gives an empty ramp.
void GradientColorList(const std::vector<ColorLong>& Colors, long Count, Ramp& Result);

}  // namespace mColor

namespace mAPI {

// Moves the rectangle N pixels right and N down; a sum out of range is an overflow error.
void ShiftRect(platform::gdi::Rect& r, int N);
// The width in pixels of the whole text in the context's current font.
long MeasureTextW(const platform::gdi::Dc& dc, const QString& s);

}  // namespace mAPI
