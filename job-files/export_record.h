#pragma once
// One song of an export job as it crosses from the main program to the worker: the fields
// of its line in the export job file, by name. The line is composed and read here only, so
// the two programs cannot disagree about which position holds what.
#include <QString>
#include <QStringList>

namespace modJobFiles {

struct ExportRecord {
    // The song list's cells as the main window showed them (cleaned by the request), then
    // the song model's bit rate, in the order of the line.
    QString title, artist, album, genre, length, filesize, trackNbr, comments, rating, filetype,
        filename, index, year, bitrate;

    // How many fields the line held when it was read; a record made here holds them all.
    int fieldsRead = 14;

    // The fields in the order of the line.
    QStringList fields() const;
    // The line, without its line end.
    QString compose() const;

    // The record of a line's fields: a field the line lacks stays empty, fields past the
    // last are not read (a sync job read by the export carries two more).
    static ExportRecord fromFields(const QStringList& fields);
    // The record of a line without its line end.
    static ExportRecord parse(const QString& line);

    // Empty when the record holds every field the export reads (0 to 12). Otherwise what is
    // wrong with it, as the user is told: a line cut short, most often by a line break inside
    // a cell, names no song file the export could trust.
    QString damage() const;

    // Equal in every field; how the record was read does not count.
    bool operator==(const ExportRecord& other) const { return fields() == other.fields(); }
};

}  // namespace modJobFiles
