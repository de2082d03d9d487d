// libgpod doing what the timed window does, in a process of its own as a program runs:
//   window_peer parse MOUNT            the bare parse
//   window_peer rate STARS MOUNT       every song rated, and the database written
//   window_peer delete COUNT MOUNT     the first COUNT songs removed (from every playlist
//                                      and the master list, as a user's delete does), and
//                                      the database written
//   window_peer floor MOUNT            the disk's floor for any write-back: the database's
//                                      bytes read, written whole beside it, waited onto the
//                                      disk, renamed into its place (the folder waited for
//                                      too) and hashed whole, with no parse at all
//   window_peer floor-straight MOUNT   the same written past the file cache in whole blocks
// The song files stay: the window's delete removes them too, but the peer's figure is the
// database's parse and write, the floor any write-back meets.
#include <gpod/itdb.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/work_file.h"

namespace {

bool syncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The database rewritten whole as it is, as a write-back must at the least: written beside,
// waited onto the disk, renamed into place with its folder waited for, and hashed.
// `straight`: written past the file cache in whole blocks, as the writer tool writes it; on a
// machine whose free memory is handed back to its host, a cached write of a large file pays
// for every page it fills, so either way may be the disk's floor.
int floorOf(const std::string& mount, bool straight) {
    const std::filesystem::path db = std::filesystem::path(mount) / "iPod_Control/iTunes/iTunesDB";
    try {
        const platform::memory::PresentBuffer bytes = ipoddb::readWholeFile(db.string());
        bool given = false;
        ipoddb::writeFileAtomically(
            db.string(),
            [&]() -> std::optional<std::string_view> {
                if (std::exchange(given, true)) return std::nullopt;
                return bytes.view();
            },
            true, {}, {}, straight);
        const bool synced = syncPath(db.parent_path().string());
        return synced && !ipoddb::databaseStampOfBytes(bytes.view()).empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor failed: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "floor" && argc == 3) return floorOf(argv[2], false);
    if (mode == "floor-straight" && argc == 3) return floorOf(argv[2], true);
    const bool parseOnly = mode == "parse" && argc == 3;
    if (!parseOnly && !((mode == "rate" || mode == "delete") && argc == 4)) {
        std::fprintf(stderr,
                     "usage: window_peer parse MOUNT | rate STARS MOUNT | delete N MOUNT | floor "
                     "MOUNT | floor-straight MOUNT\n");
        return 2;
    }
    GError* error = nullptr;
    Itdb_iTunesDB* db = itdb_parse(argv[argc - 1], &error);
    if (!db) {
        std::fprintf(stderr, "parse failed: %s\n", error ? error->message : "?");
        return 1;
    }
    if (mode == "rate") {
        const int rating = std::atoi(argv[2]) * ITDB_RATING_STEP;
        for (GList* t = db->tracks; t; t = t->next)
            static_cast<Itdb_Track*>(t->data)->rating = rating;
    } else if (mode == "delete") {
        // The lists are filtered in one pass each: libgpod's own removal walks a list per
        // song, which for 10,000 songs would time the peer's loops, not its database.
        const long count = std::atol(argv[2]);
        std::unordered_set<Itdb_Track*> gone;
        for (GList* t = db->tracks; t && long(gone.size()) < count; t = t->next)
            gone.insert(static_cast<Itdb_Track*>(t->data));
        auto keep = [&](GList* list) {
            GList* kept = nullptr;
            for (GList* m = list; m; m = m->next)
                if (!gone.count(static_cast<Itdb_Track*>(m->data)))
                    kept = g_list_prepend(kept, m->data);
            g_list_free(list);
            return g_list_reverse(kept);
        };
        for (GList* p = db->playlists; p; p = p->next) {
            auto* list = static_cast<Itdb_Playlist*>(p->data);
            list->members = keep(list->members);
            list->num = static_cast<gint32>(g_list_length(list->members));
        }
        db->tracks = keep(db->tracks);
        for (Itdb_Track* track : gone) {
            track->itdb = nullptr;
            itdb_track_free(track);
        }
    }
    if (!parseOnly && !itdb_write(db, &error)) {
        std::fprintf(stderr, "write failed: %s\n", error ? error->message : "?");
        return 1;
    }
    itdb_free(db);
    return 0;
}
