// clsAudioFile and its Tagwell binding: real files through the real Tagwell, and the
// number rules through a Tagwell whose answers the test sets.
#include "audio-info/clsAudioFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio-info/clsInputDLLWrapper.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"
#include "platform/testing/fifo.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(MLW_TEST_SOURCE_DIR "/fixtures/") + QString::fromUtf8(name);
}

// Restores the real Tagwell after a test that binds another library.
struct BindTagwell {
    // The binding is one for the whole process, so wrappers created before this object switch
    // library too.
    explicit BindTagwell(const char* name) { clsInputDLLWrapper::setLibraryFileName(name); }
    ~BindTagwell() { clsInputDLLWrapper::setLibraryFileName(platform::tags::kTagwellLibrary); }
};

// resize_file sets the length without writing the content, so a 3 GiB file costs little time or,
// where the file system keeps holes, disk space.
void sparseFile(const fs::path& path, std::uintmax_t size) {
    testing_support::writeFile(path, "");
    fs::resize_file(path, size);
}

}  // namespace

TEST(clsAudioFile, ReadsRealFilesThroughTagwell) {
    clsInputDLLWrapper wrapper;
    EXPECT_TRUE(wrapper.isWrapperUsable());

    clsAudioFile mp3;
    ASSERT_TRUE(mp3.LoadInfo(fixture("ffmpeg-v23.mp3")));
    EXPECT_EQ(mp3.title, "Tone Twentythree");
    EXPECT_EQ(mp3.artist, QString::fromUtf8("Motörhead"));
    EXPECT_EQ(mp3.album, "Ace");
    EXPECT_EQ(mp3.genre, "Rock");
    EXPECT_EQ(mp3.tYear, "2004");
    EXPECT_EQ(mp3.Track, 3);
    EXPECT_EQ(mp3.Length, 1);
    EXPECT_EQ(mp3.filesize, fs::file_size(fixture("ffmpeg-v23.mp3").toStdString()));
    // Tagwell gives no MP3 bit rate: size times 8 over the length.
    EXPECT_EQ(mp3.bitrate, qRound(mp3.filesize * 8 / 1000.0));
    EXPECT_TRUE(mp3.comment.isEmpty());

    clsAudioFile m4a;
    m4a.LoadInfo(fixture("ffmpeg.m4a"));
    EXPECT_EQ(m4a.title, "Em Four A");
    EXPECT_EQ(m4a.Track, 9);
    EXPECT_EQ(m4a.tYear, "Year");  // Tagwell has no year for the MP4 family
    EXPECT_EQ(m4a.Length, 1);

    clsAudioFile untitled;
    // Tagwell's echo "Title" is not empty, so LoadInfo does not fall back to the file name.
    untitled.LoadInfo(fixture("untitled.m4a"));
    EXPECT_EQ(untitled.title, "Title");
    EXPECT_EQ(untitled.artist, "No Title Artist");
    EXPECT_EQ(untitled.album, "");

    // Unanswered fields come back as their own names. Title and year keep the echo, artist drops
    // it, "Track" is no number and gives 1, and a length of 0 rules out the size-based estimate,
    // leaving 96.
    for (const char* unknown : {"ffmpeg.aac", "tone.wav"}) {
        clsAudioFile f;
        f.LoadInfo(fixture(unknown));
        EXPECT_EQ(f.title, "Title") << unknown;
        EXPECT_EQ(f.artist, "");
        EXPECT_EQ(f.tYear, "Year");
        EXPECT_EQ(f.Track, 1);
        EXPECT_EQ(f.Length, 0);
        EXPECT_EQ(f.bitrate, 96);
    }
}

TEST(clsAudioFile, WithoutTagwellTheFileNameIsTheTitle) {
    BindTagwell missing("libmlw_no_such_tagwell.so");
    clsInputDLLWrapper wrapper;
    EXPECT_FALSE(wrapper.isWrapperUsable());
    clsAudioFile f;
    f.LoadInfo(fixture("ffmpeg.m4a"));
    EXPECT_EQ(f.title, "ffmpeg.m4a");
    EXPECT_EQ(f.artist, "");
    EXPECT_EQ(f.tYear, "");
    // With no library GetField gives an empty text, which GetTrack turns into "0"; an echoed
    // "Track" would give 1 instead.
    EXPECT_EQ(f.Track, 0);
    EXPECT_EQ(f.Length, 0);
    EXPECT_EQ(f.bitrate, 96);
    clsAudioFile windowsPath;
    windowsPath.LoadInfo(QStringLiteral("C:\\Music\\Song.mp3"));
    EXPECT_EQ(windowsPath.title, "Song.mp3");
}

// Runs clsAudioFile against the fake Tagwell, whose answers each test sets through `set_`. lib_
// and the wrapper's binding must reach the same loaded library, since the answers live in a map
// inside it. fake_ selects that library as the fixture is built, before SetUp, and puts the real
// Tagwell back as the fixture is destroyed.
class WithSetAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = platform::tags::SharedLibrary::open("libmlw_fake_tagwell.so");
        ASSERT_TRUE(lib_.loaded());
        set_ = reinterpret_cast<void (*)(const char*, const char*)>(lib_.symbol("FakeTagwellSet"));
        ASSERT_NE(set_, nullptr);
        // A null answer erases the entry and brings back the echo, so values set by an earlier
        // test do not leak in if the library stayed loaded.
        for (const char* f : {"Title", "Track", "Length", "Bitrate"}) set_(f, nullptr);
    }

    BindTagwell fake_{"libmlw_fake_tagwell.so"};
    platform::tags::SharedLibrary lib_;
    void (*set_)(const char*, const char*) = nullptr;
    TempDir dir_;
};

TEST_F(WithSetAnswers, TrackAndLengthRules) {
    // 70000 is a number but exceeds the 16-bit range, so it reads as 1 like "A1", which is no
    // number. The empty answer differs: GetTrack makes it "0" first.
    const struct {
        const char* track;
        int expectedTrack;
    } tracks[] = {{"7/12", 7}, {"A1", 1}, {"", 0}, {" 5 ", 5}, {"70000", 1}};
    for (const auto& t : tracks) {
        set_("Track", t.track);
        clsAudioFile f;
        f.LoadInfo(QStringLiteral("/x.mp3"));
        EXPECT_EQ(f.Track, t.expectedTrack) << t.track;
    }
    const struct {
        const char* ms;
        int seconds;
    } lengths[] = {{"1500", 2},
                   {"2500", 2},
                   {"3500", 4},
                   {"215000", 215},
                   {"Length", 0},
                   {"", 0},
                   {"abc", 0},
                   // 40 hours of audiobook, beyond a 16-bit count of seconds.
                   {"144000000", 144000}};
    for (const auto& l : lengths) {
        set_("Length", l.ms);
        clsInputDLLWrapper w;
        clsAudioFile f;
        f.LoadInfo(QStringLiteral("/x.mp3"));
        EXPECT_EQ(f.Length, l.seconds) << l.ms;
    }
    // The wrapper itself throws here; the 0 seen for "abc" above comes from clsAudioFile catching
    // the error.
    set_("Length", "abc");
    clsInputDLLWrapper w;
    EXPECT_THROW(w.GetLength(), clsInputDLLWrapper::ConversionError);
}

// An answered bit rate wins; "0" and the echo lead to the estimate, size * 8 / seconds / 1000:
// 4000000 * 8 / 200 / 1000 = 160. For 3 GiB over an hour it is 7158.3, rounded to 7158. A length
// of 1 ms rounds to 0 seconds, so that case takes the fallback 96 just as a length of "0" does.
TEST_F(WithSetAnswers, BitRateFromSizeAndLength) {
    const struct {
        std::uintmax_t size;
        const char* lengthMs;
        const char* bitrate;
        int expected;
    } cases[] = {
        {4000000, "200000", "0", 160},
        {4000000, "200000", "Bitrate", 160},
        {4000000, "200000", "256", 256},
        {4000000, "0", "0", 96},
        // Over 2 GiB: the size and the bit count keep their values.
        {3ull << 30, "3600000", "0", 7158},
        {4000000, "1", "0", 96},  // beyond a 16-bit bit rate
    };
    for (const auto& c : cases) {
        const fs::path file = dir_ / "song.mp3";
        sparseFile(file, c.size);
        set_("Length", c.lengthMs);
        set_("Bitrate", c.bitrate);
        clsAudioFile f;
        f.LoadInfo(QString::fromStdString(file.string()));
        EXPECT_EQ(f.filesize, static_cast<qint64>(c.size));
        EXPECT_EQ(f.bitrate, c.expected) << c.size << " " << c.lengthMs << " " << c.bitrate;
    }
}

TEST_F(WithSetAnswers, EchoesAndEmptyAnswers) {
    clsInputDLLWrapper w;
    w.setFileName(QStringLiteral("/x.mp3"));
    set_("Title", "");
    EXPECT_EQ(w.GetTitle(), "");
    // An answer equal to the field name counts as an echo: GetArtist blanks it, while GetYear
    // passes it on.
    set_("Artist", "Artist");
    EXPECT_EQ(w.GetArtist(), "");
    EXPECT_EQ(w.GetYear(), "Year");
    EXPECT_EQ(w.GetComment(), "");
    set_("Bitrate", "");
    EXPECT_EQ(w.GetBitrate(), "0");
}

// Opening a pipe to read can block until a writer comes, so LoadInfo must decide from the file
// type before Tagwell is called.
TEST(clsAudioFile, APipeNamedLikeASongReadsAsAFileWithoutTags) {
    TempDir dir;
    testing_support::Fifo pipe(dir / "x.mp3");
    clsAudioFile f;
    EXPECT_TRUE(f.LoadInfo(QString::fromStdString(pipe.path().string())));
    EXPECT_EQ(f.title, "x.mp3");
    EXPECT_EQ(f.filesize, 0);
    EXPECT_EQ(f.Length, 0);
    EXPECT_FALSE(pipe.readerWaited());
}
