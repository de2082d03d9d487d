#pragma once
// One song of a sync job as it crosses from the main program to the worker: the fields of
// its line in the job file, by name. The line is composed and read here only.
#include <QString>
#include <QStringList>

namespace modJobFiles {

struct SyncRecord {
    // The sync list's cells (the first three cleaned for a name), then the song model's
    // bit rate and the target path in the iTunes music folder, in the order of the line.
    QString title, artist, album, genre, length, filesize, trackNbr, comments, rating, filetype,
        filename, index, status, bitrate, iTunesPath;

    // How many fields the line held when it was read; a record made here holds them all.
    int fieldsRead = 15;

    // The fields in the order of the line.
    QStringList fields() const;
    // The line, without its line end.
    QString compose() const;

    static SyncRecord fromFields(const QStringList& fields);
    static SyncRecord parse(const QString& line);

    // Empty when the record holds every field; otherwise what is wrong with it, as the user
    // is told. A line cut short names no target the sync could trust.
    QString damage() const;

    bool operator==(const SyncRecord& other) const { return fields() == other.fields(); }
};

}  // namespace modJobFiles
