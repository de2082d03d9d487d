/*
 * Turns a sync record into its job file line and back, with kOrder as the one list both directions
 * walk. compose() goes through fields(); parse() goes through fromFields(), which also notes the
 * field count that damage() later judges.
 */
#include "job-files/sync_record.h"

#include <iterator>

#include "job-files/job_files.h"
#include "job-files/record_fields.h"

namespace modJobFiles {

namespace {

constexpr QString SyncRecord::*kOrder[] = {
    &SyncRecord::title,  &SyncRecord::artist,   &SyncRecord::album,     &SyncRecord::genre,
    &SyncRecord::length, &SyncRecord::filesize, &SyncRecord::trackNbr,  &SyncRecord::comments,
    &SyncRecord::rating, &SyncRecord::filetype, &SyncRecord::filename,  &SyncRecord::index,
    &SyncRecord::status, &SyncRecord::bitrate,  &SyncRecord::iTunesPath};
static_assert(std::size(kOrder) == std::size_t(kSyncFields));

}  // namespace

QStringList SyncRecord::fields() const {
    return FieldsOf(*this, kOrder);
}

QString SyncRecord::compose() const {
    return ComposeWorkerJobLine(fields());
}

SyncRecord SyncRecord::fromFields(const QStringList& fields) {
    SyncRecord record;
    ReadFields(record, kOrder, fields);
    return record;
}

SyncRecord SyncRecord::parse(const QString& line) {
    return fromFields(ParseWorkerJobLine(line));
}

// No field may be missing here: a line of 14 is reported as "(14 of 15 fields)", while 15 or more
// give an empty text.
QString SyncRecord::damage() const {
    return LineDamage(fieldsRead, kSyncFields, kSyncFields, QStringLiteral("copied"));
}

}  // namespace modJobFiles
