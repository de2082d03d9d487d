// The load tool's own counts: a listener that a server takes and then holds without a byte
// of audio is no success, however long it stays connected.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "platform/testing/test_support.h"
#include "stream-server/stream_server.h"
#include "stream-server/tests/station_fixture.h"

using namespace std::chrono_literals;

namespace {

// Runs the icy_load program as a child process against a server inside the test and checks the
// key=value words of its last output line together with its exit code. One test uses a socket
// server that accepts and then stays quiet, the other a real StreamServer playing generated
// tracks. Both pass the port the server got to the tool, so the server must be listening before
// the run starts. The tool is looked up in MLW_BIN_DIR when that is set, otherwise in the build's
// bin folder.
std::string icyLoadPath() {
    const char* dir = std::getenv("MLW_BIN_DIR");
    return std::string(dir ? dir : MLW_BINARY_DIR "/bin") + "/icy_load";
}

// A server on the loopback address that takes every connection, answers it with `answer`
// (nothing when empty) and then sends nothing more.
class HoldingServer {
public:
    explicit HoldingServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port stays 0: the kernel picks a free one at bind, and getsockname reads
        // it back for port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms timeout lets the loop look at stop_ again when nobody connects;
                // without it the join in the destructor could wait forever.
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                if (!answer_.empty()) ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                // Kept open on purpose: closing here would end the connection, and the listener
                // would no longer be a held one.
                held_.push_back(c);
            }
        });
    }
    ~HoldingServer() {
        // The order matters: held_ has no lock, so it may be read only once the join has ended the
        // thread that fills it.
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// The summary line's values.
std::map<std::string, std::string> summary(const std::string& out) {
    std::map<std::string, std::string> values;
    // Searching from size - 2 steps over the final newline: in "a\nb=1\n" it finds index 1 and
    // leaves "b=1\n". Without an earlier newline, npos + 1 is 0 and the whole text is taken.
    std::string line = out.substr(out.rfind('\n', out.size() - 2) + 1);
    std::istringstream words(line);
    for (std::string w; words >> w;)
        if (auto eq = w.find('='); eq != std::string::npos)
            values[w.substr(0, eq)] = w.substr(eq + 1);
    return values;
}

testing_support::RunResult runLoad(int port) {
    return testing_support::run(
        {icyLoadPath(), "--port", std::to_string(port), "--listeners", "3", "--seconds", "2"});
}

}  // namespace

TEST(IcyLoad, ListenersThatNeverHearAudioAreCountedAndFailTheRun) {
    struct Case {
        const char* name;
        std::string answer;
        const char* headless;
    } cases[] = {
        {"nothing at all", "", "3"},
        {"a head and then nothing", "ICY 200 OK\r\nicy-metaint:8192\r\n\r\n", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldingServer server(c.answer);
        auto r = runLoad(server.port());
        auto values = summary(r.out);
        // A key missing from the summary reads as an empty string, so it fails these comparisons
        // too.
        EXPECT_EQ(values["dropped"], "0") << r.out;
        EXPECT_EQ(values["silent"], "3") << r.out;
        EXPECT_EQ(values["headless"], c.headless) << r.out;
        EXPECT_NE(r.exitCode, 0) << r.out;
    }
}

TEST(IcyLoad, ListenersOfAStationThatPlaysAreNotSilent) {
    brindle_test::Station st;
    std::vector<std::string> lines;
    for (int i = 0; i < 2; ++i)
        lines.push_back(st.addTrack("Song" + std::to_string(i), brindle_test::mp3Bytes(440, 2.0)));
    st.writeMusicTxt(lines);
    st.writeConfig({{"icy-metaint", "8192"}});
    auto console = std::make_shared<brindle::Console>([](std::string_view) {});
    auto config = std::make_shared<brindle::StreamConfig>();
    ASSERT_TRUE(config->load("E:\\", "E:\\", *console));
    brindle::ServerOptions options;
    options.bindAddress = "127.0.0.1";
    brindle::StreamServer server(config, console, options);
    // Port 0 asks for any free port, so server.port() is read only after this.
    ASSERT_EQ(server.listen(0), 1);
    auto r = runLoad(server.port());
    auto values = summary(r.out);
    EXPECT_EQ(values["dropped"], "0") << r.out;
    EXPECT_EQ(values["silent"], "0") << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out;
}
