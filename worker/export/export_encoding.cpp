/*
 * Turns a format text and a quality number into the settings and switches with which a
 * SoundRecorder encodes a song. BranchOf picks the encoder, RateFor turns the quality into that
 * encoder's scale, and ApplyTo sets the recorder from both. The caller's song record is changed on
 * the way: its comments are cut, and some formats fill in a genre or year.
 */
#include "worker/export/export_encoding.h"

#include <cmath>

#include "platform/media/recorder.h"

namespace modExportEncoding {

namespace {

// Keeps a value with spaces as one argument, and lets an empty value still hold its place after
// its switch.
QString quoted(const QString& value) {
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// Cuts before it trims, so the result can be under 100 characters although more text followed: 120
// characters that open with three spaces give at most 97.
QString cutComments(const QString& comments) {
    QString cut = comments.left(100);
    while (!cut.isEmpty() && cut.back() == QLatin1Char(' ')) cut.chop(1);
    while (!cut.isEmpty() && cut.front() == QLatin1Char(' ')) cut.remove(0, 1);
    return cut;
}

}  // namespace

// Ignores case, and the first match wins: a text with both "mp3" and "wav" gives Mp3.
Branch BranchOf(const QString& formatText) {
    const QString f = formatText.toLower();
    if (f.contains(QLatin1String("mp3"))) return Branch::Mp3;
    if (f.contains(QLatin1String("aac"))) return Branch::Aac;
    if (f.contains(QLatin1String("ogg"))) return Branch::Ogg;
    if (f.contains(QLatin1String("wma"))) return Branch::Wma;
    if (f.contains(QLatin1String("wav"))) return Branch::Wav;
    return Branch::None;
}

QString ExtensionOf(Branch branch) {
    switch (branch) {
        case Branch::Mp3:
            return QStringLiteral(".mp3");
        case Branch::Aac:
            return QStringLiteral(".m4a");
        case Branch::Ogg:
            return QStringLiteral(".ogg");
        case Branch::Wma:
            return QStringLiteral(".wma");
        case Branch::Wav:
            return QStringLiteral(".wav");
        case Branch::None:
            break;
    }
    return {};
}

// A quality of 0 selects the encoder's default here; other values pass through, except for Ogg.
int RateFor(Branch branch, int quality) {
    switch (branch) {
        case Branch::Mp3:
            return quality == 0 ? 320 : quality;
        case Branch::Aac:
            return quality == 0 ? 152 : quality;
        case Branch::Ogg:
            // Ogg takes a tenth of the number: 0 becomes 100 and gives 10, and 128 gives 12.8,
            // rounded to 13.
            return int(std::nearbyint((quality == 0 ? 100 : quality) / 10.0));
        case Branch::Wma:
            return quality == 0 ? 100 : quality;
        default:
            return 0;
    }
}

QString Mp3Switches(int rate, SongRecord& song) {
    song.comments = cutComments(song.comments);
    return QStringLiteral(" --add-id3v2 --ignore-tag-errors -p -b ") + QString::number(rate) +
           QStringLiteral(" --ta ") + quoted(song.artist) + QStringLiteral(" --tt ") +
           quoted(song.title) + QStringLiteral(" --tl ") + quoted(song.album) +
           QStringLiteral(" --ty ") + quoted(song.year) + QStringLiteral(" --tg ") +
           quoted(song.genre) + QStringLiteral(" --tc ") + quoted(song.comments);
}

QString AacSwitches(int rate, SongRecord& song) {
    song.comments = cutComments(song.comments);
    // The replacement is written to the record, so the caller sees "None" too.
    if (song.genre.isEmpty()) song.genre = QStringLiteral("None");
    return QStringLiteral("-w -b ") + QString::number(rate) + QStringLiteral(" --artist ") +
           quoted(song.artist) + QStringLiteral(" --title ") + quoted(song.title) +
           QStringLiteral(" --album ") + quoted(song.album) + QStringLiteral(" --genre ") +
           quoted(song.genre) + QStringLiteral(" --year ") + song.year;
}

QString OggSwitches(int q, SongRecord& song) {
    song.comments = cutComments(song.comments);
    // Only the exact text "0" is replaced; an empty year stays empty.
    if (song.year == QLatin1String("0")) song.year = QStringLiteral("2000");
    if (song.genre.isEmpty()) song.genre = QStringLiteral("None");
    return QStringLiteral(" --quality ") + QString::number(q) + QStringLiteral(" --artist ") +
           quoted(song.artist) + QStringLiteral(" --title ") + quoted(song.title) +
           QStringLiteral(" --album ") + quoted(song.album) + QStringLiteral(" --genre ") +
           quoted(song.genre) + QStringLiteral(" --date ") + song.year +
           QStringLiteral(" --tracknum ") + song.trackNbr;
}

void ApplyTo(platform::media::SoundRecorder& r, Branch branch, int quality, SongRecord& song) {
    using namespace platform::media;
    const int rate = RateFor(branch, quality);
    switch (branch) {
        case Branch::Mp3:
            r.ExportFormat = ExportMp3;
            r.Mp3EncodeMode = 3;
            r.Mp3EncoderSwitches = Mp3Switches(rate, song);
            break;
        case Branch::Aac:
            r.ExportFormat = ExportAac;
            r.AacEncodeMode = 1;
            r.AacUseEncoderSwitches = true;
            r.AacEncoderSwitches = AacSwitches(rate, song);
            break;
        case Branch::Ogg:
            r.ExportFormat = ExportOgg;
            r.OggEncodeMode = 2;
            // Already divided by ten in RateFor, and the same number goes into --quality.
            r.OggQuality = rate;
            r.OggEncoderSwitches = OggSwitches(rate, song);
            break;
        case Branch::Wma:
            // This format builds no switches, so the comments are cut here to leave the record as
            // the other encoders do.
            song.comments = cutComments(song.comments);
            (void)r.IsWmaEncoderAvailable();
            r.ExportFormat = ExportWma;
            r.WmaEncodeMode = 0;
            r.WmaQuality = rate;
            break;
        case Branch::Wav:
            r.WavEncodeMode = 1;
            break;
        // An unknown format leaves both recorder and song untouched.
        case Branch::None:
            break;
    }
}

}  // namespace modExportEncoding
