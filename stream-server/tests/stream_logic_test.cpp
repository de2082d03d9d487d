// The server's logic without the network: settings, track list, request reader, metadata
// blocks, web paths and error texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "platform/testing/test_support.h"
#include "station_fixture.h"
#include "stream-server/client_session.h"
#include "stream-server/console.h"
#include "stream-server/mp3_clock.h"
#include "stream-server/net_error.h"
#include "stream-server/paths.h"
#include "stream-server/station_files.h"
#include "stream-server/stream_config.h"
#include "stream-server/stream_request.h"

using namespace brindle;
using brindle_test::Station;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {
// The console's callback captures the address of this object, so a Captured has to stay where it
// was built: a copy would still write into the first one's text. The text member comes before
// console so that it exists before the first write.
struct Captured {
    std::string text;
    Console console{[this](std::string_view t) { text += t; }};
};

// Runs the body with the process's current folder set to dir.
template <typename F>
void inFolder(const std::filesystem::path& dir, F body) {
    // The current folder belongs to the whole process, so it is put back once body returns;
    // otherwise relative paths in later tests would resolve inside a temporary folder that is
    // gone.
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body();
    std::filesystem::current_path(old);
}

// The result of readFrom is dropped, so a case can look up fields even when the head ended early.
// The test of the limits reads that result instead.
std::unique_ptr<StreamRequest> parse(const std::string& bytes) {
    auto r = std::make_unique<StreamRequest>();
    MemoryLineSource source(bytes);
    r->readFrom(source);
    return r;
}
}  // namespace

// Codes are set directly here, with no socket involved. 10059 and 0 have no text of their own and
// share the fallback.
TEST(NetError, TextsFollowTheWindowsSocketsTable) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{10048, "Address already in use."},
                 {10035, "Resource temporarily unavailable."},
                 {11004, "Valid name, no data record of requested type."},
                 {10059, "Unspecified network error."},
                 {0, "Unspecified network error."}};
    for (const auto& c : cases) {
        NetError e;
        e.set(c.code);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.text(), c.text);
    }
    // Errors from the system calls arrive as errno values and are turned into Windows Sockets
    // numbers before a text is looked up. A broken pipe has no number of its own there and counts
    // as a connection reset, 10054.
    EXPECT_EQ(wsaCodeFromErrno(EADDRINUSE), 10048);
    EXPECT_EQ(wsaCodeFromErrno(EPIPE), 10054);
    EXPECT_EQ(wsaCodeFromErrno(EMFILE), 10024);
    // EXDEV is no socket error, so this goes through both steps, the mapping and the text, and
    // must end at the fallback text.
    EXPECT_EQ(NetError::textFor(wsaCodeFromErrno(EXDEV)), "Unspecified network error.");
}

TEST(StreamConfig, ReadsTheElementsItKnows) {
    struct Case {
        const char* name;
        std::string xml;
        int port;
        std::string notice1;
        int metaint;
        std::string metaintText;
    } cases[] = {
        {"main program's layout", brindle_test::configXml({{"port", "5555"}}), 5555,
         "This music is streaming from Mellowin and is running and streaming music from an iPod.",
         0, "0"},
        {"names in any case", "<c><PORT>8000</PORT><Icy-MetaInt>8192</Icy-MetaInt></c>", 8000, "",
         8192, "8192"},
        {"port 0", "<port>0</port>", 7777, "", 0, "0"},
        {"port letters", "<port>abc</port>", 7777, "", 0, "0"},
        // An empty element takes the text after its end tag up to the next tag.
        {"empty element", "<c>\n<port></port>\n<icy-notice1></icy-notice1>\n  <x>1</x></c>", 7777,
         "\n  ", 0, "0"},
        {"number on the next line", "<port>\r\n  8100\r\n</port>", 8100, "", 0, "0"},
        {"text before the first tag", "\xEF\xBB\xBFjunk<port>8200</port>", 8200, "", 0, "0"},
        {"later value wins", "<port>1</port><port>2</port>", 2, "", 0, "0"},
    };
    // A fresh folder and a fresh config for each case keep one case's values from showing up as
    // another's. A port that is 0 or no number must give the default 7777, not 0.
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "config.xml", c.xml);
        StreamConfig config;
        ASSERT_TRUE(config.parse(dir / "config.xml")) << c.name;
        EXPECT_EQ(config.port(), c.port) << c.name;
        EXPECT_EQ(config.icyNotice1(), c.notice1) << c.name;
        // The interval is kept in two forms: the number that counts audio bytes and the text that
        // goes into the head. Without the element both must still agree, as 0 and "0".
        EXPECT_EQ(config.metaint(), c.metaint) << c.name;
        EXPECT_EQ(config.icyMetaintText(), c.metaintText) << c.name;
    }
}

TEST(StreamConfig, KeepsValuesVerbatimAcrossBlocksAndDefaultsTheRest) {
    TempDir dir;
    // A value that straddles the reader's 1024-character blocks, with a CR LF pair split by
    // the boundary and a line break kept inside a value.
    std::string longName(1020, 'n');
    // The two opening tags take 3 + 8 = 11 characters, so a first block of 1024 holds 1013 of the
    // 1020 n's and the value has to be joined from two blocks.
    writeFile(dir / "config.xml", "<a><server>" + longName + "\r\nX & <b>Y</b></server>" +
                                      "<icy-genre>Rock &amp; Roll</icy-genre></a>");
    StreamConfig config;
    ASSERT_TRUE(config.parse(dir / "config.xml"));
    // The scanner hands over the text before each tag: "<b>" cuts the server's value.
    EXPECT_EQ(config.server(), "Mellowin Stream 1.5");
    // The genre follows the element that was cut, so this also shows that the scanner finds its
    // place again after the nested tag.
    EXPECT_EQ(config.icyGenre(), "Rock & Roll");
    EXPECT_EQ(config.icyBr(), "128");
    EXPECT_EQ(config.icyPub(), "0");
    EXPECT_EQ(config.mp3filespath(), "C:\\");
    EXPECT_EQ(config.icyUrl(), StreamConfig::kMakerUrl);

    // The same long value without the inner tag is kept whole, and its CR LF comes out as a single
    // line feed.
    writeFile(dir / "config.xml", "<a><server>" + longName + "\r\nX</server></a>");
    StreamConfig again;
    ASSERT_TRUE(again.parse(dir / "config.xml"));
    EXPECT_EQ(again.server(), longName + "\nX");
    // A missing file is reported by the return value, even on an object that has already parsed
    // one successfully.
    EXPECT_FALSE(again.parse(dir / "missing.xml"));
}

TEST(StreamConfig, ValuesEscapedAsMarkupReadAsWritten) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Rock &amp; Roll", "Rock & Roll"},
        {"&lt;Live&gt; &quot;q&quot; &apos;a&apos;", "<Live> \"q\" 'a'"},
        {"Caf&#233; &#x263A;", "Caf\xC3\xA9 \xE2\x98\xBA"},
        // What no reference names stays as written.
        {"R&B", "R&B"},
        {"a & b; c", "a & b; c"},
        {"&#0; &#xD800; &#x110000; &bogus;", "&#0; &#xD800; &#x110000; &bogus;"},
        {"a&#13;&#10;Location: x", "a&#13;&#10;Location: x"},
        {"&amp;amp;", "&amp;"},
    };
    // The text is decoded in one pass and the result is not looked at again: "&amp;amp;" gives
    // "&amp;", not "&". U+263A becomes the three UTF-8 bytes E2 98 BA. References to CR and LF
    // stay as written, so they cannot put a line break into a value that later goes into a
    // response head.
    for (const auto& c : cases) EXPECT_EQ(decodeMarkup(c.in), c.out) << c.in;
    TempDir dir;
    // Tags are found before references are decoded, so "&lt;Co&gt;" ends up as text in the name
    // and does not cut the value as a real "<Co>" would. Raw UTF-8 bytes beside it pass through
    // unchanged.
    writeFile(dir / "config.xml", "<a><icy-name>Zo\xC3\xAB &amp; &lt;Co&gt;</icy-name></a>");
    StreamConfig config;
    ASSERT_TRUE(config.parse(dir / "config.xml"));
    EXPECT_EQ(config.icyName(), "Zo\xC3\xAB & <Co>");
}

TEST(StreamConfig, LoadFindsBothFilesThroughTheFolderArguments) {
    Station st;
    std::string song = st.addTrack("ABCD", brindle_test::mp3Bytes(440, 0.2));
    st.writeMusicTxt({song});
    st.writeConfig({{"port", "6000"}});

    Captured out;
    StreamConfig config;
    // Both arguments are three characters long, just above the length that is taken to mean the
    // current folder.
    ASSERT_TRUE(config.load("E:\\", "E:\\", out.console));
    EXPECT_EQ(config.port(), 6000);
    EXPECT_EQ(config.playlist().count(), 1);
    // The whole output is compared, so the order of the messages counts: the folder is announced
    // before the tracks of the list.
    EXPECT_EQ(out.text,
              "DEBUG: Got a configDir...\nDEBUG: Adding file \"" + song + "\" to playlist\n");

    // Two characters or fewer mean the current folder.
    inFolder(st.root.path(), [&] {
        Captured here;
        StreamConfig cwd;
        EXPECT_TRUE(cwd.load("E:", "", here.console));
        // A search with rfind at position 0 can match only at the very start, so this checks that
        // the text begins with the message and leaves what follows open.
        EXPECT_EQ(here.text.rfind("Music folder not be found\n", 0), 0u) << here.text;
    });

    Captured missing;
    StreamConfig none;
    EXPECT_FALSE(none.load("E:\\nowhere", "E:\\", missing.console));
    // config.xml is still in place, so the next failure can come only from the missing list.
    std::filesystem::remove(st.root / "music.txt");
    Captured noList;
    StreamConfig noMusic;
    EXPECT_FALSE(noMusic.load("E:\\", "E:\\", noList.console));
    EXPECT_NE(noList.text.find("File music.txt could not be found\n"), std::string::npos);
}

TEST(StreamPlaylist, KeepsExistingNonEmptyFilesInOrder) {
    Station st;
    std::string a = st.addTrack("A", brindle_test::mp3Bytes(440, 0.2));
    std::string b = st.addTrack("B", brindle_test::mp3Bytes(550, 0.2));
    st.addTrack("Empty", "");
    std::filesystem::create_directories(st.root / "iPod_Control/Music/F01");
    // CR LF ends, blank lines, a missing file, an empty file, a folder, different letter
    // case than on disk, and a last line without a line break.
    writeFile(st.root / "music.txt",
              "E:\\rec.mp3\r\n" + a + "\r\n\r\n" + "E:\\iPod_Control\\Music\\F00\\Empty.mp3\r\n" +
                  "E:\\iPod_Control\\Music\\F01\r\n" + "e:\\IPOD_CONTROL\\music\\f00\\b.MP3");
    Captured out;
    StreamPlaylist list;
    ASSERT_TRUE(list.load(0, "E:\\", out.console));
    // Five lines hold text and two of them give a track. The count is asserted because the lines
    // below dereference what at() returns, which is null past the end.
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.at(0)->path(), a);
    // The track keeps the spelling of its line, while nativePath carries the name found on the
    // disk. The title follows the line, so it says 'b' although the file is B.mp3.
    EXPECT_EQ(list.at(1)->path(), "e:\\IPOD_CONTROL\\music\\f00\\b.MP3");
    // Indexes count the kept tracks and not the lines: this one stands on the last line of the
    // file and is still number 1.
    EXPECT_EQ(list.at(1)->index(), 1);
    EXPECT_EQ(list.at(1)->nativePath(), st.root / "iPod_Control/Music/F00/B.mp3");
    EXPECT_EQ(list.at(1)->streamTitle(), "StreamTitle='b';");
    // Every non-empty line is announced, also those that give no track.
    EXPECT_EQ(out.text,
              "DEBUG: Adding file \"E:\\rec.mp3\" to playlist\n"
              "DEBUG: Adding file \"" +
                  a +
                  "\" to playlist\n"
                  "DEBUG: Adding file \"E:\\iPod_Control\\Music\\F00\\Empty.mp3\" to playlist\n"
                  "DEBUG: Adding file \"E:\\iPod_Control\\Music\\F01\" to playlist\n"
                  "DEBUG: Adding file \"e:\\IPOD_CONTROL\\music\\f00\\b.MP3\" to playlist\n");

    // A list that names no playable track counts as a failed load, just like a missing one.
    writeFile(st.root / "music.txt", "E:\\rec.mp3\r\n\r\n");
    StreamPlaylist empty;
    EXPECT_FALSE(empty.load(0, "E:\\", out.console));
}

// A list damaged on the disk (zeros where an unplugged iPod lost its text) plays none of its
// damaged lines, though the part before the zeros names a song; the console says which line
// and why, and the file is left as it was.
TEST(StreamPlaylist, ADamagedLineIsNamedAndNotPlayed) {
    Station st;
    const std::string a = st.addTrack("A", brindle_test::mp3Bytes(440, 0.2));
    const std::string b = st.addTrack("B", brindle_test::mp3Bytes(550, 0.2));
    const std::string bytes =
        "E:\\rec.mp3\r\n" + a + "\r\n" + b + std::string(6, '\0') + "\r\n" + std::string(20, '\0');
    writeFile(st.root / "music.txt", bytes);
    Captured out;
    StreamPlaylist list;
    ASSERT_TRUE(list.load(0, "E:\\", out.console));
    ASSERT_EQ(list.count(), 1) << out.text;
    EXPECT_EQ(list.at(0)->path(), a);
    // The numbers in the messages count from 1 and include the recording line, so they match what
    // a text editor shows.
    for (const char* line : {"3", "4"})
        EXPECT_NE(out.text.find(std::string("Skipped line ") + line +
                                " of music.txt: it is damaged (it holds zero bytes)\n"),
                  std::string::npos)
            << out.text;
    EXPECT_EQ(testing_support::readFile(st.root / "music.txt"), bytes);
}

// music.txt lies on the iPod, where anyone may have written it: only MP3 files inside the
// iPod's music folder are played, whatever the line and whatever links lie on the way.
TEST(StreamPlaylist, RefusesFilesOutsideTheMusicFolderAndWhatIsNoMp3) {
    Station st;
    TempDir outside;
    const std::string song = brindle_test::mp3Bytes(440, 0.3);
    std::string good = st.addTrack("Good", song);
    writeFile(outside / "Elsewhere.mp3", song);
    // An ID3v2 tag before the frames, and a second tag after the first, are no obstacle.
    std::string tag = std::string("ID3\x03\x00\x00\x00\x00\x00\x0A", 10) + std::string(10, 'x');
    // Each tag is a 10-byte header whose size field says 0x0A, and 10 bytes of content, so the
    // first frame starts at byte 40. The header string is given its length because it contains
    // zeros that would otherwise end it.
    std::string tagged = st.addTrack("Tagged", tag + tag + song);
    const auto music = st.root / "iPod_Control/Music";
    namespace fs = std::filesystem;
    fs::create_symlink("/etc/passwd", music / "F00/Passwd.mp3");
    fs::create_symlink(outside / "Elsewhere.mp3", music / "F00/Linked.mp3");
    // Here the folder itself is the link and the file behind it is an ordinary MP3, so checking
    // just the last part of the path would not be enough.
    fs::create_symlink(outside.path(), music / "F01");
    writeFile(music / "F00/Text.mp3", "root:x:0:0:root:/root:/bin/bash\n");
    // This is a real MP3 on the iPod but above the music folder. It is refused for its place
    // alone, both by its direct path and through "Music\..\..", which leads to the same file.
    writeFile(st.root / "Loose.mp3", song);
    // A sparse file of 40 GB holds nothing but zeros.
    { std::ofstream big(music / "F00/Big.mp3", std::ios::binary); }
    // Growing the file this way leaves a hole that takes up almost no disk space, yet its reported
    // size is the full 40 GB.
    fs::resize_file(music / "F00/Big.mp3", 40ull << 30);

    struct Case {
        std::string line;
        const char* why;  // nullptr: played
    } cases[] = {
        {good, nullptr},
        {tagged, nullptr},
        {"Z:\\etc\\passwd", "outside the music folders"},
        {"E:\\iPod_Control\\Music\\F00\\Passwd.mp3", "outside the music folders"},
        {"E:\\iPod_Control\\Music\\F00\\Linked.mp3", "outside the music folders"},
        {"E:\\iPod_Control\\Music\\F01\\Elsewhere.mp3", "outside the music folders"},
        {"E:\\iPod_Control\\Music\\..\\..\\Loose.mp3", "outside the music folders"},
        {"E:\\Loose.mp3", "outside the music folders"},
        {"E:\\iPod_Control\\Music\\F00\\Text.mp3", "not an MP3 file"},
        {"E:\\iPod_Control\\Music\\F00\\Big.mp3", "too large"},
    };
    // The list file is written from the same table that is checked below, so the two cannot drift
    // apart.
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    st.writeMusicTxt(lines);
    Captured out;
    StreamPlaylist list;
    ASSERT_TRUE(list.load(0, "E:\\", out.console));
    ASSERT_EQ(list.count(), 2) << out.text;
    EXPECT_EQ(list.at(0)->path(), good);
    EXPECT_EQ(list.at(1)->path(), tagged);
    for (const auto& c : cases) {
        // A refused line must appear with its exact reason, and a played one must have no such
        // message at all.
        const std::string skipped = "Skipped \"" + c.line + "\": ";
        if (c.why)
            EXPECT_NE(out.text.find(skipped + c.why + "\n"), std::string::npos) << c.line;
        else
            EXPECT_EQ(out.text.find(skipped), std::string::npos) << c.line;
    }
}

// The iPod's music folder, or its iPod_Control, a link to a folder elsewhere: nothing behind
// the link is played, though its songs lie where the iPod's would.
TEST(StreamPlaylist, RefusesSongsBehindALinkedMusicFolder) {
    namespace fs = std::filesystem;
    for (const char* linked : {"iPod_Control/Music", "iPod_Control"}) {
        SCOPED_TRACE(linked);
        Station st;
        TempDir outside;
        const std::string good = st.addTrack("Good", brindle_test::mp3Bytes(440, 0.3));
        // A rename works only within one file system, so both temporary folders have to lie on the
        // same one.
        fs::rename(st.root / linked, outside / "moved");
        fs::create_directory_symlink(outside / "moved", st.root / linked);
        // The line is the same as before the move, and the path still reaches a valid MP3 through
        // the link. The refusal therefore comes from the link and not from a missing file.
        st.writeMusicTxt({good});
        Captured out;
        StreamPlaylist list;
        EXPECT_FALSE(list.load(0, "E:\\", out.console));
        EXPECT_EQ(list.count(), 0);
        EXPECT_NE(out.text.find("Skipped \"" + good + "\""), std::string::npos) << out.text;
    }
}

TEST(StreamPlaylist, OrderWrapsAndRandomStaysInRange) {
    StreamPlaylist list;
    // An empty list answers with null instead of a track, so callers have to check before they use
    // the result.
    EXPECT_EQ(list.next(-1), nullptr);
    EXPECT_EQ(list.at(0), nullptr);
    // The tracks are added directly rather than loaded, so the order can be tested without a music
    // folder.
    for (const char* p : {"E:\\a.mp3", "E:\\b.mp3", "E:\\c.mp3"}) list.add(p, "/x");
    struct Case {
        int current;
        int next;
    } cases[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 0}, {7, 0}};
    // Current -1 is treated like 0, which is why a stream with no track chosen begins with the
    // second song. After the last index, 2, comes 0, and an index beyond the list, such as 7, also
    // goes back to 0.
    for (const auto& c : cases) EXPECT_EQ(list.next(c.current)->index(), c.next) << c.current;
    // The two ends differ: a negative index is raised to 0, while an index equal to the count
    // gives null.
    EXPECT_EQ(list.at(-5)->index(), 0);
    EXPECT_EQ(list.at(3), nullptr);

    // From here next() depends on the clock, so only the range can be checked; the exact picks are
    // tested below through randomTrackPosition.
    list.setRandomize(1);
    for (int i = 0; i < 20; ++i) {
        const StreamTrack* t = list.next(i % 3);
        ASSERT_NE(t, nullptr);
        EXPECT_GE(t->index(), 0);
        EXPECT_LT(t->index(), 3);
    }
    // Seeded by the second, one step of the C library's classic generator (its values worked
    // out by hand from seed * 214013 + 2531011, bits 16 to 30): the same second gives the same
    // pick, and seconds in a row spread over the list.
    struct Pick {
        std::time_t second;
        int count;
        int position;
    } picks[] = {{0, 100, 38},          {1, 100, 41},       {1700000000, 7, 0},
                 {1700000001, 7, 4},    {1700000002, 3, 2}, {1700000000, 100, 62},
                 {4294967295, 100, 35}, {1700000000, 1, 0}, {1700000000, 0, 0}};
    // For second 1 and 100 songs: 214013 + 2531011 = 2745024, divided by 65536 gives 41, and 41
    // modulo 100 is 41. Second 4294967295 acts as -1 in 32 bits: 2316998 divided by 65536 gives
    // 35. A count of 0 must give 0 without dividing by it.
    for (const auto& p : picks)
        EXPECT_EQ(randomTrackPosition(p.second, p.count), p.position) << p.second << " " << p.count;
    std::set<int> seen;
    // Each second adds 214013 / 65536, about 3.27, to the number before the modulo is taken, so
    // neighbouring seconds land three or four songs apart and sixty of them are plenty for seven.
    for (std::time_t t = 1700000000; t < 1700000060; ++t) seen.insert(randomTrackPosition(t, 7));
    EXPECT_EQ(seen.size(), 7u) << "a minute of seconds does not reach every song";

    StreamPlaylist one;
    // With a single song the usual step from -1 to index 1 would leave the list, so it has to wrap
    // to 0 in both modes.
    one.add("E:\\only.mp3", "/x");
    for (int random : {0, 1}) {
        one.setRandomize(random);
        EXPECT_EQ(one.next(-1)->index(), 0);
        EXPECT_EQ(one.next(0)->index(), 0);
    }
}

TEST(StreamTrack, DisplayNameIsTheFileNameWithoutExtension) {
    struct Case {
        std::string path;
        std::string name;
        std::string title;  // "" when it is the name
    } cases[] = {
        {"E:\\iPod_Control\\Music\\F00\\ABCD.mp3", "ABCD", ""},
        {"E:\\a.b.mp3", "a.b", ""},
        {"E:noext", "noext", ""},
        {"E:\\dir.v2\\name", "name", ""},
        {"E:\\" + std::string(300, 'x') + ".mp3", std::string(255, 'x'), ""},
        // A two-byte character that would straddle the limit is left out whole.
        {"E:\\" + std::string(254, 'x') + "\xC3\xA9" + ".mp3", std::string(254, 'x'), ""},
        // A quote cannot end the title's field: it becomes the typographic apostrophe, in
        // UTF-8 or, for a name in Windows-1252, in that.
        {"/home/me/Music/It's.mp3", "It's", "It\xE2\x80\x99s"},
        {"E:\\x';StreamUrl='u.mp3", "x';StreamUrl='u", "x\xE2\x80\x99;StreamUrl=\xE2\x80\x99u"},
        {"E:\\Caf\xE9's.mp3", "Caf\xE9's", "Caf\xE9\x92s"},
        {"E:\\" + std::string(255, '\'') + ".mp3", std::string(255, '\''), ""},
    };
    for (const auto& c : cases) {
        StreamTrack t;
        // The name starts after the last separator, which may be a backslash, a slash or the
        // drive's colon, and loses only its last extension: "a.b.mp3" gives "a.b". The dot in
        // "dir.v2" belongs to a folder and cuts nothing.
        t.set(c.path, 4);
        EXPECT_EQ(t.displayName(), c.name) << c.path;
        std::string title = c.title.empty() ? c.name : c.title;
        // The limit of 255 bytes applies to the name before its quotes are replaced. Each quote
        // then grows to three bytes, so this title has 13 + 765 + 2 = 780 bytes, and the expected
        // text is built here because the table does not hold it.
        if (c.name == std::string(255, '\'')) {
            title.clear();
            for (int i = 0; i < 255; ++i) title += "\xE2\x80\x99";
        }
        // In the name with the lone byte E9 the text is not valid UTF-8, so the quote becomes
        // 0x92, the apostrophe of Windows-1252. Three UTF-8 bytes there would mix two encodings in
        // one title.
        EXPECT_EQ(t.streamTitle(), "StreamTitle='" + title + "';") << c.path;
        EXPECT_EQ(t.index(), 4);
        // The block still holds the whole title.
        EXPECT_EQ(metadataBlock(t.streamTitle()).substr(1, t.streamTitle().size()),
                  t.streamTitle());
    }
}

TEST(StreamRequest, ParsesTheHeadAsTheSessionAsksForIt) {
    struct Case {
        const char* name;
        std::string head;
        std::map<std::string, std::string> expect;  // "" = present-or-absent gives ""
    } cases[] = {
        {"stream request", "GET /3 HTTP/1.0\r\n\r\n", {{"GET-STRING", "/3"}, {"CONTENT-TYPE", ""}}},
        {"lower case",
         "get /x.html HTTP/1.1\r\n\r\n",
         {{"GET-STRING", "/X.HTML"}, {"CONTENT-TYPE", "text/html"}}},
        {"header values",
         "GET / HTTP/1.0\r\nIcy-MetaData:1\r\nUser-Agent:   abc\r\n\r\n",
         {{"ICY-METADATA", "1"}, {"USER-AGENT", "ABC"}, {"ACCEPT-LANGUAGE", ""}}},
        {"first colon splits",
         "GET / HTTP/1.0\r\nHost: example:8000\r\n\r\n",
         {{"HOST", "EXAMPLE:8000"}}},
        {"blank before colon stays in the name",
         "Host : x\r\n\r\n",
         {{"HOST ", "X"}, {"HOST", ""}}},
        {"first of two wins", "A: 1\r\nA: 2\r\n\r\n", {{"A", "1"}}},
        {"gif anywhere", "GET /A.GIF.TXT HTTP/1.0\r\n\r\n", {{"CONTENT-TYPE", "image/gif"}}},
        {"jpeg is not jpg", "GET /p.jpeg HTTP/1.0\r\n\r\n", {{"CONTENT-TYPE", ""}}},
        {"jpg", "GET /p.jpg HTTP/1.0\r\n\r\n", {{"CONTENT-TYPE", "image/jpeg"}}},
        {"colon in the path makes a header", "GET /a:b HTTP/1.0\r\n\r\n", {{"GET-STRING", ""}}},
        {"method word alone", "GET\r\n\r\n", {{"GET-STRING", ""}}},
        {"path without version", "GET /3\r\n\r\n", {{"GET-STRING", ""}}},
        {"other method", "POST /3 HTTP/1.0\r\n\r\n", {{"GET-STRING", ""}}},
        {"bare line feeds end lines too",
         "GET /3 HTTP/1.0\nIcy-MetaData: 1\n\nX-After: 1\n\n",
         {{"GET-STRING", "/3"}, {"ICY-METADATA", "1"}, {"X-AFTER", ""}}},
        {"NUL ends the line",
         std::string("GET /1\0.pls HTTP/1.0\r\n\r\n", 24),
         {{"GET-STRING", ""}}},
        {"head ends at the empty line",
         "GET /1 HTTP/1.0\r\n\r\nX-After: 1\r\n\r\n",
         {{"X-AFTER", ""}, {"GET-STRING", "/1"}}},
        {"peer closed before the empty line",
         "GET /2 HTTP/1.0\r\nA: b",
         {{"GET-STRING", "/2"}, {"A", ""}}},
    };
    for (const auto& c : cases) {
        // Names and values are stored in upper case, so the expectations are written that way. The
        // content type is worked out from the requested path, and the request line is found under
        // GET-STRING.
        auto r = parse(c.head);
        for (const auto& [name, value] : c.expect)
            EXPECT_EQ(r->find(name), value) << c.name << " " << name;
    }
}

TEST(StreamRequest, LimitsLinesAndTheSizeOfTheHead) {
    // The result is 1 for a complete head, 0 when the peer closed before the empty line and -1
    // when a limit or a zero byte made the reader refuse it. The request itself is handed out only
    // when the caller asks for it.
    auto read = [](const std::string& bytes, std::unique_ptr<StreamRequest>* out = nullptr) {
        auto r = std::make_unique<StreamRequest>();
        MemoryLineSource source(bytes);
        int result = r->readFrom(source);
        if (out) *out = std::move(r);
        return result;
    };
    // A line of 8190 bytes with its CR LF still fits, and so does a head of 8192 bytes with
    // its empty line; a byte more in any line, or a line more, is refused.
    const std::string fits = "GET /" + std::string(8190 - 16, 'b') + " HTTP/1.0\r\n";
    // "GET /" is 5 bytes, " HTTP/1.0" is 9 and the line end 2, which are the 16 subtracted above.
    ASSERT_EQ(fits.size(), 8190u);
    std::string shortLines = "GET /1 HTTP/1.0\r\n";
    // Lines of 402 bytes: the cap is met well within the 27 lines.
    while (shortLines.size() + 402 < 8190) shortLines += "X: " + std::string(397, 'v') + "\r\n";
    // The loop stops at 17 + 20 * 402 = 8057 bytes, so this last line is 131 letters and a line
    // end, which makes 8190. With the empty line that is 23 lines, so the size limit is reached
    // before the limit on lines.
    shortLines += std::string(8190 - shortLines.size() - 2, 'Y') + "\r\n";
    ASSERT_EQ(shortLines.size(), 8190u);
    struct Case {
        const char* name;
        std::string head;
        int result;
    } cases[] = {
        {"longest line", fits + "\r\n", 1},
        {"line a byte longer", "GET /" + std::string(8190 - 15, 'b') + " HTTP/1.0\r\n\r\n", -1},
        {"line of 9000", "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\nX: 1\r\n\r\n", -1},
        {"short lines up to the cap", shortLines + "\r\n", 1},
        {"a line past the cap", shortLines + "Z\r\n\r\n", -1},
        {"NUL hides the rest of a line",
         "GET /1 HTTP/1.0\r\nA: " + std::string(1, '\0') + "b\r\n\r\n", -1},
        {"peer closed within the cap", "GET /2 HTTP/1.0\r\nA: b", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.head), c.result) << c.name;
    std::unique_ptr<StreamRequest> r;
    read(fits + "\r\n", &r);
    // The path is the slash and 8174 letters, 8175 characters in all, so nothing was cut from the
    // longest line that is allowed.
    EXPECT_EQ(r->find("GET-STRING").size(), 8190u - 16 + 1);

    // Only 27 lines are read.
    std::string head = "GET /1 HTTP/1.0\r\n";
    for (int i = 2; i <= 27; ++i) head += "H" + std::to_string(i) + ": v\r\n";
    head += "H28: v\r\n\r\n";
    auto many = parse(head);
    EXPECT_EQ(many->find("H27"), "V");
    EXPECT_EQ(many->find("H28"), "");
    // The 26 numbered headers are joined by two entries that the request line gives.
    EXPECT_EQ(many->headers().size(), 2u + 26u);
}

TEST(Metadata, BlocksAreWholeUnitsPaddedWithZeros) {
    struct Case {
        std::size_t titleLength;
        int units;
    } cases[] = {{0, 1}, {15, 1}, {16, 2}, {17, 2}, {31, 3}, {32, 3}, {270, 17}};
    for (const auto& c : cases) {
        std::string title(c.titleLength, 't');
        EXPECT_EQ(metaBlockCount(title), c.units) << c.titleLength;
        std::string block = metadataBlock(title);
        // The byte in front is not part of the units: 17 units make 273 bytes, of which 270 are
        // title and 2 are padding. An empty title still takes one unit.
        ASSERT_EQ(block.size(), 1u + 16u * c.units);
        // The cast matters because char may be signed, and a count above 127 would then read as
        // negative.
        EXPECT_EQ(static_cast<unsigned char>(block[0]), c.units);
        EXPECT_EQ(block.substr(1, c.titleLength), title);
        // The search starts right behind the title, so finding nothing means that the rest of the
        // block is all zeros.
        EXPECT_EQ(block.find_first_not_of('\0', 1 + c.titleLength), std::string::npos);
    }
    // A display name of two characters gives 17 title characters and two units.
    StreamTrack t;
    t.set("E:\\ab.mp3", 0);
    EXPECT_EQ(metaBlockCount(t.streamTitle()), 2);
}

TEST(TrackNumber, DigitsAfterTheLeadingSlash) {
    struct Case {
        const char* path;
        int number;
    } cases[] = {{"/3", 3},  {"/3.PLS", 3}, {"/X.PLS", 0},
                 {"/", 0},   {"/-2", -2},   {"3", 0},
                 {"/ 7", 7}, {"/+4abc", 4}, {"/99999999999", 2147483647},
                 {"//5", 0}};
    // Reading starts after exactly one slash and stops at the first character that is no digit,
    // with a blank or a sign allowed in front. A number too large for an int becomes the largest
    // int, which lies past the end of any list here instead of wrapping to some valid track.
    for (const auto& c : cases) EXPECT_EQ(trackNumberOf(c.path), c.number) << c.path;
}

TEST(WebPath, StaysInsideTheWebFolder) {
    TempDir dir;
    auto web = dir / "web";
    writeFile(web / "index.htm", "page");
    writeFile(web / "Logo.GIF", "gif");
    writeFile(web / "sub/Index.html", "sub page");
    writeFile(web / "my page.htm", "spaced");
    writeFile(dir / "secret.txt", "secret");
    // This folder's name begins with the web folder's own name. The path "2/X.HTM" would reach it
    // if the two were simply joined as text, so a path without its leading slash has to be
    // refused.
    writeFile(dir / "web2/x.htm", "sibling");
    // The link leads back to the parent folder, so "/UP/SECRET.TXT" names an existing file without
    // a single ".." in the path.
    std::filesystem::create_directory_symlink(dir.path(), web / "up");
    std::filesystem::create_symlink(dir / "secret.txt", web / "link.htm");

    struct Case {
        const char* path;
        const char* file;  // nullptr: nothing
        bool index;
    } cases[] = {
        {"/INDEX.HTM", "index.htm", false},
        {"/", "index.htm", true},
        {"/LOGO.GIF?X=1", "Logo.GIF", false},
        {"/SUB/", "sub/Index.html", true},
        {"/SUB", "sub/Index.html", true},
        {"/MY%20PAGE.HTM", "my page.htm", false},
        {"/./INDEX.HTM", "index.htm", false},
        {"/../SECRET.TXT", nullptr, false},
        {"/SUB/../../SECRET.TXT", nullptr, false},
        {"/%2E%2E/SECRET.TXT", nullptr, false},
        {"/..%2FSECRET.TXT", nullptr, false},
        {"/..\\SECRET.TXT", nullptr, false},
        {"/%5C..%5CSECRET.TXT", nullptr, false},
        {"/INDEX.HTM%00.GIF", nullptr, false},
        {"/%", nullptr, false},
        {"/%G0", nullptr, false},
        {"2/X.HTM", nullptr, false},
        {"", nullptr, false},
        {"/UP/SECRET.TXT", nullptr, false},
        {"/LINK.HTM", nullptr, false},
        {"/MISSING.HTM", nullptr, false},
    };
    // The folder is opened once and the paths are resolved below it, so the results are compared
    // as paths relative to the web folder.
    auto folder = StationFolder::open(web);
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
        // The paths are in upper case because the request reader folds them. The lookup has to
        // ignore case and give the spelling on the disk, so "/LOGO.GIF?X=1" loses its query and
        // yields "Logo.GIF".
        auto file = resolveWebPath(*folder, c.path);
        if (!c.file) {
            // The message is put together only when the check fails, that is when there is a file,
            // so file is not dereferenced while empty.
            EXPECT_FALSE(file) << c.path << " gave " << file->path();
            continue;
        }
        // A missing file ends the test here, since the next two checks dereference it.
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(file->path(), c.file) << c.path;
        EXPECT_EQ(file->isIndexPage(), c.index) << c.path;
    }
}

TEST(Console, NeutralisesTerminalControls) {
    EXPECT_EQ(terminalSafe("ok\tok"), "ok\tok");
    // Escape, CR, LF and DEL each become one question mark, so the text keeps its length. The
    // harmless remainder "[2J" stays readable.
    EXPECT_EQ(terminalSafe("a\x1b[2Jb\r\nc\x7f"), "a?[2Jb??c?");
    // C2 9B is the one-character form of the escape sequence's start in UTF-8, and both of its
    // bytes are replaced, while C3 A9 is a letter and stays. The literal is split because "31"
    // right after \x9B would be read as more hex digits.
    EXPECT_EQ(terminalSafe("x\xC2\x9B"
                           "31m\xC3\xA9"),
              "x??31m\xC3\xA9");

    Captured out;
    // The last argument imitates a window title command and then a log line of its own. Its line
    // feed becomes a question mark, so one event stays one line and a client cannot forge a second
    // session's entry.
    out.console.logSessionEvent(3, "10.0.0.1", "connected", "EVIL\x1b]0;TITLE\x07\nSession:9");
    EXPECT_EQ(out.text, "Session:3\t IP: 10.0.0.1\tconnected\tEVIL?]0;TITLE??Session:9\n");
    // Session numbers start at 1, and logging an event under number 3 has not moved the counter.
    EXPECT_EQ(out.console.nextSessionNumber(), 1);
    EXPECT_EQ(out.console.nextSessionNumber(), 2);
}

TEST(Mp3Clock, CountsPlayingTimeOfFramesCutAnywhere) {
    std::string two = brindle_test::mp3Bytes(440, 2.0);
    // The header's size field says 0x14, the 20 bytes that follow. They are all FF, which looks
    // like the start of a frame, so a clock that searched the tag instead of skipping it could be
    // led astray.
    std::string tag = std::string("ID3\x04\0\0\0\0\0\x14", 10) + std::string(20, '\xFF');
    struct Case {
        const char* name;
        std::string bytes;
        double seconds;
    } cases[] = {
        {"frames", two, 2.0},
        {"tag in front", tag + two, 2.0},
        {"two files", two + two, 4.0},
        {"junk", std::string(5000, 'j'), 0.0},
    };
    for (const auto& c : cases) {
        // Blocks of 1 and 7 bytes cut through frame headers and tags at many places, and the
        // largest block hands over the whole input in one call. The total has to come out the same
        // each way.
        for (std::size_t block : {1u, 7u, 1024u, 1u << 20}) {
            // A new clock is needed for each block size, because it carries a partly read frame or
            // tag from one feed to the next.
            Mp3Clock clock;
            double total = 0;
            auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
            for (std::size_t off = 0; off < c.bytes.size(); off += block)
                total += clock.feed(p + off, std::min(block, c.bytes.size() - off));
            // The encoder adds a frame or two of delay and padding.
            EXPECT_NEAR(total, c.seconds, 0.08) << c.name << " in blocks of " << block;
        }
    }
}
