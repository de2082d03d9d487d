#pragma once
// Adding one music file to the iPod: the file is copied into one of the iPod's music
// folders and its song line joins the work file, which toipod later writes to the iPod.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/ipoddb/tool_support.h"

namespace ipoddb {

struct AddRequest {
    std::string source;  // Windows form through the drive map, or a native path
    bool allowDuplicate = false;
    std::string playlist;
    bool podcast = false;
    std::optional<std::string> title, artist, album, genre;
    std::optional<unsigned> year, track;
};

struct AddResult {
    bool copied = false;   // false when the song was already on the iPod
    std::string id;        // the song's id in the work file
    std::string ipodPath;  // ":iPod_Control:Music:F03:name.mp3"
};

// Throws std::runtime_error with a message for the user when the song cannot be added;
// the work file and the iPod are then as they were.
AddResult addSong(const IpodDrive& drive, const AddRequest& request);

// Several songs at once, as an import brings them: the work file is locked and its index
// read once for all of them, and the disk waited for once, as each of these cost more than a
// small song's copy. prepare reads a song's file and copies it beside its final name (nothing
// is in the work file yet); settle waits until the copies are whole on the iPod's disk;
// commit names a copy and writes its line, so that its answer may be given at once. The work
// file stays locked from the first song's need until the batch ends: no input is waited for
// meanwhile. A prepared song never committed leaves nothing.
class SongBatch {
public:
    explicit SongBatch(const IpodDrive& drive);  // `drive` outlives the batch
    ~SongBatch();
    SongBatch(const SongBatch&) = delete;
    SongBatch& operator=(const SongBatch&) = delete;
    // Throws as addSong does, leaving nothing; gives the song's number in the batch.
    std::size_t prepare(const AddRequest& request);
    // Optional: commit waits for a copy not settled here. A failed wait fails each commit.
    void settle();
    // Throws as addSong does; the work file and the iPod then are as before this song.
    AddResult commit(std::size_t song);

private:
    struct Song;
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace ipoddb
