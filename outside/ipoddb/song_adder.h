#pragma once
// Adding one music file to the iPod: the file is copied into one of the iPod's music
// folders and its song line joins the work file, which toipod later writes to the iPod.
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

// The same in two steps, so that a caller with several songs at hand copies them all before
// it waits for the iPod's disk once: prepareSong reads the file and copies it beside its
// final name (nothing is in the work file yet); commitSong waits until the copy is whole on
// the disk, names it and writes its line. A prepared song never committed leaves nothing.
class PreparedSong {
public:
    PreparedSong();
    PreparedSong(PreparedSong&&) noexcept;
    PreparedSong& operator=(PreparedSong&&) noexcept;
    ~PreparedSong();
    struct State;
    std::unique_ptr<State> s;
};
PreparedSong prepareSong(const IpodDrive& drive, const AddRequest& request);
AddResult commitSong(const IpodDrive& drive, PreparedSong& prepared);
// Waits once until the copies of the songs at hand are whole on the iPod's disk, before any
// is named: a wait for each song's copy, between the naming and writing of the songs, cost
// more than the copies themselves. A failed wait fails each copy's commitSong. Optional:
// commitSong waits for a copy not settled here (one song alone is settled by itself).
void settleCopies(const std::vector<PreparedSong*>& songs);

}  // namespace ipoddb
