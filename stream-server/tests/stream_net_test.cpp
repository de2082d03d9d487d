// The server on the loopback address, in this process: the stream's framing as an ICY client
// of our own sees it, the playlist and web answers, and clients that misbehave.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "station_fixture.h"
#include "stream-server/stream_server.h"

using namespace brindle;
using namespace brindle_test;
using namespace std::chrono_literals;

namespace {

// Three two-second tracks; the list begins with the recording line that has no file.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            bytes.push_back(mp3Bytes(440 + 220 * i, 2.0));
            st.addTrack("Song" + std::to_string(i + 1), bytes.back());
        }
        std::vector<std::string> lines = {"E:\\rec.mp3"};
        lines.insert(lines.end(), st.tracks.begin(), st.tracks.end());
        st.writeMusicTxt(lines);
        testing_support::writeFile(st.root / "web/index.htm",
                                   "<html><body>\r\n<%=OUTPUTPLAYLIST()%>\r\n"
                                   "<p>again: <%=OUTPUTPLAYLIST()%></p></body></html>\r\n");
        testing_support::writeFile(st.root / "web/logo.gif", std::string("GIF89a\0\x01\x02", 9));
        testing_support::writeFile(st.root / "web/pic.png", "PNGDATA");
        testing_support::writeFile(st.root / "secret.txt", "do not serve");
    }

    // Starts a server with the given config.xml values on a port the system chooses.
    void start(const std::map<std::string, std::string>& values, ServerOptions options = {}) {
        st.writeConfig(values);
        config = std::make_shared<StreamConfig>();
        ASSERT_TRUE(config->load("E:\\", "E:\\", *log));
        options.bindAddress = "127.0.0.1";
        options.session.webRoot = st.root / "web";
        options.session.paceToPlayingTime = pace;
        server = std::make_unique<StreamServer>(config, log, options);
        ASSERT_EQ(server->listen(0), 1) << server->error().text();
        port = server->port();
    }

    std::string logText() {
        std::lock_guard lock(logMutex);
        return logged;
    }

    // Waits until the server has no connection left (bounded).
    bool drained(std::chrono::milliseconds limit = 5s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (server->activeConnections() > 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    Station st;
    std::vector<std::string> bytes;
    std::mutex logMutex;
    std::string logged;
    std::shared_ptr<Console> log = std::make_shared<Console>([this](std::string_view t) {
        std::lock_guard lock(logMutex);
        logged += t;
    });
    std::shared_ptr<StreamConfig> config;
    std::unique_ptr<StreamServer> server;
    int port = 0;
    // Most tests take the stream as fast as it comes.
    bool pace = false;
};

std::string streamRequest(const std::string& path, bool metadata) {
    return "GET " + path + " HTTP/1.0\r\nUser-Agent: icytest/1\r\n" +
           (metadata ? "Icy-MetaData: 1\r\n" : "") + "\r\n";
}

}  // namespace

TEST_F(NetTest, MetadataIntervalRunsAcrossTrackBoundaries) {
    // 100 is below one audio block and 1500 needs a short block to meet the interval; a paced
    // stream reads larger blocks (its burst here covers all that is read).
    struct Case {
        int metaint;
        bool paced;
    } cases[] = {{8192, false}, {1500, false}, {100, false},
                 {8192, true},  {1500, true},  {5000, true}};
    for (const auto& [metaint, paced] : cases) {
        SCOPED_TRACE(std::to_string(metaint) + (paced ? " paced" : ""));
        pace = paced;
        ServerOptions options;
        options.session.burst = 20s;
        start({{"icy-metaint", std::to_string(metaint)}, {"server", "Test Station"}}, options);
        Connection c(port);
        c.send(streamRequest("/", true));
        // Two and a half tracks' worth: every track change is crossed at least once.
        std::size_t want = bytes[0].size() * 5 / 2;
        IcyCapture cap = captureIcy(c, metaint, want);
        c.close();
        ASSERT_EQ(cap.audio.size(), want);
        EXPECT_EQ(cap.head.rfind("ICY 200 OK\r\nContent-Type:audio/mpeg\r\n", 0), 0u);
        EXPECT_EQ(headValue(cap.head, "icy-metaint").first, std::to_string(metaint));

        // No audio byte is lost or doubled: the stream starts with the second listed file
        // and goes on in list order.
        std::string expected = bytes[1] + bytes[2] + bytes[0];
        EXPECT_TRUE(cap.audio == expected.substr(0, want)) << "audio differs";

        ASSERT_EQ(cap.blocks.size(), want / metaint);
        for (const auto& b : cap.blocks) {
            // The block names the track whose bytes completed the interval.
            std::size_t last = b.audioOffset - 1;
            int track = last < bytes[1].size()                     ? 2
                        : last < bytes[1].size() + bytes[2].size() ? 3
                                                                   : 1;
            std::string title = "StreamTitle='Song" + std::to_string(track) + "';";
            ASSERT_EQ(b.lengthByte, 2) << "at " << b.audioOffset;
            ASSERT_EQ(b.raw.size(), 32u);
            EXPECT_EQ(b.raw.substr(0, title.size()), title) << "at " << b.audioOffset;
            EXPECT_EQ(b.raw.find_first_not_of('\0', title.size()), std::string::npos);
        }
        server->stop();
    }
}

TEST_F(NetTest, ClientWithoutMetadataGetsPureAudioAndNoInterval) {
    struct Case {
        const char* name;
        std::string metaint;
        bool asks;
        bool announced;
        std::string value;
    } cases[] = {
        {"did not ask", "8192", false, false, ""},
        {"asked, interval off", "0", true, true, "0"},
        {"asked, no element", "", true, true, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> values;
        if (!c.metaint.empty()) values["icy-metaint"] = c.metaint;
        start(values);
        Connection conn(port);
        conn.send(streamRequest("/", c.asks));
        std::string head = conn.readHead();
        EXPECT_EQ(headValue(head, "icy-metaint"), std::make_pair(c.value, c.announced));
        std::string audio = conn.read(bytes[1].size() + 5000);
        EXPECT_TRUE(audio == (bytes[1] + bytes[2]).substr(0, audio.size()));
        EXPECT_EQ(audio.size(), bytes[1].size() + 5000);
        server->stop();
    }
}

TEST_F(NetTest, RequestedTrackChoosesTheStart) {
    start({});
    struct Case {
        const char* path;
        int first;  // index into bytes, -1 for none
    } cases[] = {{"/", 1},   {"/0", 1},  {"/1", 1},           {"/2", 2},
                 {"/-3", 1}, {"/3", -1}, {"/99999999999", -1}};
    for (const auto& c : cases) {
        Connection conn(port);
        conn.send(streamRequest(c.path, false));
        auto [data, closed] = conn.readToClose(c.first < 0 ? 5s : 300ms);
        std::size_t headEnd = data.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << c.path;
        std::string audio = data.substr(headEnd + 4);
        if (c.first < 0) {
            // Past the last track: the head alone, then the connection ends.
            EXPECT_TRUE(closed) << c.path;
            EXPECT_EQ(audio, "") << c.path;
        } else {
            ASSERT_GE(audio.size(), 4096u) << c.path;
            EXPECT_TRUE(audio.compare(0, 4096, bytes[c.first], 0, 4096) == 0) << c.path;
        }
    }
}

TEST_F(NetTest, HeaderLinesCannotBeInjectedThroughSettings) {
    start({{"server", "Evil\r\nicy-metaint: 1"}, {"icy-name", "Name\nSet-Cookie: x=1"}});
    Connection c(port);
    c.send(streamRequest("/", false));
    std::string head = c.readHead();
    EXPECT_FALSE(headValue(head, "icy-metaint").second) << head;
    EXPECT_FALSE(headValue(head, "set-cookie").second) << head;
    EXPECT_EQ(headValue(head, "icy-name").first, "Name Set-Cookie: x=1");
    EXPECT_EQ(headValue(head, "Server").first,
              "Evil icy-metaint: 1");  // CR LF reads as one line feed
}

TEST_F(NetTest, WebAnswers) {
    start({{"server", "Test Station"}});
    auto fetch = [&](const std::string& path) {
        Connection c(port);
        c.send("GET " + path + " HTTP/1.1\r\nAccept-Language: en\r\n\r\n");
        return c.readToClose().first;
    };
    std::string head200 = "HTTP/1.0 200 OK\r\nServer: Test Station\r\nConnection: close\r\n";
    std::string list =
        "<a href='0.pls'><font face='arial' size='2' color='#000000'>Song1</font></a><BR>"
        "<a href='1.pls'><font face='arial' size='2' color='#000000'>Song2</font></a><BR>"
        "<a href='2.pls'><font face='arial' size='2' color='#000000'>Song3</font></a><BR>";
    // Only the first marker is replaced.
    std::string page =
        "<html><body>\r\n" + list + "\r\n<p>again: <%=OUTPUTPLAYLIST()%></p></body></html>\r\n";
    EXPECT_EQ(fetch("/index.htm"), head200 + "Content-Type: text/html\r\n\r\n" + page);
    EXPECT_EQ(fetch("/"), head200 + "Content-Type: text/html\r\n\r\n" + page);
    EXPECT_EQ(fetch("/logo.gif"),
              head200 + "Content-Type: image/gif\r\n\r\n" + std::string("GIF89a\0\x01\x02", 9));
    EXPECT_EQ(fetch("/pic.png"), head200 + "Content-Type: \r\n\r\nPNGDATA");
    for (const char* bad :
         {"/missing.htm", "/../secret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt"}) {
        std::string answer = fetch(bad);
        EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << bad;
        EXPECT_EQ(answer.find("do not serve"), std::string::npos) << bad;
    }
}

TEST_F(NetTest, SlowOversizedAndBrokenRequestsAreLetGo) {
    ServerOptions options;
    options.session.headTimeout = 400ms;
    start({}, options);

    // A client that sends part of a line and then nothing is closed without an answer.
    Connection slow(port);
    slow.send("GET / HTT");
    auto [slowData, slowClosed] = slow.readToClose(5s);
    EXPECT_TRUE(slowClosed);
    EXPECT_EQ(slowData, "");

    // A byte every 100 ms never finishes the head in time either.
    Connection dribble(port);
    bool dribbleClosed = false;
    for (int i = 0; i < 30 && !dribbleClosed; ++i) {
        dribble.send("X");
        auto [data, closed] = dribble.readToClose(100ms);
        EXPECT_EQ(data, "");
        dribbleClosed = closed;
    }
    EXPECT_TRUE(dribbleClosed);

    // A megabyte without line ends, NUL bytes, binary noise: no answer, and no harm done.
    for (std::string junk : {std::string(1 << 20, 'A'), std::string("GET /\0 HTTP/1.0\r\n\r\n", 20),
                             std::string("\xff\xfe\x00\r\n\r\n", 7), std::string(64, '\n')}) {
        Connection c(port);
        c.send(junk);
        auto [data, closed] = c.readToClose(5s);
        EXPECT_TRUE(closed);
        EXPECT_EQ(data, "");
    }

    // A client that connects and leaves at once is logged and let go.
    { Connection gone(port); }
    ASSERT_TRUE(drained());

    // The server still serves.
    Connection ok(port);
    ok.send(streamRequest("/", false));
    EXPECT_EQ(ok.readHead().rfind("ICY 200 OK\r\n", 0), 0u);
    ok.close();
    EXPECT_NE(logText().find("\tconnected\t\nSession:"), std::string::npos) << logText();
}

TEST_F(NetTest, ListenerThatStopsReadingIsLetGo) {
    ServerOptions options;
    options.session.sendTimeout = 300ms;
    options.session.blockPause = 0us;
    start({}, options);
    Connection stuck(port, 4096);
    stuck.send(streamRequest("/", false));
    ASSERT_EQ(stuck.readHead().rfind("ICY 200 OK", 0), 0u);
    // Nothing more is read: the buffers fill, the send waits, and the time-out ends it.
    EXPECT_TRUE(drained(10s));
    EXPECT_NE(logText().find("\tdisconnected\t"), std::string::npos);
}

TEST_F(NetTest, ListenersLeavingMidStreamAndTheConnectionLimit) {
    ServerOptions options;
    options.maxConnections = 2;
    options.maxPerAddress = 2;
    start({}, options);

    // Listeners that vanish mid-send (reset or plain close) do not harm the server.
    for (int i = 0; i < 4; ++i) {
        Connection c(port, 4096);
        c.send(streamRequest("/", i % 2 == 0));
        c.read(3000);
        if (i % 2) {
            linger reset{1, 0};
            ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }
    ASSERT_TRUE(drained());

    Connection a(port), b(port);
    a.send(streamRequest("/", false));
    b.send(streamRequest("/", false));
    ASSERT_FALSE(a.readHead().empty());
    ASSERT_FALSE(b.readHead().empty());
    Connection third(port);
    third.send(streamRequest("/", false));
    auto [refusal, closed] = third.readToClose(5s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(refusal.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << refusal;

    a.close();
    auto until = std::chrono::steady_clock::now() + 5s;
    while (server->activeConnections() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    Connection fourth(port);
    fourth.send(streamRequest("/", false));
    EXPECT_EQ(fourth.readHead().rfind("ICY 200 OK", 0), 0u);
}

TEST_F(NetTest, StopCutsListenersAndFreesThePortAtOnce) {
    // Paced listeners that have had their burst wait several seconds for the next one; the
    // stop must not wait that out.
    pace = true;
    ServerOptions paced;
    paced.session.burst = 12s;
    start({}, paced);
    std::vector<std::unique_ptr<Connection>> listeners;
    for (int i = 0; i < 5; ++i) {
        listeners.push_back(std::make_unique<Connection>(port));
        listeners.back()->send(streamRequest("/", true));
        ASSERT_FALSE(listeners.back()->readHead().empty());
    }
    Connection idle(port);  // has sent nothing yet
    int oldPort = port;
    // The stop is judged with the idle client taken in too.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server->activeConnections() < 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server->activeConnections(), 6);
    server->stop();
    EXPECT_EQ(server->activeConnections(), 0);
    for (auto& l : listeners) EXPECT_TRUE(l->readToClose(5s).second);
    // The configuration may go now: nothing uses it any more.
    server.reset();
    config.reset();

    auto again = std::make_shared<StreamConfig>();
    ASSERT_TRUE(again->load("E:\\", "E:\\", *log));
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    StreamServer second(again, log, options);
    EXPECT_EQ(second.listen(oldPort), 1) << second.error().text();
    Connection c(oldPort);
    c.send(streamRequest("/", false));
    EXPECT_EQ(c.readHead().rfind("ICY 200 OK", 0), 0u);
}

TEST_F(NetTest, PortInUseIsReported) {
    start({});
    auto other = std::make_shared<StreamConfig>();
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    StreamServer second(other, log, options);
    EXPECT_EQ(second.listen(port), 0);
    EXPECT_EQ(second.error().text(), "Address already in use.");
}

TEST_F(NetTest, AudioGoesOutAtThePaceItPlaysAfterABurst) {
    ServerOptions options;
    options.session.burst = 500ms;
    pace = true;
    start({}, options);
    Connection c(port);
    c.send(streamRequest("/", false));
    ASSERT_FALSE(c.readHead().empty());
    // The fixture plays 16000 bytes a second. Four seconds of audio: the burst's half second
    // at once, and the rest no faster than it plays, in sends of about a second each
    // (unpaced, all of it would come at once); a busy machine may only make it later.
    const auto from = std::chrono::steady_clock::now();
    std::string audio = c.read(4 * 16000, 30s);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - from;
    ASSERT_EQ(audio.size(), 4u * 16000) << "paced audio stopped coming";
    EXPECT_GT(took.count(), 4.0 - 0.5 - 1.0);
    EXPECT_TRUE(audio == (bytes[1] + bytes[2]).substr(0, audio.size()));
}

TEST_F(NetTest, ATrackThatFailsIsSkippedAndEveryListenerStays) {
    start({});
    namespace fs = std::filesystem;
    const auto third = st.root / "iPod_Control/Music/F00/Song3.mp3";
    const std::string thirdLine = st.tracks[2];
    auto skipped = [&](const std::string& why) {
        const std::string line = "\tskipped\t" + thirdLine + ": " + why + "\n";
        std::size_t n = 0;
        for (std::size_t at = logText().find(line); at != std::string::npos;
             at = logText().find(line, at + 1))
            ++n;
        return n;
    };

    // Its frames, then 3 GB of nothing (a sparse file): the frames play, what follows is
    // passed over, and the listeners go on with the next track.
    { std::ofstream grow(third, std::ios::binary | std::ios::app); }
    fs::resize_file(third, 3ull << 30);
    {
        std::vector<std::unique_ptr<Connection>> listeners;
        for (int i = 0; i < 3; ++i) {
            listeners.push_back(std::make_unique<Connection>(port));
            listeners.back()->send(streamRequest("/", false));
            ASSERT_EQ(listeners.back()->readHead().rfind("ICY 200 OK", 0), 0u);
        }
        const std::string played = bytes[1] + bytes[2];
        const std::size_t zeros = std::size_t{1} << 20;
        for (auto& l : listeners) {
            std::string audio = l->read(played.size() + zeros + 1024 + bytes[0].size(), 20s);
            ASSERT_TRUE(audio.compare(0, played.size(), played) == 0);
            std::size_t next = audio.find(bytes[0].substr(0, 64), played.size());
            ASSERT_NE(next, std::string::npos);
            EXPECT_GE(next - played.size(), zeros - 4);
            EXPECT_LE(next - played.size(), zeros + 1024);
            EXPECT_EQ(audio.find_first_not_of('\0', played.size()), next);
        }
        EXPECT_EQ(server->activeConnections(), 3);
        EXPECT_NE(logText().find("\tskipped\t" + thirdLine + ": holds no audio after byte "),
                  std::string::npos)
            << logText();
    }
    EXPECT_TRUE(drained());

    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* why;
    } cases[] = {
        {"vanished", [&] { fs::remove(third); }, "cannot be opened: not found"},
        // A FIFO in place of a track is refused like a missing file, without waiting for a
        // writer that never comes.
        {"fifo",
         [&] {
             fs::remove(third);
             ASSERT_EQ(::mkfifo(third.c_str(), 0600), 0);
         },
         "cannot be opened: no plain file"},
        // A link put in its place since the list was loaded leads out of the iPod.
        {"link",
         [&] {
             fs::remove(third);
             fs::create_symlink("/etc/passwd", third);
         },
         "cannot be opened: a link or a way out of its folder"},
        // Larger than any song: no file of the iPod's disk is.
        {"huge",
         [&] {
             fs::remove(third);
             { std::ofstream grow(third, std::ios::binary); }
             fs::resize_file(third, 40ull << 30);
         },
         "cannot be opened: too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const std::size_t before = skipped(c.why);
        Connection conn(port);
        conn.send(streamRequest("/", false));
        conn.readHead();
        const std::string expected = bytes[1] + bytes[0] + bytes[1];
        EXPECT_TRUE(conn.read(expected.size()) == expected);
        EXPECT_GT(skipped(c.why), before) << logText();
    }
    EXPECT_TRUE(drained());

    // Nothing left to play: the stream ends instead of turning forever without a byte.
    fs::remove(third);
    for (int i = 1; i <= 2; ++i)
        testing_support::writeFile(
            st.root / ("iPod_Control/Music/F00/Song" + std::to_string(i) + ".mp3"), "");
    Connection conn(port);
    conn.send(streamRequest("/", false));
    auto [data, closed] = conn.readToClose(5s);
    EXPECT_TRUE(closed);
    std::size_t headEnd = data.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_EQ(data.size() - headEnd - 4, 0u);
    EXPECT_TRUE(drained());
}

TEST_F(NetTest, HalfCloseAfterTheRequestStillGetsTheWholeStream) {
    // Some clients (nc -N, a few HTTP libraries) end their sending once the request is out;
    // they are still listening.
    ServerOptions options;
    options.session.burst = 500ms;
    pace = true;
    start({}, options);
    Connection c(port);
    c.send(streamRequest("/", false));
    ASSERT_EQ(::shutdown(c.fd(), SHUT_WR), 0);
    ASSERT_FALSE(c.readHead().empty());
    // The burst alone is half a second (8000 bytes); paced audio keeps coming after it.
    std::string audio = c.read(2 * 16000, 30s);
    EXPECT_EQ(audio.size(), 2u * 16000) << "the audio stopped after the request's end";
    EXPECT_TRUE(audio == (bytes[1] + bytes[2] + bytes[0]).substr(0, audio.size()));
    EXPECT_EQ(server->activeConnections(), 1);
}

namespace {
// The server's own ends of its connections (this process holds both ends): the kernel send
// buffer each may use and the bytes waiting in them.
struct ServerQueues {
    int sockets = 0;
    int largestBuffer = 0;
    // The most that any one socket holds beyond its own buffer size.
    long long largestExcess = 0;
    long long largestQueued = 0;
};
ServerQueues serverQueues(int port) {
    ServerQueues q;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        socklen_t len = sizeof local;
        int listening = 0;
        socklen_t optLen = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening)
            continue;
        int buffer = 0;
        optLen = sizeof buffer;
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &optLen);
        int queued = 0;
        ::ioctl(fd, SIOCOUTQ, &queued);
        ++q.sockets;
        q.largestBuffer = std::max(q.largestBuffer, buffer);
        q.largestExcess = std::max<long long>(q.largestExcess, queued - buffer);
        q.largestQueued = std::max<long long>(q.largestQueued, queued);
    }
    return q;
}
}  // namespace

TEST_F(NetTest, ListenersThatNeverReadHoldLittleAndAreLetGo) {
    // The real pacing and the real time-out: 200 listeners read their head and nothing more.
    pace = true;
    start({{"icy-metaint", "8192"}});
    std::vector<std::unique_ptr<Connection>> stuck;
    for (int i = 0; i < 200; ++i) {
        // From several addresses: one address may hold only a share of the station.
        const std::string from = "127.0.0." + std::to_string(2 + i % 4);
        stuck.push_back(std::make_unique<Connection>(port, 0, from.c_str()));
        stuck.back()->send(streamRequest("/", true));
        ASSERT_EQ(stuck.back()->readHead().rfind("ICY 200 OK", 0), 0u) << i;
    }
    // From here on none of them reads. Pacing goes on filling the queues until they are full,
    // and a listener is let go only once its queue has taken nothing for the send time-out:
    // the queues are watched until the first is let go, so the bound is judged on full
    // queues however fast the machine is.
    ServerQueues q;
    const auto giveUp = std::chrono::steady_clock::now() + 90s;
    for (;;) {
        const ServerQueues now = serverQueues(port);
        if (now.sockets < 200 || std::chrono::steady_clock::now() > giveUp) break;
        q.sockets = now.sockets;
        // The buffer as the last look saw it: a socket just taken in holds the system's own
        // size for a moment before the station sets its own.
        q.largestBuffer = now.largestBuffer;
        q.largestExcess = std::max(q.largestExcess, now.largestExcess);
        q.largestQueued = std::max(q.largestQueued, now.largestQueued);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(q.sockets, 200);
    EXPECT_GT(q.largestQueued, q.largestBuffer / 2) << "the queues never filled";
    // The system doubles the size asked for; uncapped it grows to megabytes.
    EXPECT_LE(q.largestBuffer, 2 * 64 * 1024);
    // A full queue holds its buffer's worth and, as the system counts, the rest of the
    // segment it was filling when the buffer ran full: at most 64 KiB on the loopback.
    EXPECT_LE(q.largestExcess, 64 * 1024);
    // Each is let go once it has taken nothing for the send time-out of 30 s; the wait is
    // long so that a busy machine gets there too.
    EXPECT_TRUE(drained(90s)) << server->activeConnections() << " listeners left";
    EXPECT_EQ(serverQueues(port).sockets, 0);
}

namespace {
// The bytes of this process held in memory.
long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}
}  // namespace

TEST_F(NetTest, WebClientsThatNeverReadHoldNoCopyOfTheAnswerAndAreLetGo) {
    ASSERT_TRUE(testing_support::requireProgram("curl"));
    // A page of 6 MB with the list in its middle, its marker across the edge of a block the
    // page is read in, and a file of the same size beside it.
    const std::string half(3 << 20, 'x');
    const std::string head = "<html>" + std::string((3 << 20) - 16, 'y');
    testing_support::writeFile(st.root / "web/index.htm",
                               head + "<%=OUTPUTPLAYLIST()%>" + half + "</html>");
    testing_support::writeFile(st.root / "web/big.bin", half + half);
    ServerOptions options;
    options.session.sendTimeout = 1s;
    start({{"server", "Test Station"}}, options);
    const std::string list =
        "<a href='0.pls'><font face='arial' size='2' color='#000000'>Song1</font></a><BR>"
        "<a href='1.pls'><font face='arial' size='2' color='#000000'>Song2</font></a><BR>"
        "<a href='2.pls'><font face='arial' size='2' color='#000000'>Song3</font></a><BR>";

    const long long before = residentBytes();
    // Each takes its head and the start of the answer, then nothing more: the answer is being
    // sent to it, and a copy of it would be held now.
    std::vector<std::unique_ptr<Connection>> stuck;
    for (int i = 0; i < 16; ++i) {
        stuck.push_back(std::make_unique<Connection>(port, 4096));
        const char* path = i % 2 ? "/big.bin" : "/";
        stuck.back()->send(std::string("GET ") + path +
                           " HTTP/1.0\r\nAccept-Language: en\r\nContent-Type: x/y\r\n\r\n");
        ASSERT_EQ(stuck.back()->readHead().rfind("HTTP/1.0 200 OK", 0), 0u) << i;
        ASSERT_EQ(stuck.back()->read(1000).size(), 1000u) << i;
    }
    // 16 copies would be 100 MB; what a client may hold is counted in kilobytes.
    const long long held = residentBytes() - before;
    EXPECT_LT(held, 16 * 256 * 1024) << held / 1024 << " KiB for 16 clients";

    // A client that reads gets every byte meanwhile.
    testing_support::TempDir out;
    auto r = testing_support::run({"curl", "-s", "-m", "60", "-H", "Accept-Language: en", "-o",
                                   (out / "page").string(),
                                   "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string page = testing_support::readFile(out / "page");
    const std::string want = head + list + half + "</html>";
    const auto differ = std::mismatch(page.begin(), page.end(), want.begin(), want.end());
    EXPECT_TRUE(page == want) << page.size() << " bytes, differing from byte "
                              << differ.first - page.begin() << ": "
                              << page.substr(differ.first - page.begin(), 300);

    // Those that took nothing for the time-out are let go, page and file alike.
    EXPECT_TRUE(drained(60s)) << server->activeConnections() << " clients left";
    EXPECT_EQ(serverQueues(port).sockets, 0);
}
