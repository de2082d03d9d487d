#pragma once
// The one way a job record's named members become the fields of its line and back: each
// record lists its members once, in the order of the line, and both directions go by that
// list, so the writer and the reader cannot disagree about which position holds what.
#include <QString>
#include <QStringList>
#include <cstddef>

namespace modJobFiles {

template <class Record, std::size_t N>
QStringList FieldsOf(const Record& record, QString Record::*const (&order)[N]) {
    QStringList out;
    out.reserve(qsizetype(N));
    for (auto member : order) out.append(record.*member);
    return out;
}

// A field the line lacks leaves its member empty; fields past the last are not read.
template <class Record, std::size_t N>
void ReadFields(Record& record, QString Record::*const (&order)[N], const QStringList& fields) {
    for (std::size_t i = 0; i < N; ++i) record.*order[i] = fields.value(qsizetype(i));
    record.fieldsRead = int(fields.size());
}

// What the user is told of a record whose line was cut short (most often by a line break
// inside a cell): empty when it holds the `needed` fields the job reads, otherwise how many
// of the line's `whole` fields it held and what was not done with it ("copied").
inline QString LineDamage(int fieldsRead, int needed, int whole, const QString& notDone) {
    if (fieldsRead >= needed) return {};
    return QStringLiteral("its line in the job file is damaged (%1 of %2 fields), so it was not %3")
        .arg(fieldsRead)
        .arg(whole)
        .arg(notDone);
}

}  // namespace modJobFiles
