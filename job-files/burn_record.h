#pragma once
// One song of a disc-write job as it crosses from the main program to the worker: the
// fields of its line in the job file, by name. The line is composed and read here only.
#include <QString>
#include <QStringList>

namespace modJobFiles {

struct BurnRecord {
    // The burn list's cells in the order of the line. The last carries the list's Year cell
    // into the worker's "Wav Loc" column, which shows it (out of sight) until the worker names
    // the row's WAV file there; the worker keeps that name itself and never reads the field.
    QString title, artist, album, genre, length, filesize, trackNbr, comments, rating, filetype,
        filename, index, wavLoc;

    // How many fields the line held when it was read; a record made here holds them all.
    int fieldsRead = 13;

    // A burn list row's cells (its text and its twelve columns) made fit for the job file:
    // each cleaned as a field is (modJobFiles::CleanJobCell); a missing cell is empty.
    static BurnRecord fromCells(const QStringList& cells);

    QStringList fields() const;
    QString compose() const;

    static BurnRecord fromFields(const QStringList& fields);
    static BurnRecord parse(const QString& line);

    // Empty when the record holds every field; otherwise what is wrong with it, as the user
    // is told. A line cut short names no song file the disc could trust.
    QString damage() const;

    bool operator==(const BurnRecord& other) const { return fields() == other.fields(); }
};

}  // namespace modJobFiles
