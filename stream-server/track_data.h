#pragma once
// The bytes of the track files, read in small pieces as the listeners come to them and shared
// by every listener that plays the same part: a thousand listeners of one station hold one
// copy of a song, and a listener costs one small piece whatever track it plays.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "stream-server/station_files.h"

namespace brindle {

class StreamTrack;

// A few seconds of audio: a paced listener wakes every couple of seconds and takes what it
// needs then in a few pieces.
inline constexpr std::size_t kTrackPieceSize = std::size_t{16} << 10;

// One piece of a track: the bytes from `offset`, at most kTrackPieceSize of them, in memory
// mapped for pieces alone, so that it goes back to the system rather than stay with the
// allocator (a few freed pieces are kept for the next ones: mapping and first touching fresh
// pages is most of what a piece costs). A piece shorter than asked for ends the track (the
// file was cut while it played).
struct TrackPiece {
    TrackPiece();
    ~TrackPiece();
    TrackPiece(const TrackPiece&) = delete;
    TrackPiece& operator=(const TrackPiece&) = delete;
    std::uint64_t offset = 0;
    std::string_view bytes;
    // kTrackPieceSize bytes; null when no memory could be had.
    char* memory = nullptr;
};

class TrackFile {
public:
    static constexpr std::size_t kPieceSize = kTrackPieceSize;

    TrackFile(int fd, std::uint64_t size);
    ~TrackFile();
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    // The piece that starts at offset (a multiple of kPieceSize); nullptr when it cannot be
    // read or held.
    std::shared_ptr<const TrackPiece> piece(std::uint64_t offset);

private:
    int fd_;
    std::uint64_t size_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::weak_ptr<const TrackPiece>> pieces_;
};

class TrackCache {
public:
    // The track's file, opened as every file of the station is and shared while any listener
    // holds it; null with `trouble` saying why not. A file opened anew (the first time, or
    // since it changed) is checked again to be MP3 audio: a track replaced by something else
    // while the station runs is passed over, not sent as audio.
    std::shared_ptr<TrackFile> open(const StreamTrack& track, std::string& trouble);

    // The one cache of the process.
    static TrackCache& shared();

private:
    // A file rewritten since it was opened is opened again.
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;
        std::weak_ptr<TrackFile> file;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace brindle
