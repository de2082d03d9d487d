/*
 * Translates between a libgpod track and the attributes of a song's line, in both directions. Two
 * tables, built on first use and sorted by name, do the work: one of writers that turn track
 * fields into text, one of setters that turn text back into the fields that are not strings.
 * appendSongLine and songAttributes walk the writers; applySongAttributes walks the setters and,
 * given an earlier set of attributes, touches only what differs from it. A missing attribute
 * travels as a null pointer, distinct from an empty value, and the number parsers take null as 0.
 * The lookups search by halves, so the name order of both tables and of the attribute lists must
 * hold.
 */
#include "outside/ipoddb/song_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "common/rating.h"
#include "outside/ipoddb/edit_list.h"

namespace ipoddb {

std::string num(unsigned long long v) {
    return std::to_string(v);
}

// 0 stands for "no time" and stays 0 instead of being shifted by the offset; putMacTime keeps the
// same rule on the way back.
time_t hostTime(unsigned long long mac) {
    return mac == 0 ? 0 : static_cast<time_t>(static_cast<long long>(mac) - kMacEpochOffset);
}

// The eight bytes as they lie in the file, in hex: what gnuPod calls a dbid.
void appendHexLe(std::string& out, std::uint64_t v) {
    // The lowest byte comes first, but within a byte the high digit does: 0x1234 gives
    // "3412000000000000". The result has exactly 16 digits and the buffer no terminating zero,
    // hence the append by size.
    static const char* digits = "0123456789abcdef";
    char s[16];
    for (int i = 0; i < 8; ++i) {
        const unsigned b = (v >> (8 * i)) & 0xFF;
        s[2 * i] = digits[b >> 4];
        s[2 * i + 1] = digits[b & 0xF];
    }
    out.append(s, sizeof s);
}

// The inverse of appendHexLe: "3412" gives 0x1234. Bytes missing from a short text stay zero, a
// last digit without its partner is ignored, as is all beyond 16 digits, and a character that is
// no hex digit counts as 0.
std::uint64_t parseHexLe(std::string_view s) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8 && std::size_t(2 * i + 1) < s.size(); ++i) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return 0;
        };
        // Widened to 64 bits before the shift, which goes up to 56 places and would not fit an
        // int.
        v |= std::uint64_t((nib(s[2 * i]) << 4) | nib(s[2 * i + 1])) << (8 * i);
    }
    return v;
}

// gnuPod reads the first run of digits of a value; so do we, so that "128 kbps" is 128.
unsigned long long parseUnsigned(const std::string* v) {
    // Null means the line lacks the attribute. It reads as 0, and so does a text without digits,
    // as the scan below then ends at the terminating zero.
    if (!v) return 0;
    // A minus sign is skipped like any other non-digit, so "-5" gives 5 here; parseSigned relies
    // on this and looks for the sign itself.
    const char* p = v->c_str();
    while (*p && (*p < '0' || *p > '9')) ++p;
    unsigned long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + unsigned(*p - '0');
        // Stopping past 48 bits keeps the next multiplication from overflowing. The number is cut
        // short then, but it is still far above 32 bits, so clamp32 turns it into the largest
        // value as it should.
        if (n > 0xFFFFFFFFFFFFULL) break;
    }
    return n;
}

// Only a minus right after leading spaces counts: " -12" gives -12, but "x-12" gives 12.
// parseUnsigned stops well below 63 bits, so neither the cast nor the negation can overflow.
long long parseSigned(const std::string* v) {
    if (!v) return 0;
    std::size_t i = 0;
    while (i < v->size() && (*v)[i] == ' ') ++i;
    const bool neg = i < v->size() && (*v)[i] == '-';
    const auto n = static_cast<long long>(parseUnsigned(v));
    return neg ? -n : n;
}

// Holds at the top instead of wrapping: 4294967296 becomes 4294967295, not 0.
std::uint32_t clamp32(unsigned long long v) {
    return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : std::uint32_t(v);
}

// On needs a number other than 0: "1" and "2" are on, while null, "", "0" and a word such as "yes"
// are off.
bool flag(const std::string* v) {
    return v && !v->empty() && parseUnsigned(v) != 0;
}

int volumePercent(gint32 raw) {
    // Read as gnuPod reads it: a negative value is taken one step nearer to zero (its reader
    // wraps at 2^32 - 1), then rounded to the nearest whole percent, halves to even. The
    // percent gnuPod or toipod wrote comes back the same either way.
    const long long v0 = raw < 0 ? static_cast<long long>(raw) + 1 : raw;
    // The rounding is left to printf, which gives the halves-to-even result described above. Raw
    // 102 gives 40 percent; raw -255 is first taken as -254, which is -99.6 and rounds to -100.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", double(v0) / 2.55);
    int v = std::atoi(buf);
    // Beyond 100 percent either way reads as no change of volume: raw 300 would be 118 and gives
    // 0.
    return std::abs(v) > 100 ? 0 : v;
}

// The inverse of volumePercent: 40 gives 102, and 100 gives 255, the largest value let through.
// 101 would give 258 and so becomes 0.
gint32 volumeRaw(long long percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", double(percent) * 2.55);
    const int v = std::atoi(buf);
    // A volume out of range is not passed on: the iPod would play that song far too loud.
    return std::abs(v) > 255 ? 0 : v;
}

// Appends to what the string already holds, as appendSongLine passes the whole document. 24
// characters hold any 64-bit number with its sign, so the conversion cannot run out of room. The
// result is true so that a table entry can return it as "attribute written".
template <typename T>
bool putNumber(std::string& v, T n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    v.append(buf, res.ptr);
    return true;
}

// The inverse of hostTime: a time of 0 is written as "0", without the offset.
bool putMacTime(std::string& v, time_t t) {
    return t == 0 ? (v += '0', true) : putNumber(v, static_cast<long long>(t) + kMacEpochOffset);
}

// A null text leaves the attribute out, while an empty one is written as name="". setString keeps
// the same difference when reading, so neither turns into the other.
#define MLW_STR(attr, member)                                  \
    {                                                          \
        attr, [](const Itdb_Track* t, std::string& v) {        \
            return t->member ? (v += t->member, true) : false; \
        }                                                      \
    }
// Zero is written too, not left out. Where an entry casts a signed field to unsigned, -1 is
// written as 4294967295, and the setter's clamp32 and cast to gint32 bring the same bits back.
#define MLW_NUM(attr, expr)                                                          \
    {                                                                                \
        attr, [](const Itdb_Track* t, std::string& v) { return putNumber(v, expr); } \
    }
#define MLW_TIME(attr, member)                                                             \
    {                                                                                      \
        attr, [](const Itdb_Track* t, std::string& v) { return putMacTime(v, t->member); } \
    }
// A flag that is off leaves the attribute out altogether; its setter is then given null, which
// flag() reads as off.
#define MLW_FLAG(attr, expr)                                                                      \
    {                                                                                             \
        attr,                                                                                     \
            [](const Itdb_Track* t, std::string& v) { return (expr) ? (v += '1', true) : false; } \
    }

// What appendSongLine and songAttributes can write. The list is wider than songSetters(): id,
// dbid_1, has_artwork, artworkcnt and artworksize are written from the track but have no setter,
// so changing them in a line does not reach the track's fields. An entry appends its value and
// returns true, or returns false to leave its attribute out.
const std::vector<SongField>& songFields() {
    static const std::vector<SongField> fields = [] {
        std::vector<SongField> f = {
            MLW_TIME("addtime", time_added),
            MLW_STR("album", album),
            MLW_STR("albumartist", albumartist),
            MLW_STR("artist", artist),
            MLW_STR("artistthe", sort_artist),
            MLW_NUM("artworkcnt", t->artwork_count),
            MLW_NUM("artworksize", t->artwork_size),
            MLW_NUM("bitrate", std::uint32_t(t->bitrate)),
            MLW_NUM("bookmark", t->bookmark_time),
            MLW_FLAG("bookmarkable", t->remember_playback_position),
            MLW_NUM("bpm", std::uint16_t(t->BPM)),
            MLW_STR("category", category),
            MLW_NUM("cdnum", std::uint32_t(t->cd_nr)),
            MLW_NUM("cds", std::uint32_t(t->cds)),
            MLW_TIME("changetime", time_modified),
            MLW_STR("comment", comment),
            {"compilation",
             [](const Itdb_Track* t, std::string& v) {
                 // Unlike the other flags this one is written even when off, as compilation="".
                 // flag() reads the empty value as off, and holdsAsGiven accepts it.
                 if (t->compilation) v += '1';
                 return true;
             }},
            MLW_STR("composer", composer),
            {"dbid_1",
             [](const Itdb_Track* t, std::string& v) { return appendHexLe(v, t->dbid), true; }},
            {"dbid_2",
             [](const Itdb_Track* t, std::string& v) { return appendHexLe(v, t->dbid2), true; }},
            MLW_STR("desc", description),
            MLW_NUM("episodenum", t->episode_nr),
            MLW_STR("fdesc", filetype),
            MLW_NUM("filesize", t->size),
            MLW_NUM("gaplessdata", t->gapless_data),
            MLW_STR("genre", genre),
            MLW_STR("group", grouping),
            MLW_FLAG("has_artwork", t->has_artwork == 1),
            MLW_NUM("has_gapless", t->gapless_track_flag),
            MLW_NUM("id", t->id),
            MLW_STR("keywords", keywords),
            MLW_TIME("lastplay", time_played),
            MLW_TIME("lastskip", last_skipped),
            MLW_NUM("lyrics_flag", unsigned(t->lyrics_flag)),
            MLW_NUM("mediatype", t->mediatype),
            MLW_NUM("movie_flag", unsigned(t->movie_flag)),
            MLW_NUM("nocrossfade", t->gapless_album_flag),
            MLW_STR("path", ipod_path),
            MLW_NUM("playcount", t->playcount),
            MLW_NUM("played_flag", t->mark_unplayed == 1 ? 1 : 0),
            MLW_FLAG("podcast", t->flag4),
            MLW_STR("podcastguid", podcasturl),
            MLW_STR("podcastrss", podcastrss),
            MLW_NUM("postgap", t->postgap),
            MLW_NUM("pregap", t->pregap),
            MLW_NUM("rating", t->rating),
            MLW_TIME("releasedate", time_released),
            {"samplecount", [](const Itdb_Track* t,
                               std::string& v) { return appendHexLe(v, t->samplecount), true; }},
            MLW_NUM("seasonnum", t->season_nr),
            MLW_FLAG("shuffleskip", t->skip_when_shuffling),
            MLW_NUM("skipcount", t->skipcount),
            MLW_NUM("songnum", std::uint32_t(t->track_nr)),
            MLW_NUM("songs", std::uint32_t(t->tracks)),
            MLW_STR("sortalbum", sort_album),
            MLW_STR("sortalbumartist", sort_albumartist),
            MLW_STR("sortcomposer", sort_composer),
            MLW_STR("sorttitle", sort_title),
            MLW_STR("sorttvshow", sort_tvshow),
            MLW_NUM("soundcheck", t->soundcheck),
            MLW_NUM("srate", t->samplerate),
            MLW_NUM("starttime", t->starttime),
            MLW_NUM("stoptime", t->stoptime),
            MLW_STR("subtitle", subtitle),
            MLW_NUM("time", std::uint32_t(t->tracklen)),
            MLW_STR("title", title),
            MLW_STR("tvepisode", tvepisode),
            MLW_STR("tvnetwork", tvnetwork),
            MLW_STR("tvshow", tvshow),
            MLW_NUM("volume", volumePercent(t->volume)),
            MLW_NUM("year", std::uint32_t(t->year)),
        };
        // Byte order by name, the same order std::string compares in. applySongAttributes can
        // therefore search the result of songAttributes by halves as it stands, and a new entry
        // may be put anywhere in the list above.
        std::sort(f.begin(), f.end(), [](const SongField& a, const SongField& b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return f;
    }();
    return fields;
}

#undef MLW_STR
#undef MLW_NUM
#undef MLW_TIME
#undef MLW_FLAG

// One song's line as gnuPod writes it, straight into the document; the count of its
// attributes.
std::size_t appendSongLine(std::string& out, const Itdb_Track* t, std::string& scratch) {
    // Each attribute's ' name="', made once.
    static const std::vector<std::string> openings = [] {
        std::vector<std::string> o;
        for (const SongField& f : songFields()) o.push_back(std::string(f.name) + "=\"");
        return o;
    }();
    const std::vector<SongField>& fields = songFields();
    std::size_t written = 0;
    out += "  <file ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The value is written where it goes, and escaped only when it has to be: nearly
        // every value of nearly every song stands for itself.
        const std::size_t opening = out.size();
        // Openings and fields share their index: both come from the same sorted table, which does
        // not change once built.
        out += openings[i];
        const std::size_t at = out.size();
        // The name was written before it was known whether there is a value; without one, the
        // document is cut back to where this attribute began.
        if (!fields[i].value(t, out)) {
            out.resize(opening);
            continue;
        }
        // This view points into the document itself, so it holds only until the document is next
        // changed.
        const std::string_view value = std::string_view(out).substr(at);
        if (const std::size_t plain = plainPrefix(value); plain < value.size()) {
            // The rest is copied out before the document is cut and appended to, as appending may
            // move its memory and the escaped text would overwrite its own source. The caller's
            // scratch string keeps its memory from song to song. The plain beginning stays where
            // it is.
            scratch.assign(value.substr(plain));
            out.resize(at + plain);
            appendEscaped(out, scratch);
        }
        // Closes the value and puts the space before the next attribute, or before the final "/>".
        // The openings carry no space of their own.
        out.append("\" ", 2);
        ++written;
    }
    out.append("/>\n", 3);
    return written;
}

// The values of the track a reader of songs takes, as appendSongLine writes them.
void fillRecordSong(RecordSong& song, const Itdb_Track* t) {
    // A null text becomes an empty one here, so a reader cannot tell the two apart, whereas
    // appendSongLine leaves the attribute out. The casts to unsigned below match those in
    // songFields(), so both ways give the same numbers.
    auto text = [](const gchar* v) { return v ? std::string_view(v) : std::string_view(); };
    song.album = text(t->album);
    song.artist = text(t->artist);
    song.comment = text(t->comment);
    song.fdesc = text(t->filetype);
    song.genre = text(t->genre);
    song.path = text(t->ipod_path);
    song.title = text(t->title);
    song.artworkcnt = t->artwork_count;
    song.bitrate = std::uint32_t(t->bitrate);
    song.cdnum = std::uint32_t(t->cd_nr);
    song.cds = std::uint32_t(t->cds);
    song.filesize = t->size;
    song.id = t->id;
    song.mediatype = t->mediatype;
    song.movieFlag = unsigned(t->movie_flag);
    song.rating = t->rating;
    song.songnum = std::uint32_t(t->track_nr);
    song.songs = std::uint32_t(t->tracks);
    song.time = std::uint32_t(t->tracklen);
    song.year = std::uint32_t(t->year);
    song.dbid = t->dbid;
}

// The decimal point decides the scale: "4.0" means stars and goes through FileRatingOfStars, while
// "4" is a rating of 4 on the file's scale up to 100. Null gives 0, and "250" is held at 100.
guint32 ratingOf(const std::string* v) {
    if (v && v->find('.') != std::string::npos) {
        return static_cast<guint32>(
            ModMainCode::FileRatingOfStars(std::strtod(v->c_str(), nullptr)));
    }
    return std::min<guint32>(clamp32(parseUnsigned(v)), 100);
}

// The track owns its texts, so the old one is freed and the new one is a copy made by GLib, which
// a later g_free can release. Null clears the member; an empty string stays an empty string.
void setString(Itdb_Track* t, gchar* Itdb_Track::*member, const std::string* v) {
    g_free(t->*member);
    t->*member = v ? g_strdup(v->c_str()) : nullptr;
}

// The body is given null when the line lacks the attribute, and most then set the field to 0.
// Exceptions are the add time (now), the media type (1), the sample rate (44100), played_flag (2)
// and the two that keep their value. A comma in a body must stand inside parentheses, or the
// preprocessor takes it for another macro argument.
#define MLW_SET(attr, body)                                     \
    {                                                           \
        attr, [](Itdb_Track* t, const std::string* v) { body; } \
    }

// Kept in name order, the order of the work file's lines and of songFields().
const std::vector<SongSetter>& songSetters() {
    static const std::vector<SongSetter> setters = [] {
        std::vector<SongSetter> s = {
            MLW_SET("addtime", t->time_added = hostTime(parseUnsigned(v));
                    if (t->time_added == 0) t->time_added = time(nullptr)),
            MLW_SET("bitrate", t->bitrate = gint32(clamp32(parseUnsigned(v)))),
            MLW_SET("bookmark", t->bookmark_time = clamp32(parseUnsigned(v))),
            MLW_SET("bookmarkable", t->remember_playback_position = flag(v) ? 1 : 0),
            MLW_SET("bpm", t->BPM = gint16(std::min<unsigned long long>(parseUnsigned(v), 0x7FFF))),
            MLW_SET("cdnum", t->cd_nr = gint32(clamp32(parseUnsigned(v)))),
            MLW_SET("cds", t->cds = gint32(clamp32(parseUnsigned(v)))),
            MLW_SET("changetime", t->time_modified = hostTime(parseUnsigned(v))),
            MLW_SET("compilation", t->compilation = flag(v) ? 1 : 0),
            // These two keep the record's value when the line leaves them out
            // (changesTheDatabase counts on it).
            MLW_SET("dbid_2", if (v) t->dbid2 = parseHexLe(*v)),
            MLW_SET("episodenum", t->episode_nr = clamp32(parseUnsigned(v))),
            MLW_SET("filesize", t->size = clamp32(parseUnsigned(v))),
            MLW_SET("gaplessdata", t->gapless_data = clamp32(parseUnsigned(v))),
            MLW_SET("has_gapless", t->gapless_track_flag = guint16(parseUnsigned(v) & 0xFFFF)),
            MLW_SET("lastplay", t->time_played = hostTime(parseUnsigned(v))),
            MLW_SET("lastskip", t->last_skipped = hostTime(parseUnsigned(v))),
            MLW_SET("lyrics_flag", t->lyrics_flag = guint8(parseUnsigned(v) & 0xFF)),
            // Audio when unknown, as an iPod shows a song of unknown kind nowhere.
            MLW_SET("mediatype", t->mediatype = clamp32(parseUnsigned(v));
                    if (t->mediatype == 0) t->mediatype = 1),
            MLW_SET("movie_flag", t->movie_flag = guint8(parseUnsigned(v) & 0xFF)),
            MLW_SET("nocrossfade", t->gapless_album_flag = guint16(parseUnsigned(v) & 0xFFFF)),
            MLW_SET("playcount", t->playcount = clamp32(parseUnsigned(v))),
            MLW_SET("played_flag", t->mark_unplayed = flag(v) ? 1 : 2),
            MLW_SET("podcast", t->flag4 = flag(v) ? 1 : 0),
            MLW_SET("postgap", t->postgap = clamp32(parseUnsigned(v))),
            MLW_SET("pregap", t->pregap = clamp32(parseUnsigned(v))),
            MLW_SET("rating", t->rating = ratingOf(v)),
            MLW_SET("releasedate", t->time_released = hostTime(parseUnsigned(v))),
            MLW_SET("samplecount", if (v) t->samplecount = parseHexLe(*v)),
            MLW_SET("seasonnum", t->season_nr = clamp32(parseUnsigned(v))),
            MLW_SET("shuffleskip", t->skip_when_shuffling = flag(v) ? 1 : 0),
            MLW_SET("skipcount", t->skipcount = clamp32(parseUnsigned(v))),
            MLW_SET("songnum", t->track_nr = gint32(clamp32(parseUnsigned(v)))),
            MLW_SET("songs", t->tracks = gint32(clamp32(parseUnsigned(v)))),
            MLW_SET("soundcheck", t->soundcheck = clamp32(parseUnsigned(v))),
            MLW_SET("srate", const auto srate = parseUnsigned(v);
                    t->samplerate = guint16(srate == 0 || srate > 0xFFFF ? 44100 : srate);
                    t->samplerate2 = float(t->samplerate)),
            MLW_SET("starttime", t->starttime = clamp32(parseUnsigned(v))),
            MLW_SET("stoptime", t->stoptime = clamp32(parseUnsigned(v))),
            MLW_SET("time", t->tracklen = gint32(clamp32(parseUnsigned(v)))),
            MLW_SET("volume", t->volume = volumeRaw(parseSigned(v))),
            MLW_SET("year", t->year = gint32(clamp32(parseUnsigned(v)))),
        };
        // setterOf searches this table by halves, so the sorting is needed for more than tidiness:
        // an entry out of order could be missed.
        std::sort(s.begin(), s.end(), [](const SongSetter& a, const SongSetter& b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return s;
    }();
    return setters;
}

#undef MLW_SET

// Tells whether a number is written plainly and lies within its field's range, so that its setter
// need not clamp it, cut it off or skip characters. "128 kbps" is refused although parseUnsigned
// would read 128. Names without a bound, such as texts and the hex values, pass unchecked.
bool holdsAsGiven(std::string_view name, std::string_view value) {
    static const std::unordered_map<std::string_view, unsigned long long> largest = [] {
        std::unordered_map<std::string_view, unsigned long long> m;
        for (const char* n : {"addtime",     "bitrate",    "bookmark",  "cdnum",       "cds",
                              "changetime",  "episodenum", "filesize",  "gaplessdata", "lastplay",
                              "lastskip",    "mediatype",  "playcount", "postgap",     "pregap",
                              "releasedate", "seasonnum",  "skipcount", "songnum",     "songs",
                              "soundcheck",  "starttime",  "stoptime",  "time",        "year"})
            m.emplace(n, 0xFFFFFFFFULL);
        // A bound of 1 also marks the attribute as a flag, which the test for an empty value
        // relies on. A number that may be 0 or 1 but not empty would need another mark.
        for (const char* n :
             {"bookmarkable", "compilation", "played_flag", "podcast", "shuffleskip"})
            m.emplace(n, 1);
        // These bounds follow the limits and casts in songSetters(): has_gapless, for one, keeps
        // 16 bits there, so 65537 would be stored as 1. A change to a field's range has to be made
        // in both places.
        m.emplace("bpm", 0x7FFF);
        m.emplace("has_gapless", 0xFFFF);
        m.emplace("nocrossfade", 0xFFFF);
        m.emplace("srate", 0xFFFF);
        m.emplace("lyrics_flag", 0xFF);
        m.emplace("movie_flag", 0xFF);
        m.emplace("rating", 100);
        m.emplace("volume", 100);
        return m;
    }();
    const auto bound = largest.find(name);
    if (bound == largest.end()) return true;
    // A flag left empty is off, as the writer leaves a flag that is off.
    if (value.empty()) return bound->second == 1;
    // The sign is accepted for volume alone, as its setter is the one that reads signs. "-100" is
    // then tested as 100 and passes; a lone "-" leaves no digits and fails.
    const bool negative = name == "volume" && value.front() == '-';
    if (negative) value.remove_prefix(1);
    const auto digits = [](std::string_view v) {
        return !v.empty() &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A rating with a point is in stars, as in ratingOf, so its limit is 5 and not 100. Digits are
    // required on both sides of the first point: "4.5" passes, while "5.", ".5", "1.2.3" and "5.5"
    // do not.
    if (name == "rating" && value.find('.') != std::string_view::npos) {
        const std::size_t dot = value.find('.');
        if (!digits(value.substr(0, dot)) || !digits(value.substr(dot + 1))) return false;
        return std::strtod(std::string(value).c_str(), nullptr) <= 5.0;
    }
    // The limit of 12 characters keeps stoull from throwing on a number too long for it. The
    // largest bound has 10 digits, so only values padded with zeros are refused for length alone.
    if (!digits(value) || value.size() > 12) return false;
    return std::stoull(std::string(value)) <= bound->second;
}

// A track's attributes as topc writes them, in name order.
Attributes songAttributes(const Itdb_Track* t) {
    Attributes out;
    out.reserve(songFields().size());
    std::string value;
    for (const SongField& f : songFields()) {
        // The writers append, so the previous value has to go first. Unlike in appendSongLine, the
        // values are not escaped here.
        value.clear();
        if (f.value(t, value)) out.emplace_back(f.name, value);
    }
    return out;
}

// Without `before`, a new track is filled: all setters run, with null for what the line lacks.
// With it, only attributes that differ are set, so a field whose text is rounded, such as the
// volume, keeps its exact value while its text is unchanged. `before` must already be in name
// order, as it is searched without a check; `attrs` is sorted here if need be. With `texts` false
// the strings are left alone.
void applySongAttributes(Itdb_Track* t, const Attributes& attrs, const Attributes* before,
                         bool texts) {
    // Looked up by halves in name order, which is the order the work file's lines have.
    const auto byName = [](const auto& x, const auto& y) { return x.first < y.first; };
    Attributes sortedCopy;
    // The copy is made only for a list out of order; otherwise the caller's own is searched.
    const Attributes* sorted = &attrs;
    if (!std::is_sorted(attrs.begin(), attrs.end(), byName)) {
        sortedCopy = attrs;
        // Stable, so that equal names keep their order. The lookup finds the first of them, so the
        // first of two equal attributes wins whether or not sorting was needed.
        std::stable_sort(sortedCopy.begin(), sortedCopy.end(), byName);
        sorted = &sortedCopy;
    }
    auto lookup = [](const Attributes& in, std::string_view name) -> const std::string* {
        auto it = std::lower_bound(in.begin(), in.end(), name,
                                   [](const auto& e, std::string_view n) { return e.first < n; });
        return it != in.end() && it->first == name ? &it->second : nullptr;
    };
    auto changed = [&](std::string_view name, const std::string* now) {
        if (!before) return true;
        const std::string* was = lookup(*before, name);
        // With one side missing the pointers themselves are compared: both null means absent
        // before and now, hence unchanged; one null means the attribute was added or removed.
        return was == nullptr || now == nullptr ? was != now : *was != *now;
    };
    // Another program's text stays byte for byte while the line holds what the work file
    // made of it.
    auto textChanged = [&](std::string_view name, const std::string* now) {
        if (!before) return true;
        const std::string* was = lookup(*before, name);
        return was == nullptr || now == nullptr ? was != now : !readsAs(*was, *now);
    };
    for (const StringField& f : kStringFields) {
        if (!texts) break;
        const std::string* v = lookup(*sorted, f.attr);
        if (textChanged(f.attr, v)) setString(t, f.member, v);
    }
    for (const SongSetter& s : songSetters()) {
        const std::string* v = lookup(*sorted, s.name);
        // An attribute removed from the line counts as changed and reaches its setter as null:
        // taking out the year sets it to 0.
        if (changed(s.name, v)) s.set(t, v);
    }
    // These fields have no attribute of their own, so they are filled only for a new track; on a
    // known one the record's values stay. It has to come after the setters, as playcount2 copies
    // the count they have just set.
    if (!before) {
        t->playcount2 = t->playcount;
        t->transferred = TRUE;  // the file is on the iPod already
        t->visible = 1;
        // Lower-cased so that ".MP3" counts as well. GLib returns a new string, which is copied
        // and freed at once; a track without a path gives an empty one and is not taken for an
        // mp3.
        gchar* lower = t->ipod_path ? g_ascii_strdown(t->ipod_path, -1) : nullptr;
        const std::string path = lower ? lower : "";
        g_free(lower);
        // The length test comes first because the subtraction would wrap for a shorter path.
        const bool mp3 = path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0;
        t->type1 = 0;
        t->type2 = mp3 ? 1 : 0;
    }
}

// Null for a name without a setter. Otherwise the pointer leads into the static table and stays
// valid while the program runs.
const SongSetter* setterOf(std::string_view name) {
    const auto& all = songSetters();
    const auto it =
        std::lower_bound(all.begin(), all.end(), name,
                         [](const SongSetter& s, std::string_view n) { return s.name < n; });
    return it != all.end() && it->name == name ? &*it : nullptr;
}

bool isSongText(std::string_view attribute) {
    return std::any_of(std::begin(kStringFields), std::end(kStringFields),
                       [&](const StringField& f) { return attribute == f.attr; });
}

// Has to agree with what applySongAttributes does: a text or an attribute with a setter can change
// the track, while others, such as id, cannot. `leftOut` says that the line lacks the attribute,
// which matters for the two setters that ignore null: dbid_2 given is a change, dbid_2 missing is
// not.
bool changesTheDatabase(std::string_view attribute, bool leftOut) {
    if (isSongText(attribute)) return true;
    // The setters of these two keep the record's value when the line lacks them.
    if (leftOut && (attribute == "dbid_2" || attribute == "samplecount")) return false;
    return setterOf(attribute) != nullptr;
}

}  // namespace ipoddb
