// Real clients against the server on the loopback address: curl byte for byte, ffmpeg and
// ffprobe decoding the stream across track changes, mpg123 playing the playlist answer.
#include <gtest/gtest.h>

#include "station_fixture.h"
#include "stream-server/stream_server.h"

using namespace brindle;
using namespace brindle_test;
using testing_support::readFile;
using testing_support::run;

namespace {

// Runs command-line media clients against a server listening on loopback and checks what they
// receive. SetUp, which gtest calls afresh before each test, writes three short tracks, a music
// list, a configuration and a page template, then loads the configuration and starts the server.
// Each test builds its URLs from base, launches a client as a child process, and judges the exit
// code plus either captured output or files written under out.
class PeersTest : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal, so gtest skips the test body instead of running clients
    // against a half-built station.
    void SetUp() override {
        for (const char* tool : {"curl", "ffmpeg", "ffprobe", "mpg123"})
            ASSERT_TRUE(testing_support::requireProgram(tool));
        // The two-second length matters: the ffmpeg and mpg123 tests rely on it to cross track
        // boundaries.
        for (int i = 0; i < 3; ++i)
            st.addTrack("Track " + std::to_string(i + 1), mp3Bytes(330 + 110 * i, 2.0));
        // The expected page numbers Track 1 as 0, so this leading entry takes no place in the
        // numbering.
        std::vector<std::string> lines = {"E:\\rec.mp3"};
        lines.insert(lines.end(), st.tracks.begin(), st.tracks.end());
        st.writeMusicTxt(lines);
        st.writeConfig({{"server", "Peer Station"},
                        {"icy-name", "Peer Radio"},
                        {"icy-genre", "Jazz"},
                        {"icy-metaint", "8192"}});
        testing_support::writeFile(st.root / "web/index.htm",
                                   "<ul>\n<%=OUTPUTPLAYLIST()%>\n</ul>\n");
        config = std::make_shared<StreamConfig>();
        ASSERT_TRUE(config->load("E:\\", "E:\\", *log));
        ServerOptions options;
        options.bindAddress = "127.0.0.1";
        options.session.webRoot = st.root / "web";
        server = std::make_unique<StreamServer>(config, log, options);
        ASSERT_EQ(server->listen(0), 1);
        // The port is known only after listen, so base has to be built last.
        base = "http://127.0.0.1:" + std::to_string(server->port());
    }

    // Members are destroyed in reverse order, so the server goes before the configuration, the log
    // and the station it was built from.
    Station st;
    testing_support::TempDir out;
    std::shared_ptr<Console> log = std::make_shared<Console>([](std::string_view) {});
    std::shared_ptr<StreamConfig> config;
    std::unique_ptr<StreamServer> server;
    std::string base;
};

}  // namespace

TEST_F(PeersTest, CurlGetsPlaylistAndPageByteForByte) {
    // Track numbers are not checked against the list: /3.pls yields File1 ending in /3 although
    // the tracks are 0 to 2. A name without a number, as in /x.PLS, yields 0, and the extension
    // matches in either case. Playlist lines end in a bare carriage return.
    struct Case {
        std::string path;
        std::vector<std::string> extra;
        std::string head;
        std::string body;
    } cases[] = {
        {"/3.pls",
         {},
         "HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n",
         "[playlist]\rNumberOfEntries=1\rFile1=" + base + "/3\r"},
        {"/x.PLS",
         {},
         "HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n",
         "[playlist]\rNumberOfEntries=1\rFile1=" + base + "/0\r"},
        {"/index.htm",
         {"-H", "Accept-Language: en"},
         "HTTP/1.0 200 OK\r\nServer: Peer Station\r\nConnection: close\r\n"
         "Content-Type: text/html\r\n\r\n",
         "<ul>\n"
         "<a href='0.pls'><font face='arial' size='2' color='#000000'>Track 1</font></a><BR>"
         "<a href='1.pls'><font face='arial' size='2' color='#000000'>Track 2</font></a><BR>"
         "<a href='2.pls'><font face='arial' size='2' color='#000000'>Track 3</font></a><BR>"
         "\n</ul>\n"},
    };
    for (const auto& c : cases) {
        // Head and body go to separate files, so each can be compared exactly, line endings
        // included.
        std::vector<std::string> argv = {
            "curl", "-s", "-m", "10", "-D", (out / "head").string(), "-o", (out / "body").string()};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        argv.push_back(base + c.path);
        auto r = run(argv);
        EXPECT_EQ(r.exitCode, 0) << c.path << r.err;
        EXPECT_EQ(readFile(out / "head"), c.head) << c.path;
        EXPECT_EQ(readFile(out / "body"), c.body) << c.path;
    }
}

TEST_F(PeersTest, CurlSeesTheIcyHead) {
    // The reply opens with ICY rather than an HTTP status line, so curl needs --http0.9 to accept
    // it, and then writes the head into the output file along with the audio.
    auto r = run({"curl", "-s", "--http0.9", "-m", "1", "-H", "Icy-MetaData: 1", "-o",
                  (out / "stream").string(), base + "/"});
    EXPECT_EQ(r.exitCode, 28) << "stopped by its time limit, the stream being endless";
    std::string head =
        "ICY 200 OK\r\nContent-Type:audio/mpeg\r\nServer: Peer Station\r\n"
        "icy-notice1: This music is streaming from Mellowin and is running and streaming music "
        "from an iPod.\r\n"
        "icy-notice2: Want the best iPod music application then visit "
        "https://mellowin.example.org/ today\r\n"
        "icy-name: Peer Radio\r\nicy-genre: Jazz\r\nicy-url: https://mellowin.example.org/\r\n"
        "icy-br: 128\r\nicy-pub: 0\r\nicy-metaint: 8192\r\n\r\n";
    std::string got = readFile(out / "stream");
    // One byte more than the head and a full 8192-byte interval shows the stream reaching its
    // first metadata block. At 128 kbit/s that is about half a second of audio, within the
    // one-second limit.
    ASSERT_GT(got.size(), head.size() + 8192);
    EXPECT_EQ(got.substr(0, head.size()), head);
}

TEST_F(PeersTest, FfprobeShowsStationAndTitle) {
    // With noprint_wrappers=1 the section markers are dropped, leaving plain TAG:key=value lines
    // to search for.
    auto r = run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                  "default=noprint_wrappers=1", base + "/"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"TAG:icy-name=Peer Radio", "TAG:icy-genre=Jazz", "TAG:icy-br=128",
                             "TAG:StreamTitle=Track 2"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

TEST_F(PeersTest, FfmpegDecodesAcrossTrackChanges) {
    // Seven seconds of two-second tracks: three track changes, with metadata taken out.
    auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", base + "/", "-t", "7", "-f", "s16le",
                  "-ac", "1", "-ar", "8000", (out / "pcm").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "decode errors";
    // Mono 16-bit samples at 8000 Hz for 7 seconds make exactly 112000 bytes, so a gap or early
    // end shows up as a short file.
    EXPECT_EQ(std::filesystem::file_size(out / "pcm"), 7u * 8000 * 2);
}

TEST_F(PeersTest, Mpg123PlaysThePlaylistAnswer) {
    // 120 frames are about three seconds: the third track and into the first.
    auto r = run(
        {"mpg123", "-q", "-n", "120", "-w", (out / "play.wav").string(), "-@", base + "/2.pls"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A 44-byte WAV header plus 120 frames of 1152 samples, 4 bytes per 16-bit stereo sample,
    // gives 553004 bytes as the minimum.
    EXPECT_GE(std::filesystem::file_size(out / "play.wav"), 44u + 120u * 1152 * 4);
}
