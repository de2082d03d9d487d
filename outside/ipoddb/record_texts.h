#pragma once
// A song's texts changed where its record lies: the old database's bytes with the edited
// songs' string elements put as libgpod writes them, every length around them fixed, and the
// master playlist's sorted indexes made again where a text they sort by changed. Every other
// byte stays as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/record_patch.h"
#include "platform/memory/present_memory.h"

namespace ipoddb {

struct TextEdit {
    std::size_t song = 0;    // its place in the file's order, from 0
    std::uint32_t type = 0;  // of its string element
    // As UTF-8; empty: the song keeps no such text, as libgpod writes no empty one.
    std::string utf8;
};

// The database's bytes changed where they lie to hold the texts edited, the songs' records
// found where `records` says (trackRecords of the bytes as they were), a later edit of a song's
// text taking the place of an earlier one. Room reserved beyond the bytes' end is grown into
// without the bytes being copied. A text the album or artist lists are made from has both
// lists made again. False when the bytes cannot be changed so and stay what libgpod would
// write: a text that is no UTF-8, or a master playlist or lists not laid out as libgpod lays
// them; the bytes may then be half changed, and are for the caller to let go.
bool withTexts(RoomBytes& bytes, const std::vector<TrackRecord>& records,
               std::vector<TextEdit> edits, std::uint32_t firstId);

// A song's string element as libgpod writes it, put at the end of `out`: a podcast's
// addresses as their bytes, any other text in UTF-16 behind a header of its own, each read up
// to its first nul as libgpod holds a text. False, with nothing put, for one that is no UTF-8.
bool appendTextElement(platform::memory::PresentString& out, std::uint32_t type,
                       const std::string& utf8);

}  // namespace ipoddb
