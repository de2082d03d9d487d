#pragma once
// JPEG writing for the suite's pictures (cover art), on libjpeg-turbo. Plain C++.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::jpeg {

// A 24-bit picture as Windows keeps it in a bitmap section: rows stored bottom-up (the
// first row in memory is the picture's bottom row), three bytes per pixel in the order
// blue, green, red, each row padded to `bytesPerScanLine`.
struct BottomUpBgrView {
    int width = 0;
    int height = 0;
    const std::uint8_t* bits = nullptr;
    int bytesPerScanLine = 0;
};

// The picture as a JPEG file in memory, upright (top row first), at `quality` 1 to 100.
// Empty on failure, with the reason in `error`.
std::vector<std::uint8_t> encode(const BottomUpBgrView& picture, int quality,
                                 std::string* error = nullptr);

enum class SaveResult {
    Written,
    // Nothing could be encoded or written; an existing file is left as it was.
    WriteFailed,
    // The new picture was written but could not take the existing file's place.
    CannotReplace,
};

// Writes the picture to `file`. The new file is written beside the old one first and
// renamed over it, so a failed write never loses the old picture. When a file of that
// name existed, the new one keeps its permissions and its access and modification
// times (Linux has no settable creation time).
SaveResult save(const BottomUpBgrView& picture, const std::filesystem::path& file, int quality,
                std::string* error = nullptr);

}  // namespace platform::jpeg
