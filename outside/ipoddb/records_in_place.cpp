#include "outside/ipoddb/records_in_place.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/raw_db.h"
#include "outside/ipoddb/record_texts.h"
#include "outside/ipoddb/record_track.h"
#include "outside/ipoddb/song_values.h"
#include "platform/memory/present_memory.h"
#include "platform/process/thread_parts.h"

namespace ipoddb {

namespace {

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

// What texts that grow may add to the database's bytes without their being copied: a
// record's few texts, the master playlist's letter tables, the album and artist lists.
constexpr std::size_t kTextRoom = std::size_t(1) << 20;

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

}  // namespace

std::optional<WriteReport> writeRecordsInPlace(const std::string& mountpoint,
                                               const WriteOptions& opts, bool& measured,
                                               bool withTexts, const WeighRecords& weigh) {
    if (!opts.expectedDatabase || iPodLeftCountsToMerge(mountpoint)) return std::nullopt;
    const std::string itunes = iTunesFolderOf(mountpoint);
    if (itunes.empty()) return std::nullopt;
    const std::string target = itunes + "/iTunesDB";
    // How the iPod signs its database is asked of libgpod, which a program may load only now:
    // on another core, while this one reads the database the user waits on.
    platform::process::Beside<std::optional<Signing>> signingAsked(
        [&mountpoint, &opts] { return signingFor(mountpoint, opts); });
    // Set before the file is read: whatever touches it after the read is seen at the last
    // moment, and what touched it before, by the stamp.
    auto watch = std::make_unique<DatabaseWatch>(target);
    FileBytes file;
    const int fd = opts.ipod ? opts.ipod->open(target, O_RDONLY | O_CLOEXEC)
                             : ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<platform::fs::FileIdentity> read = platform::fs::identityOf(fd);
    StreamedStamp readStamp;
    // Room beyond the bytes for texts that grow: the bytes are changed where they lie.
    const bool wasRead = readFd(fd, file, &readStamp, kTextRoom);
    const std::optional<Signing> signing = signingAsked.get();
    if (!signing || !wasRead || !read) return std::nullopt;
    RoomBytes bytes(std::move(file.data), file.size);
    const std::string_view db(bytes);
    const auto whole = [&bytes] { return std::span<char>(bytes.data(), bytes.size()); };
    // The stamp was taken as the bytes came; the playlists are taken on another core while
    // this one reads the songs' records and weighs the edit against them: nothing touches the
    // bytes until both are done, the edits being held aside till then.
    struct Measured {
        std::string stamp;
        std::optional<RawDb> raw;
    };
    platform::process::Beside<std::optional<RawDb>> listing([db] {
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
    } flow;
    flow.out = whole();
    const auto waitMeasured = [&flow](std::unique_lock<std::mutex>& held) {
        flow.moved.wait(held, [&flow] { return flow.measured || flow.abandoned; });
        return !flow.abandoned;
    };
    change.settled = [&flow, &whole, &waitMeasured](std::size_t before,
                                                    std::vector<InPlace::Edit>& edits) {
        std::unique_lock held(flow.lock);
        if (!waitMeasured(held)) return false;
        for (const InPlace::Edit& e : edits) writeLe(whole(), e.at, e.width, e.value);
        flow.ready = std::max(flow.ready, std::min(before, whole().size()));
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
                writeLe(whole(), e.at, e.width, e.value);
            }
            accepted = playlistsStayInPlace(*measure->raw, change);
            // Texts changed: the records that hold them grow or shrink, and the bytes after
            // them move. Nothing was settled, the weigh having been told of the texts.
            // Changed where they lie: the bytes the writer and the hash take from stay
            // untaken (`ready` is nought) until the change is over.
            if (accepted && !change.texts.empty()) {
                accepted =
                    flow.ready == 0 &&
                    ipoddb::withTexts(bytes, *records, std::move(change.texts), kFirstTrackId);
                if (accepted) {
                    held.lock();
                    flow.out = whole();
                    held.unlock();
                }
            }
            const std::vector<bool>& kept = change.kept;
            if (accepted && std::find(kept.begin(), kept.end(), false) != kept.end()) {
                // Songs deleted: the file without them, numbered anew as libgpod numbers them,
                // made where the bytes lie as the texts are. A failure leaves them half
                // made: nothing takes from them (`ready` is nought) and the write is given up.
                accepted = flow.ready == 0 && withoutTracks(bytes, kept, kFirstTrackId);
                if (accepted) {
                    held.lock();
                    flow.out = whole();
                    held.unlock();
                }
            }
        }
        held.lock();
        flow.ended = true;
        flow.accepted = accepted;
        if (accepted) flow.ready = flow.out.size();
        flow.moved.notify_all();
    };
    platform::process::Beside<void> weighing([&] {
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
    platform::process::Beside<bool> signing58;
    struct Ending {
        Flow& flow;
        platform::process::Beside<void>& weighing;
        platform::process::Beside<bool>& signing58;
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
    if (signs && (bytes.size() < Hash58::kSignedHeader || signing->guid.size() < 8))
        return giveUp();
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
        signing58 = platform::process::Beside<bool>([&flow, &hash] {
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
    platform::process::Beside<std::string> stamp;
    std::string stampBeforeReplace;
    platform::process::Beside<void> unwatched;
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
                const platform::fs::NameHolds holds = beforeReplacing(
                    opts,
                    [&] {
                        return watch->untouched() ? platform::fs::NameHolds::theFile(*read)
                                                  : checkStillExpected(target, opts);
                    },
                    [&]() -> std::optional<std::string> {
                        if (!stamp.valid()) return std::nullopt;
                        stampBeforeReplace = stamp.get();
                        return stampBeforeReplace;
                    });
                // Closing the watch waits until the kernel is done with it (milliseconds): it
                // is closed on another core while the file takes its place.
                unwatched = platform::process::Beside<void>(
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
                    std::optional<std::vector<TrackRecord>> records;
                    std::optional<RawDb> raw;
                    std::vector<InPlace::Edit> edits;
                    std::shared_ptr<const void> read;
                };
                auto held = std::make_unique<Held>();
                held->bytes = bytes.release();
                held->records = std::move(records);
                held->raw = std::move(took->raw);
                held->edits = std::move(change.edits);
                held->read = std::move(change.read);
                const std::string_view whole(out.data(), out.size());
                stamp = platform::process::Beside<std::string>(
                    [whole, held = std::move(held)]() mutable {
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
    } catch (...) {
        // Refused at the last moment (changed meanwhile, the caller's word not given) or
        // failed before the new file took the old one's place: nothing was replaced.
        marker.abandon();
        throw;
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

const PatchedField* patchedAlone(std::string_view name) {
    const auto field = std::find_if(std::begin(kPatchedFields), std::end(kPatchedFields),
                                    [&](const PatchedField& f) { return name == f.attr; });
    return field == std::end(kPatchedFields) ? nullptr : field;
}

}  // namespace ipoddb
