#pragma once
// The rules of a rip that need no window: quality lists and bit rates, the run stamp and
// the output file names, the tag set and the encoder switch texts, the title clean-ups of
// the track list, the space estimate, the recorder's error texts and the cover cache name.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ripping {

// The format option buttons, by index.
enum RipFormat { FormatAac = 0, FormatMp3 = 1, FormatWav = 2 };

// The quality list of a format, in list order; the first entry is chosen when it is filled.
QStringList QualityEntries(int format);

// Starts at 320; every figure of 320, 192, 160, 152, 128, 96, 64 found in the text (in
// that order) sets the bit rate.
int BitrateFromQuality(const QString& quality);

// "M", the four-digit year and the time as HHMMSS.
QString RunStamp(const QDateTime& at);

// The temp folder (Windows form, a backslash added when missing), the stamp, the track
// number and the format's extension.
QString RipFileName(const QString& tempFolder, const QString& stamp, int track, int format);

struct TagSet {
    QString artist, title, album, genre, year;
};
// Empty fields take "Artist", "Title", "Album", "Other" and "0".
TagSet WithDefaults(TagSet tags);

// LAME-style switches of an MP3 track.
QString Mp3Switches(int bitrate, const TagSet& tags);
// FAAC-style switches of the first track (no album) and of every later one.
QString AacSwitchesFirst(int bitrate, const TagSet& tags, const QString& comment);
QString AacSwitchesLater(int bitrate, const TagSet& tags, int track, const QString& comment,
                         const QString& coverPath);

// A title that holds a drive path of a CD track file ("D:\Track01.cda") becomes the bare
// name: its first three characters go, then every ".cda" (any case). Others stay.
QString StripTrackFilePath(const QString& title);
// The plain listing's name of row `row`: "Track <row>" for a ".cda" or blank text.
QString PlainListTitle(const QString& text, int row);
// The named listing's title of track `track`: the path characters become "-", a blank
// result "Track <track>".
QString NamedListTitle(const QString& title, int track);

// Bytes the rip is expected to need on the iPod.
qint64 SpaceEstimate(bool wav, int rows);

// The text that reports a recorder error code.
QString RipErrorText(int code);

// The whole-disc bar after `done` of `rows` rows: a percentage, halves to the even one.
int TotalPercent(int done, int rows);

// An album label's text, or its default when it holds fewer than 3 characters.
QString LabelOrDefault(const QString& caption, const QString& fallback);

// The cover cache file of an artist and album in `cacheFolder` (native): the artist, "_",
// the album and ".jpg", colons removed. Names come from the disc, so anything that would
// reach another folder (separators, a name of dots) is made harmless; empty when nothing
// of the artist is left.
QString CoverCacheFile(const QString& cacheFolder, const QString& artist, const QString& album);

}  // namespace ripping
