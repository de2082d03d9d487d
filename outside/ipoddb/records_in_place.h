#pragma once
// A write that leaves every song's record where it lies: the old database's bytes with the
// changed fields written in place, the songs deleted taken out, signed again where the iPod
// checks its database, and put in place through the checked replacement.
#include <gpod/itdb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/record_texts.h"
#include "outside/ipoddb/work_file.h"

namespace ipoddb {

// The fields of a song's record a work file may change without any other byte of the
// database changing with them: none is a text, a sort key of the master playlist's indexes
// or a number libgpod gives anew on every write. Each is put into a track by the work file's
// own setter and taken out of it as libgpod writes it.
struct PatchedField {
    const char* attr;
    std::size_t offset, width;
    std::uint64_t (*value)(const Itdb_Track*);
};

// A setter of a field written in place that sets that field alone: its value is found from
// the line's text without the rest of the record.
const PatchedField* patchedAlone(std::string_view name);

// What a write in place changes, as the caller's reading of the songs' records finds it.
struct InPlace {
    struct Edit {
        std::size_t at;
        std::size_t width;
        std::uint64_t value;
    };
    std::vector<Edit> edits;
    // Texts of songs changed: their records are made again, and every byte after them moves.
    // A weigh that changes texts settles nothing run by run.
    std::vector<TextEdit> texts;
    // The songs still listed; the others were deleted, and go from the file.
    std::vector<bool> kept;
    // The playlists as they must stand, with their songs by the work file's ids.
    std::vector<Playlist> playlists;
    // The record's song number of a work file's id, or nothing when no song kept has it.
    std::function<std::optional<std::uint32_t>(const std::string& id)> trackOf;
    // Told by a weigh that settles its songs in the file's order, run by run, instead of
    // putting their fields into `edits`: every byte before `before` holds its last value once
    // `edits` are written. The new file is hashed and written meanwhile. False when the
    // write was given up: the weigh may stop.
    std::function<bool(std::size_t before, std::vector<Edit>& edits)> settled;
    // What the weigh read from and holds no longer once the new bytes stand whole.
    std::shared_ptr<const void> read;
    // The cores the write keeps busy beside the weigh: the signature's hash follows the
    // settled bytes on one of its own, and the write is over only once it is made.
    std::size_t coresTaken = 0;
};

// Reads the records into `out`; false when the edit asks for more than a write in place.
using WeighRecords =
    std::function<bool(std::string_view db, const std::vector<TrackRecord>& records, InPlace& out)>;

// When the edit differs from the database the caller read only in fields of its songs and
// songs deleted, the new database is the old one's bytes with those fields written in place
// (texts: their records made again) and signed again: the very bytes libgpod's writer makes
// of the same edit, without parsing and rebuilding the whole. Nothing, with nothing written,
// when the edit asks for more (songs added, texts the bytes cannot take, playlists, another
// order) or the database is not the one read: the caller
// then has libgpod write it all. `withTexts`: `weigh` needs every record's texts; without
// them only where each record lies is found, and `weigh` reads the texts of those it changes.
std::optional<WriteReport> writeRecordsInPlace(const std::string& mountpoint,
                                               const WriteOptions& opts, bool& measured,
                                               bool withTexts, const WeighRecords& weigh);

// What putting the work file's line into a track changes, as the whole write would put it:
// each change must be a field written in place (false: the line asks for more). `track`
// holds the record's values; `was` its attributes as the line would give them.
bool patchesOf(Itdb_Track* track, const Attributes& was, const Attributes& line,
               std::size_t recordAt, std::vector<InPlace::Edit>& edits);

// The whole work file set beside the records, each song weighed as the file is read.
std::optional<WriteReport> writeChangedRecords(const std::string& mountpoint, std::string_view text,
                                               const WriteOptions& opts, bool& measured);

}  // namespace ipoddb
