#pragma once
// Inside the database module: a song's values from its work-file line, for the reader.
#include <QByteArrayView>
#include <QLatin1String>
#include <QString>

#include "main/database/db_classes.h"
#include "main/database/db_line_text.h"

namespace modDB::detail {

// A line's text: UTF-8, or Windows-1252 where the text it came from is not UTF-8.
QString lineText(bool utf8, QByteArrayView v);
// Whether `value` is `name` but for case (the names are ASCII: the lengths must match).
bool isNamed(const QString& value, QLatin1String name);
// The album and artist a song shows for its line's values.
QString shownAlbum(QString album);
QString shownArtist(QString artist);
// The database-id seed of a dbid's sixteen hex digits.
qint64 seedOfBytes(QByteArrayView raw);
// The song's kept line: the line's bytes with the value after `eq` made `value` in the same
// copy; false where replaceValueInPlace would not change it in place.
bool keepWithValue(SongLine& kept, QByteArrayView line, const LineBytes& scan, qsizetype eq,
                   const QString& value);
// Song `position` from its line's bytes: returns the count of values that should have been
// numbers and were not. `line` is the reader's own room for the line's text; the song keeps
// the line's bytes.
int readSong(clsDbSong& song, qint32 position, QByteArrayView fileBytes, bool utf8, QString& line,
             ValuePool& pool, AttrValues& a, QString& decoded, const Numbers& numbers, qint64& seed,
             bool& yearUnreadable);

}  // namespace modDB::detail
