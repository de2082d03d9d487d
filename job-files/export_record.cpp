#include "job-files/export_record.h"

#include <iterator>

#include "job-files/job_files.h"
#include "job-files/record_fields.h"

namespace modJobFiles {

namespace {

// The members in the order of the line: the one list both directions go by.
constexpr QString ExportRecord::*kOrder[] = {
    &ExportRecord::title,    &ExportRecord::artist,   &ExportRecord::album,
    &ExportRecord::genre,    &ExportRecord::length,   &ExportRecord::filesize,
    &ExportRecord::trackNbr, &ExportRecord::comments, &ExportRecord::rating,
    &ExportRecord::filetype, &ExportRecord::filename, &ExportRecord::index,
    &ExportRecord::year,     &ExportRecord::bitrate};
static_assert(std::size(kOrder) == std::size_t(kExportFields));

// The fields the export window reads: the row's text and its twelve columns.
constexpr int kFieldsRead = 13;

}  // namespace

QStringList ExportRecord::fields() const {
    return FieldsOf(*this, kOrder);
}

QString ExportRecord::compose() const {
    return ComposeWorkerJobLine(fields());
}

ExportRecord ExportRecord::fromFields(const QStringList& fields) {
    ExportRecord record;
    ReadFields(record, kOrder, fields);
    return record;
}

ExportRecord ExportRecord::parse(const QString& line) {
    return fromFields(ParseWorkerJobLine(line));
}

QString ExportRecord::damage() const {
    return LineDamage(fieldsRead, kFieldsRead, kExportFields, QStringLiteral("exported"));
}

}  // namespace modJobFiles
