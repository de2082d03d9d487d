// The brindle program as the main program starts it: its console, its keys, its signals and
// its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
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

// brindle started with its stdin on a pipe (or /dev/null), in a folder, with extra environment.
class Brindle {
public:
    Brindle(const std::filesystem::path& cwd, const std::vector<std::string>& args,
            const std::vector<std::string>& env, bool stdinFromNull = false) {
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
        std::vector<std::string> argv = {brindlePath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        std::vector<std::string> envs = env;
        for (char** e = environ; *e; ++e) envs.push_back(*e);
        std::vector<char*> e;
        for (auto& s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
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
        EXPECT_EQ(b.wait(), 0) << c.name;
        std::string text = b.output();
        ASSERT_GE(text.size(), c.tail.size()) << c.name;
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.name << ":\n" << text;
    }
    ::close(taken);
}

TEST_F(ProgramTest, LongFolderArgumentsAreCut) {
    std::string longArg = "E:\\" + std::string(297, 'd');
    Brindle b(st.root.path(), {"E:", longArg}, env());
    EXPECT_EQ(b.wait(), 0);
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
    auto cpuTicks = [&] {
        std::ifstream stat("/proc/" + std::to_string(b.pid()) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream rest(s.substr(s.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    };
    std::this_thread::sleep_for(200ms);
    long before = cpuTicks();
    std::this_thread::sleep_for(1s);
    long used = cpuTicks() - before;
    // A spinning loop would take the whole second (about 100 ticks).
    EXPECT_LT(used, 50) << "ticks of CPU in one second";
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
