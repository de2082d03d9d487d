#pragma once
// What the writer tool's tests share: the fixture, iPods made and read by the peers, and the
// tool run on a caller's request.
#include <gtest/gtest.h>

#include <gpod/itdb.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/record_patch.h"
#include "outside/ipoddb/track_search.h"
#include "outside/ipoddb/work_file.h"
#include "outside/ipoddb/write_request.h"
#include "platform/testing/test_support.h"

extern char** environ;

namespace toipodtest {

namespace fs = std::filesystem;
using namespace ipodtest;
using ipoddb::attributeOr;
using testing_support::run;
using testing_support::TempDir;

class ToipodTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(havePeers())
            << "ffmpeg or gnupod-tools missing (scripts/install-deps installs them)";
        useDrive(dir / "ipod", dir / "tmp");
    }
    fs::path db() const { return dir / "ipod/iPod_Control/iTunes/iTunesDB"; }
    TempDir dir;
};

// A signed iPod of four songs in three lists (two songs in two lists, two of one album),
// as libgpod writes and signs it, and the work file read from it.
struct SignedIpod {
    std::string before, read;
};

struct ListSeen {
    std::string name;
    std::uint64_t id;
    bool podcast;
    std::size_t members;
    bool operator==(const ListSeen&) const = default;
};

// A caller's request for the whole work file, measured from the database stamped `database`.
std::string wholeRequest(const std::string& database);

ipoddb::WorkFile syntheticWorkFile(std::size_t songs);

std::size_t songsLibgpodReads(const fs::path& root);

// Songs the iPod files under many letters and orders: sort names, bands called "The ...",
// accents, a letter outside the first plane, digits and signs first, names left out, and
// songs alike in everything the iPod sorts by.
ipoddb::WorkFile songsOfEveryOrder();

// The database up to its songs and both playlist sections: the album and artist lists
// after them carry ids libgpod draws anew on every write.
std::string songsAndPlaylists(const std::string& db);

// The keys of the albums in the database's album list, which libgpod draws anew on
// every write.
std::set<std::string> albumKeys(const std::string& db);

// The whole database with the keys of its album and artist lists' items zeroed: libgpod
// draws them anew on every write.
std::string withoutDrawnKeys(std::string db);
std::string firstDifference(const std::string& a, const std::string& b);

SignedIpod makeSignedIpod(const fs::path& dir, const fs::path& database, bool signs = true);

// Another program (libgpod) changes the first song's play count: the bytes of its database
// (`name`: the compressed one where the iPod keeps that).
std::string anotherProgramWrites(const fs::path& root, const char* name = "iTunesDB");

// The edit list the program finds between the work file the database was read as (`base`)
// and a new work file (`now`), song by song as the program makes its lines: nothing when it
// finds the change is more than values and deletes.
std::optional<std::string> editListFound(const std::string& base, const std::string& now,
                                         const std::string& database);

// The edit list that rates the iPod's second song 80, found against its database.
std::optional<std::string> secondSongRated80(const SignedIpod& ipod, const std::string& base);

// The names in a folder: a write given up leaves the database's folder as it was.
std::set<std::string> namesIn(const fs::path& folder);

// The tool run on an edit list instead of the work file, on the database as it was.
testing_support::RunResult toipodOnEdits(const std::string& list, const std::string& expected);

std::ostream& operator<<(std::ostream& o, const ListSeen& l);

// The playlists libgpod reads, but the master list.
std::vector<ListSeen> libgpodLists(const fs::path& root);

}  // namespace toipodtest
