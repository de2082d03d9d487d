// The ID3 reader on hand-made tags: the layouts no tool writes on request (ID3v2.2,
// whole-tag unsynchronisation, extended headers, appended tags with footer, SEEK chains)
// and damaged ones.
#include "audio-info/mdlID3.h"

#include <gtest/gtest.h>

#include "platform/testing/fifo.h"
#include "platform/testing/test_support.h"

using namespace mdlID3;

namespace {

// Writes the low `bytes` bytes of v, highest first: be(300, 4) gives 00 00 01 2C.
QByteArray be(quint32 v, int bytes) {
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
    return out;
}

// Seven bits per byte, so 300 becomes 00 00 02 2C (2 * 128 + 44). Bits from 2^28 upwards are lost.
QByteArray syncsafe(quint32 v) {
    const char b[] = {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F),
                      char(v & 0x7F)};
    return QByteArray(b, 4);
}

QByteArray text(const QByteArray& latin) {
    return QByteArray(1, '\0') + latin;
}

QByteArray frame22(const char* id, const QByteArray& payload) {
    return QByteArray(id, 3) + be(payload.size(), 3) + payload;
}

// `format` is the second flag byte, the one the parser looks at; the first stays 0.
QByteArray frame23(const char* id, const QByteArray& payload, uchar format = 0) {
    return QByteArray(id, 4) + be(payload.size(), 4) + char(0) + char(format) + payload;
}

QByteArray frame24(const char* id, const QByteArray& payload, uchar format = 0,
                   bool plainSize = false) {
    return QByteArray(id, 4) + (plainSize ? be(payload.size(), 4) : syncsafe(payload.size())) +
           char(0) + char(format) + payload;
}

// Header and body; `size` overrides the size field for damaged tags.
QByteArray tag(int version, const QByteArray& body, uchar flags = 0, int padding = 16,
               qint64 size = -1) {
    // The zero padding counts towards the size. It looks like an all-zero frame id, which ends the
    // parser's frame loop.
    const QByteArray content = body + QByteArray(padding, '\0');
    return QByteArray("ID3") + char(version) + char(0) + char(flags) +
           syncsafe(size < 0 ? content.size() : size) + content;
}

QByteArray audio(int bytes = 64) {
    // 0x55 is the letter U, so no stretch of it can pass for "ID3", "3DI" or "TAG".
    return QByteArray(bytes, char(0x55));
}

// Builds the 128 bytes: 3 for the marker, three fields of 30, then 4, 28, b125, b126 and the
// genre. With a nonzero b125 the reader takes it and b126 as the last two bytes of a 30-byte
// comment.
QByteArray id3v1(const QByteArray& title, const QByteArray& artist, uchar b125, uchar b126,
                 uchar genre, const QByteArray& comment = "comment") {
    QByteArray b("TAG");
    auto field = [&](const QByteArray& v, int n) {
        b += v.left(n) + QByteArray(n - qMin<int>(n, v.size()), '\0');
    };
    field(title, 30);
    field(artist, 30);
    field("Album  ", 30);
    field("1999", 4);
    field(comment, 28);
    b += char(b125);
    b += char(b126);
    b += char(genre);
    return b;
}

// Starts from an empty record, so tests about fields left from before call ReadID3v2 themselves.
// An ID3Error passes through to the test.
TagRecord readV2(const QByteArray& file, bool* found = nullptr) {
    TagRecord r;
    const bool f = ReadID3v2(MemorySource(file), r);
    if (found) *found = f;
    return r;
}

}  // namespace

TEST(ReadID3v1, LayoutsTrackAndGenres) {
    const QString c28(28, u'c');
    // The rows go through the choice on bytes 125 and 126: zero then nonzero is a track, two zeros
    // are no track, and a nonzero 125 makes both bytes comment text. Genre 255 lies beyond the
    // list, 147 is its last entry.
    struct Case {
        uchar b125, b126, genre;
        QString track, genreName, comment;
    } cases[] = {
        {0, 7, 17, "7", "Rock", c28},
        {0, 0, 40, "", "Alt. Rock", c28},
        {'x', 7, 255, "", "", c28 + "x\x07"},
        {0, 255, 147, "255", "SynthPop", c28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genre);
        QByteArray block =
            id3v1("  Title  ", "Mot\xc3\xb6rhead", c.b125, c.b126, c.genre, QByteArray(28, 'c'));
        TagRecord r;
        // An ID3v1 block has no composer, so this value can vanish only by the record being
        // cleared.
        r.composer = "from before";
        ASSERT_TRUE(ReadID3v1(MemorySource(audio() + block), r));
        EXPECT_EQ(r.title, "Title");
        EXPECT_EQ(r.artist, QString::fromUtf8("Motörhead"));
        EXPECT_EQ(r.album, "Album");
        EXPECT_EQ(r.year, "1999");
        EXPECT_EQ(r.track, c.track);
        EXPECT_EQ(r.genre, c.genreName);
        EXPECT_EQ(r.comment, c.comment);
        EXPECT_TRUE(r.composer.isEmpty());
    }
}

TEST(ReadID3v1, Windows1252BytesAndMissingTags) {
    TagRecord r;
    // E9 followed by a space is not valid UTF-8, so the field is read as Windows-1252, where 80 is
    // the euro sign.
    ASSERT_TRUE(ReadID3v1(MemorySource(id3v1("Caf\xe9 \x80", "x", 0, 0, 0)), r));
    EXPECT_EQ(r.title, QString::fromUtf8("Café €"));

    TagRecord kept;
    kept.title = "kept";
    EXPECT_FALSE(ReadID3v1(MemorySource(QByteArray(127, 'T')), kept));
    EXPECT_FALSE(ReadID3v1(MemorySource(audio(200)), kept));
    EXPECT_FALSE(ReadID3v1(QStringLiteral("/no/such/file.mp3"), kept));
    EXPECT_EQ(kept.title, "kept");
}

TEST(ResolveGenreRef, References) {
    const std::pair<QString, QString> cases[] = {
        {"(17)", "Rock"},
        {"(RX)", "Remix"},
        {"(CR)", "Cover"},
        {"Rock", "Rock"},
        {"Classic (live)", "Classic (live)"},
        {"(17)Rock", "Rock"},
        {"(200)", ""},
        {"(40)", "Alt. Rock"},
        {")odd(", ")odd("},
        {"(", "("},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ResolveGenreRef(in), out) << in.toStdString();
    // GenreName takes its upper limit from this size, so a lost or extra separator in the list
    // would show here.
    EXPECT_EQ(GenreList().size(), 148);
}

TEST(ReadID3v2, Version22Frames) {
    // The COM payload is encoding byte, language, an empty description with its terminator, then
    // the text; the "(13)" in TCO goes through ResolveGenreRef.
    const QByteArray body = frame22("TT2", text("Two Two")) + frame22("TP1", text("Artist")) +
                            frame22("TAL", text("Album")) + frame22("TYE", text("1998")) +
                            frame22("TCO", text("(13)")) + frame22("TRK", text("4/5")) +
                            frame22("COM", text(QByteArray("eng\0two", 7)) + QByteArray("\0", 1));
    bool found = false;
    const TagRecord r = readV2(tag(2, body) + audio(), &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.title, "Two Two");
    EXPECT_EQ(r.artist, "Artist");
    EXPECT_EQ(r.album, "Album");
    EXPECT_EQ(r.year, "1998");
    EXPECT_EQ(r.genre, "Pop");
    EXPECT_EQ(r.track, "4/5");
    EXPECT_EQ(r.comment, "two");
}

TEST(ReadID3v2, YearFramesAndLastFrameWins) {
    // The parser does not tie ids to versions: TDRC, a 2.4 frame, is read in a 2.3 tag too.
    EXPECT_EQ(readV2(tag(3, frame23("TDRC", text("2004-05-01")))).year, "2004");
    EXPECT_EQ(
        readV2(tag(3, frame23("TDRC", text("2004-05-01")) + frame23("TYER", text("1999")))).year,
        "1999");
    const QByteArray comments = frame23("COMM", text(QByteArray("eng\0first", 9))) +
                                frame23("COMM", text(QByteArray("eng\0second", 10)));
    EXPECT_EQ(readV2(tag(3, comments)).comment, "second");
}

TEST(ReadID3v2, TextEncodings) {
    // Explicit lengths are needed for these payloads, because they hold zero bytes at which a
    // plain literal would be cut.
    const QByteArray le(
        "\x01\xff\xfe"
        "A\0b\0"
        "\x71\x67\xac\x4e",
        11);  // "Ab東京" little-endian
    const QByteArray beBom("\x01\xfe\xff\0L\0a\0t", 9);
    const QByteArray enc2("\x02\0L\0a\0t\0i\0n", 11);
    const QByteArray utf8("\x03\xe6\x9d\xb1\xe4\xba\xac", 7);
    // Text frames stop at the first NUL, so the second value is dropped.
    const QByteArray multi(
        "\x00"
        "First\0Second",
        13);
    const QByteArray lines(
        "\x00"
        "one\r\ntwo\nthree",
        16);
    const TagRecord r =
        readV2(tag(4, frame24("TIT2", le) + frame24("TALB", beBom) + frame24("TPE1", enc2) +
                          frame24("TCOM", utf8) + frame24("TOPE", multi) + frame24("TENC", lines)));
    EXPECT_EQ(r.title, QString::fromUtf8("Ab東京"));
    EXPECT_EQ(r.album, "Lat");
    EXPECT_EQ(r.artist, "Latin");
    EXPECT_EQ(r.composer, QString::fromUtf8("東京"));
    EXPECT_EQ(r.origArtist, "First");
    EXPECT_EQ(r.encoder, "one\r\ntwo\r\nthree");
}

TEST(ReadID3v2, CommentAndUrlDescriptions) {
    // Encoding 1, empty description as mark and terminator, then the text with its mark.
    const QByteArray comm1(
        "\x01"
        "eng"
        "\xff\xfe\0\0"
        "\xff\xfeH\0i\0",
        14);
    // Encoding 1, the empty description written as a bare terminator.
    const QByteArray comm1Bare(
        "\x01"
        "eng"
        "\0\0"
        "\xff\xfeO\0k\0",
        12);
    // The description is UTF-16 but the URL after it is 8-bit; decoding both by the encoding byte
    // would garble the URL.
    const QByteArray wxxx(
        "\x01\xff\xfeS\0i\0t\0e\0\0\0"
        "http://example.org/",
        32);
    EXPECT_EQ(readV2(tag(3, frame23("COMM", comm1))).comment, "Hi");
    EXPECT_EQ(readV2(tag(3, frame23("COMM", comm1Bare))).comment, "Ok");
    EXPECT_EQ(readV2(tag(3, frame23("WXXX", wxxx))).url, "http://example.org/");
    EXPECT_EQ(readV2(tag(3, frame23("COMM", QByteArray("\0en", 3)))).comment, "");
}

TEST(ReadID3v2, FrameFlags) {
    // Compressed or encrypted frames empty their field; a later one fills it again.
    EXPECT_EQ(readV2(tag(3, frame23("TIT2", text("Packed"), 0x80))).title, "");
    EXPECT_EQ(readV2(tag(3, frame23("TIT2", text("Packed"), 0x40) + frame23("TIT2", text("Plain"))))
                  .title,
              "Plain");
    EXPECT_EQ(readV2(tag(4, frame24("TIT2", text("Packed"), 0x08))).title, "");
    // Grouping byte and data length indicator move the data start.
    EXPECT_EQ(readV2(tag(3, frame23("TIT2", QByteArray(1, 'g') + text("Grouped"), 0x20))).title,
              "Grouped");
    // 0x41 sets both extras: one grouping byte and four length bytes, so the payload starts at 5
    // of 10. The reader skips the length value without comparing it: it says 8 here, though five
    // bytes follow.
    EXPECT_EQ(
        readV2(tag(4, frame24("TIT2", QByteArray(1, 'g') + be(8, 4) + text("Both"), 0x41))).title,
        "Both");
    // Frame-level unsynchronisation in ID3v2.4.
    EXPECT_EQ(readV2(tag(4, frame24("TIT2", QByteArray("\x01\xff\x00\xfeO\0k\0", 8), 0x02))).title,
              "Ok");
}

TEST(ReadID3v2, PlainSizesInVersion24) {
    // 200 bytes: syncsafe would read 0x00 0x00 0x00 0xC8 as a plain number anyway (top bit
    // set); 300 bytes (0x012C) differs between the two readings.
    const QByteArray longTitle(299, 'x');
    const TagRecord r =
        readV2(tag(4, frame24("TIT2", text(longTitle), 0, true) + frame24("TPE1", text("After"))));
    EXPECT_EQ(r.title, QString(longTitle));
    EXPECT_EQ(r.artist, "After");
}

TEST(ReadID3v2, WholeTagUnsynchronisation) {
    // As a writer does it: a zero byte after each 0xFF that a false sync could follow.
    auto unsync = [](const QByteArray& in) {
        QByteArray out;
        for (int i = 0; i < in.size(); ++i) {
            out += in[i];
            // The zero case matters: an FF 00 in the data has to become FF 00 00, or the reader
            // would remove a real zero.
            if (uchar(in[i]) == 0xFF &&
                (i + 1 == in.size() || uchar(in[i + 1]) >= 0xE0 || in[i + 1] == 0))
                out += '\0';
        }
        return out;
    };
    const QByteArray payload(
        "\x01\xff\xfe"
        "A\0\xff\0",
        7);  // mark, 'A', U+00FF
    // The frame sizes are taken before unsync() adds bytes, matching a parser that restores the
    // whole tag before it reads them.
    const QByteArray bodies[] = {frame22("TT2", payload) + frame22("TP1", text("Next")),
                                 frame23("TIT2", payload) + frame23("TPE1", text("Next"))};
    for (int version : {2, 3}) {
        const TagRecord r = readV2(tag(version, unsync(bodies[version - 2]), 0x80));
        EXPECT_EQ(r.title, QString::fromUtf8("Aÿ")) << version;
        EXPECT_EQ(r.artist, "Next") << version;
    }
}

TEST(ReadID3v2, ExtendedHeaders) {
    // Version 2.3 does not count the four size bytes, 2.4 does: 6 means ten bytes here and six in
    // ext24.
    const QByteArray ext23 = be(6, 4) + QByteArray(6, '\0');
    EXPECT_EQ(readV2(tag(3, ext23 + frame23("TIT2", text("Three")), 0x40)).title, "Three");
    const QByteArray ext24 = syncsafe(6) + char(1) + char(0);
    EXPECT_EQ(readV2(tag(4, ext24 + frame24("TIT2", text("Four")), 0x40)).title, "Four");
    // The update flag keeps what an earlier tag left in the record.
    const QByteArray update = syncsafe(6) + char(1) + char(0x40);
    TagRecord r;
    r.album = "Earlier";
    ReadID3v2(MemorySource(tag(4, update + frame24("TIT2", text("New")), 0x40)), r);
    EXPECT_EQ(r.album, "Earlier");
    EXPECT_EQ(r.title, "New");
}

TEST(ReadID3v2, AppendedTagFoundThroughItsFooter) {
    const QByteArray content = frame24("TIT2", text("Appended"));
    const QByteArray header = QByteArray("ID3\x04\0\x10", 6) + syncsafe(content.size());
    const QByteArray footer = QByteArray("3DI\x04\0\x10", 6) + syncsafe(content.size());
    const QByteArray appended = header + content + footer;
    bool found = false;
    // Behind the footer there is once an ID3v1 block and once nothing, which covers both places
    // the reader looks.
    EXPECT_EQ(readV2(audio() + appended + id3v1("v1", "v1", 0, 0, 0), &found).title, "Appended");
    EXPECT_TRUE(found);
    EXPECT_EQ(readV2(audio() + appended, &found).title, "Appended");
    readV2(audio(300), &found);
    EXPECT_FALSE(found);
    // Shorter than a footer: the position is clamped to 0 and the three bytes read are too few.
    readV2(QByteArray("3DI"), &found);
    EXPECT_FALSE(found);
}

TEST(ReadID3v2, SeekFramesChainTags) {
    const QByteArray second = tag(4, frame24("TALB", text("Second Album")), 0, 0);
    const QByteArray secondUpdate =
        tag(4, syncsafe(6) + char(1) + char(0x40) + frame24("TALB", text("Updated")), 0x40, 0);
    const QByteArray gap = audio(100);
    auto first = [&](quint32 seek) {
        return tag(4, frame24("TIT2", text("First")) + frame24("SEEK", be(seek, 4)), 0, 0);
    };
    // The offset counts from the end of the first tag.
    TagRecord r = readV2(first(gap.size()) + gap + second + audio());
    EXPECT_EQ(r.album, "Second Album");
    // The second tag has no update flag, so parsing it emptied the record first.
    EXPECT_EQ(r.title, "");
    r = readV2(first(gap.size()) + gap + secondUpdate + audio());
    EXPECT_EQ(r.album, "Updated");
    EXPECT_EQ(r.title, "First");
    // Pointing past the file or at no tag ends the chain.
    EXPECT_EQ(readV2(first(0xFFFFFFF0u) + audio()).title, "First");
    // An offset of 3 lands in the gap, where no "ID3" stands.
    EXPECT_EQ(readV2(first(3) + gap + second).title, "First");
}

TEST(ReadID3v2, DamagedTagsEndWithAnErrorAndKeepWhatWasRead) {
    TagRecord r;
    EXPECT_THROW(ReadID3v2(MemorySource(tag(3, {}, 0, 0, 0) + audio()), r), ID3Error);
    // A frame size that does not fit in 31 bits.
    QByteArray bad = frame23("TIT2", text("Kept")) + frame23("TPE1", text("x"));
    // Index 4 of the second frame is the highest byte of its size, behind the four id bytes.
    bad[frame23("TIT2", text("Kept")).size() + 4] = char(0x80);
    r = TagRecord{};
    EXPECT_THROW(ReadID3v2(MemorySource(tag(3, bad)), r), ID3Error);
    EXPECT_EQ(r.title, "Kept");
    // A tag longer than the file reads what there is.
    EXPECT_EQ(readV2(tag(3, frame23("TIT2", text("Short")), 0, 0, 100000)).title, "Short");
    // A frame longer than its tag ends the frames.
    QByteArray tooLong = frame23("TIT2", text("Gone"));
    // The lowest size byte: 127 bytes are claimed while 21 are left after the frame header, 5 of
    // payload and 16 of padding.
    tooLong[7] = char(0x7F);
    EXPECT_EQ(readV2(tag(3, tooLong)).title, "");
    // Versions the reader does not know still count as found.
    bool found = false;
    // The marker alone sets found; the parser then refuses version 5 and returns -1.
    EXPECT_EQ(readV2(tag(5, frame24("TIT2", text("Five"))), &found).title, "");
    EXPECT_TRUE(found);
}

TEST(ReadID3, APipeNamedLikeASongIsRefusedWithoutWaiting) {
    testing_support::TempDir dir;
    testing_support::Fifo pipe(dir / "x.mp3");
    const QString path = QString::fromStdString(pipe.path().string());
    TagRecord r;
    // Both path overloads go through FileSource, which opens nothing but a regular file.
    EXPECT_FALSE(ReadID3v2(path, r));
    EXPECT_FALSE(ReadID3v1(path, r));
    EXPECT_FALSE(pipe.readerWaited());
}
