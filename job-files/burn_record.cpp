/*
 * Converts burn list rows to job lines and back, with one table of member pointers setting the
 * field order for both directions.
 */
#include "job-files/burn_record.h"

#include <iterator>

#include "job-files/job_files.h"
#include "job-files/record_fields.h"

namespace modJobFiles {

namespace {

// Reordering entries changes the line format and also the cell each member takes in fromCells:
// cell 10 becomes filename.
constexpr QString BurnRecord::*kOrder[] = {
    &BurnRecord::title,  &BurnRecord::artist,   &BurnRecord::album,    &BurnRecord::genre,
    &BurnRecord::length, &BurnRecord::filesize, &BurnRecord::trackNbr, &BurnRecord::comments,
    &BurnRecord::rating, &BurnRecord::filetype, &BurnRecord::filename, &BurnRecord::index,
    &BurnRecord::wavLoc};
// Stops the build when a member is added to the table without raising kBurnFields, or the reverse.
static_assert(std::size(kOrder) == std::size_t(kBurnFields));

}  // namespace

BurnRecord BurnRecord::fromCells(const QStringList& cells) {
    QStringList cleaned;
    // value(i) is empty past the end, so a short row still yields 13 fields.
    for (int i = 0; i < kBurnFields; ++i) cleaned << CleanJobCell(cells.value(i));
    return fromFields(cleaned);
}

QStringList BurnRecord::fields() const {
    return FieldsOf(*this, kOrder);
}

QString BurnRecord::compose() const {
    return ComposeWorkerJobLine(fields());
}

BurnRecord BurnRecord::fromFields(const QStringList& fields) {
    BurnRecord record;
    ReadFields(record, kOrder, fields);
    return record;
}

BurnRecord BurnRecord::parse(const QString& line) {
    return fromFields(ParseWorkerJobLine(line));
}

QString BurnRecord::damage() const {
    return LineDamage(fieldsRead, kBurnFields, kBurnFields, QStringLiteral("burnt"));
}

}  // namespace modJobFiles
