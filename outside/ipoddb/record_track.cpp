/*
 * Turns the bytes of one song's record into an Itdb_Track and compares a work file line's texts
 * with those bytes. The numbers are read at fixed offsets from the record's start, while the texts
 * come from its string elements, matched by type through kStringFields. readRecord does both for a
 * whole track. A caller that only looks for changes can pair sameTexts with fillTrack and leave
 * the track's texts alone.
 */
#include "outside/ipoddb/record_track.h"

#include <algorithm>
#include <string>

#include "outside/ipoddb/raw_db.h"

namespace ipoddb {

// The caller must have checked that the record's header is long enough, as nothing here does: the
// last read ends at byte 260 of it. Fields not set below keep what the track held, which matters
// where one track is filled for song after song.
void fillTrack(Itdb_Track* t, std::string_view db, const TrackRecord& r) {
    // The record's full header lies in the bytes (kFullTrackHeader): read where it stands.
    const char* s = db.data() + r.at;
    auto le = [s](std::size_t o, std::size_t width) {
        std::uint64_t v = 0;
        // Goes from the highest byte down, so the lowest lands last: bytes 34 12 give 0x12, then
        // 0x1234. The unsigned cast keeps a byte of 0x80 or more from spreading its sign over the
        // higher bits.
        for (std::size_t i = width; i > 0; --i)
            v = (v << 8) | static_cast<unsigned char>(s[o + i - 1]);
        return v;
    };
    auto u8 = [&](std::size_t o) { return std::uint8_t(le(o, 1)); };
    auto u16 = [&](std::size_t o) { return std::uint16_t(le(o, 2)); };
    auto u32 = [&](std::size_t o) { return std::uint32_t(le(o, 4)); };
    auto u64 = [&](std::size_t o) { return le(o, 8); };
    t->id = u32(16);
    t->compilation = u8(30);
    t->rating = u8(31);
    t->time_modified = hostTime(u32(32));
    t->size = u32(36);
    t->tracklen = gint32(u32(40));
    t->track_nr = gint32(u32(44));
    t->tracks = gint32(u32(48));
    t->year = gint32(u32(52));
    t->bitrate = gint32(u32(56));
    // The rate is the upper half of the four bytes: 0xAC440000 gives 44100.
    t->samplerate = guint16(u32(60) >> 16);
    t->volume = gint32(u32(64));
    t->starttime = u32(68);
    t->stoptime = u32(72);
    t->soundcheck = u32(76);
    t->playcount = u32(80);
    t->time_played = hostTime(u32(88));
    t->cd_nr = gint32(u32(92));
    t->cds = gint32(u32(96));
    t->time_added = hostTime(u32(104));
    t->bookmark_time = u32(108);
    t->dbid = u64(112);
    t->BPM = gint16(u16(122));
    t->artwork_count = u16(124);
    t->artwork_size = u32(128);
    t->time_released = hostTime(u32(140));
    t->skipcount = u32(156);
    t->last_skipped = hostTime(u32(160));
    t->has_artwork = u8(164);
    t->skip_when_shuffling = u8(165);
    t->remember_playback_position = u8(166);
    t->flag4 = u8(167);
    t->dbid2 = u64(168);
    t->lyrics_flag = u8(176);
    t->movie_flag = u8(177);
    t->mark_unplayed = u8(178);
    t->pregap = u32(184);
    t->samplecount = u64(188);
    t->postgap = u32(200);
    t->mediatype = u32(208);
    t->season_nr = u32(212);
    t->episode_nr = u32(216);
    t->gapless_data = u32(248);
    t->gapless_track_flag = u16(256);
    t->gapless_album_flag = u16(258);
}

void fillTrackTexts(Itdb_Track* t, const std::vector<RecordText>& texts) {
    // Cleared first, so that a track used again keeps no text of a type this record lacks.
    for (const StringField& f : kStringFields) {
        g_free(t->*f.member);
        t->*f.member = nullptr;
    }
    // Converted in one room for every text, and copied out to the length the track keeps
    // (up to the first NUL, as a C text).
    thread_local std::string utf8;
    for (const RecordText& text : texts)
        for (const StringField& f : kStringFields)
            if (f.type == text.type) {
                // Frees the copy an earlier element of the same type left.
                g_free(t->*f.member);
                if (text.utf16) {
                    utf16ToUtf8(text.raw, utf8);
                    t->*f.member = g_strdup(utf8.c_str());
                } else {
                    t->*f.member = g_strndup(text.raw.data(), text.raw.size());
                }
            }
}

bool sameTexts(const Attributes& line, const TrackRecord& r) {
    const auto byName = [](const auto& e, std::string_view n) { return e.first < n; };
    // The binary search below holds only for attributes in name order; a line in another order is
    // searched by findAttribute.
    const bool sorted = std::is_sorted(
        line.begin(), line.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const StringField& f : kStringFields) {
        const std::string* v = nullptr;
        if (sorted) {
            const auto it =
                std::lower_bound(line.begin(), line.end(), std::string_view(f.attr), byName);
            if (it != line.end() && it->first == f.attr) v = &it->second;
        } else {
            v = findAttribute(line, f.attr);
        }
        // The last element of a type is the one libgpod keeps.
        const RecordText* held = nullptr;
        for (const RecordText& t : r.texts)
            if (t.type == f.type) held = &t;
        // Missing on both sides counts as equal, missing on one as a change.
        if (!v && !held) continue;
        if (!v || !held) return false;
        // The text is decoded only when the direct comparison fails.
        if (!holdsText(*held, *v) && !readsAs(textUtf8(*held), *v)) return false;
    }
    return true;
}

void readRecord(Itdb_Track* track, std::string_view db, const TrackRecord& r,
                std::vector<RecordText>& texts) {
    fillTrack(track, db, r);
    recordTexts(db, r, texts);
    fillTrackTexts(track, texts);
    // libgpod's reading gives a song without a second database id its first.
    if (track->dbid2 == 0) track->dbid2 = track->dbid;
}

}  // namespace ipoddb
