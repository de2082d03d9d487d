// Every tag reader of the suite against what mutagen reads from the same files, which
// outside tools tagged (fixtures/make-fixtures writes both the files and mutagen.tsv;
// the table is committed so the tests need no Python). Where the suite deliberately
// differs from mutagen, the table below gives the suite's value and the reason.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <cmath>

#include "audio-info/clsAudioFile.h"
#include "audio-info/mdlID3.h"
#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"
#include "platform/tags/text.h"

namespace {

const QString kFixtures = QStringLiteral(MLW_TEST_SOURCE_DIR "/fixtures/");

// One value on which a reader may disagree with mutagen. Reader, file and field together pick the
// row, and `ours` then replaces mutagen's value.
struct Difference {
    const char* reader;  // "id3", "tagwell" (through clsAudioFile), "audiogenie", "*" for all
    const char* file;
    const char* field;
    const char* ours;
    const char* why;
};

// The first matching row wins, so a "*" row placed before a row for one reader would hide it. A
// row changes the expected value and does not skip the check: once the reader gives something
// else, the test fails.
const Difference kDifferences[] = {
    {"*", "mutagen-multi.mp3", "artist", "First Artist",
     "a multi-value frame gives its first value; mutagen joins them all"},
    {"id3", "mutagen-multi.mp3", "comment", "newer comment",
     "the ID3 reader keeps the last comment frame; mutagen's list starts with the first"},
    {"*", "ffmpeg-v1.mp3", "artist", "Motörhead",
     "ID3v1 bytes that are valid UTF-8 are read as UTF-8; mutagen reads ISO-8859-1"},
    {"*", "id3v2-genre.mp3", "genre", "Psychadelic",
     "genre numbers are named from the suite's own list and its spellings"},
    {"tagwell", "ffmpeg.m4a", "year", "Year", "Tagwell answers no year for the MP4 family"},
    {"tagwell", "untitled.m4a", "year", "Year", "Tagwell answers no year for the MP4 family"},
    {"tagwell", "untitled.m4a", "title", "Title",
     "an MP4 file without a title keeps Tagwell's echo, not the file name"},
    {"tagwell", "plain.wav", "length", "0",
     "Tagwell reads no WAV; the import list asks the tag control and the player"},
};

using Table = QMap<QString, QMap<QString, QString>>;  // file -> field -> mutagen's value

// An unreadable file gives an empty table, which SetUp turns into a failure. A line counts only
// with exactly three tab-separated columns; split keeps empty parts, so a line with an empty third
// column stays in and stands for an empty expected value. A file and field listed twice keep the
// last value.
Table readTable() {
    Table table;
    QFile f(kFixtures + "mutagen.tsv");
    if (!f.open(QIODevice::ReadOnly)) return table;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(u'#') || line.isEmpty()) continue;
        const QStringList cols = line.split(u'\t');
        if (cols.size() == 3) table[cols[0]][cols[1]] = cols[2];
    }
    return table;
}

// `mutagen` comes back unchanged unless a row matches. For "tagwell", "plain.wav" and "length" the
// result is "0", whatever the table holds.
QString expected(const char* reader, const QString& file, const QString& field,
                 const QString& mutagen) {
    for (const Difference& d : kDifferences)
        if ((std::string(d.reader) == "*" || std::string(d.reader) == reader) &&
            file == QString::fromUtf8(d.file) && field == QString::fromUtf8(d.field))
            return QString::fromUtf8(d.ours);
    return mutagen;
}

// Numbers as the readers give them: "04/10" and "4" are track 4.
QString leadingNumber(const QString& s) {
    // Going through a number drops leading zeros, which makes "04" and "4" compare equal. When the
    // part before the slash is no whole number, as in "" or "A1", the result is "0".
    const QString head = s.section(u'/', 0, 0).trimmed();
    bool ok = false;
    const int n = head.toInt(&ok);
    return ok ? QString::number(n) : QStringLiteral("0");
}

// Loads the expected values before each test and counts the comparisons made. The loops below skip
// a field that the table lacks, so a renamed field could otherwise pass unnoticed; the tests
// therefore end by requiring more than 50 comparisons.
class AgainstMutagen : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = readTable();
        ASSERT_FALSE(table_.isEmpty()) << "mutagen.tsv missing";
    }

    void compare(const char* reader, const QString& file, const QString& field, const QString& ours,
                 const QString& mutagen) {
        EXPECT_EQ(ours.toStdString(), expected(reader, file, field, mutagen).toStdString())
            << reader << " " << file.toStdString() << " " << field.toStdString();
        ++compared_;
    }

    Table table_;
    int compared_ = 0;
};

}  // namespace

// Follows LoadTag's order: ID3v1 is read only when ID3v2 gave no title. The track is compared as
// raw text, so a value like "3/12" must match in full.
TEST_F(AgainstMutagen, Id3Reader) {
    for (auto file = table_.cbegin(); file != table_.cend(); ++file) {
        if (!file.key().endsWith(".mp3")) continue;
        mdlID3::TagRecord r;
        const QString path = kFixtures + file.key();
        mdlID3::ReadID3v2(path, r);
        if (r.title.isEmpty()) mdlID3::ReadID3v1(path, r);
        const QMap<QString, QString> ours = {
            {"title", r.title}, {"artist", r.artist}, {"album", r.album},    {"genre", r.genre},
            {"track", r.track}, {"year", r.year},     {"comment", r.comment}};
        for (auto f = ours.cbegin(); f != ours.cend(); ++f)
            if (file->contains(f.key()))
                compare("id3", file.key(), f.key(), f.value(), file->value(f.key()));
    }
    EXPECT_GT(compared_, 50);
}

// Takes the table's files whatever their extension, since LoadInfo accepts any path. The comment
// is left out because clsAudioFile never fills it.
TEST_F(AgainstMutagen, TagwellThroughClsAudioFile) {
    for (auto file = table_.cbegin(); file != table_.cend(); ++file) {
        clsAudioFile a;
        a.LoadInfo(kFixtures + file.key());
        const QMap<QString, QString> ours = {{"title", a.title},
                                             {"artist", a.artist},
                                             {"album", a.album},
                                             {"genre", a.genre},
                                             {"track", QString::number(a.Track)},
                                             {"year", a.tYear},
                                             {"length", QString::number(a.Length)}};
        for (auto f = ours.cbegin(); f != ours.cend(); ++f) {
            if (!file->contains(f.key())) continue;
            QString mutagen = file->value(f.key());
            // a.Track is already a number, so a "3/12" from mutagen has to be cut to "3" before
            // the two can match.
            if (f.key() == "track") mutagen = leadingNumber(mutagen);
            compare("tagwell", file.key(), f.key(), f.value(), mutagen);
        }
    }
    EXPECT_GT(compared_, 50);
}

// Checks the library named by kAudioGenieLibrary through its exported functions. The getters take
// no file argument and answer for the file analysed before them, so AUDIOAnalyzeFile has to come
// first for each file.
TEST_F(AgainstMutagen, TagLibraryStandIn) {
    auto lib = platform::tags::SharedLibrary::open(platform::tags::kAudioGenieLibrary);
    ASSERT_TRUE(lib.loaded());
    // The casts must match the library's real signatures, which the compiler cannot check.
    auto analyse =
        reinterpret_cast<std::int16_t (*)(const char16_t*)>(lib.symbol("AUDIOAnalyzeFile"));
    auto duration = reinterpret_cast<float (*)()>(lib.symbol("AUDIOGetDuration"));
    ASSERT_TRUE(analyse && duration);
    auto text = [&](const char* name) {
        auto fn = reinterpret_cast<platform::tags::Bstr (*)()>(lib.symbol(name));
        EXPECT_NE(fn, nullptr) << name;
        platform::tags::Bstr s = fn();
        // `units` is a view of the returned string, so the text is copied into `out` before the
        // string is freed.
        const std::u16string_view units = platform::tags::bstrText(s);
        QString out = QString::fromUtf16(units.data(), units.size());
        platform::tags::bstrFree(s);
        return out;
    };
    for (auto file = table_.cbegin(); file != table_.cend(); ++file) {
        const QString path = kFixtures + file.key();
        ASSERT_NE(analyse(reinterpret_cast<const char16_t*>(path.utf16())), 0)
            << path.toStdString();
        // The duration is cut to whole seconds, so 1.9 gives "1"; GetLength in the Tagwell binding
        // rounds and would give 2. The track goes through leadingNumber here and again on
        // mutagen's side.
        const QMap<QString, QString> ours = {
            {"title", text("GetAUDIOTitle")},
            {"artist", text("GetAUDIOArtist")},
            {"album", text("GetAUDIOAlbum")},
            {"genre", text("GetAUDIOGenre")},
            {"track", leadingNumber(text("GetAUDIOTrack"))},
            {"year", text("GetAUDIOYear")},
            {"length", QString::number(static_cast<int>(std::floor(duration())))}};
        for (auto f = ours.cbegin(); f != ours.cend(); ++f) {
            if (!file->contains(f.key())) continue;
            QString mutagen = file->value(f.key());
            if (f.key() == "track") mutagen = leadingNumber(mutagen);
            compare("audiogenie", file.key(), f.key(), f.value(), mutagen);
        }
    }
    EXPECT_GT(compared_, 50);
}
