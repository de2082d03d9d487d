// The edit list's write: the songs it names changed where they lie, nothing else read.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/record_track.h"
#include "outside/ipoddb/records_in_place.h"
#include "outside/ipoddb/song_values.h"
#include "platform/process/thread_parts.h"

namespace ipoddb {

namespace {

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
                std::uint32_t textType = 0;  // of the string element holding a text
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
                for (const StringField& f : kStringFields)
                    if (name == f.attr) n.textType = f.type;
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
            // `edits` and its texts into `texts`; false when the change is more than the
            // song's values.
            const auto weighSong = [&](const ListedSong& e, Itdb_Track* track,
                                       std::vector<RecordText>& found,
                                       std::vector<InPlace::Edit>& edits,
                                       std::vector<TextEdit>& texts) {
                const TrackRecord& r = check(e, found);
                if (!change.kept[e.index]) throw EditListUnusable("it changes a song it deletes");
                const auto changesNothing = [&named](const ListedValue& v) {
                    const Named& n = named(v.name);
                    return v.now ? n.nothingGiven : n.nothingLeftOut;
                };
                bool alone = true;
                for (const ListedValue& v : e.values) {
                    if (const Named& n = named(v.name); n.text) {
                        // The text is the record's as it was, and goes in as it is now; one
                        // the line still holds as the record has it stays byte for byte, as
                        // in the whole write.
                        const std::optional<std::string> was = decoded(v.was), now = decoded(v.now);
                        const RecordText* held = nullptr;
                        for (const RecordText& t : found)
                            if (t.type == n.textType) held = &t;
                        if (bool(held) != bool(was) ||
                            (held && !holdsText(*held, *was) && !readsAs(textUtf8(*held), *was)))
                            throw EditListUnusable("a text it changes is not the database's");
                        if (held && now && readsAs(textUtf8(*held), *now)) continue;
                        if (!held && now && now->empty()) continue;
                        texts.push_back({e.index, n.textType, now ? *now : std::string()});
                        continue;
                    }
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
                        if (changesNothing(v) || named(v.name).text) continue;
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
                    if (named(v.name).text) continue;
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
                std::vector<TextEdit> texts;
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
            // A text changed moves every byte after its record: nothing is settled before all
            // are weighed.
            const bool textsChanged =
                std::any_of(names.begin(), names.end(), [](const Named& n) { return n.text; });
            bool inOrder = list.deleted.empty() && bool(change.settled) && !textsChanged;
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
                            run.more = !weighSong(list.changed[i], track.get(), found, run.edits,
                                                  run.texts);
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
            platform::process::onThreads(std::min(runs.size(), threads),
                                         [&weighRuns](std::size_t) { weighRuns(); });
            if (givenUp) return false;
            for (Run& run : runs) {
                if (run.failed) std::rethrow_exception(run.failed);
                if (run.more) return false;
                change.edits.insert(change.edits.end(), run.edits.begin(), run.edits.end());
                change.texts.insert(change.texts.end(), std::make_move_iterator(run.texts.begin()),
                                    std::make_move_iterator(run.texts.end()));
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

}  // namespace ipoddb
