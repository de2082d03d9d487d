/*
 * Checks the binding against two libraries: the one the suite normally loads, with real fixture
 * files, and a recording one that logs the arguments reaching it. The first shows that names lead
 * to working functions and that failures carry the right number. The second shows how values
 * cross. The binding's library name is shared by the whole process, so tests that change it do so
 * through BindLibrary, which puts the usual name back.
 */
#include "backup/tags/clsAudioGenie.h"

#include <gtest/gtest.h>

#include "platform/tags/library.h"
#include "platform/tags/names.h"

namespace {

QString fixture(const char* name) {
    return QStringLiteral(MLW_SOURCE_DIR "/audio-info/fixtures/") + QString::fromUtf8(name);
}

// Restores the usual library on leaving the scope, even when a failed ASSERT returns early from
// the test.
struct BindLibrary {
    explicit BindLibrary(const char* name) { clsAudioGenie::setLibraryFileName(name); }
    ~BindLibrary() { clsAudioGenie::setLibraryFileName(platform::tags::kAudioGenieLibrary); }
};

// Gives 0 when the call throws nothing; other exception types pass through and fail the test.
int errorNumber(const std::function<void()>& call) {
    try {
        call();
    } catch (const clsAudioGenie::Error& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(clsAudioGenie, NamesSongsThroughTheTagLibrary) {
    clsAudioGenie genie;
    QString path = fixture("ffmpeg-v24.mp3");
    EXPECT_EQ(genie.AUDIOAnalyzeFile(path), 1);
    EXPECT_EQ(genie.AUDIOTitle(), QString::fromUtf8("東京"));
    EXPECT_EQ(genie.AUDIOAlbum(), QString::fromUtf8("夜"));
    EXPECT_EQ(genie.AUDIOGetLastFile(), path);
    // The same object and string are used again, so the empty title below also shows that 東京 did
    // not linger from the first file.
    path = fixture("tone.wav");
    EXPECT_EQ(genie.AUDIOAnalyzeFile(path), 5);
    EXPECT_EQ(genie.AUDIOTitle(), "");
    path = fixture("make-fixtures");
    EXPECT_EQ(genie.AUDIOAnalyzeFile(path), 0);
}

TEST(clsAudioGenie, MissingLibraryAndFunctionsFailAtTheirCall) {
    clsAudioGenie genie;
    // The stand-in offers the functions the suite calls; the rest fail when called.
    EXPECT_EQ(errorNumber([&] { genie.APEAlbum(); }), 453);
    EXPECT_EQ(errorNumber([&] { genie.APEAlbum(QStringLiteral("x")); }), 453);
    EXPECT_EQ(errorNumber([&] { genie.AUDIOTitle(); }), 0);
    // Rebinding also drops the addresses found so far; otherwise AUDIOTitle, which worked just
    // above, would still succeed instead of giving 53.
    BindLibrary missing("libmlw_no_such_audiogenie.so");
    EXPECT_EQ(errorNumber([&] { genie.AUDIOTitle(); }), 53);
}

class WithRecordingLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // Opens the library a second time, beside the binding's own handle, to reach its log and
        // flag. The tests rely on both handles sharing the same globals.
        lib_ = platform::tags::SharedLibrary::open("libmlw_fake_audiogenie.so");
        ASSERT_TRUE(lib_.loaded());
        log_ = reinterpret_cast<const char* (*)()>(lib_.symbol("FakeAudioGenieLog"));
        setFlag_ = reinterpret_cast<void (*)(std::int16_t)>(lib_.symbol("FakeAudioGenieSetFlag"));
        ASSERT_TRUE(log_ && setFlag_);
        // Reading empties the log, so lines left by an earlier test do not show up in this one.
        log_();
    }
    std::string log() { return log_(); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    BindLibrary bind_{"libmlw_fake_audiogenie.so"};
    platform::tags::SharedLibrary lib_;
    const char* (*log_)() = nullptr;
    void (*setFlag_)(std::int16_t) = nullptr;
    clsAudioGenie genie_;
};

TEST_F(WithRecordingLibrary, ResultsCrossAsTheirShapesSay) {
    QString path = QStringLiteral("/music/song.mp3");
    // All 16 bits set: -1, not 65535; and the path is the caller's own string.
    EXPECT_EQ(genie_.AUDIOAnalyzeFile(path), -1);
    EXPECT_EQ(log(), "AUDIOAnalyzeFile " +
                         std::to_string(reinterpret_cast<std::uintptr_t>(path.utf16())) + "\n");
    EXPECT_EQ(genie_.AUDIOTitle(), "");  // a null string
    EXPECT_EQ(genie_.ID3V2PlayCounter(), "-42");
    for (std::int16_t raw : {0, 1, -1}) {
        setFlag_(raw);
        EXPECT_EQ(genie_.MPEGAnalyzeAllFrames(), raw != 0);
    }
    genie_.MPEGAnalyzeAllFrames(true);
    genie_.MPEGAnalyzeAllFrames(false);
    EXPECT_EQ(log(), "SetMPEGAnalyzeAllFrames -1\nSetMPEGAnalyzeAllFrames 0\n");
}

TEST_F(WithRecordingLibrary, KeyedPropertiesHandTheKeyFirst) {
    EXPECT_EQ(genie_.APEUserItem(QStringLiteral("KEY")), "value of KEY");
    genie_.APEUserItem(QStringLiteral("KEY"), QStringLiteral("Value"));
    EXPECT_EQ(log(), "GetAPEUserItem KEY\nSetAPEUserItem KEY Value\n");
}

TEST_F(WithRecordingLibrary, NarrowedArgumentsOverflowBeforeTheCall) {
    const QString t = QStringLiteral("t");
    EXPECT_EQ(genie_.ID3V2SetSyncLyric(1, t, t, t, 32767, -32768), 1);
    EXPECT_EQ(log(), "ID3V2SetSyncLyric 1 t t t 32767 -32768\n");
    EXPECT_EQ(errorNumber([&] { genie_.ID3V2SetSyncLyric(1, t, t, t, 32768, 0); }), 6);
    EXPECT_EQ(errorNumber([&] { genie_.ID3V2SetSyncLyric(1, t, t, t, 0, -32769); }), 6);
    // Neither refused call left a line, so the range check ran before the library was reached.
    EXPECT_EQ(log(), "");
}

TEST_F(WithRecordingLibrary, ByteArraysComeBackAsTheLibraryLeftThem) {
    // The recording library leaves this array alone, so the binding's initial zero byte comes
    // back.
    EXPECT_EQ(genie_.ID3V2GetPictureArray(3), QByteArray(1, '\0'));
    // Here the library reallocates the buffer to four bytes and fills them with the number passed,
    // 7.
    EXPECT_EQ(genie_.MP4GetPictureArray(7), QByteArray(4, '\x07'));
    QByteArray array("hello");
    qint16 value = 12;
    QString text = QStringLiteral("cover");
    qint32 n = 300;
    EXPECT_EQ(genie_.ID3V2SetPictureArray(array, value, text, n), 2);
    // The library freed the five bytes it received and put a new three-byte buffer in their place.
    EXPECT_EQ(array, "abc");
    // The text goes before the 16-bit integer, whatever the member's own order.
    EXPECT_EQ(log(), "ID3V2SetPictureArray 5 cover 12 300\n");
}
