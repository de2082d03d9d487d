// The tag stand-ins, loaded by file name as their callers load them, reading files that
// outside tools tagged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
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

// A tone ffmpeg encodes into one file: the output options and the tone's length.
struct Encoding {
    std::string file;
    std::vector<std::string> options;
    double seconds = 1;
};

// Every file of a test made by one ffmpeg run, one output each: on a busy machine most of an
// ffmpeg run is its start (it loads some two hundred libraries), not its encoding.
void encodeTones(int frequency, const std::vector<Encoding>& encodings) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    std::vector<double> lengths;
    for (const Encoding& e : encodings) {
        if (std::find(lengths.begin(), lengths.end(), e.seconds) != lengths.end()) continue;
        lengths.push_back(e.seconds);
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(frequency) +
                                     ":duration=" + std::to_string(e.seconds)});
    }
    for (const Encoding& e : encodings) {
        const auto input = std::find(lengths.begin(), lengths.end(), e.seconds) - lengths.begin();
        argv.insert(argv.end(), {"-map", std::to_string(input) + ":a"});
        argv.insert(argv.end(), e.options.begin(), e.options.end());
        argv.push_back(e.file);
    }
    const auto r = testing_support::run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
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

// A song named in Windows form is found whatever the case of its letters (the iPod's FAT
// ignores it), and a name that stands for no regular file is no song: a pipe named as one is
// not waited on, a folder is not read.
TEST(AudioGenie, WindowsNamesOfAnyCaseAreFoundAndOnlyRegularFilesAreRead) {
    auto lib = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    ASSERT_TRUE(lib.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(lib, "AUDIOAnalyzeFile");
    auto title = bind<tags::Bstr (*)()>(lib, "GetAUDIOTitle");
    auto text = [](tags::Bstr s) {
        std::u16string out(tags::bstrText(s));
        tags::bstrFree(s);
        return out;
    };
    TempDir dir;
    const auto pipe = dir / "pipe.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.mp3");
    std::filesystem::copy_file(fixture("ffmpeg-v24.mp3"), dir / "Song.mp3");
    const auto windows = [](std::string native) {
        std::replace(native.begin(), native.end(), '/', '\\');
        return "Z:" + native;
    };
    namespace ag = tags::audiogenie;
    struct Case {
        std::string file;
        std::int16_t format;
        const char16_t* title;
    } cases[] = {
        {windows((dir / "SONG.MP3").string()), ag::Mpeg, u"東京"},
        {windows((dir / "Song.mp3").string()), ag::Mpeg, u"東京"},
        {windows((dir / "Missing.mp3").string()), ag::Unknown, u""},
        {pipe.string(), ag::Unknown, u""},
        {windows((dir / "PIPE.mp3").string()), ag::Unknown, u""},
        {(dir / "folder.mp3").string(), ag::Unknown, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::u16string path = tags::utf8ToUtf16(c.file);
        auto answer = std::async(std::launch::async, [&] { return analyse(path.c_str()); });
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on the file";
            // Lets the reader go: a writer at the other end.
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(answer.get(), c.format);
        // Read back on the thread that analysed: each thread answers for its own last file.
        if (c.format != ag::Unknown) {
            auto read = std::async(std::launch::async, [&] {
                analyse(path.c_str());
                return text(title());
            });
            EXPECT_EQ(read.get(), c.title);
        }
    }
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
    const auto fileOf = [&](const Case& c, bool tagged) {
        return (dir / (std::string(c.name) + (tagged ? "-id3v2.mp3" : ".mp3"))).string();
    };
    std::vector<Encoding> encodings;
    for (const Case& c : cases)
        for (const bool tagged : {false, true}) {
            std::vector<std::string> options = {"-c:a", "libmp3lame"};
            options.insert(options.end(), c.encoding.begin(), c.encoding.end());
            if (tagged)
                options.insert(options.end(), {"-id3v2_version", "3", "-metadata", "title=Tone"});
            else
                options.insert(options.end(), {"-id3v2_version", "0"});
            encodings.push_back({fileOf(c, tagged), options});
        }
    ASSERT_NO_FATAL_FAILURE(encodeTones(180, encodings));
    for (const Case& c : cases) {
        for (const bool tagged : {false, true}) {
            const std::string file = fileOf(c, tagged);
            SCOPED_TRACE(file);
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

namespace {

struct Probed {
    long long packets = 0, bytes = 0;
    int sampleRate = 0;
    std::string codec;
    long long statedBitrate = 0;  // bit/s, as ffprobe states the stream's rate
};

// What ffprobe reads of a file: its packets (every frame of sound, whatever a header says),
// their bytes, and the rate it states.
Probed ffprobe(const std::string& file) {
    Probed p;
    const auto r = testing_support::run(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,sample_rate,bit_rate:packet=size", "-of", "default=nw=1", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "size") ++p.packets, p.bytes += std::stoll(value);
        if (key == "codec_name") p.codec = value;
        if (key == "sample_rate") p.sampleRate = std::stoi(value);
        if (key == "bit_rate" && value != "N/A") p.statedBitrate = std::stoll(value);
    }
    return p;
}

// Samples in one frame of the stream ffprobe read.
int samplesPerFrame(const Probed& p) {
    return p.codec == "mp3" && p.sampleRate < 32000 ? 576 : 1152;
}

void putBe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + std::size_t(i)] = char(v & 0xFF);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// The length and bit rate the tag readers give an MPEG audio file, against ffprobe's count
// of its frames, over every version and sample rate, Layers II and III, constant and varying
// rates, with the encoder's header telling the truth or lying about the frames (a count far
// too high, far too low, or another encoder's header in its place). The rate is what ffprobe
// states for the same sound with a truthful header, or its packets' bytes over their time
// where the stream has no header. A lie changes neither. One case for each version (MPEG-1,
// MPEG-2, MPEG-2.5), each with its three sample rates, so each runs beside the others.
class AudioGenieMpeg : public ::testing::TestWithParam<int> {};

TEST_P(AudioGenieMpeg, LengthAndBitRateComeFromTheFramesNotTheirHeader) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    auto genie = tags::SharedLibrary::open(tags::kAudioGenieLibrary);
    ASSERT_TRUE(genie.loaded());
    auto analyse = bind<std::int16_t (*)(const char16_t*)>(genie, "AUDIOAnalyzeFile");
    auto bitrate = bind<std::int32_t (*)()>(genie, "AUDIOGetBitrate");
    auto duration = bind<float (*)()>(genie, "AUDIOGetDuration");
    TempDir dir;
    // The lies, planted in the encoder's header frame of a Layer III file.
    struct Lie {
        const char* name;
        void (*plant)(std::string& bytes, std::size_t frame, std::size_t tag);
    };
    const Lie lies[] = {
        {"xing-long",
         [](std::string& b, std::size_t, std::size_t at) { putBe32(b, at + 8, 2000000); }},
        {"xing-short", [](std::string& b, std::size_t, std::size_t at) { putBe32(b, at + 8, 2); }},
        // The other encoder's header, at its fixed place in the frame, in place of the first.
        {"vbri",
         [](std::string& b, std::size_t frame, std::size_t at) {
             b.replace(at, 4, std::string(4, '\0'));
             std::string vbri("VBRI\0\x01\0\0\0\x4b", 10);
             vbri += std::string("\0\0\x80\0", 4);      // bytes
             vbri += std::string("\0\x1e\x84\x80", 4);  // frames: 2000000
             vbri += std::string("\0\0\0\x01\0\x02\0\x01", 8);
             b.replace(frame + 36, vbri.size(), vbri);
         }},
    };
    struct Version {
        int rate;
        const char* cbr;  // a constant rate the version allows
        const char* other;
    };
    const Version mpeg1[] = {
        {32000, "128k", "192k"}, {44100, "128k", "192k"}, {48000, "128k", "192k"}};
    const Version mpeg2[] = {{16000, "32k", "64k"}, {22050, "32k", "64k"}, {24000, "32k", "64k"}};
    const Version mpeg25[] = {{8000, "16k", "32k"}, {11025, "16k", "32k"}, {12000, "16k", "32k"}};
    const Version* const versions = std::array{mpeg1, mpeg2, mpeg25}.at(std::size_t(GetParam()));
    struct Case {
        std::string file, honest;  // the file read, and the same sound with a true header
        bool header;               // ffmpeg wrote an encoder's header
    };
    const auto l3 = [](const Version& v, bool vbr) {
        return "l3-" + std::to_string(v.rate) + (vbr ? "-vbr" : "-cbr");
    };
    const auto l2 = [](const Version& v) { return "l2-" + std::to_string(v.rate); };
    std::vector<Encoding> encodings;
    for (int k = 0; k < 3; ++k) {
        const Version& v = versions[k];
        const std::string rate = std::to_string(v.rate);
        for (const bool vbr : {false, true})
            encodings.push_back(
                {(dir / (l3(v, vbr) + ".mp3")).string(),
                 vbr ? std::vector<std::string>{"-ar", rate, "-c:a", "libmp3lame", "-q:a", "5"}
                     : std::vector<std::string>{"-ar", rate, "-c:a", "libmp3lame", "-b:a", v.cbr},
                 1.3});
        // Layer II: MPEG-1 and MPEG-2 only; ffmpeg writes no header for it, and its
        // varying rate is two constant ones, one after the other.
        if (versions == mpeg25) continue;
        encodings.push_back({(dir / (l2(v) + "-cbr.mp2")).string(),
                             {"-ar", rate, "-c:a", "mp2", "-b:a", v.cbr},
                             1.3});
        encodings.push_back({(dir / (l2(v) + "-b.mp2")).string(),
                             {"-ar", rate, "-c:a", "mp2", "-b:a", v.other},
                             0.7});
    }
    ASSERT_NO_FATAL_FAILURE(encodeTones(330, encodings));
    std::vector<Case> cases;
    for (int k = 0; k < 3; ++k) {
        const Version& v = versions[k];
        for (const bool vbr : {false, true}) {
            const std::string name = l3(v, vbr);
            const std::string honest = (dir / (name + ".mp3")).string();
            cases.push_back({honest, honest, true});
            const std::string bytes = readFile(honest);
            const std::size_t tag = bytes.find(vbr ? "Xing" : "Info");
            ASSERT_NE(tag, std::string::npos) << honest;
            // The header's frame follows the ID3v2 tag ffmpeg writes first.
            ASSERT_EQ(bytes.compare(0, 3, "ID3"), 0);
            const std::size_t frame =
                10 + (std::size_t(bytes[6] & 0x7F) << 21 | std::size_t(bytes[7] & 0x7F) << 14 |
                      std::size_t(bytes[8] & 0x7F) << 7 | std::size_t(bytes[9] & 0x7F));
            ASSERT_EQ(static_cast<unsigned char>(bytes[frame]), 0xFF) << honest;
            for (const Lie& lie : lies) {
                std::string lying = bytes;
                lie.plant(lying, frame, tag);
                const std::string file = (dir / (name + "-" + lie.name + ".mp3")).string();
                writeFile(file, lying);
                cases.push_back({file, honest, true});
            }
        }
        if (versions == mpeg25) continue;
        const std::string cbr = (dir / (l2(v) + "-cbr.mp2")).string();
        cases.push_back({cbr, cbr, false});
        const std::string second = (dir / (l2(v) + "-b.mp2")).string();
        const std::string mixed = (dir / (l2(v) + "-vbr.mp2")).string();
        writeFile(mixed, readFile(cbr) + readFile(second));
        cases.push_back({mixed, mixed, false});
    }
    // What ffprobe reads of each file, a file that several cases share read once.
    std::map<std::string, Probed> probed;
    const auto probe = [&](const std::string& file) -> const Probed& {
        auto it = probed.find(file);
        if (it == probed.end()) it = probed.emplace(file, ffprobe(file)).first;
        return it->second;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Probed &p = probe(c.file), &honest = probe(c.honest);
        ASSERT_GT(p.packets, 0);
        const double ms = 1000.0 * double(p.packets * samplesPerFrame(p)) / p.sampleRate;
        const double kbps = c.header ? honest.statedBitrate / 1000.0 : p.bytes * 8.0 / ms;
        const std::u16string path = tags::utf8ToUtf16(c.file);
        ASSERT_EQ(analyse(path.c_str()), tags::audiogenie::Mpeg);
        EXPECT_NEAR(duration() * 1000.0, ms, 1.5);
        EXPECT_NEAR(bitrate(), kbps, 1.0);
    }
}

std::string versionName(const ::testing::TestParamInfo<int>& info) {
    const char* const names[] = {"Mpeg1", "Mpeg2", "Mpeg25"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Versions, AudioGenieMpeg, ::testing::Values(0, 1, 2), versionName);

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
    auto analyseHead =
        bind<std::int16_t (*)(const char16_t*, const unsigned char*, std::int32_t, std::int64_t)>(
            lib, "AUDIOAnalyzeFileHead");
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
        // The same from bytes a copy has read: all of them, or a start that ends inside the
        // tag, which leaves the file to be read.
        for (const std::size_t headSize : {c.bytes.size(), std::size_t{12}}) {
            SCOPED_TRACE(headSize);
            EXPECT_EQ(
                analyseHead(path.c_str(), reinterpret_cast<const unsigned char*>(c.bytes.data()),
                            static_cast<std::int32_t>(headSize),
                            static_cast<std::int64_t>(c.bytes.size())),
                tags::audiogenie::Mpeg);
            EXPECT_EQ(text(title()), wholeTitle);
            EXPECT_EQ(text(album()), wholeAlbum);
            // The fields a first look leaves are read from the file the name gives.
            if (c.what == std::string("sizes past 127")) {
                EXPECT_EQ(text(artist()), std::u16string(longTitle.begin(), longTitle.end()));
            }
        }
    }
}
