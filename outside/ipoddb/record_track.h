#pragma once
// libgpod's track made from a song's record in the database's own bytes, as libgpod's reading
// would make it, without libgpod.
#include <gpod/itdb.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/song_values.h"
#include "outside/ipoddb/work_file.h"

namespace ipoddb {

// The header of a song's record as libgpod writes it in full: every field is where the
// fields written in place (records_in_place.h) and fillTrack take it from.
constexpr std::uint32_t kFullTrackHeader = 0x148;

// The track as libgpod reads the record, in the numbers the work file's line is made of; its
// texts are compared where they lie (sameTexts).
void fillTrack(Itdb_Track* t, std::string_view db, const TrackRecord& r);
// The record's texts put into the track, decoded as libgpod decodes them; the last element of
// a type is the one libgpod keeps.
void fillTrackTexts(Itdb_Track* t, const std::vector<RecordText>& texts);
// Whether the line's texts are the record's, each present in both or in neither: compared
// with the bytes as they lie, so an unchanged song's texts are never decoded.
bool sameTexts(const Attributes& line, const TrackRecord& r);

// libgpod's track filled from a song's record without libgpod itself: the start reads every
// song through one of these and never loads the library. It holds the values and texts the
// reading fills and lets go of the texts; the rest stays as a new track of libgpod's has it.
class RecordTrack {
public:
    RecordTrack() { track_.visible = 1; }
    ~RecordTrack() {
        for (const StringField& f : kStringFields) g_free(track_.*f.member);
    }
    RecordTrack(const RecordTrack&) = delete;
    RecordTrack& operator=(const RecordTrack&) = delete;
    Itdb_Track* get() { return &track_; }

private:
    Itdb_Track track_{};
};

// The track of record `r` as libgpod's reading gives it, texts and all.
void readRecord(Itdb_Track* track, std::string_view db, const TrackRecord& r,
                std::vector<RecordText>& texts);

}  // namespace ipoddb
