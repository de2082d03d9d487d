#include "outside/ipoddb/record_texts.h"

#include <gpod/itdb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "outside/ipoddb/group_lists.h"
#include "outside/ipoddb/master_playlist.h"
#include "outside/ipoddb/record_track.h"

namespace ipoddb {

namespace {

using platform::memory::PresentString;

// The order libgpod writes a song's string elements in; elements of any other kind follow.
constexpr std::array<std::uint32_t, 25> kWrittenOrder = {
    1, 4, 3, 6, 8, 2, 5, 9, 12, 13, 14, 18, 19, 20, 21, 22, 24, 15, 16, 23, 27, 28, 29, 30, 31};

std::size_t rankOf(std::uint32_t type) {
    return std::size_t(std::find(kWrittenOrder.begin(), kWrittenOrder.end(), type) -
                       kWrittenOrder.begin());
}

// The texts the master playlist's sorted indexes order the songs by (master_playlist.cpp), and
// where a track holds each.
struct SortText {
    std::uint32_t type;
    const gchar* SortSong::*member;
};
constexpr std::array<SortText, 9> kSortTexts = {{{1, &SortSong::title},
                                                 {3, &SortSong::album},
                                                 {4, &SortSong::artist},
                                                 {5, &SortSong::genre},
                                                 {12, &SortSong::composer},
                                                 {23, &SortSong::sort_artist},
                                                 {27, &SortSong::sort_title},
                                                 {28, &SortSong::sort_album},
                                                 {30, &SortSong::sort_composer}}};

const gchar* SortSong::*sortMember(std::uint32_t type) {
    for (const SortText& s : kSortTexts)
        if (s.type == type) return s.member;
    return nullptr;
}

bool sortsBy(std::uint32_t type) {
    return sortMember(type) != nullptr;
}

void put32(PresentString& out, std::uint32_t v) {
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                           char((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

// Adds `delta` to the length at `at`; false when it would not fit the field.
bool grow32(std::span<char> out, std::size_t at, long long delta) {
    const long long now =
        static_cast<long long>(readLe(std::string_view(out.data(), out.size()), at, 4)) + delta;
    if (now < 0 || now > 0xFFFFFFFFLL) return false;
    writeLe(out, at, 4, std::uint64_t(now));
    return true;
}

// The song's record at `r` with its texts as `mine` gives them (each type once, in the order
// libgpod writes them): a text it held stays where it lay, one it lacked goes where libgpod
// puts it, an empty one goes.
bool appendRecord(PresentString& out, std::string_view db, const TrackRecord& r,
                  const std::vector<const TextEdit*>& mine) {
    const auto total = readLe(db, r.at + 8, 4);
    const auto mhods = readLe(db, r.at + 12, 4);
    const std::size_t start = out.size();
    out.append(db.substr(r.at, r.header));
    std::uint32_t count = 0;
    std::vector<bool> placed(mine.size(), false);
    const auto place = [&](std::size_t k) {
        placed[k] = true;
        if (mine[k]->utf8.empty()) return true;
        ++count;
        return appendTextElement(out, mine[k]->type, mine[k]->utf8);
    };
    const auto placeBefore = [&](std::size_t rank) {
        for (std::size_t k = 0; k < mine.size(); ++k)
            if (!placed[k] && rankOf(mine[k]->type) < rank && !place(k)) return false;
        return true;
    };
    std::size_t m = r.at + r.header;
    for (std::uint64_t k = 0; k < mhods; ++k) {
        if (!tagAt(db, m, "mhod") || !fits(db, m, 16)) return false;
        const auto mtotal = readLe(db, m + 8, 4);
        const auto type = std::uint32_t(readLe(db, m + 12, 4));
        if (mtotal < 16 || m + mtotal > r.at + total) return false;
        const auto edited = std::find_if(mine.begin(), mine.end(),
                                         [type](const TextEdit* e) { return e->type == type; });
        if (edited == mine.end()) {
            if (!placeBefore(rankOf(type))) return false;
            out.append(db.substr(m, mtotal));
            ++count;
        } else if (const auto at = std::size_t(edited - mine.begin()); !placed[at]) {
            // Put where the text lay; a second element of the type (libgpod keeps the last)
            // goes with the first.
            if (!place(at)) return false;
        }
        m += mtotal;
    }
    if (!placeBefore(std::numeric_limits<std::size_t>::max())) return false;
    out.append(db.substr(m, r.at + total - m));
    writeLe(out, start + 8, 4, out.size() - start);
    writeLe(out, start + 12, 4, count);
    return true;
}

// The master playlist of the playlist section at `section`, as far as its indexes go: where
// the run of its sorted indexes and letter tables lies, and the songs it lists.
struct MasterList {
    std::size_t list = 0, runFrom = 0, runTo = 0;
    std::vector<std::uint32_t> ids;
};
std::optional<MasterList> masterListOf(std::string_view db, std::size_t section) {
    const auto sh = readLe(db, section + 4, 4), stotal = readLe(db, section + 8, 4);
    const std::size_t mhlp = section + sh;
    if (!tagAt(db, mhlp, "mhlp") || !fits(db, mhlp, 12)) return std::nullopt;
    if (readLe(db, mhlp + 8, 4) == 0) return std::nullopt;
    MasterList out;
    const std::size_t y = mhlp + readLe(db, mhlp + 4, 4);
    if (!tagAt(db, y, "mhyp") || !fits(db, y, 48) || readLe(db, y + 20, 1) != 1)
        return std::nullopt;
    out.list = y;
    const auto yh = readLe(db, y + 4, 4), ytotal = readLe(db, y + 8, 4);
    const auto mhods = readLe(db, y + 12, 4), items = readLe(db, y + 16, 4);
    const std::size_t end = y + ytotal;
    if (ytotal < yh || end > section + stotal || !fits(db, y, ytotal)) return std::nullopt;
    std::size_t m = y + yh;
    std::size_t run = 0;
    for (std::uint64_t k = 0; k < mhods; ++k) {
        if (!tagAt(db, m, "mhod") || !fits(db, m, 28)) return std::nullopt;
        const auto mtotal = readLe(db, m + 8, 4), type = readLe(db, m + 12, 4);
        if (mtotal < 16 || m + mtotal > end) return std::nullopt;
        if (type == 52 || type == 53) {
            // One run of them, as libgpod writes it.
            if (run == 0)
                out.runFrom = out.runTo = m;
            else if (out.runTo != m)
                return std::nullopt;
            ++run;
            out.runTo = m + mtotal;
        }
        m += mtotal;
    }
    if (run != 10) return std::nullopt;
    out.ids.reserve(std::size_t(std::min<std::uint64_t>(items, db.size() / 36)));
    for (std::uint64_t k = 0; k < items; ++k) {
        if (!tagAt(db, m, "mhip") || !fits(db, m, 28)) return std::nullopt;
        const auto itotal = readLe(db, m + 8, 4);
        if (itotal < 28 || m + itotal > end) return std::nullopt;
        out.ids.push_back(std::uint32_t(readLe(db, m + 24, 4)));
        m += itotal;
    }
    return out;
}

// The master playlist's sorted indexes and letter tables made again from the songs' texts as
// they now stand, in both playlist sections: the other bytes of those lists stay.
bool remakeIndexes(RoomBytes& out, const std::vector<std::size_t>& sections,
                   std::uint32_t firstId) {
    const std::string_view db(out);
    const auto records = trackRecords(db, false, false);
    if (!records) return false;
    // Each song's texts the indexes order by, in one run of memory (the last element of a
    // type being the one libgpod keeps): a track of libgpod's for each of tens of thousands
    // of songs would cost their memory's first writing more than the sorting.
    constexpr std::size_t kNone = std::size_t(-1);
    std::string texts;
    std::vector<std::array<std::size_t, kSortTexts.size()>> at(records->size());
    std::vector<SortSong> songs(records->size());
    std::vector<std::uint32_t> ids(records->size());
    std::vector<RecordText> found;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const TrackRecord& r = (*records)[i];
        if (r.header < kFullTrackHeader) return false;
        ids[i] = std::uint32_t(readLe(db, r.at + 16, 4));
        songs[i].track_nr = gint32(readLe(db, r.at + 44, 4));
        songs[i].cd_nr = gint32(readLe(db, r.at + 92, 4));
        at[i].fill(kNone);
        recordTexts(db, r, found);
        for (const RecordText& text : found)
            for (std::size_t k = 0; k < kSortTexts.size(); ++k)
                if (kSortTexts[k].type == text.type) {
                    at[i][k] = texts.size();
                    texts += textUtf8(text);
                    texts += '\0';
                }
    }
    for (std::size_t i = 0; i < songs.size(); ++i)
        for (std::size_t k = 0; k < kSortTexts.size(); ++k)
            if (at[i][k] != kNone) songs[i].*kSortTexts[k].member = texts.c_str() + at[i][k];
    // From the last section, so that the places of those before stay where they were found.
    std::vector<std::size_t> order = sections;
    std::sort(order.rbegin(), order.rend());
    std::vector<std::uint32_t> madeFor;
    std::string index;
    for (const std::size_t section : order) {
        const auto master = masterListOf(std::string_view(out), section);
        if (!master) return false;
        if (index.empty() || master->ids != madeFor) {
            std::vector<const SortSong*> members;
            members.reserve(master->ids.size());
            for (const std::uint32_t id : master->ids) {
                if (id < firstId || id - firstId >= songs.size() || ids[id - firstId] != id)
                    return false;
                members.push_back(&songs[id - firstId]);
            }
            index = masterPlaylistIndexes(members);
            madeFor = master->ids;
        }
        const long long delta = static_cast<long long>(index.size()) -
                                static_cast<long long>(master->runTo - master->runFrom);
        out.replace(master->runFrom, master->runTo - master->runFrom, index.data(), index.size());
        if (!grow32(out, master->list + 8, delta) || !grow32(out, section + 8, delta) ||
            !grow32(out, 8, delta))
            return false;
    }
    return true;
}

}  // namespace

bool appendTextElement(PresentString& out, std::uint32_t type, const std::string& utf8) {
    if (type == 15 || type == 16) {
        // A podcast's addresses: their bytes as they are, up to the first nul as libgpod
        // holds them, behind a bare header.
        const std::string_view bytes(utf8.c_str());
        if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return false;
        out += "mhod";
        for (const std::uint32_t v : {24U, 24 + std::uint32_t(bytes.size()), type, 0U, 0U})
            put32(out, v);
        out.append(bytes);
        return true;
    }
    glong units = 0;
    GError* err = nullptr;
    gunichar2* utf16 = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &units, &err);
    if (err) g_error_free(err);
    if (!utf16) return false;
    const auto bytes = std::uint32_t(units) * 2;
    out += "mhod";
    for (const std::uint32_t v : {24U, 40 + bytes, type, 0U, 0U, 1U, bytes, 1U, 0U}) put32(out, v);
    for (glong i = 0; i < units; ++i) {
        const char unit[2] = {char(utf16[i] & 0xFF), char(utf16[i] >> 8)};
        out.append(unit, 2);
    }
    g_free(utf16);
    return true;
}

bool withTexts(RoomBytes& bytes, const std::vector<TrackRecord>& records,
               std::vector<TextEdit> edits, std::uint32_t firstId) {
    const std::string_view db(bytes);
    if (!tagAt(db, 0, "mhbd") || !fits(db, 0, 24) || readLe(db, 8, 4) != db.size()) return false;
    std::stable_sort(edits.begin(), edits.end(),
                     [](const TextEdit& a, const TextEdit& b) { return a.song < b.song; });
    bool sorts = false, groups = false;
    for (const TextEdit& e : edits) {
        if (e.song >= records.size() || rankOf(e.type) == kWrittenOrder.size()) return false;
        sorts = sorts || sortsBy(e.type);
        groups = groups || groupsBy(e.type);
    }
    // The sections: the songs' own, the lists that group them, the two of playlists.
    std::optional<std::size_t> songSection;
    std::vector<std::size_t> playlistSections;
    bool groupLists = false;
    std::size_t at = readLe(db, 4, 4);
    for (std::uint64_t s = 0, n = readLe(db, 20, 4); s < n; ++s) {
        if (!tagAt(db, at, "mhsd") || !fits(db, at, 16)) return false;
        const auto stotal = readLe(db, at + 8, 4), type = readLe(db, at + 12, 4);
        if (stotal < 16 || !fits(db, at, stotal)) return false;
        if (type == 1) songSection = at;
        if (type == 2 || type == 3) playlistSections.push_back(at);
        if (type == 4 || type == 8) groupLists = true;
        at += stotal;
    }
    if (!songSection || (sorts && playlistSections.size() != 2)) return false;

    // Each edited song's record made anew from the bytes as they are, before any moves.
    struct Made {
        std::size_t at, end;
        PresentString bytes;
    };
    std::vector<Made> made;
    std::vector<const TextEdit*> mine;
    long long delta = 0;
    for (std::size_t i = 0; i < edits.size();) {
        const std::size_t song = edits[i].song;
        mine.clear();
        for (; i < edits.size() && edits[i].song == song; ++i) {
            // A later edit of the same text takes the place of the earlier one.
            std::erase_if(mine, [&](const TextEdit* e) { return e->type == edits[i].type; });
            mine.push_back(&edits[i]);
        }
        std::sort(mine.begin(), mine.end(), [](const TextEdit* a, const TextEdit* b) {
            return rankOf(a->type) < rankOf(b->type);
        });
        const TrackRecord& r = records[song];
        if ((!made.empty() && r.at < made.back().end) || !fits(db, r.at, 16) ||
            r.at < *songSection || !fits(db, r.at, readLe(db, r.at + 8, 4)))
            return false;
        Made m{r.at, r.at + readLe(db, r.at + 8, 4), {}};
        if (!appendRecord(m.bytes, db, r, mine)) return false;
        delta += static_cast<long long>(m.bytes.size()) - static_cast<long long>(m.end - m.at);
        made.push_back(std::move(m));
    }
    // The bytes between the records made move where the records' change puts them, in the
    // buffer they lie in: its pages were written once as the file was read, while pages
    // written for the first time cost a trap into the kernel each, on a virtual machine more
    // than the copy. Those moving back move first, from the front, then those moving on,
    // from the end: none is overwritten before it moved.
    const std::size_t oldSize = bytes.size();
    const auto newSize = std::size_t(static_cast<long long>(oldSize) + delta);
    if (delta > 0) bytes.resize(newSize);
    struct Stretch {
        std::size_t from, to;
        long long by;
    };
    std::vector<Stretch> stretches;
    long long by = 0;
    for (std::size_t k = 0; k <= made.size(); ++k) {
        const std::size_t from = k == 0 ? 0 : made[k - 1].end;
        const std::size_t to = k == made.size() ? oldSize : made[k].at;
        stretches.push_back({from, to, by});
        if (k < made.size())
            by += static_cast<long long>(made[k].bytes.size()) -
                  static_cast<long long>(made[k].end - made[k].at);
    }
    char* const data = bytes.data();
    const auto move = [data](const Stretch& s) {
        std::memmove(data + static_cast<long long>(s.from) + s.by, data + s.from, s.to - s.from);
    };
    for (const Stretch& s : stretches)
        if (s.by < 0) move(s);
    for (auto s = stretches.rbegin(); s != stretches.rend(); ++s)
        if (s->by > 0) move(*s);
    for (std::size_t k = 0; k < made.size(); ++k)
        std::memcpy(data + static_cast<long long>(made[k].at) + stretches[k].by,
                    made[k].bytes.data(), made[k].bytes.size());
    if (delta < 0) bytes.resize(newSize);
    if (!grow32(bytes, *songSection + 8, delta) || !grow32(bytes, 8, delta)) return false;
    if (sorts) {
        // The playlist sections lie where they lay, moved by the songs' change when after them.
        for (std::size_t& s : playlistSections)
            if (s > *songSection) s = std::size_t(static_cast<long long>(s) + delta);
        if (!remakeIndexes(bytes, playlistSections, firstId)) return false;
    }
    return !(groups && groupLists) || remakeGroupLists(bytes);
}

}  // namespace ipoddb
