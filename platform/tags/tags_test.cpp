// The tag stand-ins, loaded by file name as their callers load them, reading files that
// outside tools tagged.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/tags/audiogenie.h"
#include "platform/tags/bstr.h"
#include "platform/tags/in_mp3.h"
#include "platform/tags/library.h"
#include "platform/tags/mp4v2.h"
#include "platform/tags/names.h"
#include "platform/tags/text.h"
#include "platform/testing/test_support.h"

namespace tags = platform::tags;
using testing_support::TempDir;

namespace {

std::string fixture(const std::string& name) {
    return std::string(MLW_SOURCE_DIR) + "/audio-info/fixtures/" + name;
}

template <typename Fn>
Fn bind(const tags::SharedLibrary& lib, const char* name) {
    auto fn = reinterpret_cast<Fn>(lib.symbol(name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

}  // namespace

TEST(Bstr, ByteAndTextStringsKeepLengthAndTerminator) {
    tags::Bstr bytes = tags::bstrFromBytes(std::string_view("a\0b", 3));
    EXPECT_EQ(tags::bstrByteLength(bytes), 3u);
    EXPECT_EQ(tags::bstrBytes(bytes), std::string_view("a\0b", 3));
    EXPECT_EQ(reinterpret_cast<const char*>(bytes)[3], '\0');
    tags::bstrFree(bytes);

    tags::Bstr text = tags::bstrFromUtf16(u"東京");
    EXPECT_EQ(tags::bstrLength(text), 2u);
    EXPECT_EQ(text[2], u'\0');
    EXPECT_EQ(tags::bstrText(text), u"東京");
    tags::bstrFree(text);

    EXPECT_EQ(tags::bstrLength(nullptr), 0u);
    tags::bstrFree(nullptr);
}

TEST(Text, BoundedCopyNeverSplitsACharacter) {
    char buf[6];
    tags::copyBounded(buf, sizeof buf, "ab東京");  // 2 + 3 + 3 bytes
    EXPECT_STREQ(buf, "ab東");
    tags::copyBounded(buf, sizeof buf, "abcdefgh");
    EXPECT_STREQ(buf, "abcde");
    // Bytes that are not UTF-8 are cut where they must be.
    tags::copyBounded(buf, sizeof buf, "M\xf6t\xf6rhead");
    EXPECT_STREQ(buf, "M\xf6t\xf6r");
}

TEST(Text, Utf16RoundTripAndWindows1252Fallback) {
    EXPECT_EQ(tags::utf16ToUtf8(u"Motörhead 東京 \U0001F3B5"), "Motörhead 東京 \U0001F3B5");
    EXPECT_EQ(tags::utf8ToUtf16("Motörhead 東京 \U0001F3B5"), u"Motörhead 東京 \U0001F3B5");
    EXPECT_EQ(tags::utf8ToUtf16("Mot\xf6rhead \x80"), u"Motörhead €");
}

TEST(Genres, ListNamesAndRange) {
    EXPECT_EQ(tags::genreName(0), "Blues");
    EXPECT_EQ(tags::genreName(17), "Rock");
    EXPECT_EQ(tags::genreName(40), "Alt. Rock");
    EXPECT_EQ(tags::genreName(147), "SynthPop");
    EXPECT_EQ(tags::genreName(148), "");
    EXPECT_EQ(tags::genreName(255), "");
    EXPECT_EQ(tags::genreName(-1), "");
}

TEST(SharedLibrary, MissingLibraryAndSymbolAndPathsWithFolders) {
    EXPECT_FALSE(tags::SharedLibrary::open("libmlw_no_such_library.so").loaded());
    // A name with a folder is refused even when the file exists.
    EXPECT_FALSE(
        tags::SharedLibrary::open(std::string(MLW_BINARY_DIR) + "/lib/" + tags::kInMp3Library)
            .loaded());
    auto lib = tags::SharedLibrary::open(tags::kInMp3Library);
    ASSERT_TRUE(lib.loaded());
    EXPECT_EQ(lib.symbol("noSuchFunction"), nullptr);
}

TEST(InMp3, AnswersFieldsOfTaggedFiles) {
    auto lib = tags::SharedLibrary::open(tags::kInMp3Library);
    ASSERT_TRUE(lib.loaded());
    auto info = bind<tags::in_mp3::ExtendedFileInfoFn>(lib, "winampGetExtendedFileInfo");
    auto ask = [&](const std::string& file, const char* field) -> std::string {
        char buf[150] = "untouched";
        return info(fixture(file).c_str(), field, buf, sizeof buf) ? buf : "<none>";
    };
    EXPECT_EQ(ask("ffmpeg-v23.mp3", "Title"), "Tone Twentythree");
    EXPECT_EQ(ask("ffmpeg-v23.mp3", "artist"), "Motörhead");
    EXPECT_EQ(ask("ffmpeg-v23.mp3", "Track"), "3/12");
    EXPECT_EQ(ask("ffmpeg-v23.mp3", "Year"), "2004");
    EXPECT_EQ(ask("ffmpeg-v24.mp3", "Title"), "東京");
    EXPECT_EQ(ask("ffmpeg-v24.mp3", "Year"), "2019");
    EXPECT_EQ(ask("id3v2-tool.mp3", "Genre"), "Alt. Rock");
    EXPECT_EQ(ask("mutagen-multi.mp3", "Artist"), "First Artist");
    EXPECT_EQ(ask("mutagen-multi.mp3", "Genre"), "Remix");
    EXPECT_EQ(ask("eyed3-utf16.mp3", "Title"), "Café 東京 utf16");
    EXPECT_EQ(ask("eyed3-latin1.mp3", "Title"), "Café latin1");
    // ID3v1 alone, written as UTF-8 by ffmpeg.
    EXPECT_EQ(ask("ffmpeg-v1.mp3", "Artist"), "Motörhead");
    EXPECT_EQ(ask("ffmpeg-v1.mp3", "Genre"), "Blues");
    const int ms = std::stoi(ask("ffmpeg-v23.mp3", "Length"));
    EXPECT_NEAR(ms, 1000, 150);
    EXPECT_EQ(ask("ffmpeg-v23.mp3", "NoSuchField"), "<none>");
    EXPECT_EQ(ask("kid3.mp3", "Comment"), "<none>");
    EXPECT_EQ(ask("no-such-file.mp3", "Title"), "<none>");
}

TEST(InMp3, RereadsAFileThatChangedAndCutsLongValues) {
    auto lib = tags::SharedLibrary::open(tags::kInMp3Library);
    auto info = bind<tags::in_mp3::ExtendedFileInfoFn>(lib, "winampGetExtendedFileInfo");
    TempDir dir;
    const auto path = dir / "song.mp3";
    std::filesystem::copy_file(fixture("kid3.mp3"), path);
    char buf[8];
    ASSERT_EQ(info(path.c_str(), "Title", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Kid Tit");
    std::filesystem::copy_file(fixture("ffmpeg-v24.mp3"), path,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(info(path.c_str(), "Title", buf, 5), 1);
    EXPECT_STREQ(buf, "東");
}

TEST(Mp4v2, ReadsItemsDurationAndTimeScale) {
    auto lib = tags::SharedLibrary::open(tags::kMp4v2Library);
    ASSERT_TRUE(lib.loaded());
    auto read = bind<tags::mp4v2::ReadFn>(lib, "MP4Read");
    auto close = bind<tags::mp4v2::CloseFn>(lib, "MP4Close");
    auto name = bind<tags::mp4v2::TextFn>(lib, "MP4GetMetadataName");
    auto genre = bind<tags::mp4v2::TextFn>(lib, "MP4GetMetadataGenre");
    auto track = bind<tags::mp4v2::TrackFn>(lib, "MP4GetMetadataTrack");
    auto duration = bind<tags::mp4v2::DurationFn>(lib, "MP4GetDuration");
    auto scale = bind<tags::mp4v2::TimeScaleFn>(lib, "MP4GetTimeScale");

    MP4FileHandle f = read(fixture("ffmpeg.m4a").c_str(), 0);
    ASSERT_NE(f, nullptr);
    char* text = nullptr;
    ASSERT_TRUE(name(f, &text));
    EXPECT_STREQ(text, "Em Four A");
    free(text);
    ASSERT_TRUE(genre(f, &text));
    EXPECT_STREQ(text, "Pop");
    free(text);
    std::uint16_t t = 0, total = 0;
    ASSERT_TRUE(track(f, &t, &total));
    EXPECT_EQ(t, 9);
    EXPECT_EQ(total, 10);
    ASSERT_GT(scale(f), 0u);
    EXPECT_NEAR(static_cast<double>(duration(f)) / scale(f), 1.0, 0.1);
    close(f);

    MP4FileHandle untitled = read(fixture("untitled.m4a").c_str(), 0);
    ASSERT_NE(untitled, nullptr);
    EXPECT_FALSE(name(untitled, &text));
    EXPECT_FALSE(track(untitled, &t, &total));
    close(untitled);

    EXPECT_EQ(read(fixture("kid3.mp3").c_str(), 0), nullptr);
    EXPECT_EQ(read(fixture("no-such.m4a").c_str(), 0), nullptr);
    EXPECT_FALSE(name(nullptr, &text));
    EXPECT_EQ(scale(nullptr), 0u);
    EXPECT_EQ(duration(nullptr), 0u);
    close(nullptr);
}

TEST(AudioGenie, AnalysesFormatsAndAnswersTheLastFile) {
    auto lib = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    ASSERT_TRUE(lib.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(lib, "AUDIOAnalyzeFile");
    auto title = bind<tags::Bstr (*)()>(lib, "GetAUDIOTitle");
    auto album = bind<tags::Bstr (*)()>(lib, "GetAUDIOAlbum");
    auto bitrate = bind<std::int32_t (*)()>(lib, "AUDIOGetBitrate");
    auto durationOf = bind<float (*)()>(lib, "AUDIOGetDuration");
    auto lastFile = bind<tags::Bstr (*)()>(lib, "AUDIOGetLastFile");
    auto text = [](tags::Bstr s) {
        std::u16string out(tags::bstrText(s));
        tags::bstrFree(s);
        return out;
    };
    namespace ag = tags::audiogenie;
    struct Case {
        const char* file;
        std::int16_t format;
        const char16_t* title;
        const char16_t* album;
    } cases[] = {
        {"ffmpeg-v24.mp3", ag::Mpeg, u"東京", u"夜"},
        {"ffmpeg.m4a", ag::Mp4, u"Em Four A", u"Aac Album"},
        {"ffmpeg.aac", ag::Aac, u"", u""},
        {"tone.wav", ag::Wav, u"", u""},
        {"make-fixtures", ag::Unknown, u"", u""},
        {"no-such-file.mp3", ag::Unknown, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::u16string path = tags::utf8ToUtf16(fixture(c.file));
        EXPECT_EQ(analyse(path.c_str()), c.format);
        EXPECT_EQ(text(title()), c.title);
        EXPECT_EQ(text(album()), c.album);
        const auto last = lastFile();
        EXPECT_EQ(tags::bstrBytes(last), fixture(c.file));
        tags::bstrFree(last);
        if (c.format == ag::Aac || c.format == ag::Mpeg) {
            EXPECT_NEAR(durationOf(), 1.0, 0.15);
            EXPECT_NEAR(bitrate(), 32, 8);
        }
    }
    EXPECT_EQ(analyse(nullptr), ag::Unknown);
}

// Readers on two threads at once, each analysing its own file over and over: each reads back
// its own file's answers, never the other's, and neither waits for the other's analysis.
TEST(AudioGenie, EachThreadReadsBackTheFileItAnalysed) {
    auto lib = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    ASSERT_TRUE(lib.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(lib, "AUDIOAnalyzeFile");
    auto title = bind<tags::Bstr (*)()>(lib, "GetAUDIOTitle");
    auto lastFile = bind<tags::Bstr (*)()>(lib, "AUDIOGetLastFile");
    struct Reader {
        std::string file;
        std::u16string title;
        int wrong = 0;
    } readers[] = {{fixture("ffmpeg-v24.mp3"), u"東京"}, {fixture("ffmpeg.m4a"), u"Em Four A"}};
    std::vector<std::thread> threads;
    for (Reader& r : readers)
        threads.emplace_back([&] {
            const std::u16string path = tags::utf8ToUtf16(r.file);
            for (int i = 0; i < 2000; ++i) {
                analyse(path.c_str());
                const tags::Bstr t = title();
                const tags::Bstr last = lastFile();
                if (tags::bstrText(t) != r.title || tags::bstrBytes(last) != r.file) ++r.wrong;
                tags::bstrFree(t);
                tags::bstrFree(last);
            }
        });
    for (std::thread& t : threads) t.join();
    for (const Reader& r : readers) EXPECT_EQ(r.wrong, 0) << r.file;
}

// The bit rate an MP3 states, as ffprobe reads it: the frames' own rate for a constant-rate
// file, the VBR header's average for a variable one. A one-second file is where an average
// over the file's length strays most (the encoder's header frame and padding count in it),
// and the exporter's rule "copy what is at most the rate set" turns on the exact figure.
TEST(AudioGenie, AnMp3GivesTheBitRateItStates) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    auto genie = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    auto winamp = tags::SharedLibrary::open(tags::kInMp3Library);
    ASSERT_TRUE(genie.loaded() && winamp.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(genie, "AUDIOAnalyzeFile");
    auto bitrate = bind<std::int32_t (*)()>(genie, "AUDIOGetBitrate");
    auto info = bind<tags::in_mp3::ExtendedFileInfoFn>(winamp, "winampGetExtendedFileInfo");
    struct Case {
        const char* name;
        std::vector<std::string> encoding;
    } cases[] = {
        {"cbr32", {"-b:a", "32k"}},
        {"cbr64", {"-b:a", "64k"}},
        {"cbr128", {"-b:a", "128k"}},
        {"cbr64-stereo-22k", {"-ac", "2", "-ar", "22050", "-b:a", "64k"}},
        {"cbr64-no-header", {"-b:a", "64k", "-write_xing", "0"}},
        {"vbr", {"-q:a", "4"}},
        {"vbr-stereo", {"-ac", "2", "-q:a", "2"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (const bool tagged : {false, true}) {
            const std::string file =
                (dir / (std::string(c.name) + (tagged ? "-id3v2.mp3" : ".mp3"))).string();
            SCOPED_TRACE(file);
            std::vector<std::string> argv = {"ffmpeg", "-nostdin",  "-loglevel",
                                             "error",  "-y",        "-f",
                                             "lavfi",  "-i",        "sine=frequency=180:duration=1",
                                             "-c:a",   "libmp3lame"};
            argv.insert(argv.end(), c.encoding.begin(), c.encoding.end());
            if (tagged)
                argv.insert(argv.end(), {"-id3v2_version", "3", "-metadata", "title=Tone"});
            else
                argv.insert(argv.end(), {"-id3v2_version", "0"});
            argv.push_back(file);
            ASSERT_EQ(testing_support::run(argv).exitCode, 0);
            const auto probed = testing_support::run({"ffprobe", "-v", "error", "-select_streams",
                                                      "a:0", "-show_entries", "stream=bit_rate",
                                                      "-of", "default=nw=1:nk=1", file});
            ASSERT_EQ(probed.exitCode, 0) << probed.err;
            const int peer = static_cast<int>(std::lround(std::stod(probed.out) / 1000.0));
            const std::u16string path = tags::utf8ToUtf16(file);
            ASSERT_EQ(analyse(path.c_str()), tags::audiogenie::Mpeg);
            EXPECT_EQ(bitrate(), peer);
            char buf[32] = {};
            ASSERT_EQ(info(file.c_str(), "Bitrate", buf, sizeof buf), 1);
            EXPECT_EQ(std::string(buf), std::to_string(peer));
        }
    }
}

// A file named .mp3 that holds no audio is found to hold none from its first bytes, not by a
// search through all of it; a tag with no audio after it still gives its values.
TEST(AudioGenie, AnMp3NameWithoutAudioIsProbedFromItsStart) {
    auto lib = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    ASSERT_TRUE(lib.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(lib, "AUDIOAnalyzeFile");
    auto title = bind<tags::Bstr (*)()>(lib, "GetAUDIOTitle");
    namespace ag = tags::audiogenie;
    TempDir dir;
    // Random bytes with, far in, two real frames: a whole-file search would find them.
    std::string noise(1 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    const std::string frames = testing_support::readFile(fixture("ffmpeg-v24.mp3"));
    noise += frames;
    testing_support::writeFile(dir / "noise.mp3", noise);
    const std::u16string noisePath = tags::utf8ToUtf16((dir / "noise.mp3").string());
    EXPECT_EQ(analyse(noisePath.c_str()), ag::Unknown);

    // An ID3v2.3 tag holding only a title, and nothing after it.
    const std::string titleText = "Only A Tag";
    std::string frame = "TIT2";
    const std::uint32_t size = static_cast<std::uint32_t>(titleText.size() + 1);
    frame += std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    frame += std::string(2, '\0') + '\0' + titleText;
    std::string tag = "ID3";
    tag += std::string{3, 0, 0};
    const auto n = static_cast<std::uint32_t>(frame.size());
    tag += std::string{char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f),
                       char(n & 0x7f)};
    testing_support::writeFile(dir / "tag.mp3", tag + frame);
    const std::u16string tagPath = tags::utf8ToUtf16((dir / "tag.mp3").string());
    EXPECT_EQ(analyse(tagPath.c_str()), ag::Mpeg);
    auto t = title();
    EXPECT_EQ(std::u16string(tags::bstrText(t)), u"Only A Tag");
    tags::bstrFree(t);
}

// A song's title and album, read from its tag's first bytes, are what the whole reading of
// the file gives, for every text encoding and frame layout; a tag read otherwise answers as
// the whole reading does.
TEST(AudioGenie, TheTitleAndAlbumOfAFirstLookAreThoseOfTheWholeReading) {
    using namespace std::string_literals;
    auto lib = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    ASSERT_TRUE(lib.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(lib, "AUDIOAnalyzeFile");
    auto title = bind<tags::Bstr (*)()>(lib, "GetAUDIOTitle");
    auto album = bind<tags::Bstr (*)()>(lib, "GetAUDIOAlbum");
    auto artist = bind<tags::Bstr (*)()>(lib, "GetAUDIOArtist");
    auto text = [](tags::Bstr s) {
        std::u16string out(tags::bstrText(s));
        tags::bstrFree(s);
        return out;
    };
    const auto size4 = [](std::uint32_t n, bool syncsafe) {
        return syncsafe ? std::string{char((n >> 21) & 0x7f), char((n >> 14) & 0x7f),
                                      char((n >> 7) & 0x7f), char(n & 0x7f)}
                        : std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    };
    struct Frame {
        const char* id;
        std::string data;        // encoding byte and text
        bool plainSize = false;  // a version 4 size written as a plain number
    };
    const auto tagOf = [&](int major, char flags, const std::vector<Frame>& frames) {
        std::string body;
        for (const Frame& f : frames)
            body += f.id +
                    size4(static_cast<std::uint32_t>(f.data.size()), major == 4 && !f.plainSize) +
                    std::string(2, '\0') + f.data;
        body += std::string(16, '\0');  // padding
        return "ID3" + std::string{char(major), 0, flags} +
               size4(static_cast<std::uint32_t>(body.size()), true) + body;
    };
    const auto u16 = [](const std::u16string& s, bool little, bool bom) {
        std::string out = bom ? (little ? std::string("\xff\xfe") : std::string("\xfe\xff")) : "";
        for (char16_t c : s)
            out += little ? std::string{char(c & 0xff), char(c >> 8)}
                          : std::string{char(c >> 8), char(c & 0xff)};
        return out;
    };
    const std::string longTitle(300, 'L');
    std::string v1 = "TAG" + std::string(30, '\0') + std::string(30, '\0') + "Album From V1";
    v1.resize(128, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string title, album;
    } cases[] = {
        {"Latin-1", tagOf(3, 0, {{"TIT2", "\0Caf\xe9"s}, {"TALB", "\0\xc9t\xe9"s}}), u"Café",
         u"Été"},
        {"Latin-1 bytes that are UTF-8",
         tagOf(3, 0, {{"TIT2", "\0Caf\xc3\xa9"s}, {"TALB", "\0x"s}}), u"Café", u"x"},
        {"UTF-16 both orders",
         tagOf(3, 0,
               {{"TIT2", "\x01"s + u16(u"東京", true, true) + "\0\0"s},
                {"TALB", "\x01"s + u16(u"夜", false, true)}}),
         u"東京", u"夜"},
        {"UTF-16BE and UTF-8 in version 4",
         tagOf(4, 0, {{"TALB", "\x02"s + u16(u"Łódź", false, false)}, {"TIT2", "\x03Żółw"s}}),
         u"Żółw", u"Łódź"},
        {"several values, the first empty",
         tagOf(4, 0, {{"TIT2", "\x03\0First\0Second"s}, {"TALB", "\0One\0Two\0"s}}), u"First",
         u"One"},
        {"sizes past 127",
         tagOf(4, 0, {{"TPE1", "\0"s + longTitle}, {"TIT2", "\0"s + longTitle}, {"TALB", "\0a"s}}),
         std::u16string(longTitle.begin(), longTitle.end()), u"a"},
        {"a size that is no syncsafe number",
         tagOf(4, 0, {{"TPE1", "\0"s + longTitle, true}, {"TIT2", "\0t"s}, {"TALB", "\0a"s}}),
         {},
         {}},
        {"an album only the old tag holds", tagOf(3, 0, {{"TIT2", "\0t"s}}) + v1, u"t",
         u"Album From V1"},
        {"an unsynchronised tag", tagOf(3, '\x80', {{"TIT2", "\0t"s}, {"TALB", "\0a"s}}), {}, {}},
        {"a compressed title",
         [&] {
             std::string t = tagOf(3, 0, {{"TIT2", "\0t"s}, {"TALB", "\0a"s}});
             t[10 + 9] = '\x80';
             return t;
         }(),
         {},
         {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::writeFile(dir / "song.mp3", c.bytes);
        const std::u16string path = tags::utf8ToUtf16((dir / "song.mp3").string());
        EXPECT_EQ(analyse(path.c_str()), tags::audiogenie::Mpeg);
        const std::u16string firstTitle = text(title()), firstAlbum = text(album());
        text(artist());  // every field, read whole
        const std::u16string wholeTitle = text(title()), wholeAlbum = text(album());
        EXPECT_EQ(firstTitle, wholeTitle);
        EXPECT_EQ(firstAlbum, wholeAlbum);
        if (!c.title.empty()) {
            EXPECT_EQ(wholeTitle, c.title);
        }
        if (!c.album.empty()) {
            EXPECT_EQ(wholeAlbum, c.album);
        }
    }
}
