// addsong on a gnupod-tools iPod: the copy, the work file lines, and gnuPod reading the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/work_file.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ipodtest;
using ipoddb::attributeOr;
using testing_support::run;
using testing_support::TempDir;

class AddsongTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(havePeers())
            << "ffmpeg or gnupod-tools missing (scripts/install-deps installs them)";
        useDrive(dir / "ipod", dir / "tmp");
        ::setenv("MELLOWIN_DRIVES",
                 ("E:=" + (dir / "ipod").string() + ";F:=" + (dir / "src").string()).c_str(), 1);
        buildGnupodIpod(
            dir / "ipod", dir / "src",
            PeerIpod{{{"Mix", {Tone{"old.mp3", {{"title", "Old"}}, 1.0}}}}, {}, {}, {}});
        ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
        makeTone(dir / "src", Tone{"new song!.mp3",
                                   {{"title", "Caf\xC3\xA9"},
                                    {"artist", "Ann & Bob"},
                                    {"album", "Live"},
                                    {"track", "4"}},
                                   1.0});
        makeTone(dir / "src", Tone{"ep.m4a", {{"title", "Episode 1"}, {"album", "Talks"}}, 1.0});
    }
    ipoddb::WorkFile work() const { return ipoddb::parseWorkFile(readAll(workFile())); }
    TempDir dir;
};

TEST_F(AddsongTest, CopiesTheFileAndAddsItsLineAndPlaylists) {
    const std::string before = readAll(workFile());
    const std::string songsPart = before.substr(0, before.find(" </files>"));

    auto r = run({tool("addsong"), "-m=E:", "--playlist=\"Mix\"", "--set-title=\"New & <one>\"",
                  "--set-genre=\"Rock\"", "F:\\new song!.mp3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The songs already there are not written again.
    EXPECT_EQ(readAll(workFile()).substr(0, songsPart.size()), songsPart);

    ipoddb::WorkFile wf = work();
    ASSERT_EQ(wf.songs.size(), 2u);
    const auto& song = wf.songs[1].attrs;
    EXPECT_EQ(attributeOr(song, "title"), "New & <one>");
    EXPECT_EQ(attributeOr(song, "artist"), "Ann & Bob");
    EXPECT_EQ(attributeOr(song, "genre"), "Rock");
    EXPECT_EQ(attributeOr(song, "songnum"), "4");
    EXPECT_EQ(std::stoi(attributeOr(song, "id")),
              std::stoi(attributeOr(wf.songs[0].attrs, "id")) + 1);
    const std::string path = attributeOr(song, "path");
    ASSERT_EQ(path.rfind(":iPod_Control:Music:F", 0), 0u) << path;
    EXPECT_EQ(path.find('!'), std::string::npos);
    std::string native = path;
    std::replace(native.begin(), native.end(), ':', '/');
    EXPECT_EQ(readAll(dir / ("ipod" + native)), readAll(dir / "src/new song!.mp3"));
    ASSERT_EQ(wf.playlists.size(), 1u);
    EXPECT_EQ(wf.playlists[0].ids.back(), attributeOr(song, "id"));

    // The same song again is not copied a second time unless duplicates are asked for.
    r = run({tool("addsong"), "-m=E:", "--set-title=\"New & <one>\"", "F:\\new song!.mp3"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(work().songs.size(), 2u);
    r = run({tool("addsong"), "-m=E:", "--duplicate", "--set-title=\"New & <one>\"",
             "F:\\new song!.mp3"});
    EXPECT_EQ(r.exitCode, 0);
    wf = work();
    ASSERT_EQ(wf.songs.size(), 3u);
    EXPECT_NE(attributeOr(wf.songs[2].attrs, "path"), path);

    // A podcast without a playlist joins the podcast list named by its album.
    r = run({tool("addsong"), "-m=E:", "--playlist-is-podcast", "F:\\ep.m4a"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    ASSERT_EQ(peer.songs.size(), 4u);
    EXPECT_EQ(attributeOr(peer.songs[1].attrs, "title"), "New & <one>");
    EXPECT_EQ(attributeOr(peer.songs[3].attrs, "podcast"), "1");
    bool sawTalks = false;
    for (const auto& pl : peer.playlists) {
        const std::string name = attributeOr(pl.attrs, "name");
        if (name == "Mix") {
            EXPECT_EQ(pl.ids.size(), 2u);
        }
        if (name == "Talks") {
            sawTalks = true;
            EXPECT_EQ(attributeOr(pl.attrs, "podcast"), "1");
            EXPECT_EQ(pl.ids.size(), 1u);
        }
    }
    EXPECT_TRUE(sawTalks);
}

TEST_F(AddsongTest, RefusesWithoutTouchingAnything) {
    testing_support::writeFile(dir / "src/notes.txt", "not music");
    testing_support::writeFile(dir / "src/text.mp3", "this is text, not MPEG audio\n");
    testing_support::writeFile(dir / "src/text.wav", "this is text, not a wave file\n");
    testing_support::writeFile(dir / "src/empty.mp3", "");
    for (const char* f : {"song.flac", "song.ogg"})
        // Bit-exact: an Ogg stream's serial number is random otherwise, and a chance run of its
        // bytes can pass gnuPod's look for MPEG frames, so that its adder takes the file.
        ASSERT_EQ(
            run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1",
                 "-fflags", "+bitexact", "-flags:a", "+bitexact", (dir / "src" / f).string()})
                .exitCode,
            0);
    const std::string whole = readAll(workFile());
    struct Case {
        const char* what;
        std::string workFile;
        std::string file;
        const char* says;
    } cases[] = {
        {"missing file", whole, "F:\\nothere.mp3", "does not exist"},
        {"not music", whole, "F:\\notes.txt", "cannot play files of the kind .txt"},
        {"text named .mp3", whole, "F:\\text.mp3", "not a mp3 file the iPod can play"},
        {"text named .wav", whole, "F:\\text.wav", "not a wav file the iPod can play"},
        {"empty .mp3", whole, "F:\\empty.mp3", "the file is empty"},
        {"FLAC", whole, "F:\\song.flac", "cannot play FLAC files"},
        {"Ogg", whole, "F:\\song.ogg", "cannot play Ogg files"},
        {"cut-off work file", whole.substr(0, whole.size() - 12), "F:\\ep.m4a", "cut off"},
    };
    for (const Case& c : cases) {
        testing_support::writeFile(workFile(), c.workFile);
        const auto r = run({tool("addsong"), "-m=E:", c.file});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find(std::string("addsong: ")), std::string::npos) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readAll(workFile()), c.workFile) << c.what;
        std::size_t copies = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "ipod/iPod_Control/Music"))
            copies += e.path().filename().string().rfind("mlw_", 0) == 0;
        EXPECT_EQ(copies, 0u) << c.what;
    }
    // gnuPod's adder takes none of them either.
    const fs::path gnuDb = dir / "ipod/iPod_Control/.gnupod/GNUtunesDB.xml";
    const std::size_t before = ipoddb::parseWorkFile(readAll(gnuDb)).songs.size();
    for (const char* f : {"text.mp3", "text.wav", "empty.mp3", "song.flac", "song.ogg"})
        run({"gnupod_addsong", "-m", (dir / "ipod").string(), (dir / "src" / f).string()});
    const auto after = ipoddb::parseWorkFile(readAll(gnuDb)).songs;
    std::string taken;
    for (std::size_t i = before; i < after.size(); ++i)
        taken += ipoddb::attributeOr(after[i].attrs, "path") + " (" +
                 ipoddb::attributeOr(after[i].attrs, "filetype") + ")\n";
    EXPECT_EQ(after.size(), before) << "gnuPod's adder took:\n" << taken;
}

// One run takes many songs, a line each with its own options, and answers every line.
TEST_F(AddsongTest, TakesOneSongALineAndAnswersEach) {
    const auto r = run({tool("addsong"), "-m=E:", "--from-input"},
                       " --set-title=\"New, one\" --set-genre=\"Jazz\" \"F:\\new song!.mp3\"\r\n"
                       "\n"
                       "\"F:\\nothere.mp3\"\n"
                       "--set-title=\"New, one\" \"F:\\new song!.mp3\"\n"
                       "\"F:\\ep.m4a\" \"F:\\new song!.mp3\"\n"
                       "--playlist=\"Mix\" --set-year=\"2001\" \"F:\\ep.m4a\"\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ipoddb::WorkFile wf = work();
    ASSERT_EQ(wf.songs.size(), 3u);
    const std::string first = attributeOr(wf.songs[1].attrs, "id");
    const std::string second = attributeOr(wf.songs[2].attrs, "id");
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "added\t" + first + "\t" + attributeOr(wf.songs[1].attrs, "path"));
    EXPECT_EQ(lines[1].rfind("refused\t", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("does not exist"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "already\t" + first);
    EXPECT_EQ(lines[3].rfind("refused\t", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("added\t" + second + "\t", 0), 0u) << lines[4];
    // The lines came at once, so all were copied before the first was named: the third's
    // copy, found the same song once the first was in, is gone, and no part is left.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "ipod/iPod_Control/Music"))
        if (e.path().filename().string().rfind("mlw_", 0) == 0)
            files.push_back(e.path().filename().string());
    EXPECT_EQ(files.size(), 2u) << ::testing::PrintToString(files);

    // Each line's options are its own.
    EXPECT_EQ(attributeOr(wf.songs[1].attrs, "title"), "New, one");
    EXPECT_EQ(attributeOr(wf.songs[1].attrs, "genre"), "Jazz");
    EXPECT_EQ(attributeOr(wf.songs[2].attrs, "title"), "Episode 1");
    EXPECT_EQ(attributeOr(wf.songs[2].attrs, "year"), "2001");
    std::size_t inMix = 0;
    for (const auto& pl : wf.playlists)
        if (attributeOr(pl.attrs, "name") == "Mix")
            inMix = std::count(pl.ids.begin(), pl.ids.end(), second);
    EXPECT_EQ(inMix, 1u);
}

// Each song file is opened once, for reading only: the tag read, the length and the copy
// share that open, and nothing is ever opened for writing on the user's music. The opens
// are counted by inotify, as the kernel sees them from the tool started as a user does.
TEST_F(AddsongTest, OpensEachSongFileOnceReadOnly) {
    const fs::path mp3 = dir / "src/new song!.mp3", m4a = dir / "src/ep.m4a";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    std::map<int, std::string> names;
    for (const fs::path& f : {mp3, m4a}) {
        const int wd = inotify_add_watch(watch, f.c_str(), IN_OPEN | IN_CLOSE);
        ASSERT_GE(wd, 0) << f;
        names[wd] = f.filename().string();
    }
    const auto r =
        run({tool("addsong"), "-m=E:", "--from-input"}, "\"F:\\new song!.mp3\"\n\"F:\\ep.m4a\"\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, int> opens, written;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            opens[names[e->wd]] += (e->mask & IN_OPEN) != 0;
            written[names[e->wd]] += (e->mask & IN_CLOSE_WRITE) != 0;
            p += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    for (const fs::path& f : {mp3, m4a}) {
        const std::string name = f.filename().string();
        EXPECT_EQ(opens[name], 1) << name;
        EXPECT_EQ(written[name], 0) << name << " was opened for writing";
    }
    // The one read gave the copy too: each file on the iPod is its source, byte for byte.
    const ipoddb::WorkFile wf = work();
    ASSERT_EQ(wf.songs.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        std::string native = attributeOr(wf.songs[i].attrs, "path");
        std::replace(native.begin(), native.end(), ':', '/');
        EXPECT_EQ(readAll(dir / ("ipod" + native)), readAll(i == 1 ? mp3 : m4a)) << native;
    }
}

// What stands at a song's path and is no song file is named as what it is.
TEST_F(AddsongTest, APipeOrAFolderIsRefusedForWhatItIs) {
    ASSERT_EQ(::mkfifo((dir / "src" / "pipe.mp3").c_str(), 0600), 0);
    fs::create_directories(dir / "src" / "folder.mp3");
    const auto r = run({tool("addsong"), "-m=E:", "--from-input"},
                       "\"F:\\pipe.mp3\"\n\"F:\\folder.mp3\"\n\"F:\\gone.mp3\"\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::pair<const char*, const char*> wanted[] = {
        {"pipe.mp3", "is a pipe, not a song file"},
        {"folder.mp3", "is a folder, not a song file"},
        {"gone.mp3", "does not exist"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].rfind("refused\t", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(wanted[i].second), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(wanted[i].first), std::string::npos) << lines[i];
    }
    EXPECT_EQ(work().songs.size(), 1u);  // the gnuPod iPod's one song: nothing added
}

// The same file, added by gnupod_addsong and by addsong, makes the same song: its tags
// alike, and each adder sees the other's copy as the song it is.
TEST_F(AddsongTest, AgreesWithGnupodAddsong) {
    makeTone(dir / "src", Tone{"full.mp3",
                               {{"title", "Full"},
                                {"artist", "Ann"},
                                {"composer", "Clara Schumann"},
                                {"track", "4/12"},
                                {"disc", "2/3"}},
                               1.0});
    auto r = run({tool("addsong"), "-m=E:", "F:\\full.mp3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({"gnupod_addsong", "-m", (dir / "ipod").string(), "--duplicate",
             (dir / "src/full.mp3").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto ours = work().songs.back().attrs;
    const auto peer =
        ipoddb::parseWorkFile(readAll(dir / "ipod/iPod_Control/.gnupod/GNUtunesDB.xml"))
            .songs.back()
            .attrs;
    // Size is left out: gnuPod counts only the MPEG frames. The bit rate is the one the
    // stream states, not an average over the file with its tag.
    for (const char* key :
         {"title", "artist", "composer", "songnum", "songs", "cdnum", "cds", "bitrate"})
        EXPECT_EQ(attributeOr(ours, key), attributeOr(peer, key)) << key;

    // "Old" was put on the iPod by gnupod_addsong: addsong finds it, whatever it measures.
    const std::size_t songs = work().songs.size();
    r = run({tool("addsong"), "-m=E:", "F:\\old.mp3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("on the iPod already"), std::string::npos) << r.out;
    EXPECT_EQ(work().songs.size(), songs);
}

// A path from where the tool runs is a path like any other.
TEST_F(AddsongTest, TakesARelativePath) {
    const auto r = run({"env", "-C", (dir / "src").string(), tool("addsong"), "-m=E:", "ep.m4a"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(attributeOr(work().songs.back().attrs, "title"), "Episode 1");
}

// When the work file cannot grow, it stays as it was and the copied song goes again.
TEST_F(AddsongTest, LeavesTheWorkFileWholeWhenItCannotGrow) {
    // A work file larger than the song, so that only its growth is refused.
    ipoddb::WorkFile wf = work();
    for (int i = 0; i < 400; ++i)
        wf.songs.push_back(ipoddb::Song{{{"id", std::to_string(100 + i)},
                                         {"title", "Filler " + std::to_string(i)},
                                         {"path", ":iPod_Control:Music:F00:x.mp3"}}});
    ipoddb::Playlist smart;
    smart.kind = ipoddb::Playlist::Kind::Smart;
    smart.attrs = {{"name", "Smart"}};
    smart.rules = {{{"action", "gt"}, {"field", "rating"}, {"string", "60:60"}}};
    wf.playlists.push_back(smart);
    const std::string whole = ipoddb::formatWorkFile(wf);
    testing_support::writeFile(workFile(), whole);
    ASSERT_GT(whole.size(), fs::file_size(dir / "src/new song!.mp3") + 1000);

    const auto r = run({"prlimit", "--fsize=" + std::to_string(whole.size() + 20), tool("addsong"),
                        "-m=E:", "--playlist=Mix", "F:\\new song!.mp3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write the work file"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(workFile()), whole);
    std::size_t copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "ipod/iPod_Control/Music"))
        copies += e.path().filename().string().rfind("mlw_", 0) == 0;
    EXPECT_EQ(copies, 0u);

    // Once there is room again, the same add goes through.
    const auto again = run({tool("addsong"), "-m=E:", "--playlist=Mix", "F:\\new song!.mp3"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(work().songs.size(), wf.songs.size() + 1);
}

// True once a lock is waited for on that file: the kernel lists each waiter.
bool lockWaitedFor(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::istringstream locks(readAll("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

// The converter makes the work file anew at every start, by a rename. A song the adder is
// adding meanwhile must never end in the file renamed over: the converter leaves a file the
// adder holds, and an adder that waited while the file was replaced adds to the new one.
TEST_F(AddsongTest, TheWorkFileIsNeverReplacedUnderTheAdder) {
    const std::string before = readAll(workFile());
    {
        const int held = ::open(workFile().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const auto r = run({tool("topc"), "-m=E:", "--force"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("being changed by another program"), std::string::npos) << r.err;
        struct stat now {};
        struct stat was {};
        ASSERT_EQ(::stat(workFile().c_str(), &now), 0);
        ASSERT_EQ(::fstat(held, &was), 0);
        EXPECT_EQ(now.st_ino, was.st_ino) << "the held work file was replaced";
        ::close(held);
    }

    // The replacement happens while the adder waits for the old file's lock, as the
    // converter replaces it: holding the lock of the file it renames over.
    const int held = ::open(workFile().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testing_support::RunResult added;
    std::thread adder([&] {
        added = run({tool("addsong"), "-m=E:", "--set-title=\"Waited\"", "F:\\ep.m4a"});
    });
    for (int i = 0; i < 6000 && !lockWaitedFor(workFile()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(lockWaitedFor(workFile())) << "the adder never waited for the work file";
    ipoddb::writeFileAtomically(workFile().string(), before, false);
    ::close(held);
    adder.join();
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const auto songs = work().songs;
    EXPECT_TRUE(std::any_of(songs.begin(), songs.end(), [](const ipoddb::Song& s) {
        return attributeOr(s.attrs, "title") == "Waited";
    })) << "the song went into the file renamed over";
}

// Two adders on one iPod at once, each with many lines at hand (two sessions importing):
// each holds the work file for a batch of songs, and neither loses the other's. gnuPod reads
// every song of both from the iPod's database, each with its own file.
TEST_F(AddsongTest, TwoAddersAtOnceBothLandEverySong) {
    constexpr int kEach = 40;
    std::string lines[2];
    std::set<std::string> expected = {"Old"};
    for (int a = 0; a < 2; ++a)
        for (int i = 0; i < kEach; ++i) {
            const std::string title = std::string(1, char('A' + a)) + " " + std::to_string(i);
            expected.insert(title);
            lines[a] += "--duplicate --set-title=\"" + title + "\" \"F:\\new song!.mp3\"\n";
        }
    testing_support::RunResult r[2];
    {
        std::thread second([&] {
            r[1] = run({tool("addsong"), "-m=E:", "--from-input"}, lines[1]);
        });
        r[0] = run({tool("addsong"), "-m=E:", "--from-input"}, lines[0]);
        second.join();
    }
    for (const auto& each : r) {
        ASSERT_EQ(each.exitCode, 0) << each.err;
        EXPECT_EQ(std::count(each.out.begin(), each.out.end(), '\n'), kEach) << each.out;
        EXPECT_EQ(each.out.find("refused"), std::string::npos) << each.out;
    }
    ASSERT_EQ(run({tool("toipod"), "-m=E:"}).exitCode, 0);
    std::set<std::string> titles, paths;
    for (const auto& song : tunes2pod(dir / "ipod").songs) {
        titles.insert(attributeOr(song.attrs, "title"));
        const std::string path = attributeOr(song.attrs, "path");
        paths.insert(path);
        std::string native = path;
        std::replace(native.begin(), native.end(), ':', '/');
        EXPECT_TRUE(fs::is_regular_file(dir / ("ipod" + native))) << path;
    }
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(paths.size(), expected.size()) << "two songs share one file";
}

// Each song goes into the music folder with the fewest files, however the folders were
// changed since the last add: by addsong, by another program adding files, by a deletion.
TEST_F(AddsongTest, PutsEachSongIntoTheEmptiestMusicFolderWhoeverChangedThem) {
    const fs::path music = dir / "ipod/iPod_Control/Music";
    for (const char* f : {"F00", "F01", "F02", "F03"}) fs::create_directories(music / f);
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(music))
        if (e.is_directory()) folders.push_back(e.path());
    std::sort(folders.begin(), folders.end());
    auto fill = [](const fs::path& folder, int files) {
        for (int i = 0; i < files; ++i)
            testing_support::writeFile(folder / ("other" + std::to_string(i) + ".mp3"), "x");
    };
    auto empty = [](const fs::path& folder) {
        for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    };
    // gnupod_addsong put the first song's file into a folder of its own choosing: every
    // folder starts with the same three files.
    for (const fs::path& f : folders) {
        empty(f);
        fill(f, 3);
    }
    int added = 0;
    auto addAndFolder = [&]() -> std::string {
        const auto r = run({tool("addsong"), "-m=E:", "--duplicate",
                            "--set-title=Song " + std::to_string(++added), "F:\\new song!.mp3"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string path = attributeOr(work().songs.back().attrs, "path");
        const std::size_t end = path.rfind(':');
        return path.substr(path.rfind(':', end - 1) + 1, end - path.rfind(':', end - 1) - 1);
    };
    const std::string last = folders.back().filename().string();
    const std::string first = folders.front().filename().string();

    empty(folders.back());
    EXPECT_EQ(addAndFolder(), last);
    fill(folders.back(), 10);  // another program fills it
    EXPECT_EQ(addAndFolder(), first);
    empty(folders[1]);  // songs deleted there
    EXPECT_EQ(addAndFolder(), folders[1].filename().string());
    EXPECT_EQ(addAndFolder(), folders[1].filename().string());  // one file there now, others 3+

    // Songs of one run count as they land: the second folder holds 2 files, the first 4, the
    // last 11 and every other 3, so four songs at once go to the second, the second again
    // (tied, first by name), the third and the fourth.
    std::string lines;
    for (int i = 0; i < 4; ++i)
        lines +=
            "--duplicate --set-title=\"Batch " + std::to_string(i) + "\" \"F:\\new song!.mp3\"\n";
    const auto r = run({tool("addsong"), "-m=E:", "--from-input"}, lines);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ipoddb::WorkFile wf = work();
    ASSERT_GE(wf.songs.size(), 4u);
    std::vector<std::string> landed;
    for (std::size_t i = wf.songs.size() - 4; i < wf.songs.size(); ++i) {
        const std::string path = attributeOr(wf.songs[i].attrs, "path");
        const std::size_t end = path.rfind(':'), from = path.rfind(':', end - 1) + 1;
        landed.push_back(path.substr(from, end - from));
    }
    const auto name = [&](std::size_t i) { return folders[i].filename().string(); };
    EXPECT_EQ(landed, (std::vector<std::string>{name(1), name(1), name(2), name(3)}));
}

}  // namespace

namespace {

// What ffmpeg finds of sound in an MP3: its frames, counted one by one.
long long ffprobeMilliseconds(const fs::path& file) {
    const auto r =
        run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
             "stream=nb_read_packets,sample_rate", "-of", "default=nw=1:nk=1", file.string()});
    std::istringstream in(r.out);
    long long rate = 0, packets = 0;
    in >> rate >> packets;
    return rate > 0 ? packets * 1152 * 1000 / rate : -1;
}

// Offset of the encoder's tag in the first frame of an MP3 ffmpeg wrote (no ID3 tag).
std::size_t infoTagAt(const std::string& bytes) {
    const std::size_t at = bytes.find("Info");
    return at == std::string::npos ? bytes.find("Xing") : at;
}

void putBe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + std::size_t(i)] = char(v & 0xFF);
}

}  // namespace

// A header that disagrees with the file's size and sound does not give the song's length:
// the frames that play do, as ffmpeg counts them.
TEST_F(AddsongTest, LengthComesFromTheSoundNotALyingHeader) {
    auto tone = [&](const std::string& name, bool infoTag) {
        const fs::path file = dir / "src" / name;
        const auto r =
            run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "128k",
                 "-id3v2_version", "0", "-write_xing", infoTag ? "1" : "0", file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readAll(file);
    };
    struct Case {
        std::string name;
        void (*lie)(std::string& bytes);
    };
    const Case cases[] = {
        {"honest.mp3", [](std::string&) {}},
        // The encoder's frame count, far too high and far too low.
        {"xing-long.mp3", [](std::string& b) { putBe32(b, infoTagAt(b) + 8, 2000000); }},
        {"xing-short.mp3", [](std::string& b) { putBe32(b, infoTagAt(b) + 8, 3); }},
        // The same count in the other encoder's tag, in place of the first one.
        {"vbri-long.mp3",
         [](std::string& b) {
             const std::size_t at = infoTagAt(b);
             std::string vbri("VBRI\0\x01\0\0\0\x4b", 10);
             vbri += std::string("\0\0\x80\0", 4);      // bytes: about the file's
             vbri += std::string("\0\x1e\x84\x80", 4);  // frames: 2000000
             vbri += std::string("\0\0\0\x01\0\x02\0\x01", 8);
             b.replace(at, 120, std::string(120, '\0'));
             b.replace(36, vbri.size(), vbri);  // its fixed place in the first frame
         }},
    };
    std::map<std::string, long long> expected;
    for (const Case& c : cases) {
        std::string bytes = tone(c.name, true);
        ASSERT_NE(infoTagAt(bytes), std::string::npos) << c.name;
        c.lie(bytes);
        testing_support::writeFile(dir / "src" / c.name, bytes);
        expected[c.name] = ffprobeMilliseconds(dir / "src" / c.name);
    }
    // Junk after the sound, a lone header in it, is no sound.
    std::string junk = tone("junk-after.mp3", false);
    junk += std::string(300000, '\0') + std::string("\xff\xfb\x90\x64", 4) + std::string(20, '\0');
    testing_support::writeFile(dir / "src/junk-after.mp3", junk);
    expected["junk-after.mp3"] = ffprobeMilliseconds(dir / "src/junk-after.mp3");

    for (const auto& [name, ms] : expected) {
        ASSERT_GT(ms, 1500) << name;
        const auto r =
            run({tool("addsong"), "-m=E:", "--set-title=\"" + name + "\"", "F:\\" + name});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        const auto song = work().songs.back().attrs;
        ASSERT_EQ(attributeOr(song, "title"), name);
        EXPECT_NEAR(std::stoll(attributeOr(song, "time")), ms, 50) << name;
    }
}

namespace {

// A song is on the iPod already when its title, artist and album (letter case aside), its
// file's size and its sound are those of a song there: another band's or another album's
// song of the same title is a song of its own, however large its file, and so is a song
// alike in every label and size that sounds otherwise (two tracks of one disc). The same
// sound under other tags of the same size is the same song; "--duplicate" adds it again.
TEST_F(AddsongTest, ASongIsOnTheIPodAlreadyOnlyWhenItsLabelsSizeAndSoundAgree) {
    const std::map<std::string, std::string> intro = {
        {"title", "Intro"}, {"artist", "Band A"}, {"album", "Disc 1"}, {"comment", "take 1"}};
    makeTone(dir / "src", Tone{"intro.mp3", intro, 1.0});
    ASSERT_EQ(run({tool("addsong"), "-m=E:", "F:\\intro.mp3"}).exitCode, 0);
    auto with = [&](std::map<std::string, std::string> tags, const char* key, const char* value) {
        tags[key] = value;
        return tags;
    };
    struct Case {
        const char* file;
        std::map<std::string, std::string> tags;
        double frequency;
        bool added;
    };
    const Case cases[] = {
        {"same.mp3",
         {{"title", "INTRO"}, {"artist", "band a"}, {"album", "DISC 1"}, {"comment", "take 1"}},
         440,
         false},
        {"retagged.mp3", with(intro, "comment", "take 2"), 440, false},
        {"pair.mp3", intro, 660, true},
        {"band.mp3", with(intro, "artist", "Band B"), 440, true},
        {"album.mp3", with(intro, "album", "Disc 2"), 440, true},
    };
    std::map<std::string, bool> want, got;
    for (const Case& c : cases) {
        makeTone(dir / "src", Tone{c.file, c.tags, 1.0, c.frequency});
        ASSERT_EQ(fs::file_size(dir / "src" / c.file), fs::file_size(dir / "src/intro.mp3"))
            << c.file << ": the fixture needs files of one size";
        const std::size_t before = work().songs.size();
        const auto r = run({tool("addsong"), "-m=E:", std::string("F:\\") + c.file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        want[c.file] = c.added;
        got[c.file] = work().songs.size() == before + 1;
    }
    EXPECT_EQ(got, want);
    const std::size_t before = work().songs.size();
    ASSERT_EQ(run({tool("addsong"), "-m=E:", "--duplicate", "F:\\retagged.mp3"}).exitCode, 0);
    EXPECT_EQ(work().songs.size(), before + 1) << "--duplicate adds the same sound again";
    // gnuPod's reading of the iPod, once written, holds each song as often as it was added.
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    std::multiset<std::string> songs;
    for (const auto& s : tunes2pod(dir / "ipod").songs)
        if (attributeOr(s.attrs, "title") == "Intro")
            songs.insert(attributeOr(s.attrs, "artist") + "/" + attributeOr(s.attrs, "album"));
    EXPECT_EQ(songs, (std::multiset<std::string>{"Band A/Disc 1", "Band A/Disc 1", "Band A/Disc 1",
                                                 "Band A/Disc 2", "Band B/Disc 1"}));
}

// One batch, as an import hands it: the second of two tracks alike in every label and size
// is checked against the first, committed just before it, and goes in as it sounds
// otherwise; the first track again is on the iPod already.
TEST_F(AddsongTest, TracksAlikeButForTheirSoundAllGoInOneBatch) {
    const std::map<std::string, std::string> tags = {
        {"title", "Pair Song"}, {"artist", "Duo"}, {"album", "One Disc"}};
    makeTone(dir / "src", Tone{"one.mp3", tags, 1.0, 440});
    makeTone(dir / "src", Tone{"two.mp3", tags, 1.0, 880});
    ASSERT_EQ(fs::file_size(dir / "src/one.mp3"), fs::file_size(dir / "src/two.mp3"));
    const auto r =
        run({tool("addsong"), "-m=E:", "--from-input"}, "F:\\one.mp3\nF:\\two.mp3\nF:\\one.mp3\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream answers(r.out);
    std::vector<std::string> kinds;
    for (std::string line; std::getline(answers, line);)
        kinds.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(kinds, (std::vector<std::string>{"added", "added", "already"})) << r.out;
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    int pairs = 0;
    for (const auto& s : tunes2pod(dir / "ipod").songs)
        pairs += attributeOr(s.attrs, "title") == "Pair Song";
    EXPECT_EQ(pairs, 2);
}

}  // namespace
