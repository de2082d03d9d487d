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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/raw_db.h"
#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/record_track.h"
#include "outside/ipoddb/smart_rules.h"
#include "outside/ipoddb/song_values.h"
#include "platform/process/thread_parts.h"

namespace ipoddb {

namespace {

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
    platform::process::onThreads(threads,
                                 [&](std::size_t worker) { makeParts(worker, worker == 0); });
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
    platform::process::Beside<std::string> hashed;
    if (stamp)
        hashed = platform::process::Beside<std::string>([db] { return databaseStampOfBytes(db); });
    platform::process::Beside<std::optional<RawDb>> rawReading([db]() -> std::optional<RawDb> {
        try {
            return parseRawDb(db);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    std::optional<std::vector<TrackRecord>> records;
    try {
        records = trackRecords(db, false);
    } catch (const std::exception&) {
        records.reset();
    }
    std::optional<RawDb> raw = rawReading.get();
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
    platform::process::Beside<std::optional<RawDb>> rawReading;
    if (const std::string dbPath = databasePathOf(mountpoint); !dbPath.empty()) {
        rawReading = platform::process::Beside<std::optional<RawDb>>(
            [path = dbPath]() -> std::optional<RawDb> {
                // Out of memory here leaves libgpod's reading as it is, as a broken file does.
                try {
                    return readRawDb(path);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            });
    }
    GError* err = nullptr;
    DbPtr db(itdb_parse(mountpoint.c_str(), &err));
    std::optional<RawDb> raw = rawReading.valid() ? rawReading.get() : std::nullopt;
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

}  // namespace ipoddb
