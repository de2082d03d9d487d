#pragma once
// How full the iPod is, as the music panel shows it: the drive's size as text and the
// used share in percent, in light blue, or in red when the iPod is nearly full.
#include <QString>
#include <cstdint>
#include <optional>

namespace shell {

inline constexpr int kSpaceColorNormal = 0xFF8080;  // light blue, blue-green-red
inline constexpr int kSpaceColorFull = 255;         // red

struct SpaceShown {
    int percent = 0;
    int color = kSpaceColorNormal;
    // Empty when the drive could not be asked: the label keeps what it showed.
    std::optional<QString> sizeText;
};

// `total` and `available` (to this user) in bytes; nothing when the drive is missing.
// A drive that reports no size shows 0 %.
SpaceShown driveSpace(std::optional<std::uint64_t> total, std::uint64_t available);

// "7.45 GB", "1.00 MB", "512 Bytes": 1024-based, two decimals in the locale's form.
QString FormatByteSize(double bytes);

}  // namespace shell
