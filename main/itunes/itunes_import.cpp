/*
 * Turns the tracks of an iTunes library into import-list rows in two stages. LocateiTunesRows runs
 * first, settles which copy of the library to read and returns a function holding that choice.
 * Calling the function runs readRows, which parses the copy, passes over tracks without a file,
 * fills gaps from the file's tags and lets ImportGenre turn numeric genres into names.
 */
#include "main/itunes/itunes_import.h"

#include <QFileInfo>

#include "audio-info/clsAudioFile.h"
#include "audio-info/mdlID3.h"
#include "audio-info/tag_control.h"
#include "audio-info/vbnumber.h"
#include "common/mod_find_itunes_xml.h"
#include "common/name_helpers.h"
#include "platform/fs/native_path.h"

namespace modFindiTunesXML {

QString ImportGenre(const QString& genre) {
    bool numeric = false;
    genre.trimmed().toLongLong(&numeric);
    // "(13)" is not a number as it stands, so a pair of brackets also lets the text through to the
    // second test.
    if (!numeric && !(genre.contains(QLatin1Char('(')) && genre.contains(QLatin1Char(')'))))
        return genre;
    QString rest = genre;
    rest.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    bool ok = false;
    const qint64 n = rest.trimmed().toLongLong(&ok);
    // A remark in brackets ("Rock (Live)") is a name, not a number.
    if (!ok) return genre;
    // "(-1)" has become -1 by now and falls outside the range.
    return (n >= 0 && n <= 125) ? mdlID3::GenreName(n) : QStringLiteral("Other");
}

namespace {

// Reads from copy but gives shown to the parser for its errors. An unreadable library yields
// nothing, while one with no usable track yields an empty list.
std::optional<ImportRows> readRows(const QString& copy, const QString& shown, QString* error) {
    using namespace importing;
    const auto library = ParseLibraryCopyAt(copy, shown, error);
    if (!library) return std::nullopt;

    std::vector<ImportListRow> rows;
    for (const clsiTunesDbSong& t : library->tracks) {
        if (t.sName.trimmed().isEmpty() || t.sLocation.trimmed().isEmpty()) continue;
        const QString path = DecodeLocation(t.sLocation);
        const QString file = platform::fs::nativePath(path);
        if (file.isEmpty() || !QFileInfo(file).isFile()) continue;
        QString genre = t.sGenre, track = t.sTrack_Number, bitrate = t.sBit_Rate,
                time = t.sTotal_Time, year = t.sYear;
        // What the library leaves out comes from the file, through the tag control as the
        // import list reads it.
        clsAudioFile audio;
        const audioinfo::TagControlReading tags = audioinfo::AnalyseWithTagControl(path);
        TakeTagControlValues(tags, audio);
        // Format 0 means the tags gave nothing to use.
        if (tags.format != 0) {
            if (genre.isEmpty()) genre = audio.genre;
            // "9/10" gives 9: the number of the track, not of the tracks.
            const auto number = importing::toNumber(tags.track.section(u'/', 0, 0));
            // A number outside 1 to 32767 is dropped, and the track then falls back to "1" below.
            const auto whole = number ? importing::roundToWhole(*number, 1, 32767) : std::nullopt;
            if (track.isEmpty() && whole) track = QString::number(*whole);
            if (bitrate.isEmpty()) bitrate = QString::number(audio.bitrate);
            if (time.isEmpty()) time = QString::number(audio.Length);
            if (year.isEmpty()) year = audio.tYear.trimmed();
        }
        const qint64 size = QFileInfo(file).size();
        // The defaults come after the tags; set earlier, they would make the field look filled and
        // keep the tag's value out.
        if (track.isEmpty()) track = QStringLiteral("1");
        if (year.isEmpty()) year = QStringLiteral("0");

        ImportListRow row;
        row.title = DecodeNumericEntities(t.sName);
        row.artist = DecodeNumericEntities(t.sArtist);
        row.album = DecodeNumericEntities(t.sAlbum);
        row.genre = ImportGenre(genre);
        row.track = track;
        row.bitrate = bitrate;
        row.length = time;
        row.sizeText = FormatByteSize(double(size));
        row.path = path;
        row.seconds = time;
        row.bytes = size;
        row.year = year;
        row.smallIcon = ModMainCode::FileTypeCode(path, QString());
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::optional<ITunesRowsRead> LocateiTunesRows(QString* error) {
    if (gITunesLibraryCopy.trimmed().isEmpty()) Find_iTunesXML();
    const QString copy = gITunesLibraryCopy;
    const QString native = platform::fs::nativePath(copy);
    if (copy.trimmed().isEmpty() || native.isEmpty() || !QFileInfo(native).isFile()) {
        if (error) *error = QStringLiteral("iTunes XML file not found.");
        return std::nullopt;
    }
    const QString shown = LibraryCopyShownAs();
    // Both strings are captured by value, so the reading does not depend on the globals when it
    // runs later on another thread.
    return ITunesRowsRead(
        [copy, shown](QString* readError) { return readRows(copy, shown, readError); });
}

}  // namespace modFindiTunesXML
