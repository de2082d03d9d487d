// Times the database tools on a generated iPod of N songs, side by side with what they stand
// in for: topc against tunes2pod and libgpod's bare parse, toipod against mktunes and
// libgpod's own parse and write. Ours and the peers run the same number of rounds,
// interleaved, each on the same database; every run prints what it read or wrote beside its
// wall and processor time, and the end prints min / median / max of each and of the ratios.
// --signed gives the iPod the SysInfo of a Classic with its FirewireGuid: every database
// written (ours and libgpod's) is then signed, as the big iPods need it. --tagged gives every
// song file a tag naming the song as the database does, for what reads the files themselves.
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

#include "bench/support/db_facts.h"
#include "bench/support/spread.h"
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

// The texts song i shows: the database's and, with --tagged, its file's tag alike.
struct SongTexts {
    std::string title, artist, album, genre;
};
SongTexts textsOf(std::size_t i) {
    static const char* genres[] = {"Rock", "Pop", "Jazz", "Klassik", "Chanson"};
    return {"Song number " + std::to_string(i) + " <live>",
            "Artist & Band " + std::to_string(i / 120),
            "Album " + std::to_string(i / 12) + " \xC3\xA9t\xC3\xA9", genres[i % 5]};
}

ipoddb::WorkFile generate(std::size_t n) {
    ipoddb::WorkFile wf;
    wf.songs.reserve(n);
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        const SongTexts t = textsOf(i);
        wf.songs.push_back(ipoddb::Song{
            {{"addtime", std::to_string(3700000000ULL + i)},
             {"album", t.album},
             {"artist", t.artist},
             {"bitrate", "192"},
             {"comment", "generated"},
             {"fdesc", "MPEG audio file"},
             {"filesize", std::to_string(3000000 + i)},
             {"genre", t.genre},
             {"id", k},
             {"mediatype", "1"},
             {"path", ":iPod_Control:Music:F" + std::to_string(10 + i % 40) + ":s" + k + ".mp3"},
             {"playcount", std::to_string(i % 17)},
             {"rating", std::to_string((i % 6) * 20)},
             {"songnum", std::to_string(i % 12 + 1)},
             {"srate", "44100"},
             {"time", std::to_string(120000 + i % 200000)},
             {"title", t.title},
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

// An ID3v2.4 tag naming the song as the database does (UTF-8 texts), then a few silent
// MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz): a file a tag reader reads as a real song's.
std::string taggedSong(std::size_t i) {
    auto syncsafe = [](std::size_t v) {
        return std::string{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F),
                           char(v & 0x7F)};
    };
    const SongTexts t = textsOf(i);
    std::string frames;
    for (const auto& [id, text] : {std::pair<const char*, const std::string&>{"TIT2", t.title},
                                   {"TPE1", t.artist},
                                   {"TALB", t.album},
                                   {"TCON", t.genre}}) {
        const std::string body = '\x03' + text;
        frames += id + syncsafe(body.size()) + std::string(2, '\0') + body;
    }
    std::string file = std::string("ID3\x04\x00\x00", 6) + syncsafe(frames.size()) + frames;
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x64';
    for (int f = 0; f < 4; ++f) file += frame;
    return file;
}

// Every song's file on the iPod, as a real one has them: the program shows only the songs
// whose file it finds, so a figure taken without them times an empty grid. Empty files are
// enough there; `tagged` gives each a tag naming the song (taggedSong), for what reads the
// files. The folders hold exactly the songs 1..n: a smaller pass does not see the files of
// a larger one.
void placeFiles(const fs::path& ipod, std::size_t n, bool tagged) {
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
        if (tagged) {
            const std::string bytes = taggedSong(i);
            if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                std::exit(1);
            }
        }
        ::close(fd);
    }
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

namespace {

// Songs in a work file, counted by their lines.
std::size_t workFileSongs(const fs::path& file) {
    const std::string t = testing_support::readFile(file);
    std::size_t n = 0;
    for (std::size_t at = t.find("<file "); at != std::string::npos; at = t.find("<file ", at + 6))
        ++n;
    return n;
}

}  // namespace

// topc and toipod beside libgpod's bare parse and write (and gnuPod's tunes2pod and mktunes
// with `peers`), on the iPod of `songs` songs: `rounds` rounds of each, interleaved, every
// one of them started on the same database.
std::pair<double, double> timeTopcAndToipod(const fs::path& bin, const fs::path& ipod,
                                            const fs::path& work, std::size_t songs, int rounds,
                                            bool peers) {
    const fs::path database = ipod / "iPod_Control/iTunes/iTunesDB";
    const fs::path saved = ipod.parent_path() / "iTunesDB.start";
    const fs::path savedWork = ipod.parent_path() / "work.start";
    fs::copy_file(database, saved, fs::copy_options::overwrite_existing);
    fs::copy_file(work, savedWork, fs::copy_options::overwrite_existing);
    const fs::path gnuXml = ipod / "iPod_Control/.gnupod/GNUtunesDB.xml";
    auto fresh = [&] {
        fs::copy_file(saved, database, fs::copy_options::overwrite_existing);
        fs::copy_file(savedWork, work, fs::copy_options::overwrite_existing);
        if (peers) fs::copy_file(savedWork, gnuXml, fs::copy_options::overwrite_existing);
    };
    const std::string self = fs::canonical("/proc/self/exe").string();
    bench::Series topc, parse, toipod, parseWrite, tunes2pod, mktunes;
    auto report = [](int round, const char* name, const bench::Sample& s, const std::string& what) {
        std::printf("round %d %-24s %7.3f s wall %7.3f s processor   %s\n", round, name, s.wall,
                    s.cpu, what.c_str());
    };
    for (int r = 1; r <= rounds; ++r) {
        fresh();
        bench::Sample s = bench::timed([&] {
            must(run({(bin / "topc").string(), "-m=E:", "--force"}), "topc");
        });
        topc.add(s);
        report(r, "topc", s, "work file of " + std::to_string(workFileSongs(work)) + " songs");
        fresh();
        s = bench::timed([&] {
            must(run({self, "--libgpod", "parse", ipod.string()}), "libgpod parse");
        });
        parse.add(s);
        report(r, "libgpod parse", s, "read " + bench::describe(bench::dbFacts(database)));
        fresh();
        s = bench::timed([&] {
            must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
        });
        toipod.add(s);
        report(r, "toipod", s, "wrote " + bench::describe(bench::dbFacts(database)));
        fresh();
        s = bench::timed([&] {
            must(run({self, "--libgpod", "write", ipod.string()}), "libgpod write");
        });
        parseWrite.add(s);
        report(r, "libgpod parse and write", s,
               "wrote " + bench::describe(bench::dbFacts(database)));
        if (!peers) continue;
        fresh();
        s = bench::timed([&] {
            must(run({"tunes2pod", "-m", ipod.string(), "--force"}), "tunes2pod");
        });
        tunes2pod.add(s);
        report(r, "tunes2pod", s,
               "work file of " + std::to_string(workFileSongs(gnuXml)) + " songs");
        fresh();
        s = bench::timed([&] { must(run({"mktunes", "-m", ipod.string()}), "mktunes"); });
        mktunes.add(s);
        report(r, "mktunes", s, "wrote " + bench::describe(bench::dbFacts(database)));
    }
    fresh();
    std::printf("\n%d rounds on %zu songs, min / median / max:\n", rounds, songs);
    bench::printSeries("topc", topc);
    bench::printSeries("libgpod parse", parse);
    bench::printSeries("toipod", toipod);
    bench::printSeries("libgpod parse and write", parseWrite);
    if (peers) {
        bench::printSeries("tunes2pod", tunes2pod);
        bench::printSeries("mktunes", mktunes);
    }
    std::printf("ratios, round by round, min / median / max:\n");
    bench::printRatio("topc / libgpod parse", topc, parse, "(goal <= 2)");
    bench::printRatio("toipod / libgpod parse and write", toipod, parseWrite, "(goal <= 0.25)");
    if (peers) {
        bench::printRatio("topc / tunes2pod", topc, tunes2pod, "(goal <= 0.05)");
        bench::printRatio("toipod / mktunes", toipod, mktunes, "(goal <= 0.125)");
    }
    std::printf("\n");
    return {bench::spreadOf(topc.wall).median, bench::spreadOf(toipod.wall).median};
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
// allocator on huge pages (MLW_HUGE_PAGES=1 runs the suite's programs so too).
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
    // A run takes a long while: each figure shows as soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t songs = 20000;
    bool peers = false;
    bool addsongOnly = false;
    bool isSigned = false;
    bool tagged = false;
    int rounds = 0;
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
        else if (a == "--signed")
            isSigned = true;
        else if (a == "--tagged")
            tagged = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::stoi(argv[++i]);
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

    if (isSigned) {
        // A Classic's: libgpod signs its database with the GUID (hash58).
        fs::create_directories(ipod / "iPod_Control/Device");
        testing_support::writeFile(ipod / "iPod_Control/Device/SysInfo",
                                   "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n");
    }
    if (rounds <= 0) rounds = songs > 40000 ? 3 : 5;
    std::printf("generating an iPod of %zu songs (%s)...\n", songs,
                isSigned ? "a Classic: signed databases" : "databases not signed");
    placeFiles(ipod, songs, tagged);
    testing_support::writeFile(work, ipoddb::formatWorkFile(generate(songs)));
    must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
    // From here on the work file is topc's full form, as the suite writes it back.
    must(run({(bin / "topc").string(), "-m=E:", "--force"}), "topc");
    std::printf("iTunesDB: %s; work file %.1f MB\n\n",
                bench::describe(bench::dbFacts(ipod / "iPod_Control/iTunes/iTunesDB")).c_str(),
                double(fs::file_size(work)) / 1e6);
    if (!keep.empty()) return 0;
    if (startup) return timeStartup(bin, ipod, songs);

    if (!addsongOnly) timeTopcAndToipod(bin, ipod, work, songs, rounds, peers);
    // What one more song costs on a small work file and on the large one; it must not grow
    // with the work file (goal: within 1.2). The first add after topc reads the work file
    // once; the ones after it are the cost per song of a sync. Each song is a file of its
    // own; with --peers, gnupod_addsong adds as many, one call each, interleaved with ours.
    const int adds = 10;
    std::vector<std::string> tones;
    for (int i = 0; i <= adds; ++i) {
        tones.push_back((dir / ("tone" + std::to_string(i) + ".mp3")).string());
        must(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=duration=1:frequency=" + std::to_string(300 + 10 * i), "-c:a", "libmp3lame",
                  tones.back()}),
             "ffmpeg");
    }
    const fs::path gnuXml = ipod / "iPod_Control/.gnupod/GNUtunesDB.xml";
    struct AddCost {
        std::size_t songs;
        bench::Sample first;
        bench::Series ours, peer;
    };
    std::vector<AddCost> costs;
    for (const std::size_t n : {std::size_t(1000), songs}) {
        AddCost c{n, {}, {}, {}};
        placeFiles(ipod, n, tagged);
        const std::string text = ipoddb::formatWorkFile(generate(n));
        testing_support::writeFile(work, text);
        if (peers) testing_support::writeFile(gnuXml, text);
        c.first = bench::timed([&] {
            must(run({(bin / "addsong").string(), "-m=E:", "--playlist=List 3", tones[0]}),
                 "addsong");
        });
        for (int i = 1; i <= adds; ++i) {
            const std::string& tone = tones[std::size_t(i)];
            c.ours.add(bench::timed([&] {
                must(run({(bin / "addsong").string(), "-m=E:", "--playlist=List 3", tone}),
                     "addsong");
            }));
            if (peers)
                c.peer.add(bench::timed([&] {
                    must(run({"gnupod_addsong", "-m", ipod.string(), "--playlist=List 3", tone}),
                         "gnupod_addsong");
                }));
        }
        std::printf(
            "addsong on a work file of %zu songs: the first %.3f s, %d more, one each; "
            "%zu songs after\n",
            n, c.first.wall, adds, workFileSongs(work));
        bench::printSeries("addsong, a song", c.ours);
        if (peers) {
            std::printf(
                "gnupod_addsong on the same %zu songs, %d songs, one call each; %zu songs "
                "after\n",
                n, adds, workFileSongs(gnuXml));
            bench::printSeries("gnupod_addsong, a song", c.peer);
            bench::printRatio("addsong / gnupod_addsong", c.ours, c.peer);
        }
        costs.push_back(std::move(c));
    }
    bench::printRatio(("addsong on " + std::to_string(songs) + " / on 1000 songs").c_str(),
                      costs.back().ours, costs.front().ours, "(goal <= 1.2)");
    return 0;
}
