/*
 * Computes colour ramps by stepping each channel evenly between two colours, and adds two small
 * helpers for rectangles and text. The two-colour functions check their counts and leave the work
 * to fillRamp, while GradientColorList calls GradientColorsN for each pair of neighbouring colours
 * and joins the pieces. Nothing is kept between calls; results go into the caller's ramp.
 */
#include "controls/colors.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/errors/errors.h"

namespace mColor {

namespace gdi = platform::gdi;

namespace {

// Blue's step is kept in single precision, as the ramps were first computed; the other
// channels in double. The difference decides a few halves.
void fillRamp(ColorLong from, ColorLong to, int divisor, int last, Ramp& out) {
    const int r1 = gdi::redOf(from), g1 = gdi::greenOf(from), b1 = gdi::blueOf(from);
    const int r2 = gdi::redOf(to), g2 = gdi::greenOf(to), b2 = gdi::blueOf(to);
    double dR = std::abs(r2 - r1) / double(divisor);
    double dG = std::abs(g2 - g1) / double(divisor);
    float dB = float(std::abs(b2 - b1)) / float(divisor);
    if (r2 < r1) dR = -dR;
    if (g2 < g1) dG = -dG;
    if (b2 < b1) dB = -dB;
    out.assign(std::size_t(last) + 1, 0);
    // Each entry is worked out from the start colour, not from the entry before, so rounding does
    // not build up. Red 0 to 255 with a divisor of 2 steps by 127.5 and gives 0, 128, 255.
    for (int i = 0; i <= last; ++i) {
        const int red = int(gdi::roundHalfEven(r1 + i * dR));
        const int green = int(gdi::roundHalfEven(g1 + i * dG));
        const float blueStep = float(i) * dB;
        const int blue = int(gdi::roundHalfEven(b1 + double(blueStep)));
        out[std::size_t(i)] = gdi::rgb(red, green, blue);
    }
}

}  // namespace

void GradientColors(ColorLong ColorStart, ColorLong ColorEnd, int Steps, Ramp& Result) {
    if (Steps == 0) throw platform::errors::divisionByZero();
    if (Steps < 0) throw platform::errors::subscriptOutOfRange();
    fillRamp(ColorStart, ColorEnd, Steps, Steps, Result);
}

void GradientColorsN(ColorLong ColorStart, ColorLong ColorEnd, int Count, Ramp& Result) {
    if (Count <= 0) return;
    // A single entry has no step; Count - 1 would make fillRamp divide by zero.
    if (Count == 1) {
        Result.assign(1, ColorStart);
        return;
    }
    fillRamp(ColorStart, ColorEnd, Count - 1, Count - 1, Result);
}

void GradientColorList(const std::vector<ColorLong>& Colors, long Count, Ramp& Result) {
    const long n = long(Colors.size()) - 1;
    if (n <= 0) throw platform::errors::divisionByZero();
    Result.clear();
    if (Count <= 0) return;
    // Neighbouring segments share an entry, so their lengths must add up to Count + n - 1. With
    // three segments, Count 9 gives 4, 4, 3, Count 10 gives 4, 4, 4 and Count 11 gives 5, 4, 4.
    const long per = Count / n, rest = Count % n;
    Result.assign(1, 0);
    Ramp segment;
    for (long i = 0; i < n; ++i) {
        long length = per + 1;
        if (rest > 1 && i < rest - 1)
            length = per + 2;
        else if (i == n - 1 && rest == 0)
            length = per;
        GradientColorsN(Colors[std::size_t(i)], Colors[std::size_t(i + 1)], int(length), segment);
        // Each segment starts on the colour the one before ended on, so it overwrites it.
        const std::size_t u = Result.size() - 1;
        Result.resize(u + std::size_t(length));
        for (long j = 0; j < length; ++j) Result[u + std::size_t(j)] = segment[std::size_t(j)];
    }
}

}  // namespace mColor

namespace mAPI {

void ShiftRect(platform::gdi::Rect& r, int N) {
    // The sum is made in a wider type so that it can be checked before it is narrowed.
    auto add = [N](int& v) {
        const long long s = (long long)v + N;
        if (s > std::numeric_limits<int>::max() || s < std::numeric_limits<int>::min())
            throw platform::errors::overflow();
        v = int(s);
    };
    add(r.left);
    add(r.right);
    add(r.top);
    add(r.bottom);
}

long MeasureTextW(const platform::gdi::Dc& dc, const QString& s) {
    return dc.textExtent(s).width();
}

}  // namespace mAPI
