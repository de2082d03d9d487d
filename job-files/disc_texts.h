#pragma once
// Texts the disc windows of both programs make of the engine's figures and codes: sizes in
// megabytes, medium names, disc and session states, and the lines of the disc content tree.
#include <QString>
#include <cstdint>

namespace modDiscTexts {

// The bytes divided by 1048576 with two decimals and " MB" ("1.50 MB").
QString ConvertBytesToMBString(double bytes);
// A whole number with at least `digits` digits, zeros in front ("0#" is 2, "0#######" 8).
QString ZeroPadded(std::int64_t value, int digits);

QString MediaTypeText(int code);
// Nothing for status 3, which leaves the label as it was.
QString DiscStatusText(int code, bool* unchanged);
QString CdDiscTypeText(int code);
QString LastSessionStatusText(int code);
// The line of a track in the disc content tree.
QString TrackNodeText(int track, std::int64_t startBlock, std::int64_t sizeBlocks, bool audio,
                      int fileSystems, bool empty);
// " (0####### Blocks)" after the megabytes of a space figure in blocks of 2048 bytes.
QString SpaceText(std::int64_t blocks);

}  // namespace modDiscTexts
