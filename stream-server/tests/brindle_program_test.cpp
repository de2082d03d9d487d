// The brindle program as the main program starts it: its console, its keys, its signals and
// its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "station_fixture.h"

using namespace brindle_test;
using namespace std::chrono_literals;

extern char** environ;

namespace {

std::string brindlePath() {
    const char* dir = std::getenv("MLW_BIN_DIR");
    return std::string(dir ? dir : MLW_BINARY_DIR "/bin") + "/brindle";
}

// brindle (or another program) started with its stdin on a pipe (or /dev/null), in a folder, with
// extra environment.
class Brindle {
public:
    Brindle(const std::filesystem::path& cwd, const std::vector<std::string>& args,
            const std::vector<std::string>& env, bool stdinFromNull = false,
            const std::string& program = brindlePath(), bool readOutput = true) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (stdinFromNull)
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        std::vector<std::string> envs = env;
        for (char** e = environ; *e; ++e) envs.push_back(*e);
        std::vector<char*> e;
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, a[0], &fa, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (!readOutput) {
            // Nobody reads: the pipe fills and stays full.
            unread_ = out[0];
            return;
        }
        reader_ = std::thread([this, fd = out[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard lock(mutex_);
                output_.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    ~Brindle() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            wait(5s);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (unread_ >= 0) ::close(unread_);
        if (reader_.joinable()) reader_.join();
    }

    void key(char c) { EXPECT_EQ(::write(stdin_, &c, 1), 1); }
    void closeStdin() {
        ::close(stdin_);
        stdin_ = -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The exit code, or -1 when the program is still running after the limit.
    int wait(std::chrono::milliseconds limit = 10s) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                if (reader_.joinable()) reader_.join();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int unread_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        song = st.addTrack("ABCD", mp3Bytes(440, 1.0));
        st.writeMusicTxt({"E:\\rec.mp3", song});
        port = freePort();
        st.writeConfig({{"port", std::to_string(port)}});
    }
    std::vector<std::string> env() const {
        return {"MELLOWIN_DRIVES=E:=" + st.root.path().string(), "MELLOWIN_STREAM_BIND=127.0.0.1"};
    }
    Station st;
    std::string song;
    int port = 0;
};

}  // namespace

TEST_F(ProgramTest, StartsListensAndQuitsOnTheQuitKey) {
    // As the main program starts it: the iPod root twice, the current folder on the iPod.
    Brindle b(st.root.path(), {"E:", "E:"}, env());
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    std::string expected =
        "musicDir = E:\n"
        "Stream Server 1.5\n\n"
        "Music folder not be found\n"
        "DEBUG: Adding file \"E:\\rec.mp3\" to playlist\n"
        "DEBUG: Adding file \"" +
        song +
        "\" to playlist\n"
        "Randomize Tracks: 0\n\n"
        "Winsock layer successfully initialized..\n\n"
        "Listening for incoming connections on ";
    std::string text = b.output();
    EXPECT_TRUE(std::regex_search(text, std::regex("^musicDir address = [0-9a-f]+\n"))) << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), expected);

    {
        Connection c(port);
        c.send("GET / HTTP/1.0\r\nUser-Agent: Tester\r\n\r\n");
        EXPECT_EQ(c.readHead().rfind("ICY 200 OK\r\n", 0), 0u);
    }
    // The first connection's line continues the listening line.
    EXPECT_TRUE(b.waitForOutput("connections on Session:1\t IP: 127.0.0.1\tconnected\tTESTER\n"));
    EXPECT_TRUE(b.waitForOutput("Session:1\t IP: 127.0.0.1\tstreaming\t" + song + "\n"));
    EXPECT_TRUE(b.waitForOutput("Session:1\t IP: 127.0.0.1\tdisconnected\t\n"));

    // Other keys do nothing; q ends the program without the key prompt.
    b.key('x');
    b.key('Q' + 1);
    EXPECT_EQ(b.wait(300ms), -1);
    Connection still(port);
    EXPECT_TRUE(still.ok());
    still.close();
    b.key('q');
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(b.output().find("Press any key"), std::string::npos);

    // The port is free again at once.
    Brindle again(st.root.path(), {}, env());
    ASSERT_TRUE(again.waitForOutput("Listening for incoming connections on ")) << again.output();
    again.key('Q');
    EXPECT_EQ(again.wait(), 0);
}

TEST_F(ProgramTest, WithoutATerminalItRunsUntilStopped) {
    Brindle b(st.root.path(), {"E:\\", "E:\\"}, env(), /*stdinFromNull=*/true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    EXPECT_NE(b.output().find("DEBUG: Got a configDir...\n"), std::string::npos);
    // The end of its input is no key: it goes on serving.
    EXPECT_EQ(b.wait(300ms), -1);
    Connection listener(port);
    listener.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(listener.readHead().rfind("ICY 200 OK", 0), 0u);
    ASSERT_FALSE(listener.read(10000).empty());
    // Stopping it cuts the listener cleanly.
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_TRUE(listener.readToClose(5s).second);
}

TEST_F(ProgramTest, FailuresAreReportedAndDoNotWaitWithoutATerminal) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string tail;
    } cases[] = {
        {"port in use", [] {},
         "Winsock layer successfully initialized..\n\nAddress already in use.\n"
         "Press any key to continue!\n"},
        {"no config.xml", [&] { std::filesystem::remove(st.root / "config.xml"); },
         "Stream Server 1.5\n\nDEBUG: Got a configDir...\n"
         "Failed to load config.xml or the Music directory is empty.\n\n"
         "Press any key to continue!\n"},
        {"no file to play",
         [&] {
             st.writeConfig({{"port", std::to_string(port)}});
             st.writeMusicTxt({"E:\\rec.mp3"});
         },
         "DEBUG: Adding file \"E:\\rec.mp3\" to playlist\n"
         "Failed to load config.xml or the Music directory is empty.\n\n"
         "Press any key to continue!\n"},
    };
    // Something else listens on the port first.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    for (const auto& c : cases) {
        c.prepare();
        Brindle b(st.root.path(), {"E:\\", "E:\\"}, env());
        EXPECT_EQ(b.wait(), 1) << c.name;
        std::string text = b.output();
        ASSERT_GE(text.size(), c.tail.size()) << c.name;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.name << ":\n" << text;
    }
    ::close(taken);
}

TEST_F(ProgramTest, LongFolderArgumentsAreCut) {
    std::string longArg = "E:\\" + std::string(297, 'd');
    Brindle b(st.root.path(), {"E:", longArg}, env());
    EXPECT_EQ(b.wait(), 1);  // the cut folder holds no music.txt
    EXPECT_NE(b.output().find("musicDir = " + longArg.substr(0, 243) + "\n"), std::string::npos);
    EXPECT_NE(b.output().find("File music.txt could not be found\n"), std::string::npos);
}

TEST_F(ProgramTest, RunningOutOfDescriptorsDoesNotSpin) {
    // With room for only a few descriptors, waiting clients cannot be accepted; the accept
    // loop must wait for better times instead of failing again and again at full speed.
    Brindle b(st.root.path(), {}, env());
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    rlimit low{12, 12};
    ASSERT_EQ(::prlimit(b.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<std::unique_ptr<Connection>> clients;
    // Clients that say nothing hold a descriptor each while the server waits for their head.
    for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<Connection>(port));
    // How long the server's threads ran or stood ready to run, in nanoseconds: a spinning
    // loop is ready the whole time, however little of the processor a busy machine gives it.
    auto busyNs = [&] {
        long long sum = 0;
        std::error_code ec;
        const std::string tasks = "/proc/" + std::to_string(b.pid()) + "/task";
        for (std::filesystem::directory_iterator it(tasks, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::ifstream stat(it->path() / "schedstat");
            long long ran = 0, waited = 0;
            if (stat >> ran >> waited) sum += ran + waited;
        }
        return sum;
    };
    // Judged once the server has used up its descriptors: from then on a loop that retries
    // the refused accept would spin.
    auto openDescriptors = [&] {
        std::error_code ec;
        long n = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(b.pid()) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (openDescriptors() < 12 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(openDescriptors(), 12) << "the server never took its clients";
    const long long before = busyNs();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const long long busy = busyNs() - before;
    const long long passed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - from)
                                 .count();
    // A spinning loop runs or waits to run the whole time; the server's own wait, woken
    // every few milliseconds to look for its end, waits to run a quarter of it on a
    // processor shared with two busy loops.
    EXPECT_LT(busy, passed * 3 / 4) << busy << " ns busy in " << passed << " ns";
    // Once clients leave, the others are served.
    clients.clear();
    Connection late(port);
    late.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(late.readHead().rfind("ICY 200 OK", 0), 0u);
    b.key('q');
    EXPECT_EQ(b.wait(), 0);
}

// The main program starts the server in the iPod's folder: a music.txt written by someone
// else may name any file of the computer, and the pages lie beside the program.
TEST_F(ProgramTest, AHostileListIsRefusedAndThePageComesFromBesideTheProgram) {
    ASSERT_TRUE(testing_support::requireProgram("curl"));
    namespace fs = std::filesystem;
    const auto music = st.root / "iPod_Control/Music/F00";
    fs::create_symlink("/etc/passwd", music / "PASS.mp3");
    fs::create_symlink("/etc", st.root / "iPod_Control/Music/F01");
    st.writeMusicTxt({"E:\\rec.mp3", song, "Z:\\etc\\passwd",
                      "E:\\iPod_Control\\Music\\F00\\PASS.mp3",
                      "E:\\iPod_Control\\Music\\F01\\passwd"});
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    for (const char* line : {"Z:\\etc\\passwd", "E:\\iPod_Control\\Music\\F00\\PASS.mp3",
                             "E:\\iPod_Control\\Music\\F01\\passwd"})
        EXPECT_NE(
            b.output().find("Skipped \"" + std::string(line) + "\": outside the music folders\n"),
            std::string::npos)
            << line;

    std::ifstream secretFile("/etc/passwd", std::ios::binary);
    const std::string secret((std::istreambuf_iterator<char>(secretFile)), {});
    const std::string firstLine = secret.substr(0, secret.find('\n'));
    ASSERT_FALSE(firstLine.empty());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    testing_support::TempDir out;
    // Every track number a listener could ask for, and the playlist answers.
    for (const char* path : {"/", "/0", "/1", "/2", "/3", "/4", "/5"}) {
        testing_support::run(
            {"curl", "-s", "--http0.9", "-m", "1", "-o", (out / "stream").string(), base + path});
        const std::string got = testing_support::readFile(out / "stream");
        EXPECT_EQ(got.find(firstLine), std::string::npos) << path;
        EXPECT_EQ(got.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(b.output().find("passwd\n", b.output().find("Session:")), std::string::npos)
        << b.output();

    auto page = testing_support::run(
        {"curl", "-s", "-m", "5", "-w", "%{http_code}", "-H", "Accept-Language: en", base + "/"});
    EXPECT_EQ(page.exitCode, 0);
    EXPECT_NE(page.out.find("<title>Mellowin Radio</title>"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<a href='0.pls'><font face='arial' size='2' "
                            "color='#000000'>ABCD</font></a><BR>"),
              std::string::npos)
        << page.out;
    EXPECT_EQ(page.out.substr(page.out.size() - 3), "200");
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

namespace {
// The text of every non-empty metadata block an ICY client got.
std::vector<std::string> titlesOf(const IcyCapture& cap) {
    std::vector<std::string> texts;
    for (const auto& b : cap.blocks)
        if (!b.raw.empty()) texts.push_back(b.raw.substr(0, b.raw.find('\0')));
    return texts;
}

// The fields of a metadata text as an ICY reader splits them: name='value'; in a row.
std::map<std::string, std::string> icyFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find("='", pos);
        if (open == std::string::npos) break;
        std::size_t close = text.find("';", open + 2);
        if (close == std::string::npos) close = text.size();
        fields[text.substr(pos, open - pos)] = text.substr(open + 2, close - open - 2);
        pos = close + 2;
    }
    return fields;
}

// An icecast2 on the loopback address relaying the station at /brindle, from a folder of
// its own. As root it drops to nobody, who must reach its folder and write its logs.
std::string relayConfig(const std::filesystem::path& dir, int port, int stationPort) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "log");
    if (::geteuid() == 0) {
        fs::permissions(dir, fs::perms::all);
        fs::permissions(dir / "log", fs::perms::all);
    }
    return "<icecast><location>test</location><admin>test@localhost</admin>"
           "<limits><clients>10</clients><sources>2</sources><header-timeout>15</header-timeout>"
           "<source-timeout>10</source-timeout></limits>"
           "<authentication><source-password>s" +
           std::to_string(::getpid()) + "x" + std::to_string(port) +
           "</source-password><admin-user>admin</admin-user><admin-password>a" +
           std::to_string(port) + "y" + std::to_string(::getpid()) +
           "</admin-password></authentication><hostname>127.0.0.1</hostname>"
           "<listen-socket><port>" +
           std::to_string(port) +
           "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
           "<relay><server>127.0.0.1</server><port>" +
           std::to_string(stationPort) +
           "</port><mount>/</mount><local-mount>/brindle</local-mount><on-demand>0</on-demand>"
           "<relay-shoutcast-metadata>1</relay-shoutcast-metadata></relay>"
           "<paths><basedir>/usr/share/icecast2</basedir><logdir>" +
           (dir / "log").string() +
           "</logdir><webroot>/usr/share/icecast2/web</webroot>"
           "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
           "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
           "<loglevel>2</loglevel></logging><security><chroot>0</chroot>" +
           (::geteuid() == 0
                ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                : "") +
           "</security></icecast>\n";
}
}  // namespace

// A song's file name is chosen by whoever filled the iPod: on the station's page it stays
// text, and in the stream's metadata it stays inside its title, also past a relay.
TEST_F(ProgramTest, FileNamesStayTextOnThePageAndTitlesInTheirField) {
    for (const char* tool : {"curl", "icecast2"})
        ASSERT_TRUE(testing_support::requireProgram(tool));
    const std::string script = "<img src=x onerror=alert(1)>";
    const std::string forger = "Rock';StreamUrl='http:evil";
    const std::string quoted = "It's \"me\" & you";
    std::vector<std::string> lines = {"E:\\rec.mp3"};
    for (const auto& name : {script, forger, quoted})
        lines.push_back(st.addTrack(name, mp3Bytes(440, 1.0)));
    st.writeMusicTxt(lines);
    st.writeConfig({{"port", std::to_string(port)}, {"icy-metaint", "4000"}});
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto page =
        testing_support::run({"curl", "-s", "-m", "5", "-H", "Accept-Language: en", base + "/"});
    ASSERT_EQ(page.exitCode, 0);
    const std::string entry = "<font face='arial' size='2' color='#000000'>";
    for (const std::string shown :
         {"&lt;img src=x onerror=alert(1)&gt;", "Rock&#39;;StreamUrl=&#39;http:evil",
          "It&#39;s &quot;me&quot; &amp; you"})
        EXPECT_NE(page.out.find(entry + shown + "</font>"), std::string::npos) << shown << "\n"
                                                                               << page.out;
    EXPECT_EQ(page.out.find("<img"), std::string::npos) << page.out;

    // Straight from the station: each block holds one field, the title, with the name's
    // quotes made typographic.
    const std::map<std::string, std::string> titles = {
        {"StreamTitle", "Rock\xE2\x80\x99;StreamUrl=\xE2\x80\x99http:evil"}};
    {
        Connection c(port);
        c.send("GET / HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n");
        IcyCapture cap = captureIcy(c, 4000, 20000);
        std::vector<std::string> texts = titlesOf(cap);
        ASSERT_FALSE(texts.empty()) << cap.head;
        // The stream starts with the second listed song.
        EXPECT_EQ(icyFields(texts.front()), titles) << texts.front();
        for (const auto& text : texts) EXPECT_EQ(icyFields(text).size(), 1u) << text;
    }

    // Through an icecast2 relay, as its own listeners hear it.
    testing_support::TempDir relayDir;
    const int relayPort = freePort();
    testing_support::writeFile(relayDir / "icecast.xml",
                               relayConfig(relayDir.path(), relayPort, port));
    std::filesystem::permissions(relayDir / "icecast.xml", std::filesystem::perms::owner_all |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
    Brindle relay(relayDir.path(), {"-c", (relayDir / "icecast.xml").string()}, {}, true,
                  "icecast2");
    std::string head;
    std::unique_ptr<Connection> listener;
    int relayEnded = -1;
    for (int attempt = 0; attempt < 300 && head.rfind("HTTP/1.0 200", 0) != 0; ++attempt) {
        std::this_thread::sleep_for(100ms);
        // A relay that ended answers nothing more: said at once, with its log, not after the
        // whole wait.
        if ((relayEnded = relay.wait(0ms)) != -1) break;
        listener = std::make_unique<Connection>(relayPort);
        if (!listener->ok()) continue;
        listener->send("GET /brindle HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n");
        head = listener->readHead();
    }
    ASSERT_EQ(head.rfind("HTTP/1.0 200", 0), 0u)
        << "head: " << head << "\nthe relay " << (relayEnded == -1 ? "runs" : "ended") << " ("
        << relayEnded << "): " << relay.output()
        << testing_support::readFile(relayDir / "log" / "error.log");
    const int metaint = std::atoi(headValue(head, "icy-metaint").first.c_str());
    ASSERT_GT(metaint, 0) << head;
    // The relay's listener already has its head: what follows is audio and blocks.
    std::vector<std::string> relayed;
    std::size_t audio = 0;
    bool forgerSeen = false;
    while (!forgerSeen && audio < 16000 * 20) {
        std::string chunk = listener->read(metaint);
        std::string len =
            chunk.size() == static_cast<std::size_t>(metaint) ? listener->read(1) : "";
        if (len.empty()) break;
        audio += chunk.size();
        std::string raw = listener->read(static_cast<unsigned char>(len[0]) * 16u);
        if (raw.empty()) continue;
        std::string text = raw.substr(0, raw.find('\0'));
        relayed.push_back(text);
        forgerSeen = text.find("Rock") != std::string::npos;
        EXPECT_EQ(icyFields(text).count("StreamUrl"), 0u) << text;
    }
    ASSERT_TRUE(forgerSeen) << relayed.size() << " titles after " << audio << " bytes";
    EXPECT_EQ(icyFields(relayed.back()).at("StreamTitle"), titles.at("StreamTitle"))
        << relayed.back();
    relay.signal(SIGTERM);
    EXPECT_GE(relay.wait(), 0);
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

namespace {
// Resident bytes of a process.
long long residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

// Bytes that arrived on the server's end of its connections and that it has not read yet.
long long unreadBytes(int serverPort) {
    long long total = 0;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != serverPort ||
            state == "0A")  // the listening socket
            continue;
        total += std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return total;
}
}  // namespace

TEST_F(ProgramTest, HeldRequestHeadsHoldLittleMemory) {
    // Clients that send long header lines and never end their heads, then wait: what the
    // server keeps of them while it waits is bounded by its cap on a head, not by what they
    // send.
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    const long long before = residentBytes(b.pid());
    ASSERT_GT(before, 0);
    std::string lines = "GET / HTTP/1.0\r\n";
    for (int i = 0; i < 25; ++i) lines += "X-Pad: " + std::string(8000, 'a') + "\r\n";
    constexpr int kClients = 100;
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < kClients; ++i) {
        // From several addresses: one address may hold only a share of the station.
        const std::string from = "127.0.0." + std::to_string(2 + i % 4);
        clients.push_back(std::make_unique<Connection>(port, 0, from.c_str()));
        clients.back()->send(lines);
    }
    // Everything sent is either taken by the server or thrown away with its connection.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (unreadBytes(port) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(unreadBytes(port), 0);
    const long long grown = residentBytes(b.pid()) - before;
    // Each client sent 200 KB of head; a thread and a capped head take a few dozen KB.
    EXPECT_LT(grown, kClients * 64LL * 1024) << grown / kClients << " bytes a client";

    // A head that fits is still served.
    Connection c(port);
    c.send("GET / HTTP/1.0\r\nX-Pad: " + std::string(8000, 'b') + "\r\n\r\n");
    EXPECT_EQ(c.readHead().rfind("ICY 200 OK\r\n", 0), 0u);
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

namespace {
// A second of tone encoded by ffmpeg in another format, without metadata that would vary
// with ffmpeg's version.
std::string encoded(const std::vector<std::string>& codec, const std::string& format) {
    testing_support::TempDir dir;
    const auto file = dir / "out";
    std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-f",
                                     "lavfi",     "-i",       "sine=frequency=440:duration=1"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    for (const char* a : {"-fflags", "+bitexact", "-flags:a", "+bitexact", "-f"}) argv.push_back(a);
    argv.push_back(format);
    argv.push_back(file.string());
    auto r = testing_support::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return testing_support::readFile(file);
}

// An ID3v2 tag of the given body size.
std::string id3Tag(std::size_t size) {
    std::string tag("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((size >> shift) & 0x7F);
    return tag + std::string(size, 'T');
}
}  // namespace

TEST_F(ProgramTest, FilesThatAreNoMp3AreNotStreamed) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    // MPEG 1 layer III, 128 kbit/s, 44.1 kHz: a frame of 417 bytes.
    const std::string header("\xFF\xFB\x90\x64", 4);
    const std::string frame = header + std::string(413, '\x55');
    // MPEG 2 layer III, 32 kbit/s, 16 kHz (144 bytes): a frame of another stream.
    const std::string other = std::string("\xFF\xF3\x48\x00", 4) + std::string(140, '\x55');
    const std::string junk(3000, 'j');
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"Flac", encoded({"-c:a", "flac"}, "flac")},
        {"Ogg", encoded({"-c:a", "libvorbis"}, "ogg")},
        {"Wave", encoded({"-c:a", "pcm_s16le"}, "wav")},
        {"Aac", encoded({"-c:a", "aac"}, "ipod")},
        {"Text", "Not a song, only words.\n"},
        {"TagThenJunk", id3Tag(200) + junk},
        // Junk whose last bytes read as one frame header that ends exactly at the end.
        {"LoneHeaderAtTheEnd", id3Tag(200) + junk + frame},
        // Headers in a row that belong to no one stream.
        {"MixedHeaders", junk + frame + other + frame + other},
    };
    std::vector<std::string> lines = {"E:\\rec.mp3", song};
    for (const auto& c : cases) lines.push_back(st.addTrack(c.name, c.bytes));
    // Two frames and an ID3v1 tag are a song, however short.
    const std::string shortSong = frame + frame + "TAG" + std::string(125, ' ');
    lines.push_back(st.addTrack("Short", shortSong));
    st.writeMusicTxt(lines);
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    for (const auto& c : cases)
        EXPECT_NE(b.output().find("Skipped \"E:\\iPod_Control\\Music\\F00\\" + std::string(c.name) +
                                  ".mp3\": not an MP3 file\n"),
                  std::string::npos)
            << c.name << "\n"
            << b.output();
    EXPECT_EQ(b.output().find("Short.mp3\": not"), std::string::npos) << b.output();

    // Listeners hear the two songs and nothing of the other files, whichever track they ask
    // for: the stream starts with the second song, and there is no third.
    for (int track = 0; track < 4; ++track) {
        Connection c(port);
        c.send("GET /" + std::to_string(track) + " HTTP/1.0\r\n\r\n");
        std::string head = c.readHead();
        if (track >= 2) {
            EXPECT_TRUE(c.readToClose(5s).second) << track;
            continue;
        }
        EXPECT_EQ(head.rfind("ICY 200 OK\r\nContent-Type:audio/mpeg\r\n", 0), 0u);
        const std::string audio = c.read(mp3Bytes(440, 1.0).size() + shortSong.size());
        const std::string played = shortSong + mp3Bytes(440, 1.0);
        EXPECT_TRUE(audio == played) << track;
    }
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

namespace {
// How often the text stands in the output.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The first line of a file of the computer that no station may serve.
std::string secretLine() {
    std::ifstream in("/etc/passwd", std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}
}  // namespace

// An iPod can hold links: a web folder that is one (to "/", to a home folder) must not put
// the computer's files on the network. The installed pages are served in its place.
TEST_F(ProgramTest, AWebFolderThatIsALinkServesNoFileOfTheComputer) {
    ASSERT_TRUE(testing_support::requireProgram("curl"));
    std::filesystem::create_directory_symlink("/", st.root / "web");
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    const std::string secret = secretLine();
    ASSERT_FALSE(secret.empty());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (const char* path : {"/etc/passwd", "/ETC/PASSWD", "/etc/", "/./etc/passwd"}) {
        auto got = testing_support::run({"curl", "-s", "-m", "5", "-w", "%{http_code}", "-H",
                                         "Accept-Language: en", base + path});
        EXPECT_EQ(got.out.find(secret), std::string::npos) << path;
        EXPECT_EQ(got.out.substr(got.out.size() - 3), "404") << path << ": " << got.out;
    }
    auto page = testing_support::run(
        {"curl", "-s", "-m", "5", "-w", "%{http_code}", "-H", "Accept-Language: en", base + "/"});
    EXPECT_NE(page.out.find("<title>Mellowin Radio</title>"), std::string::npos) << page.out;
    EXPECT_EQ(page.out.substr(page.out.size() - 3), "200");
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

// config.xml and music.txt lie on the iPod: a link in their place (to another file, to a
// device), a FIFO or a file of absurd size is not read. The station says why and ends at
// once, as for a missing file, instead of taking another file's settings, spinning, filling
// its memory or hanging.
TEST_F(ProgramTest, SettingsAndListThatAreNoPlainFilesOfTheirFolderAreNotRead) {
    namespace fs = std::filesystem;
    testing_support::TempDir outside;
    testing_support::writeFile(outside / "config.xml",
                               configXml({{"port", std::to_string(port)}, {"server", "Outside"}}));
    testing_support::writeFile(outside / "music.txt", song + "\r\n");
    constexpr const char* kLink = "a link or a way out of its folder";
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const fs::path&)> put;
        const char* why;
    } cases[] = {
        {"settings elsewhere", "config.xml",
         [&](const fs::path& p) { fs::create_symlink(outside / "config.xml", p); }, kLink},
        {"settings from a device", "config.xml",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, kLink},
        {"settings from a FIFO", "config.xml",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "no plain file"},
        {"list elsewhere", "music.txt",
         [&](const fs::path& p) { fs::create_symlink(outside / "music.txt", p); }, kLink},
        {"list from a device", "music.txt",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, kLink},
        {"list from a FIFO", "music.txt",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "no plain file"},
        {"list of a gigabyte", "music.txt",
         [](const fs::path& p) {
             { std::ofstream grow(p, std::ios::binary); }
             fs::resize_file(p, 1ull << 30);
         },
         "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st.writeConfig({{"port", std::to_string(port)}});
        st.writeMusicTxt({song});
        fs::remove(st.root / c.file);
        c.put(st.root / c.file);
        Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
        // Without a terminal a failure does not wait for a key: the program ends by itself,
        // and says it failed.
        EXPECT_EQ(b.wait(5s), 1) << b.output();
        EXPECT_NE(b.output().find(std::string(c.file) + " not read: " + c.why + "\n"),
                  std::string::npos)
            << b.output();
        EXPECT_NE(b.output().find("Failed to load config.xml or the Music directory is empty."),
                  std::string::npos)
            << b.output();
        EXPECT_EQ(b.output().find("Listening"), std::string::npos) << b.output();
        fs::remove(st.root / c.file);
    }
}

// A listener may pick any track: a thousand listeners on a thousand tracks must cost what a
// thousand on one track cost, and what they held comes back when they leave.
TEST_F(ProgramTest, AListenerCostsLittleWhateverTrackItPlaysAndGivesItBack) {
    namespace fs = std::filesystem;
    // Longer than any piece the station could read at once.
    const std::string long_song = mp3Bytes(440, 80.0);
    ASSERT_GT(long_song.size(), std::size_t{1} << 20);
    // Tracks of their own by name, one file on the disk.
    constexpr int kListeners = 150;
    std::vector<std::string> lines = {st.addTrack("T0", long_song)};
    for (int i = 1; i <= kListeners; ++i) {
        const std::string name = "T" + std::to_string(i);
        fs::create_hard_link(st.native("iPod_Control/Music/F00/T0.mp3"),
                             st.native("iPod_Control/Music/F00/" + name + ".mp3"));
        lines.push_back("E:\\iPod_Control\\Music\\F00\\" + name + ".mp3");
    }
    st.writeMusicTxt(lines);
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ", 30s)) << b.output();
    // One listener first, so that the threads' own start-up costs are counted before.
    {
        Connection warm(port);
        warm.send("GET /1 HTTP/1.0\r\n\r\n");
        ASSERT_EQ(warm.readHead().rfind("ICY 200 OK", 0), 0u);
    }
    ASSERT_TRUE(b.waitForOutput("\tdisconnected\t"));
    const long long before = residentBytes(b.pid());

    std::vector<std::unique_ptr<Connection>> listeners;
    for (int i = 1; i <= kListeners; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 4);
        listeners.push_back(std::make_unique<Connection>(port, 4096, from.c_str()));
        listeners.back()->send("GET /" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    }
    for (auto& l : listeners) {
        ASSERT_EQ(l->readHead().rfind("ICY 200 OK", 0), 0u);
        ASSERT_FALSE(l->read(2048).empty());
    }
    auto until = std::chrono::steady_clock::now() + 30s;
    while (occurrences(b.output(), "\tstreaming\t") < kListeners + 1 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const long long playing = residentBytes(b.pid()) - before;
    EXPECT_LT(playing / kListeners, 64 * 1024) << playing / kListeners << " bytes a listener";

    listeners.clear();
    until = std::chrono::steady_clock::now() + 30s;
    while (occurrences(b.output(), "\tdisconnected\t") < kListeners + 1 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(occurrences(b.output(), "\tdisconnected\t"), kListeners + 1u);
    // What stays is the C library's own cache of finished threads' stacks (at most 40 MB of
    // stacks, each with the 16 KB it keeps touched) and a few freed pieces kept for reuse,
    // not the listeners' audio.
    const long long kept = residentBytes(b.pid()) - before;
    EXPECT_LT(kept / kListeners, 24 * 1024) << kept / kListeners << " bytes a listener kept";
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

// A song replaced by something else while the station runs is checked again when it is next
// opened: it is passed over with a line saying so, never sent as audio.
TEST_F(ProgramTest, ATrackReplacedByAnotherFileIsPassedOver) {
    const std::string second = st.addTrack("EFGH", mp3Bytes(660, 1.0));
    st.writeMusicTxt({song, second});
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    // A listener plays it before the change and holds the station's copy open meanwhile.
    Connection playing(port);
    playing.send("GET /1 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(playing.readHead().rfind("ICY 200 OK", 0), 0u);
    ASSERT_TRUE(b.waitForOutput("\tstreaming\t" + second + "\n"));

    std::string text;
    while (text.size() < 40000) text += "This line is no song; it must not reach a listener.\n";
    const auto file = st.native("iPod_Control/Music/F00/EFGH.mp3");
    testing_support::writeFile(file.string() + ".new", text);
    std::filesystem::rename(file.string() + ".new", file);

    Connection c(port);
    c.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(c.readHead().rfind("ICY 200 OK", 0), 0u);
    // The burst holds several passes of the two songs.
    const std::string heard = c.read(60000, 10s);
    EXPECT_GT(heard.size(), 30000u);
    EXPECT_EQ(heard.find("no song"), std::string::npos);
    EXPECT_TRUE(b.waitForOutput("\tskipped\t" + second + ": not an MP3 file\n")) << b.output();
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

// Connections from one address take at most a share of the station's places: a flood from
// one address leaves room for everyone else.
TEST_F(ProgramTest, OneAddressCannotHoldEveryPlace) {
    ASSERT_TRUE(testing_support::requireProgram("prlimit"));
    // 300 descriptors give the station about 118 places.
    Brindle b(st.root.path(), {"--nofile=300:300", brindlePath(), "E:", "E:"}, env(), true,
              "prlimit");
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    constexpr int kFlood = 150;
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<Connection>(port, 0));
    // Accepted after the whole flood: its answer comes once the flood has been taken in.
    Connection other(port, 0, "127.0.0.2");
    other.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(other.readHead().rfind("ICY 200 OK", 0), 0u);
    // The flood's refusals say so; the station goes on serving. Its console lines come on
    // their own time, so they are counted once the answers are in.
    std::size_t answered = 0;
    for (auto& f : flood) {
        auto [got, closed] = f->readToClose(50ms);
        if (got.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0) == 0) ++answered;
    }
    EXPECT_GE(answered, kFlood - 118u / 2);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (occurrences(b.output(), "127.0.0.1\trefused\t") < answered &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(occurrences(b.output(), "127.0.0.1\trefused\t"), answered) << b.output();
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

// A file name may hold any character but "/" and NUL: escapes, line ends, tabs and the marks
// that turn text around never reach a listener's player or a relay's page.
TEST_F(ProgramTest, TitlesReachListenersWithoutControlCharacters) {
    const std::string name =
        "Esc\x1b[31mRed\tTab\rCR\xE2\x80\xAE"
        "desreveR\xC2\x85Next\x7F\xE2\x81\xA6Iso";
    const std::string track = st.addTrack(name, mp3Bytes(440, 1.0));
    st.writeMusicTxt({song, track});
    st.writeConfig({{"port", std::to_string(port)}, {"icy-metaint", "4000"}});
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    Connection c(port);
    c.send("GET /1 HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n");
    const IcyCapture cap = captureIcy(c, 4000, 12000);
    const auto texts = titlesOf(cap);
    ASSERT_FALSE(texts.empty()) << cap.head;
    EXPECT_EQ(texts.front(), "StreamTitle='Esc[31mRed Tab CRdesreveRNextIso';");
    for (const auto& text : texts) {
        for (unsigned char u : text) EXPECT_TRUE(u >= 0x20 && u != 0x7F) << text;
        for (const char* mark : {"\xE2\x80\xAE", "\xC2\x85", "\xE2\x81\xA6"})
            EXPECT_EQ(text.find(mark), std::string::npos) << text;
    }
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

// Standard output may be a pipe nobody reads (a starter that went away, a full log): the
// console waits for it on a thread of its own, and the station goes on answering.
TEST_F(ProgramTest, AConsoleNobodyReadsDoesNotHoldTheStation) {
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true, brindlePath(), /*readOutput=*/false);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!Connection(port).ok() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // Each request writes two console lines: the pipe's 64 KiB are full long before the end.
    for (int i = 0; i < 3000; ++i) {
        Connection c(port);
        c.send("GET /1.pls HTTP/1.0\r\n\r\n");
        auto [got, closed] = c.readToClose(5s);
        ASSERT_NE(got.find("[playlist]"), std::string::npos) << "request " << i;
    }
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}

// Many clients and tools end their request lines with a bare line feed.
TEST_F(ProgramTest, RequestsWithBareLineFeedsAreAnswered) {
    Brindle b(st.root.path(), {"E:", "E:"}, env(), true);
    ASSERT_TRUE(b.waitForOutput("Listening for incoming connections on ")) << b.output();
    {
        Connection c(port);
        c.send("GET / HTTP/1.0\nIcy-MetaData: 1\n\n");
        const std::string head = c.readHead();
        EXPECT_EQ(head.rfind("ICY 200 OK\r\n", 0), 0u) << head;
        EXPECT_TRUE(headValue(head, "icy-metaint").second) << head;
    }
    Connection pls(port);
    pls.send("GET /1.pls HTTP/1.0\n\n");
    EXPECT_NE(pls.readToClose(5s).first.find("File1=http://127.0.0.1:"), std::string::npos);
    b.signal(SIGTERM);
    EXPECT_EQ(b.wait(), 0);
}
