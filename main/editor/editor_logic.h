#pragma once
// The song editor's rules that need no window: the ruler code for a sound's length, the
// kilobyte figure of a recording, the genre and tag texts, the export file's name, the
// encoder switch texts and the sound-file filters.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace editor {

// The analyzer's time-scale code for a sound of that many milliseconds.
int TimeScaleCode(qint64 lengthMs);

// Bytes as whole kilobytes, a half going to the even neighbour.
qint64 KilobytesOf(qint64 bytes);

// A genre written as "(17)Rock" becomes "Rock": what follows the last ")".
QString GenreAfterParenthesis(const QString& genre);

// The MP3 tag cleaning: removes or replaces the characters that the encoder's tag
// writer or a file name would trip over.
QString CleanTagText(const QString& text);

// The 126 genre names of the export dialog, in number order.
QStringList ExportGenres();

enum class ExportKind { Aac, Mp3, Ogg, Wav, Wma, InstalledCodec };

// The export file's name for the checked format. The path keeps its letter case; a final
// sound extension (".mp3", ".m4a", ".m4b", ".ogg", ".wav", ".wma", in any case) gives way
// to the format's, a four-letter extension such as ".flac" stays as it is, and any other
// name gets the format's extension added. "Installed Codec" adds none.
QString ExportFileName(const QString& path, ExportKind kind);

// "sound_YYMMDD_HHMMSS" in the temp folder (which ends in a backslash).
QString ExportTempName(const QString& tempFolder, const QDateTime& now);

struct TagTexts {
    QString artist, song, album, year, comment, genre;
};
QString Mp3Switches(int bitrateKbps, const TagTexts& t);
QString OggSwitches(int quality, const TagTexts& t);
QString AacSwitches(const TagTexts& t);

// The settings file's bit rate: a number, or the first number in a label such as
// "Best Quality (320 kbps)"; `fallback` when there is none.
int BitrateFromSetting(const QString& value, int fallback);
// The Ogg quality from "OGG"/"SLD": above 10 it is a percentage, divided by ten and
// rounded with halves to even.
int OggQualityFromSetting(int value);

// The open and save dialogs' filter; `browse` gives the background dialog's form.
QString SoundFileFilter(bool browse = false);

// The longest silence the editor inserts in one go, in milliseconds.
constexpr int kMaxSilenceMs = 60 * 60 * 1000;
// A silence length typed by the user: a whole number from 1 to kMaxSilenceMs, or -1.
int ParseSilenceLength(const QString& text);

// The address of a Load from URL: only http and https are read.
bool IsReadableAddress(const QString& url);

}  // namespace editor

namespace editor {
// Why an export failed, in words, for the recorder's error code.
QString exportErrorText(int code);
}  // namespace editor
