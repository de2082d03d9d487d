#include "outside/ipoddb/ipod_db.h"

#include <gpod/itdb.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/rating.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/master_playlist.h"
#include "outside/ipoddb/raw_db.h"
#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/track_search.h"
#include "platform/fs/fs.h"
#include "platform/memory/present_memory.h"

namespace ipoddb {

namespace {

struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

// The cores this process may run on, not the machine's: more threads than cores only take
// turns, each with a heap of its own.
std::size_t coresToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::size_t(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

std::string takeError(GError* err, const char* fallback) {
    std::string msg = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return msg;
}

// The iTunes folder of an iPod laid out as every iPod of music is, found without libgpod: a
// start would otherwise load it only to be told this path. libgpod takes the names as they
// stand, and an iTunes_Control folder before iPod_Control; where one stands, its lookup
// decides.
std::optional<std::filesystem::path> plainITunesFolder(const std::string& mountpoint) {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    const stdfs::path root(mountpoint);
    // Whatever stands there, or cannot be looked at, is left to libgpod.
    if (stdfs::symlink_status(root / "iTunes_Control", ec).type() != stdfs::file_type::not_found)
        return std::nullopt;
    const stdfs::path itunes = root / "iPod_Control" / "iTunes";
    if (!stdfs::is_directory(itunes, ec)) return std::nullopt;
    return itunes;
}

std::string iTunesFolderOf(const std::string& mountpoint) {
    if (auto plain = plainITunesFolder(mountpoint)) return plain->string();
    gchar* found = itdb_get_itunes_dir(mountpoint.c_str());
    std::string dir = found ? found : "";
    g_free(found);
    return dir;
}

// --- numbers as gnuPod writes and reads them ---------------------------------------

std::string num(unsigned long long v) {
    return std::to_string(v);
}

time_t hostTime(unsigned long long mac) {
    return mac == 0 ? 0 : static_cast<time_t>(static_cast<long long>(mac) - kMacEpochOffset);
}

// The eight bytes as they lie in the file, in hex: what gnuPod calls a dbid.
void appendHexLe(std::string& out, std::uint64_t v) {
    static const char* digits = "0123456789abcdef";
    char s[16];
    for (int i = 0; i < 8; ++i) {
        const unsigned b = (v >> (8 * i)) & 0xFF;
        s[2 * i] = digits[b >> 4];
        s[2 * i + 1] = digits[b & 0xF];
    }
    out.append(s, sizeof s);
}

std::uint64_t parseHexLe(std::string_view s) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8 && std::size_t(2 * i + 1) < s.size(); ++i) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return 0;
        };
        v |= std::uint64_t((nib(s[2 * i]) << 4) | nib(s[2 * i + 1])) << (8 * i);
    }
    return v;
}

// gnuPod reads the first run of digits of a value; so do we, so that "128 kbps" is 128.
unsigned long long parseUnsigned(const std::string* v) {
    if (!v) return 0;
    const char* p = v->c_str();
    while (*p && (*p < '0' || *p > '9')) ++p;
    unsigned long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + unsigned(*p - '0');
        if (n > 0xFFFFFFFFFFFFULL) break;
    }
    return n;
}

long long parseSigned(const std::string* v) {
    if (!v) return 0;
    std::size_t i = 0;
    while (i < v->size() && (*v)[i] == ' ') ++i;
    const bool neg = i < v->size() && (*v)[i] == '-';
    const auto n = static_cast<long long>(parseUnsigned(v));
    return neg ? -n : n;
}

std::uint32_t clamp32(unsigned long long v) {
    return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : std::uint32_t(v);
}

bool flag(const std::string* v) {
    return v && !v->empty() && parseUnsigned(v) != 0;
}

// --- song attributes ----------------------------------------------------------------

struct StringField {
    const char* attr;
    gchar* Itdb_Track::*member;
    std::uint32_t type;  // of the string element holding it in the song's record
};

// Song texts by gnuPod's attribute names, in name order.
const StringField kStringFields[] = {
    {"album", &Itdb_Track::album, 3},
    {"albumartist", &Itdb_Track::albumartist, 22},
    {"artist", &Itdb_Track::artist, 4},
    {"artistthe", &Itdb_Track::sort_artist, 23},
    {"category", &Itdb_Track::category, 9},
    {"comment", &Itdb_Track::comment, 8},
    {"composer", &Itdb_Track::composer, 12},
    {"desc", &Itdb_Track::description, 14},
    {"fdesc", &Itdb_Track::filetype, 6},
    {"genre", &Itdb_Track::genre, 5},
    {"group", &Itdb_Track::grouping, 13},
    {"keywords", &Itdb_Track::keywords, 24},
    {"path", &Itdb_Track::ipod_path, 2},
    {"podcastguid", &Itdb_Track::podcasturl, 15},
    {"podcastrss", &Itdb_Track::podcastrss, 16},
    {"sortalbum", &Itdb_Track::sort_album, 28},
    {"sortalbumartist", &Itdb_Track::sort_albumartist, 29},
    {"sortcomposer", &Itdb_Track::sort_composer, 30},
    {"sorttitle", &Itdb_Track::sort_title, 27},
    {"sorttvshow", &Itdb_Track::sort_tvshow, 31},
    {"subtitle", &Itdb_Track::subtitle, 18},
    {"title", &Itdb_Track::title, 1},
    {"tvepisode", &Itdb_Track::tvepisode, 20},
    {"tvnetwork", &Itdb_Track::tvnetwork, 21},
    {"tvshow", &Itdb_Track::tvshow, 19},
};

int volumePercent(gint32 raw) {
    // Read as gnuPod reads it: a negative value is taken one step nearer to zero (its reader
    // wraps at 2^32 - 1), then rounded to the nearest whole percent, halves to even. The
    // percent gnuPod or toipod wrote comes back the same either way.
    const long long v0 = raw < 0 ? static_cast<long long>(raw) + 1 : raw;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", double(v0) / 2.55);
    int v = std::atoi(buf);
    return std::abs(v) > 100 ? 0 : v;
}

gint32 volumeRaw(long long percent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", double(percent) * 2.55);
    const int v = std::atoi(buf);
    // A volume out of range is not passed on: the iPod would play that song far too loud.
    return std::abs(v) > 255 ? 0 : v;
}

// Every song attribute by gnuPod's name, with how to write its value; the table is kept in
// name order, the order gnuPod writes attributes in. An entry appends its value, unescaped,
// to the text it is given; one that returns false appended nothing and leaves its attribute
// out.
struct SongField {
    const char* name;
    bool (*value)(const Itdb_Track*, std::string&);
};

template <typename T>
bool putNumber(std::string& v, T n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    v.append(buf, res.ptr);
    return true;
}

bool putMacTime(std::string& v, time_t t) {
    return t == 0 ? (v += '0', true) : putNumber(v, static_cast<long long>(t) + kMacEpochOffset);
}

#define MLW_STR(attr, member)                                  \
    {                                                          \
        attr, [](const Itdb_Track* t, std::string& v) {        \
            return t->member ? (v += t->member, true) : false; \
        }                                                      \
    }
#define MLW_NUM(attr, expr)                                                          \
    {                                                                                \
        attr, [](const Itdb_Track* t, std::string& v) { return putNumber(v, expr); } \
    }
#define MLW_TIME(attr, member)                                                             \
    {                                                                                      \
        attr, [](const Itdb_Track* t, std::string& v) { return putMacTime(v, t->member); } \
    }
#define MLW_FLAG(attr, expr)                                                                      \
    {                                                                                             \
        attr,                                                                                     \
            [](const Itdb_Track* t, std::string& v) { return (expr) ? (v += '1', true) : false; } \
    }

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
        out += openings[i];
        const std::size_t at = out.size();
        if (!fields[i].value(t, out)) {
            out.resize(opening);
            continue;
        }
        const std::string_view value = std::string_view(out).substr(at);
        if (const std::size_t plain = plainPrefix(value); plain < value.size()) {
            scratch.assign(value.substr(plain));
            out.resize(at + plain);
            appendEscaped(out, scratch);
        }
        out.append("\" ", 2);
        ++written;
    }
    out.append("/>\n", 3);
    return written;
}

// The values of the track a reader of songs takes, as appendSongLine writes them.
void fillRecordSong(RecordSong& song, const Itdb_Track* t) {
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

// 0 to 100. The suite's own writer leaves a rating of part stars ("3.5") as stars in the
// line, so a value with a decimal point is read as stars; read as digits it would be lost.
guint32 ratingOf(const std::string* v) {
    if (v && v->find('.') != std::string::npos) {
        return static_cast<guint32>(
            ModMainCode::FileRatingOfStars(std::strtod(v->c_str(), nullptr)));
    }
    return std::min<guint32>(clamp32(parseUnsigned(v)), 100);
}

void setString(Itdb_Track* t, gchar* Itdb_Track::*member, const std::string* v) {
    g_free(t->*member);
    t->*member = v ? g_strdup(v->c_str()) : nullptr;
}

// How one work-file attribute is put into a track; `v` is nullptr when the line lacks it.
struct SongSetter {
    const char* name;
    void (*set)(Itdb_Track*, const std::string* v);
};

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
        std::sort(s.begin(), s.end(), [](const SongSetter& a, const SongSetter& b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return s;
    }();
    return setters;
}

#undef MLW_SET

// Whether the database holds a song's value as the work file gives it: a number its field
// keeps whole, where the setter above would put a value cut to fit, a sign dropped or
// letters read as nothing in its place. A rating may be given in stars as well (a decimal
// point: part stars, held on the scale of 0 to 100). Values the setters keep as texts or
// bytes (dbid_2, samplecount) and the song's texts are not weighed here.
bool holdsAsGiven(std::string_view name, std::string_view value) {
    static const std::unordered_map<std::string_view, unsigned long long> largest = [] {
        std::unordered_map<std::string_view, unsigned long long> m;
        for (const char* n : {"addtime",     "bitrate",    "bookmark",  "cdnum",       "cds",
                              "changetime",  "episodenum", "filesize",  "gaplessdata", "lastplay",
                              "lastskip",    "mediatype",  "playcount", "postgap",     "pregap",
                              "releasedate", "seasonnum",  "skipcount", "songnum",     "songs",
                              "soundcheck",  "starttime",  "stoptime",  "time",        "year"})
            m.emplace(n, 0xFFFFFFFFULL);
        for (const char* n :
             {"bookmarkable", "compilation", "played_flag", "podcast", "shuffleskip"})
            m.emplace(n, 1);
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
    const bool negative = name == "volume" && value.front() == '-';
    if (negative) value.remove_prefix(1);
    const auto digits = [](std::string_view v) {
        return !v.empty() &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (name == "rating" && value.find('.') != std::string_view::npos) {
        const std::size_t dot = value.find('.');
        if (!digits(value.substr(0, dot)) || !digits(value.substr(dot + 1))) return false;
        return std::strtod(std::string(value).c_str(), nullptr) <= 5.0;
    }
    if (!digits(value) || value.size() > 12) return false;
    return std::stoull(std::string(value)) <= bound->second;
}

// A track's attributes as topc writes them, in name order.
Attributes songAttributes(const Itdb_Track* t) {
    Attributes out;
    out.reserve(songFields().size());
    std::string value;
    for (const SongField& f : songFields()) {
        value.clear();
        if (f.value(t, value)) out.emplace_back(f.name, value);
    }
    return out;
}

// Puts the work file's attributes into a track. A track read from the iPod's database
// comes with `before`, its attributes as topc wrote them: an attribute the work file
// still holds as it was is left alone, so that a value the line holds rounded (the volume
// in whole percent) or not at all (the second play count, libgpod's values per song) comes
// back exactly as the database had it, and only what was changed is written.
void applySongAttributes(Itdb_Track* t, const Attributes& attrs, const Attributes* before,
                         bool texts = true) {
    // Looked up by halves in name order, which is the order the work file's lines have.
    const auto byName = [](const auto& x, const auto& y) { return x.first < y.first; };
    Attributes sortedCopy;
    const Attributes* sorted = &attrs;
    if (!std::is_sorted(attrs.begin(), attrs.end(), byName)) {
        sortedCopy = attrs;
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
        if (changed(s.name, v)) s.set(t, v);
    }
    if (!before) {
        t->playcount2 = t->playcount;
        t->transferred = TRUE;  // the file is on the iPod already
        t->visible = 1;
        gchar* lower = t->ipod_path ? g_ascii_strdown(t->ipod_path, -1) : nullptr;
        const std::string path = lower ? lower : "";
        g_free(lower);
        const bool mp3 = path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0;
        t->type1 = 0;
        t->type2 = mp3 ? 1 : 0;
    }
}

// --- smart playlists ----------------------------------------------------------------

struct Named {
    std::uint32_t value;
    const char* name;
};

const Named kSplFields[] = {
    {2, "TITLE"},       {3, "ALBUM"},      {4, "ARTIST"},     {5, "bitrate"},
    {6, "srate"},       {7, "year"},       {8, "GENRE"},      {9, "FDESC"},
    {10, "changetime"}, {11, "tracknum"},  {12, "size"},      {13, "time"},
    {14, "COMMENT"},    {16, "addtime"},   {18, "COMPOSER"},  {22, "playcount"},
    {23, "lastplay"},   {24, "cdnum"},     {25, "rating"},    {31, "compilation"},
    {35, "bpm"},        {39, "GROUP"},     {40, "playlist"},  {54, "DESCRIPTION"},
    {55, "CATEGORY"},   {57, "podcast"},   {60, "videokind"}, {62, "TVSHOW"},
    {63, "seasonnum"},  {68, "skipcount"}, {69, "lastskip"},  {71, "ALBUMARTIST"},
};
const Named kStringActions[] = {{1, "IS"}, {2, "CONTAINS"}, {4, "STARTWITH"}, {8, "ENDWITH"}};
const Named kNumActions[] = {{0x01, "eq"},      {0x10, "gt"},        {0x20, "gtoreq"},
                             {0x40, "lt"},      {0x80, "ltoreq"},    {0x100, "range"},
                             {0x200, "within"}, {0x400, "binaryis"}, {0x800, "splunk1"}};
const Named kWithinUnits[] = {{86400, "day"}, {604800, "week"}, {2628000, "month"}};
const Named kLimitItems[] = {
    {1, "minute"}, {2, "megabyte"}, {3, "song"}, {4, "hour"}, {5, "gigabyte"}};
const Named kLimitSorts[] = {{2, "random"},
                             {3, "title"},
                             {4, "album"},
                             {5, "artist"},
                             {7, "genre"},
                             {0x10, "addtime_high"},
                             {0x80000010, "addtime_low"},
                             {0x14, "playcount_high"},
                             {0x80000014, "playcount_low"},
                             {0x15, "lastplay_high"},
                             {0x80000015, "lastplay_low"},
                             {0x17, "rating_high"},
                             {0x80000017, "rating_low"}};
const char* const kCheckRules[] = {"", "limit", "spl", "both"};

template <std::size_t N>
const char* nameOf(const Named (&table)[N], std::uint32_t v) {
    for (const Named& n : table)
        if (n.value == v) return n.name;
    return nullptr;
}

template <std::size_t N>
bool valueOf(const Named (&table)[N], std::string_view name, std::uint32_t& v,
             bool ignoreCase = false) {
    for (const Named& n : table) {
        if (name == n.name ||
            (ignoreCase && g_ascii_strcasecmp(std::string(name).c_str(), n.name) == 0)) {
            v = n.value;
            return true;
        }
    }
    return false;
}

bool isDateRule(const Itdb_SPLRule* r) {
    return itdb_splr_get_field_type(r) == ITDB_SPLFT_DATE &&
           (r->action & 0xFFFFFF) != ITDB_SPLACTION_IS_IN_THE_LAST;
}

Attributes ruleAttributes(const Itdb_SPLRule* r) {
    const std::uint32_t kind = r->action >> 24;
    const std::uint32_t base = r->action & 0xFFFFFF;
    std::string action = kind == 2 ? "!" : kind == 3 ? "NOT_" : "";
    std::string value;
    if (kind == 1 || kind == 3) {
        if (const char* n = nameOf(kStringActions, base)) action += n;
        value = r->string ? r->string : "";
    } else {
        if (const char* n = nameOf(kNumActions, base)) action += n;
        if (base == ITDB_SPLACTION_IS_IN_THE_LAST && r->fromvalue == ITDB_SPL_DATE_IDENTIFIER) {
            const char* unit = nameOf(kWithinUnits, std::uint32_t(r->fromunits));
            value = unit ? std::to_string(-r->fromdate) + "_" + unit : "1_day";
        } else {
            std::uint64_t from = r->fromvalue, to = r->tovalue;
            if (isDateRule(r)) {
                from = from ? from + kMacEpochOffset : 0;
                to = to ? to + kMacEpochOffset : 0;
            }
            value = std::to_string(from & 0xFFFFFFFFU) + ":" + std::to_string(to & 0xFFFFFFFFU);
        }
    }
    const char* field = nameOf(kSplFields, r->field);
    return {{"action", action}, {"field", field ? field : ""}, {"string", value}};
}

bool applyRule(Itdb_SPLRule* r, const Attributes& a, std::string& warning) {
    const std::string field = attributeOr(a, "field");
    std::string action = attributeOr(a, "action");
    const std::string value = attributeOr(a, "string");
    std::uint32_t fieldNo = 0;
    bool stringField = false;
    for (const Named& n : kSplFields) {
        const bool upper = n.name[0] >= 'A' && n.name[0] <= 'Z';
        if (g_ascii_strcasecmp(field.c_str(), n.name) == 0) {
            fieldNo = n.value;
            stringField = upper;
            break;
        }
    }
    if (fieldNo == 0) {
        warning = "unknown smart playlist field '" + field + "'";
        return false;
    }
    r->field = fieldNo;
    std::uint32_t act = 0;
    if (stringField) {
        std::uint32_t prefix = 0x01000000;
        if (action.rfind("NOT_", 0) == 0) {
            prefix = 0x03000000;
            action.erase(0, 4);
        }
        if (!valueOf(kStringActions, action, act, true)) {
            warning = "unknown smart playlist action '" + action + "'";
            return false;
        }
        r->action = prefix | act;
        g_free(r->string);
        r->string = g_strdup(value.c_str());
        return true;
    }
    std::uint32_t prefix = 0;
    if (!action.empty() && action[0] == '!') {
        prefix = 0x02000000;
        action.erase(0, 1);
    }
    if (!valueOf(kNumActions, action, act, true)) {
        warning = "unknown smart playlist action '" + action + "'";
        return false;
    }
    r->action = prefix | act;
    g_free(r->string);
    r->string = nullptr;
    if (act == ITDB_SPLACTION_IS_IN_THE_LAST) {
        const auto us = value.find('_');
        std::uint32_t unit = 0;
        if (us == std::string::npos || !valueOf(kWithinUnits, value.substr(us + 1), unit, true)) {
            warning = "unknown time span '" + value + "'";
            return false;
        }
        const auto n = std::max<long long>(1, std::atoll(value.substr(0, us).c_str()));
        r->fromvalue = ITDB_SPL_DATE_IDENTIFIER;
        r->fromdate = -n;
        r->fromunits = unit;
        r->tovalue = ITDB_SPL_DATE_IDENTIFIER;
        r->todate = 0;
        r->tounits = 1;
        return true;
    }
    const auto colon = value.find(':');
    const std::string fromText = value.substr(0, colon);
    const std::string toText = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    std::uint64_t from = parseUnsigned(&fromText);
    std::uint64_t to = toText.empty() ? from : parseUnsigned(&toText);
    if (isDateRule(r)) {
        from = from > std::uint64_t(kMacEpochOffset) ? from - kMacEpochOffset : 0;
        to = to > std::uint64_t(kMacEpochOffset) ? to - kMacEpochOffset : 0;
    }
    r->fromvalue = from;
    r->tovalue = to;
    r->fromdate = r->todate = 0;
    r->fromunits = r->tounits = 1;
    return true;
}

Attributes smartAttributes(const Itdb_Playlist* pl) {
    const Itdb_SPLPref& p = pl->splpref;
    const char* item = nameOf(kLimitItems, p.limittype);
    const char* sort = nameOf(kLimitSorts, p.limitsort);
    const unsigned check = (p.checklimits ? 1 : 0) + (p.checkrules ? 2 : 0);
    return {{"checkrule", kCheckRules[check]},
            {"limititem", item ? item : ""},
            {"limitsort", sort ? sort : "random"},
            {"limitval", num(p.limitvalue)},
            {"liveupdate", p.liveupdate ? "1" : ""},
            {"matchany", num(pl->splrules.match_operator)},
            {"moselected", p.matchcheckedonly ? "1" : ""},
            {"name", pl->name ? pl->name : ""},
            {"plid", num(pl->id & 0xFFFFFFFFU)}};
}

void applySmartAttributes(Itdb_Playlist* pl, const Attributes& a) {
    Itdb_SPLPref& p = pl->splpref;
    p.liveupdate = flag(findAttribute(a, "liveupdate")) ? 1 : 0;
    p.matchcheckedonly = flag(findAttribute(a, "moselected")) ? 1 : 0;
    const std::string check = attributeOr(a, "checkrule");
    p.checklimits = (check == "limit" || check == "both") ? 1 : 0;
    p.checkrules = (check == "spl" || check == "both") ? 1 : 0;
    std::uint32_t v = 0;
    p.limittype = valueOf(kLimitItems, attributeOr(a, "limititem"), v, true)
                      ? v
                      : std::uint32_t(ITDB_LIMITTYPE_SONGS);
    p.limitsort = valueOf(kLimitSorts, attributeOr(a, "limitsort"), v, true)
                      ? v
                      : std::uint32_t(ITDB_LIMITSORT_RANDOM);
    p.limitvalue = clamp32(parseUnsigned(findAttribute(a, "limitval")));
    pl->splrules.match_operator =
        flag(findAttribute(a, "matchany")) ? guint32(ITDB_SPLMATCH_OR) : guint32(ITDB_SPLMATCH_AND);
}

// Attributes compared without regard to their order.
bool sameAttributes(Attributes a, Attributes b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// A playlist as the database had it before the write, for what the work file's line does
// not carry or holds in its own terms: the whole id, libgpod's flags and sort order, and
// each smart rule and setting exactly as stored (the relative dates of "in the last" rules,
// sort orders the line has no name for). What the line holds as it was read is written as
// it was; what the user changed is written from the line.
struct OldList {
    struct Rule {
        Itdb_SPLRule values{};
        std::string text;
        bool hasText = false;
        Attributes attrs;
    };
    std::uint64_t id = 0;
    bool smart = false;
    guint8 type = 0, flag1 = 0, flag2 = 0, flag3 = 0;
    time_t timestamp = 0;
    guint32 sortorder = 0;
    Itdb_SPLPref pref{};
    guint32 matchOperator = 0;
    Attributes settings;  // smartAttributes() without name and plid
    std::vector<Rule> rules;

    explicit OldList(const Itdb_Playlist* pl)
        : id(pl->id),
          smart(pl->is_spl),
          type(pl->type),
          flag1(pl->flag1),
          flag2(pl->flag2),
          flag3(pl->flag3),
          timestamp(pl->timestamp),
          sortorder(pl->sortorder),
          pref(pl->splpref),
          matchOperator(pl->splrules.match_operator) {
        if (!smart) return;
        settings = withoutNameAndId(smartAttributes(pl));
        for (GList* r = pl->splrules.rules; r; r = r->next) {
            const auto* rule = static_cast<const Itdb_SPLRule*>(r->data);
            Rule kept;
            kept.values = *rule;
            kept.values.string = nullptr;
            kept.hasText = rule->string != nullptr;
            if (rule->string) kept.text = rule->string;
            kept.attrs = ruleAttributes(rule);
            rules.push_back(std::move(kept));
        }
    }

    static Attributes withoutNameAndId(Attributes a) {
        std::erase_if(a, [](const auto& kv) { return kv.first == "name" || kv.first == "plid"; });
        return a;
    }

    void carryTo(Itdb_Playlist* pl) const {
        pl->type = type;
        pl->flag1 = flag1;
        pl->flag2 = flag2;
        pl->flag3 = flag3;
        pl->timestamp = timestamp;
        pl->sortorder = sortorder;
    }
    bool sameSettings(const Attributes& line) const {
        return sameAttributes(settings, withoutNameAndId(line));
    }
    void carrySettingsTo(Itdb_Playlist* pl) const {
        pl->splpref = pref;
        pl->splrules.match_operator = matchOperator;
    }
    bool sameRule(std::size_t k, const Attributes& line) const {
        return k < rules.size() && sameAttributes(rules[k].attrs, line);
    }
    void carryRuleTo(std::size_t k, Itdb_SPLRule* r) const {
        const Rule& kept = rules[k];
        g_free(r->string);
        *r = kept.values;
        r->string = kept.hasText ? g_strdup(kept.text.c_str()) : nullptr;
    }
};

// The reason the file or its folder could not be flushed, or "" when both were. A file our
// own durable replace put there had its bytes waited for before the rename: its folder, which
// holds the rename, is all that is left to wait for (on an iPod's FAT each wait is a flush
// of the device's cache, which costs more than the small file).
std::string flushToDevice(const std::filesystem::path& file, bool bytesWaitedFor = false) {
    std::vector<std::filesystem::path> flushed{file.parent_path()};
    if (!bytesWaitedFor) flushed.insert(flushed.begin(), file);
    for (const auto& p : flushed) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return p.string() + ": " + std::strerror(errno);
        const int rc = ::fsync(fd);
        const int why = errno;
        ::close(fd);
        if (rc != 0 && why != EINVAL) return p.string() + ": " + std::strerror(why);
    }
    return {};
}

// What libgpod says on its own while it works is gathered, so that it reaches the user as
// the tool's warnings instead of as assertions.
class LibgpodMessages {
public:
    LibgpodMessages() { previous_ = g_log_set_default_handler(&LibgpodMessages::collect, this); }
    ~LibgpodMessages() { g_log_set_default_handler(previous_, nullptr); }
    LibgpodMessages(const LibgpodMessages&) = delete;
    LibgpodMessages& operator=(const LibgpodMessages&) = delete;
    std::vector<std::string> take() { return std::move(messages_); }

private:
    static void collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        std::string m = message ? message : "";
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        auto& list = static_cast<LibgpodMessages*>(self)->messages_;
        m = "libgpod: " + m;
        if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(std::move(m));
    }
    GLogFunc previous_ = nullptr;
    std::vector<std::string> messages_;
};

// Why libgpod would write the rule other than it stands (it keeps no value for a yes/no
// field), or "" when it writes it as given.
std::string ruleChangedByLibgpod(const Itdb_SPLRule* r) {
    if (itdb_splr_get_field_type(r) == ITDB_SPLFT_STRING) return {};
    LibgpodMessages quiet;
    const ItdbSPLActionType type = itdb_splr_get_action_type(r);
    if (type == ITDB_SPLAT_UNKNOWN || type == ITDB_SPLAT_INVALID) return {};
    Itdb_SPLRule probe = *r;
    probe.string = nullptr;
    itdb_splr_validate(&probe);
    if (probe.fromvalue != r->fromvalue || probe.tovalue != r->tovalue ||
        probe.fromdate != r->fromdate || probe.todate != r->todate)
        return "is written by libgpod with the value " + std::to_string(probe.fromvalue) + ":" +
               std::to_string(probe.tovalue);
    return {};
}

// libgpod writes the database beside the old one as "iTunesDB.XXXXXX" and renames it into
// place; a write that is killed leaves that file behind. A marker of our own stands in the
// folder while a write runs, so the next write that succeeds knows the leftovers for ours:
// database temp files made since a marker that was never taken away.
class WriteMarker {
public:
    explicit WriteMarker(const std::string& mountpoint) {
        const std::string dir = iTunesFolderOf(mountpoint);
        if (dir.empty()) return;
        dir_ = dir;
        marker_ = dir_ / "iTunesDB.mellowin-writing";
        std::error_code ec;
        const auto stale = std::filesystem::last_write_time(marker_, ec);
        if (!ec) {
            // A marker left by a killed write keeps its time, so that the leftovers of
            // every killed write since the first one are known for ours, not only the last.
            staleSince_ = stale;
            return;
        }
        const int fd = ::open(marker_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        made_ = fd >= 0;
        if (made_) ::close(fd);
    }
    WriteMarker(const WriteMarker&) = delete;
    WriteMarker& operator=(const WriteMarker&) = delete;

    // After a write that succeeded: the leftovers of the killed ones (libgpod's temp files
    // and ours) go, then the marker.
    void done() {
        if (marker_.empty()) return;
        std::error_code ec;
        if (staleSince_) {
            // FAT keeps times to two seconds.
            const auto since = *staleSince_ - std::chrono::seconds(2);
            for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
                const std::string name = e.path().filename().string();
                if (!isLibgpodTemp(name) && name.rfind("iTunesDB.mlw-tmp-", 0) != 0) continue;
                std::error_code tec;
                const auto t = e.last_write_time(tec);
                if (!tec && t >= since) std::filesystem::remove(e.path(), tec);
            }
        }
        std::filesystem::remove(marker_, ec);
    }
    // A write that failed: the database temp files made since it began (libgpod's, which
    // it leaves when the disk is full) go with it, instead of waiting for the next write that
    // succeeds; then the marker as abandon() takes it.
    void failed() {
        if (!marker_.empty()) {
            const auto since = began_ - std::chrono::seconds(2);  // FAT keeps two-second times
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
                if (!isLibgpodTemp(e.path().filename().string())) continue;
                std::error_code tec;
                const auto t = e.last_write_time(tec);
                if (!tec && t >= since) std::filesystem::remove(e.path(), tec);
            }
        }
        abandon();
    }
    // A write given up before it replaced anything: a marker it made goes, one a killed
    // write left stays for the write that succeeds.
    void abandon() {
        if (!made_) return;
        std::error_code ec;
        std::filesystem::remove(marker_, ec);
    }

    static bool isLibgpodTemp(const std::string& name) {
        static const std::string stem = "iTunesDB.";
        if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
        return std::all_of(name.begin() + long(stem.size()), name.end(),
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    }

private:
    std::filesystem::path dir_, marker_;
    std::optional<std::filesystem::file_time_type> staleSince_;
    std::filesystem::file_time_type began_ = std::filesystem::file_time_type::clock::now();
    bool made_ = false;
};

// The file's bytes, read without first filling memory that the read fills anyway, into
// pages already present: a database of a hundred megabytes and more is read on every write.
struct FileBytes {
    platform::memory::PresentBuffer data;
    std::size_t size = 0;
    std::string_view view() const { return {data.data(), size}; }
    std::span<char> span() { return {data.data(), size}; }
};
// With `stamp`, the bytes are stamped as they are read (readStamped).
bool readFd(int fd, FileBytes& bytes, StreamedStamp* stamp = nullptr) {
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        bytes.size = std::size_t(st.st_size);
        bytes.data = platform::memory::PresentBuffer(bytes.size);
        ok = readStamped(fd, bytes.span(), stamp);
        // A file grown since its size was taken is not the one measured.
        char more = 0;
        ssize_t extra = 0;
        while (ok && (extra = ::read(fd, &more, 1)) < 0 && errno == EINTR) {
        }
        ok = ok && extra == 0;
    }
    ::close(fd);
    return ok;
}

// The iPod's database put in place only while the name holds what `check` found there.
void replaceDatabase(const std::string& target, const NextPart& next, const TargetCheck& check,
                     const std::function<void(int fd)>& beforeWait = {}, bool straight = false) {
    try {
        writeFileAtomically(target, next, true, check, beforeWait, straight);
    } catch (const TargetChangedMeanwhile&) {
        throw DatabaseChanged();
    } catch (const DiskFull&) {
        throw std::runtime_error("the iPod is full: its database could not be written");
    }
}
void replaceDatabase(const std::string& target, std::string_view bytes, const TargetCheck& check) {
    bool given = false;
    replaceDatabase(
        target,
        [&]() -> std::optional<std::string_view> {
            if (std::exchange(given, true)) return std::nullopt;
            return bytes;
        },
        check);
}

// A rule libgpod writes with other values than it was given, put right in the file.
struct RuleMend {
    const Itdb_Playlist* playlist;
    std::size_t rule;
    std::uint64_t from, to;
    std::string message;  // for the user when the file cannot be mended
};

// Writes the values of the rules into the database file libgpod wrote, in both playlist
// sections. A database that carries a signature is left alone: changing a byte would
// break it. False when the file was not mended.
bool mendRules(const std::string& path, const std::vector<RuleMend>& mends) {
    // The file this write just put there: one another program put in its place since stays.
    std::string b;
    std::optional<platform::fs::FileIdentity> written;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        written = platform::fs::identityOf(fd);
        FileBytes read;
        if (!readFd(fd, read) || !written) return false;
        b.assign(read.view());
    }
    auto le32 = [&](std::size_t at, std::uint32_t& v) {
        if (at + 4 > b.size()) return false;
        v = std::uint32_t(static_cast<unsigned char>(b[at])) |
            std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
            std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
            std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
        return true;
    };
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    auto putBe64 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) b[at + std::size_t(i)] = char(v & 0xFF);
    };
    std::uint32_t hdr = 0, children = 0;
    if (b.compare(0, 4, "mhbd") != 0 || !le32(4, hdr) || !le32(20, children) || hdr < 0x72 + 46)
        return false;
    for (std::size_t i = 0x58; i < 0x72 + 46; ++i)
        if (b[i] != 0 && (i < 0x58 + 20 || i >= 0x72)) return false;
    std::size_t done = 0;
    std::size_t at = hdr;
    for (std::uint32_t c = 0; c < children; ++c) {
        std::uint32_t h = 0, total = 0, type = 0;
        if (!le32(at + 4, h) || !le32(at + 8, total) || !le32(at + 12, type) || total < h)
            return false;
        if (type == 2 || type == 3) {
            std::uint32_t lh = 0, lists = 0;
            std::size_t p = at + h;
            if (!le32(p + 4, lh) || !le32(p + 8, lists)) return false;
            p += lh;
            for (std::uint32_t l = 0; l < lists; ++l) {
                std::uint32_t yh = 0, ytotal = 0, mhods = 0, lo = 0, hi = 0;
                if (!le32(p + 4, yh) || !le32(p + 8, ytotal) || !le32(p + 12, mhods) ||
                    !le32(p + 28, lo) || !le32(p + 32, hi) || p + ytotal > b.size())
                    return false;
                const std::uint64_t id = (std::uint64_t(hi) << 32) | lo;
                std::size_t q = p + yh;
                for (std::uint32_t k = 0; k < mhods; ++k) {
                    std::uint32_t mtotal = 0, mtype = 0;
                    if (!le32(q + 8, mtotal) || !le32(q + 12, mtype) || mtotal == 0) return false;
                    const std::size_t slst = q + 24;
                    if (mtype == 51 && slst + 136 <= b.size() && b.compare(slst, 4, "SLst") == 0) {
                        const std::uint32_t rules = be32(slst + 8);
                        std::size_t r = slst + 136;
                        for (std::uint32_t n = 0; n < rules && r + 56 <= q + mtotal; ++n) {
                            const std::uint32_t len = be32(r + 52);
                            for (const RuleMend& m : mends) {
                                if (m.playlist->id != id || m.rule != n || len != 0x44 ||
                                    r + 56 + 48 > b.size())
                                    continue;
                                putBe64(r + 56, m.from);
                                putBe64(r + 56 + 24, m.to);
                                ++done;
                            }
                            r += 56 + len;
                        }
                    }
                    q += mtotal;
                }
                p += ytotal;
            }
        }
        at += total;
    }
    if (done == 0) return false;
    try {
        replaceDatabase(path, b, [&] { return platform::fs::NameHolds::theFile(*written); });
    } catch (const DatabaseChanged&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// libgpod gives the first song this number and counts up from it.
constexpr std::uint32_t kFirstTrackId = 52;

// The generations whose database libgpod neither signs nor compresses.
bool unsignedGeneration(const Itdb_IpodInfo* info) {
    switch (info ? info->ipod_generation : ITDB_IPOD_GENERATION_UNKNOWN) {
        case ITDB_IPOD_GENERATION_UNKNOWN:
        case ITDB_IPOD_GENERATION_FIRST:
        case ITDB_IPOD_GENERATION_SECOND:
        case ITDB_IPOD_GENERATION_THIRD:
        case ITDB_IPOD_GENERATION_FOURTH:
        case ITDB_IPOD_GENERATION_PHOTO:
        case ITDB_IPOD_GENERATION_MINI_1:
        case ITDB_IPOD_GENERATION_MINI_2:
        case ITDB_IPOD_GENERATION_NANO_1:
        case ITDB_IPOD_GENERATION_NANO_2:
        case ITDB_IPOD_GENERATION_VIDEO_1:
        case ITDB_IPOD_GENERATION_VIDEO_2:
            return true;
        default:
            return false;
    }
}

// Whether the iPod describes itself in a SysInfoExtended file, which may say otherwise than
// its generation does.
bool describesItself(const std::string& mountpoint) {
    gchar* device = itdb_get_device_dir(mountpoint.c_str());
    if (!device) return false;
    gchar* extended = g_build_filename(device, "SysInfoExtended", nullptr);
    const bool described = g_file_test(extended, G_FILE_TEST_EXISTS);
    g_free(extended);
    g_free(device);
    return described;
}

// Whether the iPod keeps a plain database: one libgpod neither signs nor compresses nor
// writes beside a shuffle's or an SQLite library. A device that describes itself in
// SysInfoExtended may say otherwise, so it is not taken for one.
bool keepsPlainDatabase(Itdb_iTunesDB* db, const std::string& mountpoint) {
    return unsignedGeneration(itdb_device_get_ipod_info(db->device)) &&
           !describesItself(mountpoint);
}

// A file's bytes, with room for `extra` more.
bool readWithRoom(const std::string& path, std::size_t extra, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        bytes.reserve(std::size_t(st.st_size) + extra);
        bytes.resize(std::size_t(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += std::size_t(n);
        }
    }
    ::close(fd);
    return ok;
}

// Throws DatabaseChanged when the database at the path is not the one the caller expected:
// another program wrote it after the caller read it, and replacing it would lose that write.
// Gives what the name must still hold when the new database takes it: the very file hashed
// (or none), so that one renamed in after the check is not replaced either.
platform::fs::NameHolds checkStillExpected(const std::string& dbPath, const WriteOptions& opts) {
    using platform::fs::NameHolds;
    if (!opts.expectedDatabase) return NameHolds::anything();
    const int fd = opts.ipod ? opts.ipod->open(dbPath, O_RDONLY | O_CLOEXEC)
                             : ::open(dbPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Taken before the bytes: a write while they are hashed then shows at the replacement.
    const std::optional<platform::fs::FileIdentity> hashed = platform::fs::identityOf(fd);
    const std::string now = databaseStamp(fd);
    if (fd >= 0) ::close(fd);
    if (now != *opts.expectedDatabase || (fd >= 0 && !hashed)) throw DatabaseChanged();
    return hashed ? NameHolds::theFile(*hashed) : NameHolds::nothing();
}

// The iPod is still the one the tool found, and its iTunes folder a folder on it: the
// database is never written through a link planted in its place.
void checkStillOnTheIpod(const WriteOptions& opts) {
    if (!opts.ipod) return;
    opts.ipod->check();
    struct stat st {};
    const auto itunes =
        platform::fs::resolveCaseInsensitive(opts.ipod->mountpoint(), {"iPod_Control", "iTunes"});
    if (!opts.ipod->stat(itunes, st) || !S_ISDIR(st.st_mode))
        throw std::runtime_error("the iPod's iTunes folder " + itunes.string() +
                                 " is not a folder on the iPod");
}

// Writes the database with the master playlist's entries made by us (see
// master_playlist.h): libgpod writes the rest into a file in the private temp folder,
// the entries go into it, and the whole is written to the iPod beside the database and
// renamed into place. False, with nothing in place, when libgpod's file is not laid out
// as expected; the caller then has libgpod write it all.
bool writeWithOurMasterEntries(Itdb_iTunesDB* db, Itdb_Playlist* mpl, const std::string& target,
                               const WriteOptions& opts) {
    namespace fs = std::filesystem;
    const fs::path temp = platform::fs::tempFolderNative();
    std::error_code ec;
    // What a killed write left there: a write in progress is never this old.
    const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const auto& e : fs::directory_iterator(temp, ec)) {
        const std::string name = e.path().filename().string();
        std::error_code tec;
        if (name.rfind("iTunesDB-", 0) == 0 && name.find(".partial") != std::string::npos &&
            e.last_write_time(tec) < stale && !tec)
            fs::remove(e.path(), tec);
    }
    const std::string partial =
        (temp / ("iTunesDB-" + std::to_string(::getpid()) + ".partial")).string();
    struct Remove {
        const std::string& path;
        ~Remove() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } removePartial{partial};

    GList* members = mpl->members;
    const int num = mpl->num;
    GError* err = nullptr;
    mpl->members = nullptr;
    mpl->num = 0;
    const gboolean wrote = itdb_write_file(db, partial.c_str(), &err);
    mpl->members = members;
    mpl->num = num;
    if (!wrote)
        throw std::runtime_error("cannot write the iPod's database: " +
                                 takeError(err, "unknown error"));
    if (err) g_error_free(err);
    std::vector<const Itdb_Track*> tracks;
    for (GList* l = members; l; l = l->next) tracks.push_back(static_cast<Itdb_Track*>(l->data));
    const std::string entries = masterPlaylistEntries(tracks);
    std::string bytes;
    if (!readWithRoom(partial, 2 * entries.size(), bytes))
        throw std::runtime_error("cannot read back the iPod's database from " + partial);
    // An empty master playlist is written as libgpod wrote it: without indexes.
    if (!tracks.empty() && !insertMasterPlaylistEntries(bytes, entries, tracks.size()))
        return false;
    // Checked at the last moment, once the new file stands complete beside the old one.
    replaceDatabase(target, bytes, [&] {
        const platform::fs::NameHolds holds = checkStillExpected(target, opts);
        if (opts.replacing) opts.replacing(databaseStampOfBytes(bytes));
        return holds;
    });
    // What libgpod's own write does after the file is in place.
    if (!opts.firewireGuid.empty() && !itdb_device_write_sysinfo(db->device, &err))
        throw std::runtime_error("cannot write the iPod's SysInfo: " +
                                 takeError(err, "unknown error"));
    if (!itdb_rename_files(itdb_get_mountpoint(db), &err))
        throw std::runtime_error("cannot write the iPod's database: " +
                                 takeError(err, "unknown error"));
    if (err) g_error_free(err);
    return true;
}

// Where libgpod writes a database it writes whole (signed, compressed, with what some iPods
// keep beside it: a shuffle's iTunesSD, an SQLite library): a private folder that stands for
// the iPod, holding an iTunes folder of its own and, as links, the iPod's other folders
// (libgpod reads the device's description there and writes the cover art in place). libgpod
// renames its files into place without a look at what the name holds; here it can rename
// nothing of the iPod's, and each file it wrote is put on the iPod afterwards, the database
// through the same checked replacement as every other write.
class LibgpodStaging {
public:
    LibgpodStaging(Itdb_iTunesDB* db, const std::string& mountpoint, const WriteOptions& opts)
        : db_(db), mountpoint_(mountpoint), opts_(opts) {
        namespace fs = std::filesystem;
        const fs::path temp = platform::fs::tempFolderNative();
        std::error_code ec;
        // What a killed write left there: a write in progress is never this old.
        const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(10);
        for (const auto& e : fs::directory_iterator(temp, ec)) {
            std::error_code tec;
            if (e.path().filename().string().rfind("ipod-staging-", 0) == 0 &&
                fs::symlink_status(e.path(), tec).type() == fs::file_type::directory &&
                e.last_write_time(tec) < stale && !tec)
                fs::remove_all(e.path(), tec);
        }
        root_ = temp / ("ipod-staging-" + std::to_string(::getpid()));
        fs::remove_all(root_, ec);
        const fs::path control = platform::fs::resolveCaseInsensitive(mountpoint, {"iPod_Control"});
        fs::create_directories(root_ / "iPod_Control" / "iTunes", ec);
        if (ec)
            throw std::runtime_error("cannot make the private folder " + root_.string() + ": " +
                                     ec.message());
        for (const auto& e : fs::directory_iterator(control, ec)) {
            const std::string name = e.path().filename().string();
            if (platform::fs::iequals(name, "iTunes")) continue;
            fs::create_directory_symlink(e.path(), root_ / "iPod_Control" / name, ec);
            if (ec)
                throw std::runtime_error("cannot make the private folder " + root_.string() + ": " +
                                         ec.message());
        }
        itdb_set_mountpoint(db_, root_.c_str());
        setGuid();
    }
    ~LibgpodStaging() {
        restoreMountpoint();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    LibgpodStaging(const LibgpodStaging&) = delete;
    LibgpodStaging& operator=(const LibgpodStaging&) = delete;

    // Puts what libgpod wrote on the iPod: the database first, and only while its name holds
    // what the caller checked (DatabaseChanged else, with nothing of the write on the iPod);
    // then the files beside it.
    void place(const std::string& checkedDatabase) {
        namespace fs = std::filesystem;
        restoreMountpoint();
        const std::string itunes = iTunesFolderOf(mountpoint_);
        if (itunes.empty()) throw std::runtime_error("the iPod has no iTunes folder");
        const fs::path staged = root_ / "iPod_Control" / "iTunes";
        const auto onIpod = [&](const fs::path& relative) {
            fs::path to = itunes;
            for (const auto& part : relative)
                to = platform::fs::resolveCaseInsensitive(to, {part.string()});
            return to;
        };
        const auto bytesOf = [&](const fs::path& file) {
            std::string bytes;
            if (!readWithRoom(file.string(), 0, bytes))
                throw std::runtime_error("cannot read back the iPod's database from " +
                                         file.string());
            return bytes;
        };
        const auto placeChecked = [&](const fs::path& target, const std::string& bytes,
                                      const std::string& stampOf) {
            replaceDatabase(target.string(), bytes, [&] {
                const platform::fs::NameHolds holds = checkStillExpected(target.string(), opts_);
                if (opts_.replacing) opts_.replacing(databaseStampOfBytes(stampOf));
                return holds;
            });
        };
        std::set<fs::path> placed;
        const fs::path plain = onIpod("iTunesDB"), compressed = onIpod("iTunesCDB");
        const bool checkedPlain = fs::path(checkedDatabase).filename() != compressed.filename();
        if (fs::exists(staged / "iTunesCDB")) {
            // The iPod reads the compressed database, and takes it only beside an empty
            // iTunesDB.
            const std::string newDb = bytesOf(staged / "iTunesCDB");
            if (checkedPlain && fs::exists(staged / "iTunesDB")) {
                // The first compressed database, where a plain one stood: the plain one was
                // checked. The new one goes where none stands, and is taken back should the
                // plain one have been another program's meanwhile.
                replaceDatabase(compressed.string(), newDb,
                                [] { return platform::fs::NameHolds::nothing(); });
                try {
                    placeChecked(plain, bytesOf(staged / "iTunesDB"), newDb);
                } catch (const DatabaseChanged&) {
                    std::error_code ec;
                    fs::remove(compressed, ec);
                    throw;
                }
                placed = {"iTunesCDB", "iTunesDB"};
            } else {
                placeChecked(compressed, newDb, newDb);
                placed = {"iTunesCDB"};
            }
        } else {
            if (!fs::exists(staged / "iTunesDB"))
                throw std::runtime_error("libgpod wrote no database in " + staged.string());
            const std::string newDb = bytesOf(staged / "iTunesDB");
            placeChecked(plain, newDb, newDb);
            placed = {"iTunesDB"};
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(staged, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path relative = it->path().lexically_relative(staged);
            if (placed.count(relative) || !it->is_regular_file()) continue;
            const fs::path to = onIpod(relative);
            fs::create_directories(to.parent_path());
            writeFileAtomically(to.string(), bytesOf(it->path()));
        }
        if (ec) throw std::runtime_error("cannot read " + staged.string() + ": " + ec.message());
    }

private:
    void setGuid() {
        if (!opts_.firewireGuid.empty())
            itdb_device_set_sysinfo(db_->device, "FirewireGuid", opts_.firewireGuid.c_str());
    }
    void restoreMountpoint() {
        if (restored_) return;
        restored_ = true;
        itdb_set_mountpoint(db_, mountpoint_.c_str());
        setGuid();
    }

    Itdb_iTunesDB* db_;
    std::string mountpoint_;
    const WriteOptions& opts_;
    std::filesystem::path root_;
    bool restored_ = false;
};

// Tracks that only stand in playlists for the write; the database does not own them.
struct StandIns {
    std::vector<Itdb_Track*> tracks;
    StandIns() = default;
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    ~StandIns() {
        for (Itdb_Track* t : tracks) itdb_track_free(t);
    }
    void push_back(Itdb_Track* t) { tracks.push_back(t); }
    bool empty() const { return tracks.empty(); }
};

// libgpod drops a whole text for one broken UTF-16 unit; the file's own bytes give the rest.
void repairTexts(Itdb_iTunesDB* db, const RawDb& raw) {
    if (raw.repairedTexts.empty()) return;
    std::vector<Itdb_Track*> tracks;
    for (GList* l = db->tracks; l; l = l->next) tracks.push_back(static_cast<Itdb_Track*>(l->data));
    static const std::pair<std::uint32_t, gchar * Itdb_Track::*> kTypes[] = {
        {1, &Itdb_Track::title},
        {2, &Itdb_Track::ipod_path},
        {3, &Itdb_Track::album},
        {4, &Itdb_Track::artist},
        {5, &Itdb_Track::genre},
        {6, &Itdb_Track::filetype},
        {8, &Itdb_Track::comment},
        {9, &Itdb_Track::category},
        {12, &Itdb_Track::composer},
        {13, &Itdb_Track::grouping},
        {14, &Itdb_Track::description},
        {18, &Itdb_Track::subtitle},
        {19, &Itdb_Track::tvshow},
        {20, &Itdb_Track::tvepisode},
        {21, &Itdb_Track::tvnetwork},
        {22, &Itdb_Track::albumartist},
        {23, &Itdb_Track::sort_artist},
        {24, &Itdb_Track::keywords},
        {27, &Itdb_Track::sort_title},
        {28, &Itdb_Track::sort_album},
        {29, &Itdb_Track::sort_albumartist},
        {30, &Itdb_Track::sort_composer},
        {31, &Itdb_Track::sort_tvshow}};
    for (const RawText& t : raw.repairedTexts) {
        if (t.track >= tracks.size() || tracks[t.track]->id != raw.trackIds[t.track]) continue;
        for (const auto& [type, member] : kTypes) {
            if (type != t.type) continue;
            Itdb_Track* track = tracks[t.track];
            g_free(track->*member);
            track->*member = g_strdup(t.utf8.c_str());
        }
    }
}

// libgpod puts a playlist's songs into the order of a number each entry carries, which
// other writers fill with the song's id; the order the file lists them in is the one meant.
void keepFileOrder(const Itdb_Playlist* pl, const RawDb& raw, std::vector<bool>& used,
                   std::vector<std::string>& ids) {
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < raw.plain.size(); ++i) {
        const RawPlaylist& r = raw.plain[i];
        if (used[i] || r.id != pl->id || r.items.size() != ids.size()) continue;
        std::vector<std::string> inFile;
        inFile.reserve(r.items.size());
        for (const RawItem& it : r.items) inFile.push_back(num(it.trackId));
        std::vector<std::string> check = inFile;
        std::sort(check.begin(), check.end());
        if (check != sorted) continue;
        used[i] = true;
        ids = std::move(inFile);
        return;
    }
}

// --- the changed records written where they lie --------------------------------------

// The fields of a song's record a work file may change without any other byte of the
// database changing with them: none is a text, a sort key of the master playlist's indexes
// or a number libgpod gives anew on every write. Each is put into a track by the work file's
// own setter and taken out of it as libgpod writes it.
struct PatchedField {
    const char* attr;
    std::size_t offset, width;
    std::uint64_t (*value)(const Itdb_Track*);
};

std::uint64_t macOf(time_t t) {
    return t == 0 ? 0 : std::uint32_t(static_cast<long long>(t) + kMacEpochOffset);
}

const PatchedField kPatchedFields[] = {
    {"bookmark", 108, 4, [](const Itdb_Track* t) -> std::uint64_t { return t->bookmark_time; }},
    {"bpm", 122, 2, [](const Itdb_Track* t) -> std::uint64_t { return std::uint16_t(t->BPM); }},
    {"changetime", 32, 4, [](const Itdb_Track* t) { return macOf(t->time_modified); }},
    {"lastplay", 88, 4, [](const Itdb_Track* t) { return macOf(t->time_played); }},
    {"lastskip", 160, 4, [](const Itdb_Track* t) { return macOf(t->last_skipped); }},
    {"playcount", 80, 4, [](const Itdb_Track* t) -> std::uint64_t { return t->playcount; }},
    {"rating", 31, 1, [](const Itdb_Track* t) -> std::uint64_t { return t->rating; }},
    {"skipcount", 156, 4, [](const Itdb_Track* t) -> std::uint64_t { return t->skipcount; }},
    {"year", 52, 4, [](const Itdb_Track* t) -> std::uint64_t { return std::uint32_t(t->year); }},
};

// The header of a song's record as libgpod writes it in full: every field is where the
// table above and the reading below take it from.
constexpr std::uint32_t kFullTrackHeader = 0x148;

// The track as libgpod reads the record, in the numbers the work file's line is made of; its
// texts are compared where they lie (sameTexts).
void fillTrack(Itdb_Track* t, std::string_view db, const TrackRecord& r) {
    // The record's full header lies in the bytes (kFullTrackHeader): read where it stands.
    const char* s = db.data() + r.at;
    auto le = [s](std::size_t o, std::size_t width) {
        std::uint64_t v = 0;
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

// The record's texts put into the track, decoded as libgpod decodes them; the last element of
// a type is the one libgpod keeps.
void fillTrackTexts(Itdb_Track* t, const std::vector<RecordText>& texts) {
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
                g_free(t->*f.member);
                if (text.utf16) {
                    utf16ToUtf8(text.raw, utf8);
                    t->*f.member = g_strdup(utf8.c_str());
                } else {
                    t->*f.member = g_strndup(text.raw.data(), text.raw.size());
                }
            }
}

// Whether the line's texts are the record's, each present in both or in neither: compared
// with the bytes as they lie, so an unchanged song's texts are never decoded.
bool sameTexts(const Attributes& line, const TrackRecord& r) {
    const auto byName = [](const auto& e, std::string_view n) { return e.first < n; };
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
        if (!v && !held) continue;
        if (!v || !held) return false;
        if (!holdsText(*held, *v) && !readsAs(textUtf8(*held), *v)) return false;
    }
    return true;
}

struct DeviceDeleter {
    void operator()(Itdb_Device* d) const { itdb_device_free(d); }
};

// How libgpod would sign the database of this iPod, and with which GUID; nothing when it
// would sign it in a way not made here, compress it, or write more than the database.
struct Signing {
    DbSignature kind = DbSignature::None;
    std::vector<unsigned char> guid;
};
std::optional<Signing> signingFor(const std::string& mountpoint, const WriteOptions& opts) {
    std::unique_ptr<Itdb_Device, DeviceDeleter> device(itdb_device_new());
    itdb_device_set_mountpoint(device.get(), mountpoint.c_str());
    itdb_device_read_sysinfo(device.get());
    gchar* known = itdb_device_get_sysinfo(device.get(), "FirewireGuid");
    const std::string sysinfoGuid = known ? known : "";
    g_free(known);
    const auto fromSysinfo = parseFirewireGuid(sysinfoGuid);
    // libgpod keeps a GUID it is given in the SysInfo file: one not there yet takes its way.
    if (!opts.firewireGuid.empty() && parseFirewireGuid(opts.firewireGuid) != fromSysinfo)
        return std::nullopt;
    if (describesItself(mountpoint)) return std::nullopt;
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(device.get());
    Signing out;
    if (unsignedGeneration(info)) return out;
    switch (info->ipod_generation) {
        case ITDB_IPOD_GENERATION_CLASSIC_1:
        case ITDB_IPOD_GENERATION_CLASSIC_2:
        case ITDB_IPOD_GENERATION_CLASSIC_3:
        case ITDB_IPOD_GENERATION_NANO_3:
        case ITDB_IPOD_GENERATION_NANO_4:
            if (!fromSysinfo) return std::nullopt;
            out.kind = DbSignature::Hash58;
            out.guid = *fromSysinfo;
            return out;
        default:
            return std::nullopt;
    }
}

// Files libgpod takes into the database as it reads it and clears as it writes.
bool iPodLeftCountsToMerge(const std::string& mountpoint) {
    const std::string dir = iTunesFolderOf(mountpoint);
    if (dir.empty()) return true;
    std::error_code ec;
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        gchar* lower = g_ascii_strdown(e.path().filename().c_str(), -1);
        const std::string name = lower;
        g_free(lower);
        if (name == "play counts" || name.rfind("otgplaylistinfo", 0) == 0) found = true;
    }
    return found || ec;
}

// What a write in place changes, as the caller's reading of the songs' records finds it.
struct InPlace {
    struct Edit {
        std::size_t at;
        std::size_t width;
        std::uint64_t value;
    };
    std::vector<Edit> edits;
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

// The playlists must stand as they are: the master playlist, then the work file's ordinary
// lists with their songs in order, but for those deleted. The iPod's podcast menu, empty, is
// not in the work file; any other podcast list is, and is the whole write's to make.
bool playlistsStayInPlace(const RawDb& raw, const InPlace& change) {
    if (!playlistsStandInPlace(change.playlists)) return false;
    const std::vector<bool>& kept = change.kept;
    std::size_t next = 0;
    for (std::size_t k = 1; k < raw.plain.size(); ++k) {
        const RawPlaylist& old = raw.plain[k];
        if (old.items.empty() && isPodcastMenu(raw.plain, k)) continue;
        if (old.podcast || next >= change.playlists.size()) return false;
        const Playlist& in = change.playlists[next++];
        if (attributeOr(in.attrs, "name") != old.name ||
            attributeOr(in.attrs, "plid") != num(old.id & 0xFFFFFFFFU))
            return false;
        std::size_t j = 0;
        for (const RawItem& item : old.items) {
            if (item.groupFlag != 0 || item.trackId < kFirstTrackId ||
                item.trackId - kFirstTrackId >= kept.size())
                return false;
            if (!kept[item.trackId - kFirstTrackId]) continue;
            if (j >= in.ids.size()) return false;
            if (change.trackOf(in.ids[j++]) != item.trackId) return false;
        }
        if (j != in.ids.size()) return false;
    }
    return next == change.playlists.size();
}

// Reads the records into `out`; false when the edit asks for more than a write in place.
using WeighRecords =
    std::function<bool(std::string_view db, const std::vector<TrackRecord>& records, InPlace& out)>;

// When the edit differs from the database the caller read only in fixed-size fields of its
// songs, the new database is the old one's bytes with those fields written in place and
// signed again: the very bytes libgpod's writer makes of the same edit, without parsing and
// rebuilding the whole. Nothing, with nothing written, when the edit asks for more (songs
// added, texts, playlists, another order) or the database is not the one read: the caller
// then has libgpod write it all. `withTexts`: `weigh` needs every record's texts; without
// them only where each record lies is found, and `weigh` reads the texts of those it changes.
std::optional<WriteReport> writeRecordsInPlace(const std::string& mountpoint,
                                               const WriteOptions& opts, bool& measured,
                                               bool withTexts, const WeighRecords& weigh) {
    if (!opts.expectedDatabase || iPodLeftCountsToMerge(mountpoint)) return std::nullopt;
    const std::string itunes = iTunesFolderOf(mountpoint);
    if (itunes.empty()) return std::nullopt;
    const std::string target = itunes + "/iTunesDB";
    const std::optional<Signing> signing = signingFor(mountpoint, opts);
    if (!signing) return std::nullopt;
    // Set before the file is read: whatever touches it after the read is seen at the last
    // moment, and what touched it before, by the stamp.
    auto watch = std::make_unique<DatabaseWatch>(target);
    FileBytes bytes;
    const int fd = opts.ipod ? opts.ipod->open(target, O_RDONLY | O_CLOEXEC)
                             : ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<platform::fs::FileIdentity> read = platform::fs::identityOf(fd);
    StreamedStamp readStamp;
    if (!readFd(fd, bytes, &readStamp) || !read) return std::nullopt;
    const std::string_view db = bytes.view();
    // The stamp was taken as the bytes came; the playlists are taken on another core while
    // this one reads the songs' records and weighs the edit against them: nothing touches the
    // bytes until both are done, the edits being held aside till then.
    struct Measured {
        std::string stamp;
        std::optional<RawDb> raw;
    };
    std::future<std::optional<RawDb>> listing = std::async(std::launch::async, [db] {
        try {
            return parseRawPlaylists(db);
        } catch (const std::exception&) {
            return std::optional<RawDb>();
        }
    });
    std::optional<Measured> took;
    // Measured as it was read: a database that is no longer the one the caller expected is
    // replaced neither here nor by the whole write, which would first read all of it again.
    // Settled before anything else is told: that comes first.
    const auto settle = [&]() -> Measured& {
        if (!took) {
            took.emplace();
            took->stamp = readStamp.text();
            took->raw = listing.get();
            if (!took->stamp.empty() && took->stamp != *opts.expectedDatabase)
                throw DatabaseChanged();
            measured = !took->stamp.empty();
        }
        return *took;
    };
    auto records =
        signatureOf(db) == signing->kind ? trackRecords(db, withTexts, withTexts) : std::nullopt;
    if (!records) {
        settle();
        return std::nullopt;
    }
    InPlace change;
    change.kept.assign(records->size(), false);
    change.coresTaken = signing->kind == DbSignature::Hash58 ? 1 : 0;

    // The new file is hashed and written from the start while the weigh settles its later
    // songs: the bytes before `ready` of `out` hold their last values but for the signature.
    // Nothing of the bytes is changed until the stamp and the playlists are taken from them
    // as they were read (`measured`).
    struct Flow {
        std::mutex lock;
        std::condition_variable moved;
        bool measured = false, abandoned = false, ended = false, accepted = false;
        std::span<char> out;
        std::size_t ready = 0;
        std::exception_ptr failed;
        std::optional<platform::memory::PresentString> without;
    } flow;
    flow.out = bytes.span();
    const auto waitMeasured = [&flow](std::unique_lock<std::mutex>& held) {
        flow.moved.wait(held, [&flow] { return flow.measured || flow.abandoned; });
        return !flow.abandoned;
    };
    change.settled = [&flow, &bytes, &waitMeasured](std::size_t before,
                                                    std::vector<InPlace::Edit>& edits) {
        std::unique_lock held(flow.lock);
        if (!waitMeasured(held)) return false;
        for (const InPlace::Edit& e : edits) writeLe(bytes.span(), e.at, e.width, e.value);
        flow.ready = std::max(flow.ready, std::min(before, bytes.size));
        flow.moved.notify_all();
        return true;
    };
    const Measured* measure = nullptr;
    // What the weigh settled is checked once it is over: the playlists must stand as they
    // are, and the songs deleted go from the file.
    const auto finishWeigh = [&] {
        bool asksForMore = false;
        try {
            asksForMore = !weigh(db, *records, change);
        } catch (...) {
            flow.failed = std::current_exception();
        }
        std::unique_lock held(flow.lock);
        if (!waitMeasured(held)) {
            flow.ended = true;
            flow.moved.notify_all();
            return;
        }
        held.unlock();
        bool accepted = false;
        if (!asksForMore && !flow.failed) {
            for (const InPlace::Edit& e : change.edits) {
                if (e.at < flow.ready) throw std::logic_error("a settled byte changed again");
                writeLe(bytes.span(), e.at, e.width, e.value);
            }
            accepted = playlistsStayInPlace(*measure->raw, change);
            const std::vector<bool>& kept = change.kept;
            if (accepted && std::find(kept.begin(), kept.end(), false) != kept.end()) {
                // Songs deleted: the file without them, numbered anew as libgpod numbers them.
                std::optional<platform::memory::PresentString> without;
                if (flow.ready == 0) without = withoutTracks(db, kept, kFirstTrackId);
                accepted = without.has_value();
                held.lock();
                flow.without = std::move(without);
                if (accepted) flow.out = std::span<char>(*flow.without);
                held.unlock();
            }
        }
        held.lock();
        flow.ended = true;
        flow.accepted = accepted;
        if (accepted) flow.ready = flow.out.size();
        flow.moved.notify_all();
    };
    std::future<void> weighing = std::async(std::launch::async, [&] {
        try {
            finishWeigh();
        } catch (...) {
            std::lock_guard held(flow.lock);
            if (!flow.failed) flow.failed = std::current_exception();
            flow.ended = true;
            flow.moved.notify_all();
        }
    });
    // Whatever ends this write early first lets the threads that still work on its bytes end.
    std::future<bool> signing58;
    struct Ending {
        Flow& flow;
        std::future<void>& weighing;
        std::future<bool>& signing58;
        ~Ending() {
            {
                std::lock_guard held(flow.lock);
                flow.abandoned = true;
                flow.moved.notify_all();
            }
            if (weighing.valid()) weighing.wait();
            if (signing58.valid()) signing58.wait();
        }
    } ending{flow, weighing, signing58};
    // The weigh's own failure, if it has one, says why this write was given up.
    const auto giveUp = [&]() -> std::optional<WriteReport> {
        {
            std::lock_guard held(flow.lock);
            flow.abandoned = true;
            flow.moved.notify_all();
        }
        weighing.wait();
        if (flow.failed) std::rethrow_exception(flow.failed);
        return std::nullopt;
    };
    try {
        measure = &settle();
    } catch (...) {
        giveUp();
        throw;
    }
    if (measure->stamp.empty() || !measure->raw || measure->raw->plain.empty()) return giveUp();
    // The master playlist stays under the iPod's name.
    if (!opts.ipodName.empty() && measure->raw->plain.front().name != opts.ipodName)
        return giveUp();
    const bool signs = signing->kind == DbSignature::Hash58;
    if (signs && (bytes.size < Hash58::kSignedHeader || signing->guid.size() < 8)) return giveUp();
    {
        std::lock_guard held(flow.lock);
        flow.measured = true;
        flow.moved.notify_all();
    }
    WriteMarker marker(mountpoint);
    checkStillOnTheIpod(opts);
    // The signature covers every byte and lies in the header: it is made on another core
    // as the bytes are settled and written, and the header is written again once it is
    // made. Until then the file starts with the header as it was, which only the signature
    // changes.
    Hash58 hash(signs ? signing->guid : std::vector<unsigned char>());
    if (signs) {
        signing58 = std::async(std::launch::async, [&flow, &hash] {
            std::size_t hashed = 0;
            while (true) {
                std::unique_lock held(flow.lock);
                flow.moved.wait(
                    held, [&] { return hashed < flow.ready || flow.ended || flow.abandoned; });
                if (flow.abandoned || (flow.ended && !flow.accepted)) return false;
                if (hashed == flow.ready) return hashed == flow.out.size();
                const std::string_view more(flow.out.data() + hashed, flow.ready - hashed);
                hashed = flow.ready;
                held.unlock();
                if (!hash.add(more)) return false;
            }
        });
    }
    // The weigh found more than fields written in place: the new file goes, untouched.
    struct GivenUp {};
    std::size_t written = 0;
    // The stamp of the new bytes is made once they stand whole, while they are waited onto
    // the disk: the caller takes it for the database's instead of reading all of it again.
    std::future<std::string> stamp;
    std::string stampBeforeReplace;
    std::future<void> unwatched;
    try {
        // Checked at the last moment, once the new file stands complete beside the old one:
        // a file nothing touched since it was read and measured is still the one expected,
        // and is not read once more.
        replaceDatabase(
            target,
            [&]() -> std::optional<std::string_view> {
                std::unique_lock held(flow.lock);
                // Whole blocks while the weigh still settles songs, so that they go straight
                // to the disk; the end once it is over.
                const auto upTo = [&] {
                    return flow.ended ? flow.ready : flow.ready - flow.ready % kStraightBlock;
                };
                flow.moved.wait(held, [&] { return written < upTo() || flow.ended; });
                if (flow.ended && !flow.accepted) throw GivenUp{};
                const std::size_t to = upTo();
                if (written == to) return std::nullopt;
                const std::string_view part(flow.out.data() + written, to - written);
                written = to;
                return part;
            },
            [&] {
                const platform::fs::NameHolds holds = watch->untouched()
                                                          ? platform::fs::NameHolds::theFile(*read)
                                                          : checkStillExpected(target, opts);
                if (opts.replacing && stamp.valid()) {
                    stampBeforeReplace = stamp.get();
                    opts.replacing(stampBeforeReplace);
                }
                // Closing the watch waits until the kernel is done with it (milliseconds): it
                // is closed on another core while the file takes its place.
                unwatched = std::async(std::launch::async,
                                       [gone = std::move(watch)]() mutable { gone.reset(); });
                return holds;
            },
            [&](int fd) {
                const std::span<char> out = flow.out;
                if (signs) {
                    if (!signing58.get() || !hash.finish(out))
                        throw std::runtime_error("the database could not be signed");
                    std::size_t done = 0;
                    while (done < Hash58::kSignedHeader) {
                        const ssize_t n = ::pwrite(fd, out.data() + done,
                                                   Hash58::kSignedHeader - done, off_t(done));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0)
                            throw std::runtime_error(std::string("cannot write the database: ") +
                                                     std::strerror(errno));
                        done += std::size_t(n);
                    }
                }
                // Nothing reads the bytes, nor what they were weighed from, once their stamp is
                // taken: they are let go while the disk takes them, instead of at the tool's
                // end, which the caller waits for (a hundred megabytes of pages).
                struct Held {
                    platform::memory::PresentBuffer bytes;
                    std::optional<platform::memory::PresentString> without;
                    std::optional<std::vector<TrackRecord>> records;
                    std::optional<RawDb> raw;
                    std::vector<InPlace::Edit> edits;
                    std::shared_ptr<const void> read;
                };
                auto held = std::make_unique<Held>();
                {
                    std::lock_guard lock(flow.lock);
                    held->without = std::move(flow.without);
                }
                held->bytes = std::move(bytes.data);
                held->records = std::move(records);
                held->raw = std::move(took->raw);
                held->edits = std::move(change.edits);
                held->read = std::move(change.read);
                const std::string_view whole(out.data(), out.size());
                stamp = std::async(std::launch::async, [whole, held = std::move(held)]() mutable {
                    std::string stamped = databaseStampOfBytes(whole);
                    held.reset();
                    return stamped;
                });
                if (opts.bytesOut) opts.bytesOut();
            },
            true);
    } catch (const GivenUp&) {
        marker.abandon();
        return giveUp();
    }
    if (const std::string why = flushToDevice(target, true); !why.empty())
        throw std::runtime_error("the iPod's database may not be on the device: " + why);
    marker.done();
    WriteReport report;
    report.songs = std::size_t(std::count(change.kept.begin(), change.kept.end(), true));
    report.playlists = change.playlists.size();
    report.writtenStamp = stamp.valid() ? stamp.get() : stampBeforeReplace;
    return report;
}

// What putting the work file's line into a track changes, as the whole write would put it:
// each change must be a field written in place (false: the line asks for more). `track`
// holds the record's values; `was` its attributes as the line would give them.
bool patchesOf(Itdb_Track* track, const Attributes& was, const Attributes& line,
               std::size_t recordAt, std::vector<InPlace::Edit>& edits) {
    applySongAttributes(track, line, &was, false);
    const Attributes now = songAttributes(track);
    if (was == now) return true;
    // Both in name order: walked side by side.
    std::size_t a = 0, b = 0;
    while (a < was.size() || b < now.size()) {
        const int order = a == was.size()   ? 1
                          : b == now.size() ? -1
                                            : was[a].first.compare(now[b].first);
        if (order == 0 && was[a].second == now[b].second) {
            ++a, ++b;
            continue;
        }
        const std::string& name = order <= 0 ? was[a].first : now[b].first;
        const auto field = std::find_if(std::begin(kPatchedFields), std::end(kPatchedFields),
                                        [&](const PatchedField& f) { return name == f.attr; });
        if (field == std::end(kPatchedFields)) return false;
        edits.push_back({recordAt + field->offset, field->width, field->value(track)});
        if (order <= 0) ++a;
        if (order >= 0) ++b;
    }
    return true;
}

// The whole work file set beside the records, each song weighed as the file is read.
std::optional<WriteReport> writeChangedRecords(const std::string& mountpoint, std::string_view text,
                                               const WriteOptions& opts, bool& measured) {
    std::unordered_map<std::string, std::uint32_t> trackIdOf;
    return writeRecordsInPlace(
        mountpoint, opts, measured, true,
        [&](std::string_view db, const std::vector<TrackRecord>& records, InPlace& change) {
            // Each song is weighed as the work file is read, never all of them held at once;
            // the first that asks for more ends the reading.
            struct AsksForMore {};
            std::unique_ptr<Itdb_Track, decltype(&itdb_track_free)> track(itdb_track_new(),
                                                                          &itdb_track_free);
            std::size_t i = 0;
            const auto weigh = [&](const Attributes& line) {
                // A song is known by the number it was read with, which is its place in the
                // file: the songs between it and the one before are gone.
                if (const std::string* id = findAttribute(line, "id")) {
                    std::uint64_t n = 0;
                    const auto [end, ec] = std::from_chars(id->data(), id->data() + id->size(), n);
                    if (ec != std::errc() || end != id->data() + id->size() || num(n) != *id ||
                        n < kFirstTrackId + i)
                        throw AsksForMore{};
                    i = std::size_t(n - kFirstTrackId);
                }
                if (i >= records.size()) throw AsksForMore{};
                change.kept[i] = true;
                const TrackRecord& r = records[i];
                // libgpod numbers the songs from 52 in their order: a file numbered otherwise
                // would be renumbered by its writer.
                if (r.header < kFullTrackHeader || readLe(db, r.at + 16, 4) != kFirstTrackId + i)
                    throw AsksForMore{};
                ++i;
                // A text is written in no place of fixed size.
                if (!sameTexts(line, r)) throw AsksForMore{};
                fillTrack(track.get(), db, r);
                const Attributes was = songAttributes(track.get());
                if (!patchesOf(track.get(), was, line, r.at, change.edits)) throw AsksForMore{};
                if (const std::string* id = findAttribute(line, "id");
                    id && !trackIdOf.emplace(*id, track->id).second)
                    throw AsksForMore{};
            };
            try {
                change.playlists = parseWorkFile(text, weigh).playlists;
            } catch (const AsksForMore&) {
                return false;
            }
            change.trackOf = [&](const std::string& id) -> std::optional<std::uint32_t> {
                const auto it = trackIdOf.find(id);
                if (it == trackIdOf.end()) return std::nullopt;
                return it->second;
            };
            return true;
        });
}

// A setter of a field written in place that sets that field alone: its value is found from
// the line's text without the rest of the record.
const PatchedField* patchedAlone(std::string_view name) {
    const auto field = std::find_if(std::begin(kPatchedFields), std::end(kPatchedFields),
                                    [&](const PatchedField& f) { return name == f.attr; });
    return field == std::end(kPatchedFields) ? nullptr : field;
}

const SongSetter* setterOf(std::string_view name) {
    const auto& all = songSetters();
    const auto it =
        std::lower_bound(all.begin(), all.end(), name,
                         [](const SongSetter& s, std::string_view n) { return s.name < n; });
    return it != all.end() && it->name == name ? &*it : nullptr;
}

std::optional<std::string> decoded(const std::optional<std::string_view>& raw) {
    if (!raw) return std::nullopt;
    return decodeValue(*raw);
}

// The edit list set beside the records: only the songs it names are looked at.
std::optional<WriteReport> writeListedRecords(const std::string& mountpoint,
                                              const ListedEditsOf& listOf, const WriteOptions& opts,
                                              bool& measured) {
    return writeRecordsInPlace(
        mountpoint, opts, measured, false,
        [&](std::string_view db, const std::vector<TrackRecord>& records, InPlace& change) {
            const std::shared_ptr<const ListedEdits> listed = listOf();
            change.read = listed;
            const ListedEdits& list = *listed;
            if (records.size() != list.songs)
                throw EditListUnusable("it was made for a database of another count of songs");
            change.kept.assign(records.size(), true);
            // The song named is the one at that place: its number and its path say so.
            const auto check = [&](const ListedSong& e,
                                   std::vector<RecordText>& found) -> const TrackRecord& {
                const TrackRecord& r = records[e.index];
                if (r.header < kFullTrackHeader ||
                    readLe(db, r.at + 16, 4) != kFirstTrackId + e.index)
                    throw EditListUnusable("its songs are not in the database's order");
                recordTexts(db, r, found);
                const RecordText* path = nullptr;
                for (const RecordText& t : found)
                    if (t.type == 2) path = &t;
                const std::optional<std::string> want = decoded(e.path);
                if (bool(path) != bool(want) ||
                    (want && !holdsText(*path, *want) && !readsAs(textUtf8(*path), *want)))
                    throw EditListUnusable("a song it names is not the database's song there");
                return r;
            };
            std::vector<RecordText> texts;
            for (const ListedSong& e : list.deleted) {
                check(e, texts);
                change.kept[e.index] = false;
            }
            // What each name of a value stands for, looked up once: a list names a few
            // values, each for tens of thousands of songs.
            struct Named {
                std::string name;
                bool text = false, nothingGiven = false, nothingLeftOut = false;
                const PatchedField* field = nullptr;
                const SongSetter* setter = nullptr;
            };
            std::vector<Named> names;
            const auto named = [&names](std::string_view name) -> const Named& {
                for (const Named& n : names)
                    if (n.name == name) return n;
                Named n;
                n.name = std::string(name);
                n.text = isSongText(name);
                n.nothingGiven = !changesTheDatabase(name, false);
                n.nothingLeftOut = !changesTheDatabase(name, true);
                n.field = patchedAlone(name);
                n.setter = setterOf(name);
                names.push_back(std::move(n));
                return names.back();
            };
            // Every name is looked up before the songs are weighed on several threads.
            for (const ListedSong& e : list.changed)
                for (const ListedValue& v : e.values) named(v.name);
            // A value the database has no place for would be left out unseen, and the write
            // said to be done: the caller writes the whole work file instead.
            for (const Named& n : names)
                if (!n.text && !n.setter)
                    throw EditListUnusable("it changes \"" + n.name +
                                           "\", which the database has no place for");
            // One song's values weighed against its record, its fields' new values put into
            // `edits`; false when the change is more than fields written in place.
            const auto weighSong = [&](const ListedSong& e, Itdb_Track* track,
                                       std::vector<RecordText>& found,
                                       std::vector<InPlace::Edit>& edits) {
                const TrackRecord& r = check(e, found);
                if (!change.kept[e.index]) throw EditListUnusable("it changes a song it deletes");
                const auto changesNothing = [&named](const ListedValue& v) {
                    const Named& n = named(v.name);
                    return v.now ? n.nothingGiven : n.nothingLeftOut;
                };
                bool alone = true;
                for (const ListedValue& v : e.values) {
                    if (named(v.name).text) return false;
                    // A value the database cannot hold as given would go in as another, and
                    // the write be said to be done.
                    if (v.now && !changesNothing(v))
                        if (const std::string now = decodeValue(*v.now); !holdsAsGiven(v.name, now))
                            throw EditListValueRefused("it gives \"" + std::string(v.name) +
                                                       "\" the value \"" + now +
                                                       "\", which the database cannot hold");
                    if (!changesNothing(v) && !named(v.name).field) alone = false;
                }
                if (alone) {
                    // Each value is what the record holds as it was, and goes in as it is now.
                    for (const ListedValue& v : e.values) {
                        if (changesNothing(v)) continue;
                        const PatchedField* field = named(v.name).field;
                        const SongSetter* setter = named(v.name).setter;
                        const std::optional<std::string> was = decoded(v.was), now = decoded(v.now);
                        setter->set(track, was ? &*was : nullptr);
                        if (field->value(track) != readLe(db, r.at + field->offset, field->width))
                            throw EditListUnusable("a value it changes is not the database's");
                        setter->set(track, now ? &*now : nullptr);
                        edits.push_back({r.at + field->offset, field->width, field->value(track)});
                    }
                    return true;
                }
                // Other values are put in as the whole line would put them.
                fillTrack(track, db, r);
                const Attributes was = songAttributes(track);
                Attributes line = was;
                for (const ListedValue& v : e.values) {
                    const std::optional<std::string> before = decoded(v.was),
                                                     after = decoded(v.now);
                    const std::string* held = findAttribute(was, v.name);
                    if (bool(held) != bool(before) || (held && *held != *before))
                        throw EditListUnusable("a value it changes is not the database's");
                    line.erase(std::remove_if(line.begin(), line.end(),
                                              [&](const auto& x) { return x.first == v.name; }),
                               line.end());
                    if (after) line.emplace_back(v.name, *after);
                }
                std::sort(line.begin(), line.end(),
                          [](const auto& x, const auto& y) { return x.first < y.first; });
                return patchesOf(track, was, line, r.at, edits);
            };
            // The songs are weighed in runs taken in turn by a few threads, each run's
            // fields kept apart and joined in the list's order. The first run that finds the
            // list wanting decides, as the songs weighed one by one in order would.
            struct Run {
                std::vector<InPlace::Edit> edits;
                bool more = false;
                std::exception_ptr failed;
            };
            // Each thread beside a core of its own: one more would only hold up the hash.
            const std::size_t cores = coresToRunOn();
            const std::size_t threads = std::clamp<std::size_t>(
                cores > change.coresTaken ? cores - change.coresTaken : 1, 1, 4);
            const std::size_t songs = list.changed.size();
            // Several runs for each thread: one whose core another program holds weighs
            // fewer of them instead of being waited for at the end. And short ones: the hash
            // starts once the first is settled.
            const std::size_t songsARun =
                std::max<std::size_t>(1, songs / std::max<std::size_t>(4 * threads, 32) + 1);
            std::vector<Run> runs((songs + songsARun - 1) / songsARun);
            std::atomic<std::size_t> nextRun{0};
            std::atomic<std::size_t> firstWanting{runs.size()};
            // Songs named in the file's order, none deleted, are settled run by run once the
            // runs before are: each run's records lie before the next run's first.
            bool inOrder = list.deleted.empty() && bool(change.settled);
            for (std::size_t i = 1; inOrder && i < songs; ++i)
                inOrder = list.changed[i - 1].index < list.changed[i].index;
            std::mutex settling;
            std::vector<char> weighed(runs.size(), 0);
            std::size_t nextToSettle = 0;
            std::atomic<bool> givenUp{false};
            const auto settleInOrder = [&](std::size_t k) {
                std::lock_guard held(settling);
                weighed[k] = 1;
                while (nextToSettle < runs.size() && weighed[nextToSettle]) {
                    Run& run = runs[nextToSettle];
                    // What follows a run found wanting is never settled.
                    if (run.more || run.failed) {
                        nextToSettle = runs.size();
                        return;
                    }
                    const std::size_t following = (nextToSettle + 1) * songsARun;
                    const std::size_t before =
                        following < songs ? records[list.changed[following].index].at : db.size();
                    if (!change.settled(before, run.edits)) givenUp = true;
                    run.edits.clear();
                    ++nextToSettle;
                }
            };
            const auto weighRuns = [&] {
                std::unique_ptr<Itdb_Track, decltype(&itdb_track_free)> track(itdb_track_new(),
                                                                              &itdb_track_free);
                std::vector<RecordText> found;
                for (std::size_t k; (k = nextRun.fetch_add(1)) < runs.size();) {
                    // A run after one found wanting cannot change the outcome.
                    if (k > firstWanting.load() || givenUp) continue;
                    Run& run = runs[k];
                    try {
                        for (std::size_t i = k * songsARun;
                             i < std::min(songs, (k + 1) * songsARun) && !run.more; ++i)
                            run.more = !weighSong(list.changed[i], track.get(), found, run.edits);
                    } catch (...) {
                        run.failed = std::current_exception();
                    }
                    if (run.more || run.failed) {
                        std::size_t seen = firstWanting.load();
                        while (k < seen && !firstWanting.compare_exchange_weak(seen, k)) {
                        }
                    }
                    if (inOrder) settleInOrder(k);
                }
            };
            {
                const std::size_t helpers = std::min(runs.size(), threads);
                std::vector<std::thread> helping;
                for (std::size_t t = 1; t < helpers; ++t) helping.emplace_back(weighRuns);
                weighRuns();
                for (std::thread& t : helping) t.join();
            }
            if (givenUp) return false;
            for (Run& run : runs) {
                if (run.failed) std::rethrow_exception(run.failed);
                if (run.more) return false;
                change.edits.insert(change.edits.end(), run.edits.begin(), run.edits.end());
            }
            const std::string head = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
            try {
                change.playlists = parseWorkFile(head + std::string(list.rest)).playlists;
            } catch (const ParseError& e) {
                throw EditListUnusable(std::string("its playlists do not parse: ") + e.what());
            }
            change.trackOf = [&change](const std::string& id) -> std::optional<std::uint32_t> {
                std::uint64_t n = 0;
                const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
                if (ec != std::errc() || end != id.data() + id.size() || num(n) != id ||
                    n < kFirstTrackId || n - kFirstTrackId >= change.kept.size() ||
                    !change.kept[n - kFirstTrackId])
                    return std::nullopt;
                return std::uint32_t(n);
            };
            return true;
        });
}

}  // namespace

namespace {

using Progress = std::function<void(std::size_t, std::size_t)>;
const std::string kWorkFileHead = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";

// The song lines made on all cores, each part into a text of its own, in the file's order.
// `newLineMaker(part, worker)` gives each part its own maker of lines, `(out, i)` appending
// song i's line; `onBegin(parts, workers)` is told how many there are first, and
// `onPartMade(part, text)` of each part as it is complete. This thread makes parts as the
// others do and reports the progress.
// How many parts the song lines of `total` songs are made in, and how many songs each holds.
struct PartLayout {
    std::size_t threads, parts, chunk;
    explicit PartLayout(std::size_t total)
        : PartLayout(total, total < 4000 ? 1 : std::clamp<std::size_t>(coresToRunOn(), 1, 8)) {}
    // The layout a reading already made its `parts` in (one thread's parts, when one).
    static PartLayout ofParts(std::size_t total, std::size_t parts) {
        PartLayout made(total, 1);
        made.parts = parts;
        made.chunk = chunkOf(total, parts);
        return made;
    }

private:
    PartLayout(std::size_t total, std::size_t threads)
        : threads(threads),
          // Several parts for each thread, taken in turn: a thread whose core another
          // program holds makes fewer of them instead of being waited for at the end.
          parts(threads == 1 ? 1 : 8 * threads),
          chunk(chunkOf(total, parts)) {}
    static std::size_t chunkOf(std::size_t total, std::size_t parts) {
        return (total + parts - 1) / std::max<std::size_t>(parts, 1);
    }
};

template <typename NewLineMaker>
std::vector<std::string> songLineParts(
    std::size_t total, const Progress& progress, const NewLineMaker& newLineMaker,
    const std::function<void(std::size_t parts, std::size_t workers)>& onBegin = {},
    const std::function<void(std::size_t part, std::string& text)>& onPartMade = {},
    std::size_t bytesPerLine = 1000) {
    songFields();
    const PartLayout layout(total);
    const std::size_t threads = layout.threads, parts = layout.parts, chunk = layout.chunk;
    std::vector<std::string> pieces(parts);
    std::atomic<std::size_t> done{0};
    auto makePart = [&](std::size_t part, std::size_t worker, bool report) {
        const std::size_t from = std::min(total, part * chunk), to = std::min(total, from + chunk);
        std::string& out = pieces[part];
        out.reserve((to - from) * bytesPerLine);
        auto line = newLineMaker(part, worker);
        for (std::size_t i = from; i < to; ++i) {
            line(out, i);
            if ((i - from + 1) % 2500 == 0) {
                const std::size_t now = done.fetch_add(2500) + 2500;
                if (report && progress) progress(std::min(now, total), total);
            }
        }
        if (onPartMade) onPartMade(part, out);
    };
    std::atomic<std::size_t> next{0};
    auto makeParts = [&](std::size_t worker, bool report) {
        for (std::size_t part; (part = next.fetch_add(1)) < parts;) makePart(part, worker, report);
    };
    if (onBegin) onBegin(parts, threads);
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(makeParts, t, false);
    makeParts(0, true);
    for (std::thread& t : helpers) t.join();
    if (progress) progress(total, total);
    return pieces;
}

// The whole text's parts: the head, the song lines, and the playlists after them exactly
// as the whole document would have them.
std::vector<std::string> workFileParts(std::vector<std::string> songLines, const WorkFile& lists) {
    std::string tail = formatWorkFile(lists);
    tail.erase(0, kWorkFileHead.size());
    std::vector<std::string> text;
    text.reserve(songLines.size() + 2);
    text.push_back(kWorkFileHead);
    for (std::string& piece : songLines) text.push_back(std::move(piece));
    text.push_back(std::move(tail));
    return text;
}

// Every podcast list of the database together is one menu of named groups; each group is a
// podcast playlist of the work file.
void appendPodcastLists(const RawDb& raw, WorkFile& wf) {
    for (const PodcastList& g : podcastLists(raw)) {
        Playlist out;
        out.attrs = {
            {"name", g.name}, {"plid", num(g_random_int_range(1, 99999))}, {"podcast", "1"}};
        for (std::uint32_t id : g.trackIds) out.ids.push_back(num(id));
        wf.playlists.push_back(std::move(out));
    }
}

// The same lists in both sections, as far as an ordinary playlist shows them.
bool sameLists(const std::vector<RawPlaylist>& a, const std::vector<RawPlaylist>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const RawPlaylist &x = a[i], &y = b[i];
        if (x.id != y.id || x.name != y.name || x.podcast != y.podcast || x.master != y.master ||
            x.smart != y.smart)
            return false;
        if (x.podcast || x.master) continue;
        if (x.items.size() != y.items.size()) return false;
        for (std::size_t k = 0; k < x.items.size(); ++k)
            if (x.items[k].trackId != y.items[k].trackId) return false;
    }
    return true;
}

// The playlists as libgpod's reading gives them, from the file's own lists; false when the
// lists hold what only that reading gives: smart playlists, a master list that is missing
// or not first, entries that are no song of the database.
bool playlistsOf(const RawDb& raw, WorkFile& wf) {
    if (raw.hasPodcastSection && !sameLists(raw.plain, raw.podcastSection)) return false;
    const std::vector<RawPlaylist>& lists = raw.plain;
    if (lists.empty() || !lists.front().master) return false;
    std::unordered_set<std::uint32_t> songs(raw.trackIds.begin(), raw.trackIds.end());
    if (songs.size() != raw.trackIds.size()) return false;
    bool podcastsDone = false;
    for (std::size_t i = 1; i < lists.size(); ++i) {
        const RawPlaylist& pl = lists[i];
        if (pl.smart || pl.master) return false;
        if (pl.podcast) {
            if (!podcastsDone) appendPodcastLists(raw, wf);
            podcastsDone = true;
            continue;
        }
        Playlist out;
        out.attrs = {{"name", pl.name}, {"plid", num(pl.id & 0xFFFFFFFFU)}};
        out.ids.reserve(pl.items.size());
        for (const RawItem& it : pl.items) {
            if (it.groupFlag != 0 || !songs.count(it.trackId)) return false;
            out.ids.push_back(num(it.trackId));
        }
        wf.playlists.push_back(std::move(out));
    }
    return true;
}

struct MappedFile {
    const char* data = nullptr;
    std::size_t size = 0;
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ,
                             MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                data = static_cast<const char*>(p);
                size = std::size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data) ::munmap(const_cast<char*>(data), size);
    }
    std::string_view view() const { return {data, size}; }
};

// The mapped pages wholly inside bytes [from, to) of the database, dropped: they come back
// from the file should they be read again.
void dropPages(std::string_view db, std::size_t from, std::size_t to) {
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(db.data());
    const std::uintptr_t begin = (base + from + page - 1) / page * page;
    const std::uintptr_t end = (base + std::min(to, db.size())) / page * page;
    if (to > from && end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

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
                std::vector<RecordText>& texts) {
    fillTrack(track, db, r);
    recordTexts(db, r, texts);
    fillTrackTexts(track, texts);
    // libgpod's reading gives a song without a second database id its first.
    if (track->dbid2 == 0) track->dbid2 = track->dbid;
}

// Whether a text of the track holds "=" (RecordSong::marked).
bool textsMarked(const Itdb_Track* t) {
    for (const StringField& f : kStringFields)
        if (const gchar* v = t->*f.member; v && std::strchr(v, '=')) return true;
    return false;
}

}  // namespace

struct SongLinesLater::State {
    std::unique_ptr<MappedFile> bytes;
    std::vector<TrackRecord> records;
    PartLayout layout{0};
};

SongLinesLater::SongLinesLater(std::unique_ptr<State> state) : state_(std::move(state)) {}

SongLinesLater::~SongLinesLater() = default;

std::size_t SongLinesLater::parts() const {
    return state_->layout.parts;
}

void SongLinesLater::makePart(std::size_t part, std::string& out, const LineMade& made) const {
    const State& s = *state_;
    const std::string_view db = s.bytes->view();
    const std::size_t total = s.records.size();
    const std::size_t from = std::min(total, part * s.layout.chunk),
                      to = std::min(total, from + s.layout.chunk);
    if (from == to) return;
    RecordTrack track;
    std::vector<RecordText> texts;
    std::string scratch;
    out.reserve(out.size() + (to - from) * 900);
    for (std::size_t i = from; i < to; ++i) {
        // The pages read go as the part goes, as in the reading.
        if (i > from && (i - from) % 1024 == 0)
            dropPages(db, s.records[i - 1024].at, s.records[i].at);
        readRecord(track.get(), db, s.records[i], texts);
        const std::size_t lineAt = out.size();
        appendSongLine(out, track.get(), scratch);
        if (made)
            made(i, std::string_view(out).substr(lineAt + 2, out.size() - lineAt - 3),
                 track.get()->rating);
    }
    // Read once more and done with: the pages go back to the file.
    const TrackRecord& last = s.records[to - 1];
    dropPages(db, s.records[from + (to - 1 - from) / 1024 * 1024].at,
              last.at + readLe(db, last.at + 8, 4));
}

std::string databasePathOf(const std::string& mountpoint) {
    // The compressed database is the one libgpod reads where both stand: its lookup decides.
    if (const auto itunes = plainITunesFolder(mountpoint)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(*itunes / "iTunesDB", ec) &&
            !std::filesystem::exists(*itunes / "iTunesCDB", ec) && !ec)
            return (*itunes / "iTunesDB").string();
    }
    gchar* found = itdb_get_itunesdb_path(mountpoint.c_str());
    std::string path = found ? found : "";
    g_free(found);
    return path;
}

// Read once and never built into libgpod's whole structure: a large iPod's start waits for
// this.
std::optional<std::vector<std::string>> readWorkFilePartsOnce(const std::string& mountpoint,
                                                              const Progress& progress,
                                                              std::string* stamp,
                                                              RecordSongs* songs) {
    const std::string path = databasePathOf(mountpoint);
    if (path.empty()) return std::nullopt;
    if (std::filesystem::path(path).filename() != "iTunesDB" || iPodLeftCountsToMerge(mountpoint))
        return std::nullopt;
    // Mapped, every page at once: copying a database of a hundred megabytes and more into
    // memory of our own took as long as the rest of the reading.
    auto bytes = std::make_unique<MappedFile>(path);
    if (!bytes->data) return std::nullopt;
    const std::string_view db = bytes->view();
    // Hashed beside the reading, from the same pages: the caller tells a database another
    // program changed later by this stamp, and need not read a hundred megabytes again.
    std::future<std::string> hashed;
    if (stamp) hashed = std::async(std::launch::async, [db] { return databaseStampOfBytes(db); });
    std::optional<RawDb> raw;
    std::thread rawReader([&raw, db] {
        try {
            raw = parseRawDb(db);
        } catch (const std::exception&) {
            raw.reset();
        }
    });
    std::optional<std::vector<TrackRecord>> records;
    try {
        records = trackRecords(db, false);
    } catch (const std::exception&) {
        records.reset();
    }
    rawReader.join();
    if (hashed.valid()) *stamp = hashed.get();
    if (!raw || !records || records->size() != raw->trackIds.size()) return std::nullopt;
    for (std::size_t i = 0; i < records->size(); ++i)
        if ((*records)[i].header < kFullTrackHeader ||
            std::uint32_t(readLe(db, (*records)[i].at + 16, 4)) != raw->trackIds[i])
            return std::nullopt;
    WorkFile lists;
    if (!playlistsOf(*raw, lists)) return std::nullopt;
    raw.reset();
    if (!records->empty()) {
        // Only the songs' records are read from here on: the rest of the mapping (the lists,
        // a good part of a large database) goes now instead of standing beside what the
        // songs' reading makes.
        const TrackRecord& last = records->back();
        dropPages(db, 0, records->front().at);
        dropPages(db, std::min<std::size_t>(db.size(), last.at + readLe(db, last.at + 8, 4)),
                  db.size());
    }
    const bool later = songs && songs->linesLater();
    auto newLineMaker = [&records, db, songs, later](std::size_t part, std::size_t worker) {
        return
            [&records, db, songs, later, part, worker, scratch = std::string(), own = std::string(),
             texts = std::vector<RecordText>(), track = std::make_unique<RecordTrack>(),
             dropped = std::optional<std::size_t>()](std::string& out, std::size_t i) mutable {
                // The pages of the records this maker has done go as it goes: the whole mapping
                // and the whole text would otherwise stand in memory together.
                if (!dropped) dropped = (*records)[i].at;
                if (i % 1024 == 0)
                    dropPages(db, *dropped, (*records)[i].at), dropped = (*records)[i].at;
                readRecord(track->get(), db, (*records)[i], texts);
                RecordSong song;
                song.index = i;
                song.part = part + 1;  // after the head
                song.worker = worker;
                if (later) {
                    // The song alone, its line made only when the taker cannot do without it.
                    song.marked = textsMarked(track->get());
                    fillRecordSong(song, track->get());
                    if (songs->take(song)) return;
                    own.clear();
                    song.attributes = appendSongLine(own, track->get(), scratch);
                    song.line = std::string_view(own).substr(2, own.size() - 3);
                    songs->take(song);
                    return;
                }
                const std::size_t lineAt = out.size();
                const std::size_t attributes = appendSongLine(out, track->get(), scratch);
                if (songs) {
                    // The song is taken while its values are at hand: a reader of the line
                    // would only find and convert them again.
                    song.line = std::string_view(out).substr(lineAt + 2, out.size() - lineAt - 3);
                    song.attributes = attributes;
                    fillRecordSong(song, track->get());
                    songs->take(song);
                }
            };
    };
    std::vector<std::string> songLines = songLineParts(
        records->size(), progress, newLineMaker,
        [songs, &records](std::size_t parts, std::size_t workers) {
            if (!songs) return;
            songs->begin(records->size(), parts + 2, workers);
            std::string head = kWorkFileHead;
            songs->partMade(0, head);
        },
        [songs](std::size_t part, std::string& text) {
            if (songs) songs->partMade(part + 1, text);
        },
        later ? 0 : 1000);
    if (later) {
        auto state = std::make_unique<SongLinesLater::State>();
        state->layout = PartLayout::ofParts(records->size(), songLines.size());
        state->records = std::move(*records);
        state->bytes = std::move(bytes);
        songs->keepLinesLater(std::make_unique<SongLinesLater>(std::move(state)));
    }
    return workFileParts(std::move(songLines), lists);
}

std::vector<std::string> readITunesDBParts(const std::string& mountpoint,
                                           const Progress& progress) {
    // What libgpod's reader loses is taken from the file itself, read beside libgpod's
    // reading: the two share nothing but the file. A file that does not hold together for
    // that leaves libgpod's reading as it is.
    std::optional<RawDb> raw;
    std::thread rawReader;
    if (const std::string dbPath = databasePathOf(mountpoint); !dbPath.empty()) {
        rawReader = std::thread([&raw, path = dbPath] {
            // Out of memory here leaves libgpod's reading as it is, as a broken file does.
            try {
                raw = readRawDb(path);
            } catch (const std::exception&) {
                raw.reset();
            }
        });
    }
    GError* err = nullptr;
    DbPtr db(itdb_parse(mountpoint.c_str(), &err));
    if (rawReader.joinable()) rawReader.join();
    if (!db)
        throw std::runtime_error("cannot read the iPod's database: " +
                                 takeError(err, "unknown error"));
    if (err) g_error_free(err);
    if (raw && raw->trackIds.size() != g_list_length(db->tracks)) raw.reset();
    if (raw) repairTexts(db.get(), *raw);

    std::vector<const Itdb_Track*> tracks;
    for (GList* l = db->tracks; l; l = l->next) tracks.push_back(static_cast<Itdb_Track*>(l->data));
    std::vector<std::string> songLines =
        songLineParts(tracks.size(), progress, [&tracks](std::size_t, std::size_t) {
            return [&tracks, scratch = std::string()](std::string& out, std::size_t i) mutable {
                appendSongLine(out, tracks[i], scratch);
            };
        });

    std::vector<bool> rawUsed(raw ? raw->plain.size() : 0);
    WorkFile wf;
    bool podcastsDone = false;
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (itdb_playlist_is_mpl(pl)) continue;
        if (pl->podcastflag && raw) {
            if (!podcastsDone) appendPodcastLists(*raw, wf);
            podcastsDone = true;
            continue;
        }
        // The iPod's podcast menu, empty, is the iPod's, not a playlist anybody made; gnuPod
        // leaves it out as well (isPodcastMenu).
        if (!pl->members && pl == itdb_playlist_podcasts(db.get())) continue;
        Playlist out;
        if (pl->is_spl) {
            out.kind = Playlist::Kind::Smart;
            out.attrs = smartAttributes(pl);
            for (GList* r = pl->splrules.rules; r; r = r->next)
                out.rules.push_back(ruleAttributes(static_cast<Itdb_SPLRule*>(r->data)));
        } else {
            out.attrs = {{"name", pl->name ? pl->name : ""}, {"plid", num(pl->id & 0xFFFFFFFFU)}};
            if (pl->podcastflag) out.attrs.emplace_back("podcast", "1");
        }
        for (GList* m = pl->members; m; m = m->next)
            out.ids.push_back(num(static_cast<Itdb_Track*>(m->data)->id));
        if (raw) keepFileOrder(pl, *raw, rawUsed, out.ids);
        wf.playlists.push_back(std::move(out));
    }
    return workFileParts(std::move(songLines), wf);
}

std::vector<std::string> readWorkFileParts(const std::string& mountpoint, const Progress& progress,
                                           std::string* stamp, RecordSongs* songs) {
    if (auto parts = readWorkFilePartsOnce(mountpoint, progress, stamp, songs))
        return std::move(*parts);
    // Taken before libgpod reads the file: a change made while it reads then shows as one.
    if (stamp) {
        const std::string found = databasePathOf(mountpoint);
        *stamp = found.empty() ? std::string() : databaseStampOf(found);
    }
    return readITunesDBParts(mountpoint, progress);
}

std::string readITunesDBText(const std::string& mountpoint,
                             const std::function<void(std::size_t, std::size_t)>& progress) {
    std::vector<std::string> parts = readITunesDBParts(mountpoint, progress);
    // Joined once, at its full size: growing a text of 66 MB copies it whole.
    std::size_t size = 0;
    for (const std::string& part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string& part : parts) {
        text += part;
        std::string().swap(part);
    }
    return text;
}

WorkFile readITunesDB(const std::string& mountpoint,
                      const std::function<void(std::size_t, std::size_t)>& progress) {
    return parseWorkFile(readITunesDBText(mountpoint, progress));
}

WriteReport writeITunesDB(const std::string& mountpoint, const WorkFile& wf,
                          const WriteOptions& opts) {
    return writeITunesDB(mountpoint, std::string_view(formatWorkFile(wf)), opts);
}

bool isSongText(std::string_view attribute) {
    return std::any_of(std::begin(kStringFields), std::end(kStringFields),
                       [&](const StringField& f) { return attribute == f.attr; });
}

bool changesTheDatabase(std::string_view attribute, bool leftOut) {
    if (isSongText(attribute)) return true;
    // The setters of these two keep the record's value when the line lacks them.
    if (leftOut && (attribute == "dbid_2" || attribute == "samplecount")) return false;
    return setterOf(attribute) != nullptr;
}

WriteReport writeITunesDBEdits(const std::string& mountpoint, std::string_view editList,
                               const WriteOptions& opts) {
    std::shared_ptr<const ListedEdits> list;
    try {
        list = std::make_shared<const ListedEdits>(readEditList(editList));
    } catch (const EditListError& e) {
        throw EditListUnusable(e.what());
    }
    return writeITunesDBEdits(
        mountpoint, std::string(list->database), [&list] { return std::move(list); }, opts);
}

// A write stopped while its database's name stood empty (platform/fs/checked_replace.h) left
// the old database aside: it is put back before anything reads the name.
void restoreDatabaseSetAside(const std::string& mountpoint) {
    if (const std::string itunes = iTunesFolderOf(mountpoint); !itunes.empty())
        platform::fs::restoreSetAside(itunes + "/iTunesDB");
}

WriteReport writeITunesDBEdits(const std::string& mountpoint, const std::string& database,
                               const ListedEditsOf& list, const WriteOptions& opts) {
    restoreDatabaseSetAside(mountpoint);
    if (!looksLikeStamp(database) || (opts.expectedDatabase && *opts.expectedDatabase != database))
        throw EditListUnusable("it names no state of the database, or another than the caller's");
    WriteOptions listed = opts;
    listed.expectedDatabase = database;
    bool measured = false;
    std::optional<WriteReport> written = writeListedRecords(mountpoint, list, listed, measured);
    if (!written) throw EditListUnusable("the change is more than values written where they lie");
    return *written;
}

WriteReport writeITunesDB(const std::string& mountpoint, std::string_view text,
                          const WriteOptions& opts) {
    namespace fs = std::filesystem;
    restoreDatabaseSetAside(mountpoint);
    bool measured = false;
    if (std::optional<WriteReport> quick = writeChangedRecords(mountpoint, text, opts, measured))
        return *quick;
    WriteReport report;
    GError* err = nullptr;
    std::string dbPath = databasePathOf(mountpoint);
    // A database that is no longer the one the caller expected is refused before anything
    // else is tried: whatever would fail later (a full iPod), the caller first learns that
    // it must merge.
    if (!measured && !dbPath.empty()) checkStillExpected(dbPath, opts);

    // The database on the iPod gives what the work file cannot carry or holds rounded: the
    // cover art, values per song and playlist the line has no place for, exact volumes and
    // smart rules. Its own bytes give the podcast section's groups.
    DbPtr db;
    std::optional<RawDb> oldRaw;
    if (!dbPath.empty()) {
        try {
            oldRaw = readRawDb(dbPath);
        } catch (const std::exception&) {
            oldRaw.reset();  // without its groups, podcast lists are named by them
        }
        {
            // What libgpod says of the old rules it reads is not the user's business: the
            // rules written are the work file's, and libgpod speaks again of those.
            LibgpodMessages quiet;
            db.reset(itdb_parse(mountpoint.c_str(), &err));
        }
        if (!db) {
            // The work file holds everything that can still be read; the damaged file is
            // kept beside it for whoever wants to look at it.
            report.warnings.push_back(
                "the iPod's database could not be read (" + takeError(err, "unknown error") +
                "); a new one is written and the old one kept as iTunesDB.damaged");
            err = nullptr;
            // On the iPod beneath its root: a link planted under the name is replaced, never
            // written through.
            std::string damaged;
            if (!opts.ipod) {
                std::error_code ec;
                fs::copy_file(dbPath, dbPath + ".damaged", fs::copy_options::overwrite_existing,
                              ec);
            } else if (readWithRoom(dbPath, 0, damaged)) {
                try {
                    opts.ipod->replaceFile(dbPath + ".damaged", damaged);
                } catch (const std::exception&) {
                    // Only a copy for whoever wants to look: the write goes on without it.
                }
            }
        }
    }
    if (err) {
        g_error_free(err);
        err = nullptr;
    }
    if (!db) {
        gchar* control = itdb_get_control_dir(mountpoint.c_str());
        if (!control) throw std::runtime_error("no iPod_Control folder below " + mountpoint);
        g_free(control);
        db.reset(itdb_new());
        itdb_set_mountpoint(db.get(), mountpoint.c_str());
    }

    Itdb_Playlist* mpl = db->playlists ? itdb_playlist_mpl(db.get()) : nullptr;
    if (!mpl) {
        mpl = itdb_playlist_new(opts.ipodName.empty() ? "iPod" : opts.ipodName.c_str(), FALSE);
        itdb_playlist_set_mpl(mpl);
        itdb_playlist_add(db.get(), mpl, 0);
    }
    // Every other playlist is made anew from the work file; what its line does not carry is
    // taken from the playlist of the same id as the database had it.
    std::unordered_map<std::uint32_t, OldList> oldLists;
    // The database's podcast lists hold the shows the work file names. A list the work file
    // shows only by its shows is the iPod's podcast menu: a list whose last show went is
    // still the iPod's, under its own name and id. A list the work file showed by its own
    // name is the user's: it is written as the work file holds it, and goes when the user
    // deleted it.
    std::vector<PodcastHome> podcastMenus;
    std::vector<PodcastHome> keptMenus;
    std::set<std::string> shownByName;
    if (oldRaw)
        for (const PodcastList& shown : podcastLists(*oldRaw)) shownByName.insert(shown.name);
    Itdb_Playlist* const oldMenu = db->playlists ? itdb_playlist_podcasts(db.get()) : nullptr;
    for (GList* l = db->playlists; l;) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        l = l->next;
        if (pl == mpl) continue;
        oldLists.emplace(std::uint32_t(pl->id & 0xFFFFFFFFU), OldList(pl));
        if (pl->podcastflag && !pl->is_spl) {
            const PodcastHome home{pl->name ? pl->name : "", pl->id};
            podcastMenus.push_back(home);
            // Without the file's own groups the reading showed each list but an empty menu
            // by its own name.
            const bool shown =
                oldRaw ? shownByName.count(home.name) > 0 : (pl->members || pl != oldMenu);
            if (!shown) keptMenus.push_back(home);
        }
        itdb_playlist_remove(pl);
    }
    const std::map<std::string, PodcastHome> podcastHomes =
        oldRaw ? podcastHomesOf(*oldRaw) : std::map<std::string, PodcastHome>{};
    // Where a podcast list of the work file goes: the database's podcast list that held its
    // show, or that bears its name.
    auto podcastHomeOf = [&](const std::string& name) -> std::optional<PodcastHome> {
        if (const auto home = podcastHomes.find(name); home != podcastHomes.end())
            return home->second;
        for (const PodcastHome& menu : podcastMenus)
            if (menu.name == name) return menu;
        return std::nullopt;
    };

    // Songs are matched to the database's tracks by database id, then by file, so that
    // what the work file cannot carry (cover art) stays with them.
    std::unordered_map<std::uint64_t, Itdb_Track*> byDbid;
    std::unordered_map<std::string, Itdb_Track*> byPath;
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        if (t->dbid) byDbid.emplace(t->dbid, t);
        if (t->ipod_path) {
            gchar* lower = g_ascii_strdown(t->ipod_path, -1);
            byPath.emplace(lower, t);
            g_free(lower);
        }
    }
    std::unordered_set<Itdb_Track*> kept;
    std::unordered_set<std::uint64_t> dbids;
    std::unordered_map<std::string, Itdb_Track*> byXmlId;
    GList* order = nullptr;
    std::size_t songCount = 0;
    std::vector<Itdb_Track*> created;
    const auto addSong = [&](const Attributes& attrs) {
        ++songCount;
        Itdb_Track* t = nullptr;
        const std::string* d1 = findAttribute(attrs, "dbid_1");
        const std::uint64_t dbid = d1 ? parseHexLe(*d1) : 0;
        if (dbid) {
            auto it = byDbid.find(dbid);
            if (it != byDbid.end() && !kept.count(it->second)) t = it->second;
        }
        if (!t) {
            if (const std::string* p = findAttribute(attrs, "path")) {
                gchar* lower = g_ascii_strdown(p->c_str(), -1);
                auto it = byPath.find(lower);
                g_free(lower);
                if (it != byPath.end() && !kept.count(it->second) &&
                    (dbid == 0 || it->second->dbid == dbid))
                    t = it->second;
            }
        }
        const bool isNew = t == nullptr;
        if (isNew) {
            t = itdb_track_new();
            created.push_back(t);
            t->itdb = db.get();
            t->dbid = dbid;
            applySongAttributes(t, attrs, nullptr);
        } else {
            const Attributes before = songAttributes(t);
            applySongAttributes(t, attrs, &before);
        }
        kept.insert(t);
        if (t->dbid == 0 || dbids.count(t->dbid)) {
            do {
                t->dbid = (std::uint64_t(g_random_int()) << 32) | g_random_int();
            } while (t->dbid == 0 || dbids.count(t->dbid) || byDbid.count(t->dbid));
        }
        dbids.insert(t->dbid);
        const std::string id = attributeOr(attrs, "id");
        if (!id.empty() && !byXmlId.emplace(id, t).second)
            report.warnings.push_back("two songs carry the id " + id +
                                      "; playlists name the first");
        order = g_list_prepend(order, t);
    };
    WorkFile wf;
    try {
        wf = parseWorkFile(text, addSong);
    } catch (...) {
        // Songs made for this write are not the database's yet: they go with the error.
        for (Itdb_Track* t : created) itdb_track_free(t);
        g_list_free(order);
        throw;
    }
    order = g_list_reverse(order);
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        if (!kept.count(t)) itdb_track_free(t);
    }
    g_list_free(db->tracks);
    g_list_free(mpl->members);
    mpl->members = g_list_copy(order);
    const bool ourMasterEntries = keepsPlainDatabase(db.get(), mountpoint);
    db->tracks = order;
    mpl->num = int(songCount);
    if (!opts.ipodName.empty()) {
        g_free(mpl->name);
        mpl->name = g_strdup(opts.ipodName.c_str());
    }

    // libgpod numbers the songs as it writes, in the master playlist's order.
    std::unordered_map<const Itdb_Track*, std::size_t> position;
    {
        std::size_t k = 0;
        for (GList* l = mpl->members; l; l = l->next)
            position.emplace(static_cast<Itdb_Track*>(l->data), k++);
    }
    StandIns stand;
    std::vector<RuleMend> mends;
    std::unordered_set<std::uint64_t> plids{mpl->id};
    // Podcast groups that lay in a podcast list of another name: the list they are put back
    // into, and the group of each of its episodes.
    std::map<std::string, Itdb_Playlist*> homesMade;
    std::unordered_map<const Itdb_Playlist*, std::vector<std::string>> groupOfEpisode;
    auto podcastMenu = [&](const PodcastHome& home) {
        Itdb_Playlist*& into = homesMade[home.name];
        if (!into) {
            into = itdb_playlist_new(home.name.c_str(), FALSE);
            into->podcastflag = 1;
            if (plids.insert(home.id).second) into->id = home.id;
            if (const auto old = oldLists.find(std::uint32_t(into->id & 0xFFFFFFFFU));
                old != oldLists.end())
                old->second.carryTo(into);
            itdb_playlist_add(db.get(), into, -1);
            plids.insert(into->id);
        }
        return into;
    };
    // The songs a playlist line names, in its order; an id no song carries is said and skipped.
    auto membersOf = [&](const Playlist& in, const std::string& name) {
        std::vector<Itdb_Track*> songs;
        songs.reserve(in.ids.size());
        for (const std::string& id : in.ids) {
            if (auto it = byXmlId.find(id); it != byXmlId.end())
                songs.push_back(it->second);
            else
                report.warnings.push_back("playlist '" + name + "' names the song id " + id +
                                          ", which no song carries");
        }
        return songs;
    };
    for (const Playlist& in : wf.playlists) {
        const bool smart = in.kind == Playlist::Kind::Smart;
        const std::string name = attributeOr(in.attrs, "name");
        const bool podcast = !smart && flag(findAttribute(in.attrs, "podcast"));
        const std::uint64_t plid = parseUnsigned(findAttribute(in.attrs, "plid"));
        const std::optional<PodcastHome> home = podcast ? podcastHomeOf(name) : std::nullopt;
        if (home) {
            Itdb_Playlist* into = podcastMenu(*home);
            for (Itdb_Track* song : membersOf(in, name)) {
                into->members = g_list_append(into->members, song);
                ++into->num;
                groupOfEpisode[into].push_back(name);
            }
            continue;
        }
        Itdb_Playlist* pl = itdb_playlist_new(name.c_str(), smart ? TRUE : FALSE);
        const auto oldIt = plid ? oldLists.find(std::uint32_t(plid & 0xFFFFFFFFU)) : oldLists.end();
        const OldList* old =
            oldIt != oldLists.end() && oldIt->second.smart == smart ? &oldIt->second : nullptr;
        // The id the database had in full: the line holds only its lower half.
        const std::uint64_t id = old ? old->id : plid;
        if (id && plids.insert(id).second) pl->id = id;
        if (old) old->carryTo(pl);
        if (smart) {
            if (old && old->sameSettings(in.attrs))
                old->carrySettingsTo(pl);
            else
                applySmartAttributes(pl, in.attrs);
            while (pl->splrules.rules)
                itdb_splr_remove(pl, static_cast<Itdb_SPLRule*>(pl->splrules.rules->data));
            std::size_t written = 0;
            for (std::size_t k = 0; k < in.rules.size(); ++k) {
                const Attributes& rule = in.rules[k];
                Itdb_SPLRule* r = itdb_splr_add_new(pl, -1);
                std::string warning;
                if (old && old->sameRule(k, rule)) {
                    old->carryRuleTo(k, r);
                } else if (!applyRule(r, rule, warning)) {
                    itdb_splr_remove(pl, r);
                    report.rulesNotKept.push_back("smart playlist '" + name + "': " + warning +
                                                  ", rule left out");
                    continue;
                }
                if (const std::string why = ruleChangedByLibgpod(r); !why.empty())
                    mends.push_back(RuleMend{pl, written, r->fromvalue, r->tovalue,
                                             "smart playlist '" + name + "': the rule " +
                                                 attributeOr(rule, "field") + " " +
                                                 attributeOr(rule, "action") + " " +
                                                 attributeOr(rule, "string") + " " + why});
                ++written;
            }
        } else {
            pl->podcastflag = podcast ? 1 : 0;
        }
        GList* members = nullptr;
        int count = 0;
        for (Itdb_Track* song : membersOf(in, name)) {
            members = g_list_prepend(members, song);
            ++count;
        }
        pl->members = g_list_reverse(members);
        pl->num = count;
        itdb_playlist_add(db.get(), pl, -1);
        plids.insert(pl->id);
    }
    for (const PodcastHome& menu : keptMenus) podcastMenu(menu);

    WriteMarker marker(mountpoint);
    LibgpodMessages libgpodSays;
    // Live smart playlists take in the songs that now match, as the iPod would show them.
    itdb_spl_update_live(db.get());

    // libgpod's podcast section groups a podcast list's episodes under their album's name.
    // For the write, an episode stands in for each song: named for the list it belongs to
    // and carrying the number the song will be written with.
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (!pl->podcastflag) continue;
        const auto groups = groupOfEpisode.find(pl);
        std::size_t k = 0;
        for (GList* m = pl->members; m; m = m->next, ++k) {
            Itdb_Track* episode = itdb_track_new();
            episode->album = g_strdup(groups != groupOfEpisode.end() ? groups->second[k].c_str()
                                                                     : (pl->name ? pl->name : ""));
            episode->id = kFirstTrackId + guint32(position.at(static_cast<Itdb_Track*>(m->data)));
            stand.push_back(episode);
            m->data = episode;
        }
    }

    if (!opts.firewireGuid.empty())
        itdb_device_set_sysinfo(db->device, "FirewireGuid", opts.firewireGuid.c_str());

    checkStillOnTheIpod(opts);
    bool wrote = false;
    if (ourMasterEntries) {
        const std::string itunes = iTunesFolderOf(mountpoint);
        const std::string target = itunes.empty() ? std::string() : itunes + "/iTunesDB";
        wrote = !target.empty() && writeWithOurMasterEntries(db.get(), mpl, target, opts);
    }
    if (!wrote) {
        const std::string itunes = iTunesFolderOf(mountpoint);
        const std::string checked =
            itunes.empty() ? dbPath
                           : itunes + "/" +
                                 (dbPath.empty() ? std::string("iTunesDB")
                                                 : fs::path(dbPath).filename().string());
        // A database changed since it was read is refused before libgpod's work; the last
        // check is the one made as its file is put in place.
        checkStillExpected(checked, opts);
        // libgpod writes (and signs) it all; its search for each song of the master playlist
        // is answered from an index (see track_search.h).
        bool ok = false;
        LibgpodStaging staging(db.get(), mountpoint, opts);
        {
            QuickTrackSearch quick(db.get());
            ok = itdb_write(db.get(), &err);
        }
        // libgpod leaves the track list in the master playlist's order; should it not stand
        // so, the index answered wrong, and libgpod writes it again with its own search.
        if (ok && !tracksInMasterOrder(db.get())) ok = itdb_write(db.get(), &err);
        if (ok) {
            try {
                staging.place(checked);
            } catch (const DatabaseChanged&) {
                marker.abandon();
                throw;
            } catch (const std::exception& e) {
                marker.failed();
                throw std::runtime_error(std::string("cannot write the iPod's database: ") +
                                         e.what());
            }
            // What libgpod's own write does on the iPod once its files are in place.
            if (!itdb_rename_files(mountpoint.c_str(), &err)) ok = false;
            wrote = ok;
        }
        if (!ok) {
            const std::string why = takeError(err, "unknown error");
            marker.failed();
            if (platform::fs::failedForRoom(0, iTunesFolderOf(mountpoint)))
                throw std::runtime_error("the iPod is full: its database could not be written");
            throw std::runtime_error("cannot write the iPod's database: " + why);
        }
    }
    if (err) g_error_free(err);
    for (std::string& m : libgpodSays.take()) report.warnings.push_back(std::move(m));

    const std::string written = databasePathOf(mountpoint);
    // The file as libgpod wrote it was not waited for; ours and a mended one were.
    bool bytesWaitedFor = wrote;
    if (!mends.empty()) {
        if (mendRules(written, mends))
            bytesWaitedFor = true;
        else
            for (const RuleMend& m : mends) report.rulesNotKept.push_back(m.message);
    }
    if (!stand.empty()) {
        // The stand-ins name songs by the numbers libgpod was expected to give them.
        const auto raw = readRawDb(written);
        bool numbered = raw && raw->trackIds.size() == songCount;
        for (std::size_t k = 0; numbered && k < songCount; ++k)
            numbered = raw->trackIds[k] == kFirstTrackId + k;
        if (!numbered)
            throw std::runtime_error(
                "the podcast playlists were written with the wrong songs; run toipod again");
    }
    if (!written.empty()) {
        const std::string why = flushToDevice(written, bytesWaitedFor);
        if (!why.empty())
            throw std::runtime_error("the iPod's database may not be on the device: " + why);
    }
    marker.done();
    report.songs = songCount;
    report.playlists = wf.playlists.size();
    return report;
}

}  // namespace ipoddb
