#pragma once
// A song's values in the work file's terms and in libgpod's track: each attribute by
// gnuPod's name, how it is written from a track and put into one, and which values the
// database holds as given.
#include <gpod/itdb.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"

namespace ipoddb {

// --- numbers as gnuPod writes and reads them ---------------------------------------

std::string num(unsigned long long v);
time_t hostTime(unsigned long long mac);
// The eight bytes as they lie in the file, in hex: what gnuPod calls a dbid.
void appendHexLe(std::string& out, std::uint64_t v);
std::uint64_t parseHexLe(std::string_view s);
// gnuPod reads the first run of digits of a value; so do we, so that "128 kbps" is 128.
unsigned long long parseUnsigned(const std::string* v);
long long parseSigned(const std::string* v);
std::uint32_t clamp32(unsigned long long v);
bool flag(const std::string* v);

// --- song attributes ----------------------------------------------------------------

struct StringField {
    const char* attr;
    gchar* Itdb_Track::*member;
    std::uint32_t type;  // of the string element holding it in the song's record
};

// Song texts by gnuPod's attribute names, in name order.
inline constexpr StringField kStringFields[] = {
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

int volumePercent(gint32 raw);
gint32 volumeRaw(long long percent);

// Every song attribute by gnuPod's name, with how to write its value; the table is kept in
// name order, the order gnuPod writes attributes in. An entry appends its value, unescaped,
// to the text it is given; one that returns false appended nothing and leaves its attribute
// out.
struct SongField {
    const char* name;
    bool (*value)(const Itdb_Track*, std::string&);
};
const std::vector<SongField>& songFields();

// One song's line as gnuPod writes it, straight into the document; the count of its
// attributes.
std::size_t appendSongLine(std::string& out, const Itdb_Track* t, std::string& scratch);
// The values of the track a reader of songs takes, as appendSongLine writes them.
void fillRecordSong(RecordSong& song, const Itdb_Track* t);

// 0 to 100. The suite's own writer leaves a rating of part stars ("3.5") as stars in the
// line, so a value with a decimal point is read as stars; read as digits it would be lost.
guint32 ratingOf(const std::string* v);
void setString(Itdb_Track* t, gchar* Itdb_Track::*member, const std::string* v);

// How one work-file attribute is put into a track; `v` is nullptr when the line lacks it.
struct SongSetter {
    const char* name;
    void (*set)(Itdb_Track*, const std::string* v);
};
// Kept in name order, the order of the work file's lines and of songFields().
const std::vector<SongSetter>& songSetters();
const SongSetter* setterOf(std::string_view name);

// Whether the database holds a song's value as the work file gives it: a number its field
// keeps whole, where the setter above would put a value cut to fit, a sign dropped or
// letters read as nothing in its place. A rating may be given in stars as well (a decimal
// point: part stars, held on the scale of 0 to 100). Values the setters keep as texts or
// bytes (dbid_2, samplecount) and the song's texts are not weighed here.
bool holdsAsGiven(std::string_view name, std::string_view value);

// A track's attributes as topc writes them, in name order.
Attributes songAttributes(const Itdb_Track* t);

// Puts the work file's attributes into a track. A track read from the iPod's database
// comes with `before`, its attributes as topc wrote them: an attribute the work file
// still holds as it was is left alone, so that a value the line holds rounded (the volume
// in whole percent) or not at all (the second play count, libgpod's values per song) comes
// back exactly as the database had it, and only what was changed is written.
void applySongAttributes(Itdb_Track* t, const Attributes& attrs, const Attributes* before,
                         bool texts = true);

}  // namespace ipoddb
