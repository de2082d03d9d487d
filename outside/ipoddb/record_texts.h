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

// The database with the texts edited, the songs' records found where `records` says
// (trackRecords of `db`), a later edit of a song's text taking the place of an earlier one.
// Nothing when the bytes cannot be changed so and stay what libgpod would write: a text
// libgpod keeps in another form (a podcast's addresses), one that is no UTF-8, a text the
// database's album or artist lists group by, or a master playlist whose indexes are not laid
// out as libgpod lays them.
std::optional<platform::memory::PresentString> withTexts(std::string_view db,
                                                         const std::vector<TrackRecord>& records,
                                                         std::vector<TextEdit> edits,
                                                         std::uint32_t firstId);

}  // namespace ipoddb
