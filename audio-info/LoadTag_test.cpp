/*
 * Checks LoadTag through the tag globals, with fixture files and with small MP3 files assembled
 * byte by byte. The helpers build an ID3v2.3 tag, its frames and an ID3v1 trailer, so a test
 * decides which of the two tags carries which value. The globals outlive each LoadTag call and the
 * next one overwrites them, so they are checked right after it.
 */
#include "audio-info/LoadTag.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace ModMainCode;
using testing_support::TempDir;

namespace {

std::string fixture(const char* name) {
    return std::string(MLW_TEST_SOURCE_DIR "/fixtures/") + name;
}

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// The tag size is stored seven bits to a byte and leaves out the ten header bytes. 200 bytes of
// frames give 0, 0, 1, 72, since 1 * 128 + 72 = 200.
QByteArray v2Tag(const QByteArray& frames) {
    const int n = frames.size();
    return QByteArray("ID3\x03\0\0", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) +
           char((n >> 7) & 0x7F) + char(n & 0x7F) + frames;
}

// Frame sizes in version 2.3 use all eight bits of each byte, unlike the tag size. The size counts
// the leading zero byte, which marks ISO-8859-1 text: "V2 Title" gives 9, and 19 bytes for the
// whole frame.
QByteArray frame(const char* id, const QByteArray& value) {
    const QByteArray payload = QByteArray(1, '\0') + value;
    const int n = payload.size();
    return QByteArray(id, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) +
           QByteArray(2, '\0') + payload;
}

// An ID3v1 tag is exactly 128 bytes at the file's end: 3 + 30 + 30 + 64 + 1. leftJustified pads
// but does not cut, so the title must stay within 30 bytes.
QByteArray v1Tag(const QByteArray& title) {
    QByteArray b =
        "TAG" + title.leftJustified(30, '\0') + QByteArray("V1 Artist").leftJustified(30, '\0');
    b += QByteArray(30 + 4 + 30, '\0');
    b += char(0);
    return b;
}

QStringList globals() {
    return {gTagTitle,   gTagAlbum, gTagArtist, gTagComment,    gTagComposer, gTagCopyright,
            gTagEncoder, gTagGenre, gTagUrl,    gTagOrigArtist, gTagYear,     gTagTrack};
}

}  // namespace

TEST(LoadTag, ChoosesTheReaderByThePath) {
    TempDir dir;
    fs::copy_file(fixture("ffmpeg-v23.mp3"), dir / "Song.MP3");
    LoadTag(q(dir / "Song.MP3"));
    EXPECT_EQ(gTagTitle, "Tone Twentythree");
    EXPECT_EQ(gTagTrack, "3/12");
    EXPECT_EQ(gTagArtist, QString::fromUtf8("Motörhead"));

    // The suite's Windows form of the path reaches the same file.
    QString windows = QStringLiteral("Z:") + q(dir / "Song.MP3");
    windows.replace(u'/', u'\\');
    ClearTagGlobals();
    LoadTag(windows);
    EXPECT_EQ(gTagTitle, "Tone Twentythree");

    // Neither path test matches here, so the empty strings come from the clearing alone.
    LoadTag(q(fixture("tone.wav")));
    for (const QString& g : globals()) EXPECT_TRUE(g.isEmpty());

    LoadTag(q(fixture("ffmpeg.m4a")));
    EXPECT_EQ(gTagTitle, "Em Four A");
    EXPECT_EQ(gTagYear, "Year");
    EXPECT_EQ(gTagTrack, "9");
    EXPECT_EQ(gTagComment, "");

    LoadTag(q(fixture("ffmpeg.aac")));
    EXPECT_EQ(gTagTitle, "Title");
    EXPECT_EQ(gTagYear, "Year");
    EXPECT_EQ(gTagTrack, "1");

    // Both tests match: the second reading overwrites the first's seven fields. Tagwell
    // itself takes such a path for MP3 and finds no title, so the file name stands.
    fs::copy_file(fixture("ffmpeg.m4a"), dir / "a.mp3.m4a");
    LoadTag(q(dir / "a.mp3.m4a"));
    EXPECT_EQ(gTagTitle, "a.mp3.m4a");
    EXPECT_EQ(gTagYear, "");
}

TEST(LoadTag, Id3v1OnlyWhenTheId3v2TagHasNoTitle) {
    TempDir dir;
    const QByteArray audio(64, char(0x55));
    const QByteArray composer = frame("TCOM", "V2 Composer");
    testing_support::writeFile(
        dir / "titled.mp3",
        (v2Tag(frame("TIT2", "V2 Title") + composer) + audio + v1Tag("V1 Title")).toStdString());
    LoadTag(q(dir / "titled.mp3"));
    EXPECT_EQ(gTagTitle, "V2 Title");
    EXPECT_EQ(gTagComposer, "V2 Composer");
    // The ID3v1 tag does hold an artist, so the empty value shows that it was not read.
    EXPECT_EQ(gTagArtist, "");

    testing_support::writeFile(dir / "untitled.mp3",
                               (v2Tag(composer) + audio + v1Tag("V1 Title")).toStdString());
    LoadTag(q(dir / "untitled.mp3"));
    EXPECT_EQ(gTagTitle, "V1 Title");
    EXPECT_EQ(gTagArtist, "V1 Artist");
    EXPECT_EQ(gTagComposer, "");
}

TEST(LoadTag, ADamagedTagIsReportedAndTheReadingGoesOn) {
    TempDir dir;
    QByteArray frames = frame("TCOM", "Read First") + frame("TIT2", "Lost");
    // The first frame is 10 + 11 = 21 bytes, so index 25 is the top size byte of the title frame,
    // just past its four-letter id.
    frames[frame("TCOM", "Read First").size() + 4] = char(0x80);  // size beyond 31 bits
    testing_support::writeFile(
        dir / "damaged.mp3",
        (v2Tag(frames) + QByteArray(64, 'x') + v1Tag("From V1")).toStdString());
    QStringList reports;
    LoadTag(q(dir / "damaged.mp3"), [&](const QString& text) { reports << text; });
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].endsWith("\nin Mellowin.ModMainCode.LoadTag at line 10"))
        << reports[0].toStdString();
    // No title was read, so ID3v1 was read after the failure (and replaced the record).
    EXPECT_EQ(gTagTitle, "From V1");
    EXPECT_EQ(gTagComposer, "");
}
