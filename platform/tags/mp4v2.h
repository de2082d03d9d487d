#pragma once
// The part of the mp4v2 interface that the tag library binds by name: open and close a
// file, four text items, the track number, and the movie's duration and time scale.
// Texts come back as UTF-8 in buffers from the C heap that the caller frees with free().
#include <cstdint>

extern "C" {
typedef void* MP4FileHandle;
typedef std::uint64_t MP4Duration;

// Null when the file cannot be read as an MP4 file.
MP4FileHandle MP4Read(const char* fileName, std::uint32_t verbosity);
void MP4Close(MP4FileHandle file);
bool MP4GetMetadataName(MP4FileHandle file, char** value);
bool MP4GetMetadataArtist(MP4FileHandle file, char** value);
bool MP4GetMetadataAlbum(MP4FileHandle file, char** value);
bool MP4GetMetadataGenre(MP4FileHandle file, char** value);
bool MP4GetMetadataTrack(MP4FileHandle file, std::uint16_t* track, std::uint16_t* totalTracks);
// In time-scale units of the movie header; 0 for a null handle.
MP4Duration MP4GetDuration(MP4FileHandle file);
std::uint32_t MP4GetTimeScale(MP4FileHandle file);
}

namespace platform::tags::mp4v2 {
using ReadFn = MP4FileHandle (*)(const char*, std::uint32_t);
using CloseFn = void (*)(MP4FileHandle);
using TextFn = bool (*)(MP4FileHandle, char**);
using TrackFn = bool (*)(MP4FileHandle, std::uint16_t*, std::uint16_t*);
using DurationFn = MP4Duration (*)(MP4FileHandle);
using TimeScaleFn = std::uint32_t (*)(MP4FileHandle);
}  // namespace platform::tags::mp4v2
