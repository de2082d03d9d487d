// Times the database tools on a generated iPod of N songs, side by side with what they stand
// in for: topc against tunes2pod and libgpod's bare parse, toipod against mktunes and
// libgpod's own parse and write. Prints each time and the ratios.
#include <gpod/itdb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "outside/ipoddb/work_file.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::run;

namespace {

double seconds(const std::function<void()>& f, int rounds) {
    double best = 1e99;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void must(const testing_support::RunResult& r, const char* what) {
    if (r.exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s%s\n", what, r.out.c_str(), r.err.c_str());
        std::exit(1);
    }
}

ipoddb::WorkFile generate(std::size_t n) {
    static const char* genres[] = {"Rock", "Pop", "Jazz", "Klassik", "Chanson"};
    ipoddb::WorkFile wf;
    wf.songs.reserve(n);
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        wf.songs.push_back(ipoddb::Song{
            {{"addtime", std::to_string(3700000000ULL + i)},
             {"album", "Album " + std::to_string(i / 12) + " \xC3\xA9t\xC3\xA9"},
             {"artist", "Artist & Band " + std::to_string(i / 120)},
             {"bitrate", "192"},
             {"comment", "generated"},
             {"fdesc", "MPEG audio file"},
             {"filesize", std::to_string(3000000 + i)},
             {"genre", genres[i % 5]},
             {"id", k},
             {"mediatype", "1"},
             {"path", ":iPod_Control:Music:F" + std::to_string(10 + i % 40) + ":s" + k + ".mp3"},
             {"playcount", std::to_string(i % 17)},
             {"rating", std::to_string((i % 6) * 20)},
             {"songnum", std::to_string(i % 12 + 1)},
             {"srate", "44100"},
             {"time", std::to_string(120000 + i % 200000)},
             {"title", "Song number " + k + " <live>"},
             {"year", std::to_string(1960 + i % 60)}}});
    }
    for (int p = 0; p < 20; ++p) {
        ipoddb::Playlist pl;
        pl.attrs = {{"name", "List " + std::to_string(p)}, {"plid", std::to_string(1000 + p)}};
        for (std::size_t i = 1 + p; i <= n; i += 37) pl.ids.push_back(std::to_string(i));
        wf.playlists.push_back(pl);
    }
    return wf;
}

// Every song's file on the iPod, as a real one has them: the program shows only the songs
// whose file it finds, so a figure taken without them times an empty grid. Empty files are
// enough. The folders hold exactly the songs 1..n: a smaller pass does not see the files
// of a larger one.
void placeFiles(const fs::path& ipod, std::size_t n) {
    const fs::path music = ipod / "iPod_Control/Music";
    for (int f = 10; f < 50; ++f) {
        fs::remove_all(music / ("F" + std::to_string(f)));
        fs::create_directories(music / ("F" + std::to_string(f)));
    }
    for (std::size_t i = 1; i <= n; ++i) {
        const fs::path file =
            music / ("F" + std::to_string(10 + i % 40)) / ("s" + std::to_string(i) + ".mp3");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot create %s\n", file.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

// CPU time of the finished child processes: what a song costs, whatever else the machine
// is doing meanwhile.
double childCpuSeconds() {
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// libgpod alone, in a process of its own as the tools run: "parse" or "write" (parse and write).
int libgpodOnly(const char* mode, const char* mountpoint) {
    Itdb_iTunesDB* db = itdb_parse(mountpoint, nullptr);
    if (!db) return 1;
    if (std::string(mode) == "write" && !itdb_write(db, nullptr)) return 1;
    itdb_free(db);
    return 0;
}

// topc and toipod beside libgpod's bare parse and write, on the iPod of `songs` songs.
std::pair<double, double> timeTopcAndToipod(const fs::path& bin, const fs::path& ipod,
                                            std::size_t songs) {
    // Best of several runs each: the machine's other work only ever adds time.
    const int rounds = songs > 40000 ? 3 : 5;
    const double topc = seconds(
        [&] {
            must(run({(bin / "topc").string(), "-m=E:", "--force"}), "topc");
        },
        rounds);
    const double toipod = seconds(
        [&] {
            must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
        },
        rounds);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const double parse = seconds(
        [&] {
            must(run({self, "--libgpod", "parse", ipod.string()}), "libgpod parse");
        },
        rounds);
    const double parseWrite = seconds(
        [&] {
            must(run({self, "--libgpod", "write", ipod.string()}), "libgpod write");
        },
        rounds);
    std::printf("%-34s %8.3f s\n", "topc", topc);
    std::printf("%-34s %8.3f s   topc / libgpod = %.2f (goal <= 2)\n", "libgpod parse", parse,
                topc / parse);
    std::printf("%-34s %8.3f s\n", "toipod", toipod);
    std::printf("%-34s %8.3f s   toipod / libgpod = %.2f (goal <= 0.25)\n",
                "libgpod parse and write", parseWrite, toipod / parseWrite);
    return {topc, toipod};
}

// Seconds from starting `program` to the first line it writes that begins with `marker`;
// what it does after that line (freeing its memory on the way out) is not counted. `line`
// receives that line.
double secondsToLine(const std::string& program, const std::string& marker, std::string& line) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string seen;
    double at = -1;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        seen.append(buf, static_cast<std::size_t>(n));
        if (at < 0 && seen.find(marker) != std::string::npos)
            at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (at < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not come up: %s\n", program.c_str(), seen.c_str());
        std::exit(1);
    }
    const std::size_t from = seen.find(marker);
    line = seen.substr(from, seen.find('\n', from) - from);
    return at;
}

// The whole program from its start to the main window showing the filled song grid, beside
// libgpod's bare parse of the same database: as the peer runs by default, and with the
// allocator on huge pages as the suite's programs run (MLW_HUGE_PAGES=0 runs them without).
// The program says how many rows its grid held; a start that showed fewer songs than the
// iPod has timed work that did not happen, and is a failure, not a figure.
int timeStartup(const fs::path& bin, const fs::path& ipod, std::size_t songs) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("MLW_QUIT_AFTER_START", "1", 1);
    // A starting Mellowin ends the stream server and the other programs of the suite it sees
    // in its folder: in a scope of its own it sees none but its own, and a station under load
    // from the same build goes on.
    ::setenv("MELLOWIN_PROCESS_SCOPE", ("ipod_tools_bench@" + std::to_string(::getpid())).c_str(),
             1);
    const int rounds = 3;
    double start = 1e99;
    long rows = -1;
    for (int i = 0; i < rounds; ++i) {
        std::string line;
        start =
            std::min(start, secondsToLine((bin / "mellowin").string(), "Mellowin started", line));
        const std::size_t colon = line.find(": ");
        rows = colon == std::string::npos ? -1 : std::strtol(line.c_str() + colon + 2, nullptr, 10);
        if (rows != long(songs)) {
            std::fprintf(stderr, "the grid held %ld rows, not the iPod's %zu songs: %s\n", rows,
                         songs, line.c_str());
            std::exit(1);
        }
    }
    std::printf("%-34s %8ld\n", "rows in the timed grid", rows);
    const std::string self = fs::canonical("/proc/self/exe").string();
    auto parseTime = [&](const char* tunables) {
        if (tunables)
            ::setenv("GLIBC_TUNABLES", tunables, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        const double t = seconds(
            [&] {
                must(run({self, "--libgpod", "parse", ipod.string()}), "libgpod parse");
            },
            rounds);
        ::unsetenv("GLIBC_TUNABLES");
        return t;
    };
    const double parse = parseTime(nullptr);
    const double parseHuge = parseTime("glibc.malloc.hugetlb=1");
    std::printf("%-34s %8.3f s\n", "start to filled grid", start);
    std::printf("%-34s %8.3f s   start / libgpod = %.2f (goal <= 2 at 80,000 songs)\n",
                "libgpod parse", parse, start / parse);
    std::printf("%-34s %8.3f s   start / libgpod = %.2f\n", "libgpod parse on huge pages",
                parseHuge, start / parseHuge);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--libgpod") return libgpodOnly(argv[2], argv[3]);
    std::size_t songs = 20000;
    bool peers = false;
    bool addsongOnly = false;
    std::string keep;
    bool startup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--songs" && i + 1 < argc)
            songs = std::stoul(argv[++i]);
        else if (a == "--peers")
            peers = true;
        else if (a == "--addsong-only")
            addsongOnly = true;
        else if (a == "--startup")
            startup = true;
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
    }
    const char* binEnv = std::getenv("MLW_BIN_DIR");
    const fs::path bin = binEnv ? binEnv : MLW_BINARY_DIR "/bin";
    // --keep DIR builds the iPod in DIR and leaves it there, for a profiler to run on.
    testing_support::TempDir tempDir;
    const fs::path dir = keep.empty() ? tempDir.path() : fs::path(keep);
    const fs::path ipod = dir / "ipod";
    for (const char* sub :
         {"iPod_Control/iTunes", "iPod_Control/Music/F00", "iPod_Control/.gnupod"})
        fs::create_directories(ipod / sub);
    ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    ::setenv("HOME", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    const fs::path work =
        dir / "tmp" / ("mellowin-" + std::to_string(getuid())) / "E.TMPtunesDB.xml";
    fs::create_directories(work.parent_path());
    ::chmod(work.parent_path().c_str(), 0700);

    std::printf("generating an iPod of %zu songs...\n", songs);
    placeFiles(ipod, songs);
    testing_support::writeFile(work, ipoddb::formatWorkFile(generate(songs)));
    must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
    // From here on the work file is topc's full form, as the suite writes it back.
    must(run({(bin / "topc").string(), "-m=E:", "--force"}), "topc");
    std::printf("iTunesDB %.1f MB, work file %.1f MB\n\n",
                fs::file_size(ipod / "iPod_Control/iTunes/iTunesDB") / 1e6,
                fs::file_size(work) / 1e6);
    if (!keep.empty()) return 0;
    if (startup) return timeStartup(bin, ipod, songs);

    double topc = 0, toipod = 0;
    if (!addsongOnly) std::tie(topc, toipod) = timeTopcAndToipod(bin, ipod, songs);
    // What one more song costs on a small work file and on the large one; it must not grow
    // with the work file (goal: within 1.2). The first add after topc reads the work file
    // once; the ones after it are the cost per song of a sync. Each song is a file of its own.
    struct AddCost {
        std::size_t songs;
        double first, each, cpu, peer;
    };
    std::vector<AddCost> costs;
    const int adds = 20;
    std::vector<std::string> tones;
    for (int i = 0; i <= adds; ++i) {
        tones.push_back((dir / ("tone" + std::to_string(i) + ".mp3")).string());
        must(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=duration=1:frequency=" + std::to_string(300 + 10 * i), "-c:a", "libmp3lame",
                  tones.back()}),
             "ffmpeg");
    }
    auto addOne = [&](const std::string& file) {
        must(run({(bin / "addsong").string(), "-m=E:", "--playlist=List 3", file}), "addsong");
    };
    for (const std::size_t n : {std::size_t(1000), songs}) {
        AddCost c{n, 0, 0, 0, 0};
        placeFiles(ipod, n);
        testing_support::writeFile(work, ipoddb::formatWorkFile(generate(n)));
        c.first = seconds([&] { addOne(tones[0]); }, 1);
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = childCpuSeconds();
        for (int i = 1; i <= adds; ++i) addOne(tones[std::size_t(i)]);
        c.cpu = (childCpuSeconds() - cpu0) / adds;
        c.each =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / adds;
        if (peers) {
            const fs::path gnuXml = ipod / "iPod_Control/.gnupod/GNUtunesDB.xml";
            testing_support::writeFile(gnuXml, ipoddb::formatWorkFile(generate(n)));
            c.peer = seconds(
                [&] {
                    must(run({"gnupod_addsong", "-m", ipod.string(), "--duplicate",
                              "--playlist=List 3", tones[0]}),
                         "gnupod_addsong");
                },
                3);
        }
        costs.push_back(c);
    }
    for (const AddCost& c : costs) {
        std::printf("addsong on %6zu songs: first %.3f s, then %.4f s a song (CPU %.4f s)", c.songs,
                    c.first, c.each, c.cpu);
        if (peers)
            std::printf("   gnupod_addsong %.3f s   gnupod_addsong / addsong = %.1f", c.peer,
                        c.peer / c.each);
        std::printf("\n");
    }
    std::printf("addsong a song on %zu / on 1000 songs = %.2f, in CPU time %.2f (goal <= 1.2)\n",
                songs, costs.back().each / costs.front().each,
                costs.back().cpu / costs.front().cpu);
    placeFiles(ipod, songs);
    testing_support::writeFile(work, ipoddb::formatWorkFile(generate(songs)));
    must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
    must(run({(bin / "topc").string(), "-m=E:", "--force"}), "topc");
    if (peers && !addsongOnly) {
        fs::copy_file(work, ipod / "iPod_Control/.gnupod/GNUtunesDB.xml",
                      fs::copy_options::overwrite_existing);
        const double mktunes = seconds(
            [&] {
                must(run({"mktunes", "-m", ipod.string()}), "mktunes");
            },
            1);
        const double tunes2pod = seconds(
            [&] {
                must(run({"tunes2pod", "-m", ipod.string(), "--force"}), "tunes2pod");
            },
            1);
        std::printf("%-34s %8.3f s   tunes2pod / topc = %.1f (goal >= 20)\n", "tunes2pod",
                    tunes2pod, tunes2pod / topc);
        std::printf("%-34s %8.3f s   mktunes / toipod = %.1f (goal >= 8)\n", "mktunes", mktunes,
                    mktunes / toipod);
    }
    return 0;
}
