#pragma once
// File names under which the suite's tag components are bound at run time. Each stands
// where the original loads a Windows library by name; they carry the suite's prefix so
// that no unrelated library of the same name on the system is picked up by mistake.

namespace platform::tags {

inline constexpr const char* kTagwellLibrary = "libtagwell.so";             // "Tagwell.dll"
inline constexpr const char* kInMp3Library = "libmlw_in_mp3.so";            // "in_mp3.dll"
inline constexpr const char* kMp4v2Library = "libmlw_mp4v2.so";             // "mp4v2.dll"
inline constexpr const char* kAudioGenieLibrary = "libmlw_audiogenie2.so";  // "AudioGenie2.dll"

}  // namespace platform::tags
