#pragma once
// The tags of one audio file on the PC, filled through Tagwell in one call with defaults
// where a value is missing.
#include <QString>

class clsAudioFile {
public:
    QString artist;
    QString title;
    QString album;
    QString genre;
    QString comment;  // never filled: Tagwell is not asked for it
    QString tYear;
    qint32 bitrate = 0;   // kbit/s
    qint32 Length = 0;    // whole seconds; 32 bits, so long audiobooks keep their length
    qint64 filesize = 0;  // bytes; 64 bits, so files over 2 GiB keep their size
    qint32 Track = 0;

    // Always True. `FileName` is the file's full path.
    bool LoadInfo(const QString& FileName);

    // The record's track for the track text Tagwell gives; 1 when it is no whole number.
    static qint32 TrackOf(const QString& trackText);

private:
    void readTags(const QString& FileName);
};
