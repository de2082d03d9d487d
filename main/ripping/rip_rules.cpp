/*
 * Turns a rip's choices and a track's names into the values a rip works with: file names, encoder
 * switches, list titles, space and progress figures. Nothing is kept between calls, so each result
 * rests on the arguments alone. The parts meet through their values: a quality entry's text is
 * read back into a bitrate, a run's stamp goes into its file names, and a tag set should pass
 * through WithDefaults before a switch builder takes it.
 */
#include "main/ripping/rip_rules.h"

#include <cmath>

namespace ripping {

namespace {
const QChar kQ = QLatin1Char('"');
QString quoted(const QString& s) {
    return kQ + s + kQ;
}
}  // namespace

QStringList QualityEntries(int format) {
    switch (format) {
        case FormatAac:
            return {"High (152 kbps)", "Good (128 kbps)", "Average (96 kbps)", "Low (64 kbps)"};
        case FormatMp3:
            return {"Best (320 kbps)", "Higher (192 kbps)", "High (160 kbps)",
                    "Good (128 kbps)", "Average (96 kbps)", "Low (64 kbps)"};
        default:
            return {"No compression"};
    }
}

// Finds the rate by looking for each figure in the entry's text, so a reworded entry must keep its
// number: "Good (128 kbps)" gives 128. Text with none of them, such as "No compression", gives
// 320. The loop doesn't stop at a match, so the last one in the list wins.
int BitrateFromQuality(const QString& quality) {
    int rate = 320;
    for (int figure : {320, 192, 160, 152, 128, 96, 64})
        if (quality.contains(QString::number(figure), Qt::CaseInsensitive)) rate = figure;
    return rate;
}

QString RunStamp(const QDateTime& at) {
    return QLatin1Char('M') + at.toString(QStringLiteral("yyyyHHmmss"));
}

// The folder is in Windows form, hence the backslash. Stamp M2024130509 and track 3 as MP3 give
// M20241305093.mp3; a format that is neither MP3 nor AAC gets .wav.
QString RipFileName(const QString& tempFolder, const QString& stamp, int track, int format) {
    QString folder = tempFolder;
    if (!folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
    const char* ext = format == FormatMp3 ? ".mp3" : format == FormatAac ? ".m4a" : ".wav";
    return folder + stamp + QString::number(track) + QLatin1String(ext);
}

TagSet WithDefaults(TagSet t) {
    if (t.artist.isEmpty()) t.artist = QStringLiteral("Artist");
    if (t.title.isEmpty()) t.title = QStringLiteral("Title");
    if (t.album.isEmpty()) t.album = QStringLiteral("Album");
    if (t.genre.isEmpty()) t.genre = QStringLiteral("Other");
    // The switch builders write the year without quotes, so an empty one would leave its switch
    // with no value before the next switch.
    if (t.year.isEmpty()) t.year = QStringLiteral("0");
    return t;
}

QString Mp3Switches(int bitrate, const TagSet& t) {
    return QStringLiteral(" --add-id3v2 --ignore-tag-errors -p -b ") + QString::number(bitrate) +
           " --ta " + quoted(t.artist) + " --tt " + quoted(t.title) + " --tl " + quoted(t.album) +
           " --ty " + t.year + " --tg " + quoted(t.genre);
}

QString AacSwitchesFirst(int bitrate, const TagSet& t, const QString& comment) {
    QString s = QStringLiteral("-w -b ") + QString::number(bitrate) + "  --artist " +
                quoted(t.artist) + " --title " + quoted(t.title) + " --genre " + quoted(t.genre) +
                " --track 1 --year " + t.year;
    if (!comment.isEmpty()) s += " --comment " + quoted(comment);
    return s;
}

// Unlike the first track's switches, these carry the album, the track's own number and, when there
// is one, the cover. An empty comment or cover path drops its switch altogether.
QString AacSwitchesLater(int bitrate, const TagSet& t, int track, const QString& comment,
                         const QString& coverPath) {
    QString s = QStringLiteral("-w -b ") + QString::number(bitrate) + "  --album " +
                quoted(t.album) + " --artist " + quoted(t.artist) + " --title " + quoted(t.title) +
                " --genre " + quoted(t.genre) + " --track " + QString::number(track) + " --year " +
                t.year;
    if (!comment.isEmpty()) s += " --comment " + quoted(comment);
    if (!coverPath.isEmpty()) s += "  --cover-art " + quoted(coverPath);
    return s;
}

QString StripTrackFilePath(const QString& title) {
    if (!title.contains(QLatin1String(":\\"), Qt::CaseInsensitive)) return title;
    // Skips the three characters of a drive root: "D:\Track01.cda" becomes "Track01". Deeper
    // folders would stay in the title.
    QString rest = title.mid(3);
    rest.remove(QLatin1String(".cda"), Qt::CaseInsensitive);
    return rest;
}

QString PlainListTitle(const QString& text, int row) {
    if (text.contains(QLatin1String(".cda"), Qt::CaseInsensitive) || text.trimmed().isEmpty())
        return QStringLiteral("Track ") + QString::number(row);
    return text;
}

QString NamedListTitle(const QString& title, int track) {
    QString t = title;
    for (const char* c : {"/", "\\", "|", "~", "$", "%", "^", "*", "?"})
        t.replace(QLatin1String(c), QLatin1String("-"));
    if (t.trimmed().isEmpty()) return QStringLiteral("Track ") + QString::number(track);
    return t;
}

qint64 SpaceEstimate(bool wav, int rows) {
    // WAV counts as 681,574,400 bytes however many rows there are; otherwise 12 rows need
    // 120,000,000. The cast comes before the multiplication because 215 rows would already
    // overflow a 32-bit int.
    return wav ? 650LL * 1048576 : static_cast<qint64>(rows) * 10000000;
}

QString RipErrorText(int code) {
    switch (code) {
        case -41:
            return QStringLiteral("NO AUDIO TRACK FOUND.");
        case -53:
            return QStringLiteral("ERR INVALID INPUT FORMAT.");
        case -42:
            return QStringLiteral("ERR CD DRIVE BUSY.");
        case -37:
            return QStringLiteral("ERR CD INVALID TRACK.");
        case -62:
            return QStringLiteral("ERR CD MCI ERROR.");
        default:
            return QStringLiteral("ERR UNKNOWN");
    }
}

int TotalPercent(int done, int rows) {
    if (rows <= 0) return 0;
    // Under the default rounding mode halves go to the even number: 1 of 8 is 12.5 and gives 12, 3
    // of 8 is 37.5 and gives 38.
    return static_cast<int>(std::nearbyint(double(done) / double(rows) * 100.0));
}

QString LabelOrDefault(const QString& caption, const QString& fallback) {
    return caption.trimmed().size() < 3 ? fallback : caption;
}

// Builds one file name from both names: "AC/DC" and "Live: One" give "AC-DC_Live One.jpg". An
// artist that is blank once cleaned gives an empty path, while a blank album is accepted.
QString CoverCacheFile(const QString& cacheFolder, const QString& artist, const QString& album) {
    auto part = [](QString s) {
        s.remove(QLatin1Char(':'));
        for (QChar c : {QChar(u'/'), QChar(u'\\'), QChar(0)}) s.replace(c, QChar(u'-'));
        return s;
    };
    const QString a = part(artist);
    if (a.trimmed().isEmpty()) return {};
    QString name = a + QLatin1Char('_') + part(album) + QStringLiteral(".jpg");
    // With the separators gone the name is one component; only a leading dot could still
    // hide it or, with ".." before the underscore, nothing else.
    if (name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));
    QString folder = cacheFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + name;
}

}  // namespace ripping
