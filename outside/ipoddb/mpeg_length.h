#pragma once
// The playing time of an MPEG audio file counted from its frames. A frame header that lies
// about the rest of the file (a Xing or VBRI count, or a bitrate that is taken for the
// whole of a file with junk in it) is not believed: only frames that follow one another
// count, as a player finds them.
#include <optional>
#include <string>
#include <string_view>

namespace ipoddb {

// Milliseconds of sound in the bytes, or nothing when no run of frames is found.
std::optional<long long> mpegSoundMilliseconds(std::string_view bytes);
// The same for a file; nothing as well when it cannot be read.
std::optional<long long> mpegFileSoundMilliseconds(const std::string& nativePath);

}  // namespace ipoddb
