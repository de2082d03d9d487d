/*
 * Works out the editor's values from plain inputs: ruler codes, cleaned tag texts, export names,
 * encoder switches, file filters and error sentences. The functions keep no changing state and
 * touch no window, so they can be called in any order. For an export, cleaned texts travel in a
 * TagTexts into one of the switch builders, while the name and quality rules are applied
 * separately. Unusable input is mostly answered by a fallback, -1 or false.
 */
#include "main/editor/editor_logic.h"

#include <QRegularExpression>
#include <cmath>

#include "platform/media/codec.h"
#include "platform/tags/text.h"

namespace editor {

// Upper bounds are inclusive: 5000 gives 106 and 5001 gives 104. Zero falls in the first step.
int TimeScaleCode(qint64 lengthMs) {
    if (lengthMs <= 5000) return 106;
    if (lengthMs <= 10000) return 104;
    if (lengthMs <= 300000) return 103;
    return 102;
}

qint64 KilobytesOf(qint64 bytes) {
    // Under the default rounding mode 1536 bytes (1.5) and 2560 bytes (2.5) both give 2.
    return static_cast<qint64>(std::nearbyint(static_cast<double>(bytes) / 1024.0));
}

QString GenreAfterParenthesis(const QString& genre) {
    const int at = genre.lastIndexOf(QLatin1Char(')'));
    // A genre that ends in ")" comes back empty; one without ")" is unchanged.
    return at < 0 ? genre : genre.mid(at + 1);
}

QString CleanTagText(const QString& text) {
    QString t = text;
    const auto cs = Qt::CaseInsensitive;
    // The entities must go before the semicolon does: once ";" were removed, "&lt;" would no
    // longer match and "&lt" would stay in the text. An entity vanishes, while a real "<" becomes
    // a dash below.
    for (const char* gone : {"?", "\"", "/", "&lt;", "&gt;"}) t.remove(QLatin1String(gone), cs);
    t.replace(QLatin1Char('>'), QLatin1Char('-'));
    t.replace(QLatin1Char('<'), QLatin1Char('-'));
    for (const char* gone : {"*", "|", ";", "[", "]", "="}) t.remove(QLatin1String(gone), cs);
    // Only a backslash next to a dot is replaced, so "a.\b" becomes "a-b"; other backslashes stay.
    t.replace(QLatin1String(".\\"), QLatin1String("-"));
    t.replace(QLatin1String("\\."), QLatin1String("-"));
    return t;
}

QStringList ExportGenres() {
    QStringList names;
    // Starts at 0 without gaps, so a name's position in the list is its genre number.
    for (long i = 0; i <= 125; ++i) {
        auto n = platform::tags::genreName(i);
        names << QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
    }
    return names;
}

QString ExportFileName(const QString& path, ExportKind kind) {
    QString p = path;
    static const QStringList sound = {".mp3", ".m4a", ".m4b", ".ogg", ".wav", ".wma"};
    for (const QString& ext : sound) {
        if (p.endsWith(ext, Qt::CaseInsensitive)) {
            p.chop(ext.size());
            // At most one extension is removed: "a.wav.mp3" becomes "a.wav", and for Ogg the
            // result is "a.wav.ogg". Without the break the ".wav" would go as well.
            break;
        }
    }
    if (kind == ExportKind::InstalledCodec) return p;
    // In "song.flac" the dot is at index 4 of 9 characters, so the name is kept. The length test
    // keeps the index from going negative.
    if (p.size() >= 5 && p.at(p.size() - 5) == QLatin1Char('.')) return p;
    switch (kind) {
        case ExportKind::Aac:
            return p + ".m4a";
        case ExportKind::Mp3:
            return p + ".mp3";
        case ExportKind::Ogg:
            return p + ".ogg";
        case ExportKind::Wav:
            return p + ".wav";
        case ExportKind::Wma:
            return p + ".wma";
        case ExportKind::InstalledCodec:
            break;
    }
    return p;
}

QString ExportTempName(const QString& tempFolder, const QDateTime& now) {
    // Both parts come from the same moment, so they cannot straddle midnight. Case matters in the
    // patterns: MM is the month, mm the minutes.
    return tempFolder + "sound_" + now.toString("yyMMdd") + "_" + now.toString("HHmmss");
}

namespace {
// Keeps a value with spaces as one argument, and gives an empty value a visible "" so its switch
// does not take the next word.
QString quoted(const QString& v) {
    return "\"" + v + "\"";
}
}  // namespace

QString Mp3Switches(int bitrateKbps, const TagTexts& t) {
    // Begins with a space, as the Ogg text does, so it can directly follow other text; the AAC
    // text begins without one.
    return " --add-id3v2 --ignore-tag-errors -p -b " + QString::number(bitrateKbps) + " --ta " +
           quoted(t.artist) + " --tt " + quoted(t.song) + " --tl " + quoted(t.album) + " --ty " +
           t.year + " --tc " + quoted(t.comment) + " --tg " + quoted(t.genre);
}

QString OggSwitches(int quality, const TagTexts& t) {
    return " --quality " + QString::number(quality) + " --artist " + quoted(t.artist) +
           " --title " + quoted(t.song) + " --album " + quoted(t.album) + " --genre " +
           quoted(t.genre) + " --date " + t.year + " --tracknum 1" + " --comment " +
           quoted(t.comment);
}

QString AacSwitches(const TagTexts& t) {
    return "-w --artist " + quoted(t.artist) + " --title " + quoted(t.song) + " --album " +
           quoted(t.album) + " --genre " + quoted(t.genre) + " --year " + t.year + " --comment " +
           quoted(t.comment);
}

int BitrateFromSetting(const QString& value, int fallback) {
    bool ok = false;
    // A plain number is taken whole, sign included; just text that fails this is searched for its
    // first run of digits.
    const int whole = value.trimmed().toInt(&ok);
    if (ok) return whole;
    static const QRegularExpression number(QStringLiteral("(\\d+)"));
    const auto m = number.match(value);
    return m.hasMatch() ? m.captured(1).toInt() : fallback;
}

int OggQualityFromSetting(int value) {
    // 10 stays 10, but 11 becomes 1; 25 gives 2 and 35 gives 4. Values up to 10 pass unchanged.
    if (value > 10) return static_cast<int>(std::nearbyint(value / 10.0));
    return value;
}

QString SoundFileFilter(bool browse) {
    // Each entry is a label and its patterns split by "|", and the join uses the same mark, so the
    // pairs must stay complete. A new sound type belongs in both halves of the first entry. The
    // browse form changes one entry in place, leaving the positions alike.
    const QStringList entries = {
        "Supported sound formats "
        "(*.mp3;*.mp2;*.wav;*.ogg;*.aiff;*.wma;*.wmv;*.asx;*.asf;*.m4a;*.mp4;*.flac;*.aac;*.ac3;*."
        "wv)|*.mp3;*.mp2;*.wav;*.ogg;*.aiff;*.wma;*.wmv;*.asx;*.asf;*.m4a;*.mp4;*.flac;*.aac;*."
        "ac3;*.wv",
        "MP3 and MP2 sounds (*.mp3;*.mp2)|*.mp3;*.mp2",
        "AAC and MP4 sounds (*.aac;*.mp4)|*.aac;*.mp4",
        "WAV sounds (*.wav)|*.wav",
        "OGG Vorbis sounds (*.ogg)|*.ogg",
        "AIFF sounds (*.aiff)|*.aiff",
        "Windows Media sounds (*.wma;*.wmv;*.asx;*.asf)|*.wma;*.wmv;*.asx;*.asf",
        "AC3 sounds (*.ac3)|*.ac3",
        browse ? "ALAC sounds (*.m4p;*.m4a)|*.m4p;*.m4a" : "ALAC sounds (*.m4a)|*.m4a",
        "FLAC sounds (*.flac)|*.flac",
        "WavPack sounds (*.wv)|*.wv",
        "All files (*.*)|*.*",
    };
    return entries.join(QLatin1Char('|'));
}

int ParseSilenceLength(const QString& text) {
    bool ok = false;
    // Parsed as 64 bits and range-checked before narrowing: "3600000" passes, while "3600001", "0"
    // and "abc" give -1.
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 1 || v > kMaxSilenceMs) return -1;
    return static_cast<int>(v);
}

bool IsReadableAddress(const QString& url) {
    const QString u = url.trimmed().toLower();
    return (u.startsWith("http://") && u.size() > 7) || (u.startsWith("https://") && u.size() > 8);
}

}  // namespace editor

namespace editor {
QString exportErrorText(int code) {
    namespace err = platform::media::err;
    switch (code) {
        case err::FileCreation:
            return "The file could not be written: the folder is missing, read-only or full.";
        case err::NoSound:
            return "There is no sound to export.";
        case err::OutOfRange:
            return "The encoder settings or the range are not valid for this format.";
        case err::InvalidFile:
            return "The sound could not be read back for the export.";
        case err::RecorderBusy:
            return "The recorder is still busy with another task.";
        // Three codes share one sentence, since each leaves the user without a usable encoder.
        case err::NotForFormat:
        case err::Unsupported:
        case err::NoDriver:
            return "No encoder for this format is installed.";
        default:
            return "The encoder reported an error.";
    }
}
}  // namespace editor
