// Reads and writes generated work files of 20,000, 40,000 and 80,000 songs with 50
// playlists, and prints the time of each step, to show that both grow linearly.
//   build/bin/workfile_bench [--window] [--repeat N] [--playlists P] [songs...]
// The first round runs in a fresh process, as the program's start reads the work file: its
// memory comes from the kernel, zeroed page by page (the page faults are printed). The
// rounds after it reuse the memory the first one freed, as a read after a write does.
// With --window the reads and writes show their progress window on the display, so a
// person can watch it repaint while the songs are read and written.
//   build/bin/workfile_bench --stamp IPOD [--repeat N]
// times instead the check of the iPod's database in the folder IPOD (as a write makes it
// before and after running the writer), N times.
//   build/bin/workfile_bench --rating-write DIR [--repeat N]
// times the work file a rating set on every song makes, on the iPod that
// `ipod_tools_bench --keep DIR` leaves. Each round is a start's first write: the work file is
// read and noted as the iPod's, as a start notes it, every song's rating is set, and the new
// file is made, once finding the edits against the noted file and once without them, in
// turns. The difference is what finding the edits costs.
//   build/bin/workfile_bench --read-edits LIST [--repeat N]
// times the writer tool's reading of an edit list (a copy of one the write above hands it):
// the file read, then its songs read as the tool reads them, N times; the first round is a
// fresh process's, as the tool's is.
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/spread.h"
#include "bench/support/work_file_builder.h"
#include "common/globals.h"
#include "main/database/db_internal.h"
#include "main/database/frm_loading.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_test_support.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/memory/huge_pages.h"
#include "platform/memory/present_memory.h"

namespace {

// The bench's song database, handed to what it measures as the iPod session hands its own, and
// what it needs of the program, which the bench fills in before it runs.
modDB::Services gProgram;
modDB::SongDatabase gDatabase{modDB::Following(gProgram), testing_support::iPodOnE()};

// CPU time of this process in ms: on a busy machine the clock says more about the
// neighbours than about the code.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

// The machine's load over the last minute, as /proc/loadavg tells it.
std::string loadNow() {
    char load[64] = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) load[0] = 0;
        std::fclose(f);
        if (char* blank = std::strchr(load, ' ')) *blank = 0;
    }
    return load;
}

// The change check on a real iPod's database: the file is read and hashed whole.
int timeStamp(const char* ipod, int repeat) {
    qputenv("MELLOWIN_DRIVES", QByteArray("E:=") + ipod);
    platform::fs::DriveMap::reload();
    ModMainCode::iPodForTests().root = "E:";
    const auto db = std::filesystem::path(ipod) / "iPod_Control/iTunes/iTunesDB";
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(db, ec);
    if (ec) {
        std::fprintf(stderr, "no iPod database at %s\n", db.c_str());
        return 1;
    }
    std::vector<double> wall, cpu;
    for (int round = 0; round < repeat; ++round) {
        QElapsedTimer t;
        t.start();
        const double c0 = cpuMs();
        modDB::NoteIPodDatabaseRead(gDatabase);
        wall.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - c0);
    }
    std::printf(
        "change check of a %.1f MB iPod database, %d rounds, min / median / max: %s ms "
        "wall, %s ms processor\n",
        static_cast<double>(bytes) / 1e6, repeat,
        bench::show(bench::spreadOf(wall), "%.1f").c_str(),
        bench::show(bench::spreadOf(cpu), "%.1f").c_str());
    return 0;
}

// How many songs an edit list names as changed.
std::size_t changedIn(const std::string& editList) {
    std::size_t n = editList.starts_with("song ") ? 1 : 0;
    for (std::size_t at = 0; (at = editList.find("\nsong ", at)) != std::string::npos; ++at) ++n;
    return n;
}

// The rating write's making of the work file, with and without the edits against the iPod's.
int timeRatingWrite(const std::string& kept, int repeat) {
    namespace fs = std::filesystem;
    const fs::path ipod = fs::path(kept) / "ipod";
    fs::path workFile;
    for (const auto& e : fs::directory_iterator(fs::path(kept) / "tmp"))
        if (fs::exists(e.path() / "E.TMPtunesDB.xml")) workFile = e.path() / "E.TMPtunesDB.xml";
    if (workFile.empty() || !fs::exists(ipod / "iPod_Control/iTunes/iTunesDB")) {
        std::fprintf(stderr, "no iPod kept by ipod_tools_bench --keep in %s\n", kept.c_str());
        return 1;
    }
    // The work file is this bench's own copy: the kept iPod stays as it was made.
    const fs::path tmp = fs::temp_directory_path() / ("mlw-bench-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    qputenv("TMPDIR", QByteArray(tmp.c_str()));
    qputenv("MELLOWIN_DRIVES", QByteArray("E:=") + ipod.c_str());
    platform::fs::DriveMap::reload();
    ModMainCode::iPodForTests().root = "E:";
    ModMainCode::setStartPhase(ModMainCode::StartPhase::Finishing);
    gProgram.saveSetting = nullptr;
    const fs::path work = platform::fs::tempFolderNative() / "E.TMPtunesDB.xml";
    // Each round is a start's first write: the work file as the iPod's database was read,
    // read and noted afresh.
    modDB::SongDatabase& db = gDatabase;
    const auto start = [&] {
        fs::copy_file(workFile, work, fs::copy_options::overwrite_existing);
        modDB::Reset(db);
        if (!modDB::ParseDB(db, db.workFilePath())) return false;
        modDB::NoteIPodDatabaseRead(db);
        modDB::NoteWorkFileIsIPods(db);
        return true;
    };
    if (!start()) {
        std::fprintf(stderr, "the work file did not read\n");
        return 1;
    }
    const size_t songs = modDB::detail::model(db).songs.size() - 1;
    std::printf("rating on each of %zu songs after a start, then the work file made; %s\n", songs,
                "with the edits found against the iPod's and without, in turns");
    std::printf("%6s %8s %10s %10s %10s %10s %12s\n", "round", "edits", "wall ms", "cpu ms",
                "cpu us/song", "changed", "load");
    std::vector<double> wall[2], cpu[2];
    for (int round = 0; round < repeat; ++round) {
        for (int withEdits = 1; withEdits >= 0; --withEdits) {
            if ((round > 0 || withEdits == 0) && !start()) return 1;
            const int stars = 1 + (round * 2 + withEdits) % 5;
            for (size_t i = 1; i <= songs; ++i) {
                clsDbSong& s = modDB::detail::model(db).songs[i];
                s.rating = stars;
                s.fileLine() =
                    modDB::SetSongAttribute(modDB::detail::model(db), QStringLiteral("rating"),
                                            QString::number(stars), s.fileLine());
            }
            db.markEdited();
            // Without the iPod's stamp no edits are looked for.
            if (!withEdits) modDB::detail::writeBack(db).noteIPodDatabaseSeen({});
            QElapsedTimer t;
            t.start();
            const double c0 = cpuMs();
            bool toIPod = false, written = false;
            modDB::detail::WriteRun* run = modDB::detail::makeWorkFile(db, toIPod, written);
            const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6, c = cpuMs() - c0;
            modDB::detail::beginIPodUpdate(*run);
            const size_t changed = changedIn(modDB::detail::writeBack(db).editList());
            modDB::detail::writeBack(db).dropEdits();
            modDB::detail::endWriteRun(run);
            if (!written) {
                std::fprintf(stderr, "the work file was not written\n");
                return 1;
            }
            std::printf("%6d %8s %10.1f %10.1f %10.2f %10zu %12s\n", round,
                        withEdits ? "found" : "none", ms, c, 1000.0 * c / double(songs), changed,
                        loadNow().c_str());
            wall[withEdits].push_back(ms);
            cpu[withEdits].push_back(c);
        }
    }
    for (int withEdits = 1; withEdits >= 0; --withEdits)
        std::printf("edits %s, min / median / max: %s ms wall, %s ms processor\n",
                    withEdits ? "found" : "none",
                    bench::show(bench::spreadOf(wall[withEdits]), "%.1f").c_str(),
                    bench::show(bench::spreadOf(cpu[withEdits]), "%.1f").c_str());
    fs::remove_all(tmp);
    return 0;
}

// The writer tool's reading of an edit list, as it reads it once the list is handed.
int timeReadEdits(const std::string& path, int repeat) {
    std::vector<double> wall, cpu;
    std::printf("%6s %10s %10s %10s %10s %8s\n", "round", "wall ms", "cpu ms", "changed", "deleted",
                "load");
    for (int round = 0; round < repeat; ++round) {
        QElapsedTimer t;
        t.start();
        const double c0 = cpuMs();
        std::size_t changed = 0, deleted = 0;
        try {
            const platform::memory::PresentBuffer text = ipoddb::readWholeFile(path);
            const ipoddb::ListedEdits list = ipoddb::readEditList(text.view());
            changed = list.changed.size();
            deleted = list.deleted.size();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the edit list does not read: %s\n", e.what());
            return 1;
        }
        wall.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - c0);
        std::printf("%6d %10.1f %10.1f %10zu %10zu %8s\n", round, wall.back(), cpu.back(), changed,
                    deleted, loadNow().c_str());
    }
    std::printf("edit list read, min / median / max: %s ms wall, %s ms processor\n",
                bench::show(bench::spreadOf(wall), "%.1f").c_str(),
                bench::show(bench::spreadOf(cpu), "%.1f").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--read-edits") == 0) {
        const int repeat = argc >= 5 && std::strcmp(argv[3], "--repeat") == 0
                               ? std::max(1, std::atoi(argv[4]))
                               : 5;
        return timeReadEdits(argv[2], repeat);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--rating-write") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const int repeat = argc >= 5 && std::strcmp(argv[3], "--repeat") == 0
                               ? std::max(1, std::atoi(argv[4]))
                               : 5;
        return timeRatingWrite(argv[2], repeat);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--stamp") == 0) {
        QCoreApplication app(argc, argv);
        const int repeat = argc >= 5 && std::strcmp(argv[3], "--repeat") == 0
                               ? std::max(1, std::atoi(argv[4]))
                               : 5;
        return timeStamp(argv[2], repeat);
    }
    platform::memory::useHugePages(argv);
    const bool window = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    if (!window) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    int repeat = 1;
    int playlists = 50;
    for (int i = window ? 2 : 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--playlists") == 0 && i + 1 < argc)
            playlists = std::max(0, std::atoi(argv[++i]));
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {20000, 40000, 80000};

    std::string dir =
        std::filesystem::temp_directory_path() / ("mlw-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir + "/ipod/iPod_Control/Music");
    qputenv("MELLOWIN_DRIVES", QByteArray("E:=") + dir.c_str() + "/ipod");
    qputenv("TMPDIR", QByteArray(dir.c_str()));
    platform::fs::DriveMap::reload();
    ModMainCode::iPodForTests().root = "E:";
    ModMainCode::setStartPhase(window ? ModMainCode::StartPhase::Running
                                      : ModMainCode::StartPhase::Finishing);
    auto& s = gProgram;
    if (window) {
        s.openProgress = [] { return frmLoading::Open(); };
        s.holdWhileReading = frmLoading::HoldInput;
    }
    s.saveSetting = nullptr;
    s.startBatch = testing_support::batchStandIn([](const QString&) { return 0; });

    std::printf("%8s %10s %10s %10s %12s %12s %12s %12s\n", "songs", "read ms", "write ms",
                "total ms", "us/song", "read cpu ms", "write cpu ms", "page faults");
    for (int songs : sizes) {
        // The songs' files exist, as on a real iPod (the reader checks each one).
        bench::makeSongFiles(dir + "/ipod", songs);
        QFile f(QString::fromStdString(platform::fs::tempFolderNative() / "E.TMPtunesDB.xml"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bench::makeWorkFile(songs, playlists, 7));
        f.close();
        std::vector<double> wall, cpu;
        for (int round = 0; round < repeat; ++round) {
            modDB::Reset(gDatabase);
            const long faults0 = pageFaults();
            QElapsedTimer t;
            t.start();
            double c0 = cpuMs();
            modDB::ParseDB(gDatabase, gDatabase.workFilePath());
            qint64 read = t.restart();
            double c1 = cpuMs();
            bool xmlOnly = true;
            testing_support::writeDb(gDatabase, xmlOnly);
            qint64 write = t.elapsed();
            double c2 = cpuMs();
            std::printf("%8d %10lld %10lld %10lld %12.2f %12.0f %12.0f %12ld  %d playlists\n",
                        songs, static_cast<long long>(read), static_cast<long long>(write),
                        static_cast<long long>(read + write),
                        1000.0 * static_cast<double>(read + write) / songs, c1 - c0, c2 - c1,
                        pageFaults() - faults0, static_cast<int>(gDatabase.songs().playlistCount));
            if (round > 0) {
                wall.push_back(static_cast<double>(read + write));
                cpu.push_back(c2 - c0);
            }
        }
        if (repeat > 1)
            std::printf(
                "%8d rounds after the first, min / median / max: %s ms wall, %s ms "
                "processor\n",
                songs, bench::show(bench::spreadOf(wall), "%.0f").c_str(),
                bench::show(bench::spreadOf(cpu), "%.0f").c_str());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
