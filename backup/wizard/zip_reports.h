#pragma once
// The zip control's reports that the backup and the restore pass on to their windows alike.

#include <QObject>
#include <QString>

#include "platform/zip/zip.h"

namespace modWizard {

// Where a run is, in percent: of the file in hand and of the whole. The window reads it at its
// own pace; the events that move it come by the thousand a second.
struct RunProgress {
    int file = 0;
    int total = 0;
};

// Keeps `progress` as the zip control's reports of the whole run, of the archive's contents
// and of its move into place give it; the job's file status handler sets the file's share.
inline void keepProgress(platform::zip::ZipControl& zip, QObject* job, RunProgress& progress) {
    using platform::zip::ZipControl;
    QObject::connect(&zip, &ZipControl::GlobalStatus64, job,
                     [&progress](int percent) { progress.total = percent; });
    for (auto event : {&ZipControl::WritingZipContentsStatus, &ZipControl::MovingTempFileStatus})
        QObject::connect(&zip, event, job, [&progress](int percent) { progress.file = percent; });
}

// Passes on the archive being moved into place and the files skipped or warned about, as
// log lines the window shows. Job: a QObject with the signals movingArchive(int) and
// log(QString, bool).
template <class Job>
void passOnZipReports(platform::zip::ZipControl& zip, Job* job) {
    using platform::zip::ZipControl;
    QObject::connect(&zip, &ZipControl::MovingTempFileStatus, job,
                     [job](int percent) { emit job->movingArchive(percent); });
    QObject::connect(
        &zip, &ZipControl::SkippingFile64, job, [job](const QString& name, int reason) {
            emit job->log("Skipping " + name + ": " +
                              ZipControl::description(platform::zip::kind::Skipping, reason),
                          false);
        });
    QObject::connect(&zip, &ZipControl::Warning, job, [job](const QString& name, int code) {
        emit job->log("Warning: " + name + " - " +
                          ZipControl::description(platform::zip::kind::Warning, code),
                      false);
    });
}

}  // namespace modWizard
