// addsong when the iPod goes away halfway through an import, or holds links that lead out of
// it: nothing is written where the iPod was or outside it, and gnuPod reads every listed song.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

#include "outside/ipoddb/ipod_fixture.h"
#include "outside/ipoddb/song_adder.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ipodtest;
using ipoddb::attributeOr;
using testing_support::run;
using testing_support::TempDir;

// The tool taking its lines one at a time, as the import feeds it.
class Feeder {
public:
    explicit Feeder(const std::vector<std::string>& argv) {
        // A tool that ended early shows in its answers, not as the end of the test.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // A pipe end may already stand at 0 or 1 when the test runs without them.
            for (auto [from, to] : {std::pair{in[0], 0}, std::pair{out[1], 1}})
                from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Feeder() {
        if (to_ >= 0) ::close(to_);
        ::close(from_);
        if (pid_ > 0) wait();
    }
    void send(const std::string& line) { EXPECT_TRUE(trySend(line)); }
    // A line the tool may already have ended before reading: the write then finds no reader.
    bool trySend(const std::string& line) {
        const std::string l = line + "\n";
        return ::write(to_, l.data(), l.size()) == ssize_t(l.size());
    }
    // The next answer; empty when the tool ended without one.
    std::string answer() {
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char b[512];
            const ssize_t n = ::read(from_, b, sizeof b);
            if (n <= 0) return {};
            buffer_.append(b, std::size_t(n));
        }
    }
    int wait() {
        if (to_ >= 0) ::close(to_), to_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

class AddsongGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(havePeers())
            << "ffmpeg or gnupod-tools missing (scripts/install-deps installs them)";
        useDrive(ipod(), dir / "tmp");
        ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod().string() + ";F:=" + src().string()).c_str(), 1);
        buildGnupodIpod(
            ipod(), src(),
            PeerIpod{{{"Mix", {Tone{"old.mp3", {{"title", "Old"}}, 1.0}}}}, {}, {}, {}});
        ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
        for (int i = 1; i <= 5; ++i)
            makeTone(src(), Tone{"s" + std::to_string(i) + ".mp3",
                                 {{"title", "Song " + std::to_string(i)}},
                                 1.0});
    }
    void TearDown() override { ::unsetenv(platform::fs::kIdentityVariable); }
    fs::path ipod() const { return dir / "ipod"; }
    fs::path src() const { return dir / "src"; }
    static std::string line(int i) { return "\"F:\\s" + std::to_string(i) + ".mp3\""; }

    // Every song the work file and gnuPod's reading of the written database list has its
    // file on the iPod, and no unfinished copy is left.
    void expectEveryListedSongHasItsFile(std::size_t songs) {
        ASSERT_EQ(run({tool("toipod"), "-m=E:"}).exitCode, 0);
        const ipoddb::WorkFile peer = tunes2pod(ipod());
        EXPECT_EQ(peer.songs.size(), songs);
        for (const auto& s : peer.songs) {
            std::string p = attributeOr(s.attrs, "path");
            std::replace(p.begin(), p.end(), ':', '/');
            EXPECT_TRUE(fs::is_regular_file(ipod().string() + p)) << p;
        }
        for (const auto& f : filesUnder(ipod() / "iPod_Control/Music"))
            EXPECT_EQ(f.find(".mlwpart"), std::string::npos) << f;
    }

    // The ways the iPod goes: its folder emptied in place, or its mount folder left with
    // another device (here another iPod layout) under the same name; and back.
    struct Going {
        const char* how;
        std::function<void()> go, back;
    };
    std::vector<Going> goings() {
        const fs::path away = dir / "away";
        return {
            {"emptied", [=, this] { fs::rename(ipod() / "iPod_Control", away); },
             [=, this] { fs::rename(away, ipod() / "iPod_Control"); }},
            {"another folder under its name",
             [=, this] {
                 fs::rename(ipod(), away);
                 fs::create_directories(ipod() / "iPod_Control/Music/F00");
                 fs::create_directories(ipod() / "iPod_Control/iTunes");
             },
             [=, this] {
                 fs::remove_all(ipod());
                 fs::rename(away, ipod());
             }},
        };
    }
    TempDir dir;
};

// Two songs are in when the iPod goes: its folder emptied in place, or its mount folder left
// with another device (here another iPod layout) under the same name. The adder answers that
// the iPod is gone and ends; the folder gets nothing, and a tool started afterwards with the
// identity the program found at start refuses too.
TEST_F(AddsongGuardTest, StopsWhenTheIpodGoesAwayMidImport) {
    std::size_t songs = 1;
    int next = 1;
    for (const auto& c : goings()) {
        SCOPED_TRACE(c.how);
        const auto found = platform::fs::IpodRoot::take(ipod());
        ASSERT_TRUE(found);
        Feeder adder({tool("addsong"), "-m=E:", "--from-input"});
        for (int i = 0; i < 2; ++i) {
            adder.send(line(next++));
            const std::string added = adder.answer();
            EXPECT_EQ(added.rfind("added\t", 0), 0u) << added;
        }
        songs += 2;
        const auto before = filesUnder(ipod());
        c.go();
        const auto swapped = filesUnder(ipod());
        adder.send(line(next));
        adder.trySend(line(next));
        const std::string gone = adder.answer();
        EXPECT_EQ(gone.rfind("refused\t", 0), 0u) << gone;
        EXPECT_NE(gone.find("disconnected"), std::string::npos) << gone;
        EXPECT_EQ(adder.answer(), "");
        EXPECT_NE(adder.wait(), 0);

        // Started after the swap with the iPod the program found at start: refused.
        ::setenv(platform::fs::kIdentityVariable, found->handedText().c_str(), 1);
        const auto late = run({tool("addsong"), "-m=E:", "F:\\s5.mp3"});
        ::unsetenv(platform::fs::kIdentityVariable);
        EXPECT_NE(late.exitCode, 0) << late.out;

        EXPECT_EQ(filesUnder(ipod()), swapped) << "written where the iPod was";
        c.back();
        EXPECT_EQ(filesUnder(ipod()), before);
        expectEveryListedSongHasItsFile(songs);
    }
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> contentsUnder(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& f : filesUnder(folder)) out[f] = testing_support::readFile(folder / f);
    return out;
}

// Two iPods made from one image (B copied from A before A's session began) tell the same
// mark. A's session writes its token into the lock file it holds: addsong and toipod handed
// A's identity, with B mounted at A's folder, refuse B, which keeps every file byte for byte
// and whose songs libgpod reads as before, each with its file. Back in place, A takes both.
TEST_F(AddsongGuardTest, TwoIpodsOfOneImageAreToldApartByTheSessionsToken) {
    const fs::path clone = dir / "clone";
    fs::copy(ipod(), clone, fs::copy_options::recursive);
    const fs::path lock = ipod() / "iPod_Control" / platform::fs::kLockFileName;
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_FALSE(platform::fs::writeSessionMark(held).empty());
    const auto a = platform::fs::IpodRoot::take(ipod());
    ASSERT_TRUE(a);
    // As the program hands A to the tools it starts: their work file is A's own.
    ::setenv(platform::fs::kIdentityVariable, a->handedText().c_str(), 1);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    // A song goes to A; its database is written later, after the swap.
    const auto added = run({tool("addsong"), "-m=E:", "F:\\s1.mp3"});
    ASSERT_EQ(added.exitCode, 0) << added.err;

    fs::rename(ipod() / "iPod_Control", dir / "a-control");
    fs::rename(clone / "iPod_Control", ipod() / "iPod_Control");
    const auto b = contentsUnder(ipod());
    const LibgpodDump bSongs = libgpodDump(ipod());
    ASSERT_EQ(bSongs.songs.size(), 1u);
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {tool("addsong"), "-m=E:", "F:\\s2.mp3"}, {tool("toipod"), "-m=E:"}}) {
        SCOPED_TRACE(argv[0]);
        const auto r = run(argv);
        EXPECT_NE(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("Mellowin.lock"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(contentsUnder(ipod()), b) << "iPod B was written with A's identity";
    }
    const auto everySongHasItsFile = [&](const LibgpodDump& read) {
        for (const auto& [id, song] : read.songs) {
            std::string p = song.at("ipod_path");
            std::replace(p.begin(), p.end(), ':', '/');
            EXPECT_TRUE(fs::is_regular_file(ipod().string() + p)) << p;
        }
    };
    const LibgpodDump bNow = libgpodDump(ipod());
    // (libgpod gives a podcast list it makes up a new id each time it reads.)
    EXPECT_EQ(bNow.songs, bSongs.songs);
    everySongHasItsFile(bNow);

    fs::rename(ipod() / "iPod_Control", clone / "iPod_Control");
    fs::rename(dir / "a-control", ipod() / "iPod_Control");
    const auto more = run({tool("addsong"), "-m=E:", "F:\\s2.mp3"});
    EXPECT_EQ(more.exitCode, 0) << more.err;
    const auto written = run({tool("toipod"), "-m=E:"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    ::unsetenv(platform::fs::kIdentityVariable);
    ::close(held);
    const LibgpodDump aNow = libgpodDump(ipod());
    EXPECT_EQ(aNow.songs.size(), 3u);
    everySongHasItsFile(aNow);
}

// The iPod goes between the calls one song makes on it: after its copy, before its naming.
// The song is not told as added, nothing is written where the iPod was, its copy does not
// stay on the iPod, and the work file does not list it.
TEST_F(AddsongGuardTest, ASongWhoseIpodWentBetweenItsCopyAndItsNamingIsNotAdded) {
    for (const auto& c : goings()) {
        SCOPED_TRACE(c.how);
        const std::string work = testing_support::readFile(ipoddb::workFilePath('E'));
        const auto before = filesUnder(ipod());
        platform::fs::DriveMap::reload();
        const ipoddb::IpodDrive drive = ipoddb::resolveIpodDrive("E:");
        ipoddb::AddRequest request;
        request.source = "F:\\s1.mp3";
        {
            ipoddb::SongBatch songs(drive);
            const std::size_t song = songs.prepare(request);
            EXPECT_NE(filesUnder(ipod()), before) << "the song was not copied";
            c.go();
            const auto swapped = filesUnder(ipod());
            EXPECT_THROW(songs.commit(song), platform::fs::IpodGone);
            EXPECT_EQ(filesUnder(ipod()), swapped) << "written where the iPod was";
        }
        c.back();
        // A copy left in an emptied iPod's folder is the suite's own unfinished part, which
        // the next session's start removes.
        platform::fs::removeStaleParts(*platform::fs::IpodRoot::take(ipod()));
        EXPECT_EQ(filesUnder(ipod()), before) << "the song's copy stayed on the iPod";
        EXPECT_EQ(testing_support::readFile(ipoddb::workFilePath('E')), work);
    }
    expectEveryListedSongHasItsFile(1);
}

// A music folder that is a link to the user's own folder: never listed, never written into,
// even when it is the emptiest; a linked music folder as a whole stops the add.
TEST_F(AddsongGuardTest, NeverWritesThroughALinkedMusicFolder) {
    const fs::path music = ipod() / "iPod_Control/Music";
    fs::path user = dir / "user";
    fs::create_directories(user);
    for (const char* f : {"F00", "F01", "F02"}) fs::create_directories(music / f);
    // gnuPod put its song into a folder of its choosing: the first empty one is linked.
    std::string linked;
    for (const char* f : {"F00", "F01", "F02"})
        if (linked.empty() && fs::is_empty(music / f)) linked = f;
    ASSERT_FALSE(linked.empty());
    fs::remove(music / linked);
    fs::create_directory_symlink(user, music / linked);

    auto r = run({tool("addsong"), "-m=E:", "F:\\s1.mp3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(filesUnder(user).empty());
    expectEveryListedSongHasItsFile(2);

    fs::remove(music / linked);
    fs::rename(music, dir / "music");
    fs::create_directory_symlink(user, music);
    r = run({tool("addsong"), "-m=E:", "F:\\s2.mp3"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(filesUnder(user).empty()) << ::testing::PrintToString(filesUnder(user));
}

}  // namespace
