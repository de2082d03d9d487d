/*
 * Rips a list of CD tracks one at a time to temp files, then passes those files to the iPod.
 * start() prepares row 1 and arms a timer; after that, signals drive the run: the recorder's stop
 * signal arms the step timer, whose tick moves row_ on and starts the next track. After the last
 * row, or once the disc is gone, CopyCDfilesToiPod() builds the import list and runs the transfer,
 * and handedOver() clears up, picks the outcome and emits finished. Rows count from 1, while
 * files_ is indexed from 0, hence the row - 1 throughout. running_ brackets the whole run, and the
 * database is marked busy for the same span.
 */
#include "main/ripping/rip_job.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <filesystem>
#include <system_error>

#include "common/name_helpers.h"
#include "main/database/db_globals.h"
#include "platform/fs/fs.h"
#include "platform/media/recorder.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/timer/timer.h"

using namespace ripping;

namespace {

bool sameText(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Text that goes between the quotes of an encoder switch: a double quote would end the
// value and let a disc's title add switches of its own.
QString switchValue(const QString& s) {
    QString v = s;
    // A title such as Love "Live" becomes Love 'Live', so the quotes around the value still pair
    // up.
    v.replace(QLatin1Char('"'), QLatin1Char('\''));
    return v;
}

// The year stands unquoted in the switches: only its first word is taken.
QString yearValue(const QString& s) {
    const QString t = switchValue(s).trimmed();
    // "2004 Remaster" gives "2004"; without the cut, "Remaster" would reach the encoder as a
    // separate argument. Trimming first keeps a leading blank from yielding an empty year.
    const int blank = t.indexOf(QRegularExpression(QStringLiteral("\\s")));
    return blank < 0 ? t : t.left(blank);
}

void removeFile(const QString& windowsPath) {
    if (const auto native = platform::fs::toNative(windowsPath.toStdString())) {
        std::error_code ec;
        // The error_code overload does not throw, and a file that is not there is no error, so
        // this can be called for a name that may never have been written.
        std::filesystem::remove(*native, ec);
    }
}

}  // namespace

RipJob::RipJob(Peers peers, Hooks hooks, QObject* parent)
    : QObject(parent), peers_(peers), hooks_(std::move(hooks)) {}

// Cut before the members go, since QObject's own destructor, which would also drop them, runs only
// after they are destroyed. Between runs the list is empty.
RipJob::~RipJob() {
    for (const auto& c : connections_) disconnect(c);
}

int RipJob::question(const QString& text, int buttons, const QString& caption) {
    // With no ask hook the answer is 0 and the run carries on as if the message had been shown.
    return hooks_.ask ? hooks_.ask(text, buttons, caption) : 0;
}

// Turns the recorder's track number into a list row, as the two differ when only some tracks are
// chosen: with tracks 3, 5 and 9 listed, number 5 is row 2. Returns 0 when no row has the number,
// so callers must check before indexing files_.
int RipJob::rowOfTrack(int number) const {
    for (int r = 1; r <= rows(); ++r)
        if (track(r).number == number) return r;
    return 0;
}

void RipJob::start(Inputs in) {
    // A second start during a run is ignored. Refusing an empty list is what makes track(1) and
    // files_[0] valid further on.
    if (running_ || in.tracks.empty()) return;
    in_ = std::move(in);
    files_.assign(in_.tracks.size(), QString());
    made_.clear();
    ripped_ = 0;
    failed_ = 0;
    discLeft_ = false;
    trackRipping_ = false;
    discInformation_ = in_.discInformation;
    running_ = true;
    // Released in handedOver(), which every normal end of a run passes through.
    peers_.database.setBusy(true);

    using SR = platform::media::SoundRecorder;
    using Timer = platform::ui::IntervalTimer;
    // Held only for the length of a run, so the recorder's and timers' signals between runs do not
    // reach this object. handedOver() drops them again, otherwise a second start() would make
    // every slot run twice.
    connections_ = {
        connect(&peers_.recorder, &SR::CdRippingStarted, this,
                &RipJob::ActiveSoundRecorder1_CdRippingStarted),
        connect(&peers_.recorder, &SR::CdRippingPerc, this,
                &RipJob::ActiveSoundRecorder1_CdRippingPerc),
        connect(&peers_.recorder, &SR::CdRippingStopped, this,
                &RipJob::ActiveSoundRecorder1_CdRippingStopped),
        connect(&peers_.startTimer, &Timer::Timer, this, &RipJob::tmrStartRipCd_Timer),
        connect(&peers_.stepTimer, &Timer::Timer, this, &RipJob::TimerRip_Timer),
    };

    setUpRecorder(1, true);
    row_ = 1;
    if (hooks_.rowInHand) hooks_.rowInHand(1);
    // The name must be in files_[0] before the timer fires, because tmrStartRipCd_Timer() reads it
    // from there.
    takeFile(1);
    peers_.startTimer.setEnabled(true);
}

// Gives the row a fresh file name and records it twice: files_ says what to hand over and is
// cleared when the track fails, while made_ keeps every name so that handedOver() can delete even
// a failed track's file.
QString RipJob::takeFile(int row) {
    const QString file = RipFileName(in_.tempFolder, RunStamp(QDateTime::currentDateTime()),
                                     track(row).number, in_.format);
    files_[static_cast<size_t>(row - 1)] = file;
    if (hooks_.rowFile) hooks_.rowFile(row, file);
    // Clears any older file of the same name, so that a file found at hand-over comes from this
    // rip.
    removeFile(file);
    made_ << file;
    return file;
}

void RipJob::discLeft() {
    // Once the hand-over runs, the tracks are read: a disc taken out now loses nothing.
    if (running_ && !handingOver_) discLeft_ = true;
}

void RipJob::tmrStartRipCd_Timer() {
    // Switched off first so that one arming gives one tick; another would ask for track 1 again.
    peers_.startTimer.setEnabled(false);
    if (!running_) return;
    peers_.recorder.CdRipTrack(in_.drive, track(1).number, files_[0]);
}

void RipJob::TimerRip_Timer() {
    // row_ still points at the row just dealt with, as it is raised further down. If that row has
    // both album and artist "unknown", the disc's own information is given up for the rest of the
    // run and later rows take their tags from the inputs. The range test must stay ahead of
    // track(row_).
    if (discInformation_ &&
        (discLeft_ || row_ > rows() ||
         (sameText(track(row_).album, "unknown") && sameText(track(row_).artist, "unknown"))))
        discInformation_ = false;
    peers_.stepTimer.setEnabled(false);
    if (!running_) return;
    ++row_;
    // Reached with row_ past the end when the last row was a data track, and with discLeft_ set
    // when the disc went while the step timer was pending.
    if (discLeft_ || row_ > rows()) {
        CopyCDfilesToiPod();
        return;
    }
    const int row = row_;
    const int n = track(row).number;
    if (hooks_.rowInHand) hooks_.rowInHand(row);
    setUpRecorder(row, false);
    // setUpRecorder() never sets this to false for a later row, so a true left by an earlier row
    // has to be overwritten here, after that call.
    peers_.recorder.CdUseDiscInformation = discInformation_;
    if (sameText(track(row).title, "data track")) {
        question(QStringLiteral("Track ") + QString::number(n) +
                     QStringLiteral(" is not a music track and will be skipped."),
                 platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
        // No file is taken for the row, so its files_ entry stays empty and the hand-over passes
        // over it. It counts as neither ripped nor failed, and the next tick moves on to the
        // following row.
        peers_.stepTimer.setEnabled(true);
        return;
    }
    const QString file = takeFile(row);
    peers_.recorder.CdRipTrack(in_.drive, n, file);
}

void RipJob::ActiveSoundRecorder1_CdRippingStarted(int, int number) {
    if (!running_) return;
    if (hooks_.trackStarted) hooks_.trackStarted();
    // The switches belong to the track that has just started; setUpRecorder() writes new ones for
    // the next MP3 row.
    peers_.recorder.Mp3EncoderSwitches.clear();
    if (hooks_.rowState) hooks_.rowState(rowOfTrack(number), RowState::Ripping);
    trackRipping_ = true;
}

void RipJob::ActiveSoundRecorder1_CdRippingPerc(int, int, int percent) {
    if (running_ && hooks_.trackProgress) hooks_.trackProgress(percent);
}

// Settles one track: completed is 0 when it did not finish. That means either a lost disc, which
// ends the run without counting the track, or a read error, which counts in failed_ and lets the
// run go on. Then it arms the step timer or starts the hand-over.
void RipJob::ActiveSoundRecorder1_CdRippingStopped(int, int number, int completed) {
    if (!running_) return;
    const int row = rowOfTrack(number);
    if (hooks_.rowState) hooks_.rowState(row, RowState::Ripped);
    if (completed == 0 && !discLeft_ && hooks_.discGone && hooks_.discGone()) {
        // The track failed because the disc went: that is the removal, told once when the
        // run ends, whether or not the disc watch has seen it yet; not a read error.
        discLeft_ = true;
        if (hooks_.discRemoved) hooks_.discRemoved();
    }
    if (completed == 0 && !discLeft_) {
        // A track that cannot be read is reported; the run goes on with the next row and
        // the track's file, which holds nothing, is not handed to the iPod.
        if (hooks_.rowState) hooks_.rowState(row, RowState::Failed);
        // An empty entry is what makes CopyCDfilesToiPod() leave the row out; the name is still in
        // made_ for deletion.
        if (row > 0) files_[static_cast<size_t>(row - 1)].clear();
        if (hooks_.rowFile) hooks_.rowFile(row, QString());
        ++failed_;
        if (hooks_.trackFailed) hooks_.trackFailed();
        question(QStringLiteral("Unable to read the CD. Possible problems could be: \r\n"
                                "a) Dirty CD.\r\n"
                                "b) Issues with disk space or track names.\r\n"
                                "c) Internal undetected program error.\r\n"
                                "\r\n"
                                "Please restart Mellowin and try again before Cleaning the CD "
                                "or checking available disk space on drive C:\r\n"
                                "Reported error code is ") +
                     RipErrorText(peers_.recorder.LastErrorCode()),
                 platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
        if (hooks_.trackProgress) hooks_.trackProgress(0);
    } else if (completed != 0) {
        ++ripped_;
    }
    if (hooks_.totalProgress)
        hooks_.totalProgress(discLeft_ ? TotalPercent(0, 0) : TotalPercent(row_, rows()));
    // With 12 rows, the stop of row 11 arms the timer for row 12, and the stop of row 12 falls
    // through to the hand-over.
    if (!discLeft_ && row_ < rows()) {
        peers_.stepTimer.setEnabled(true);
        return;
    }
    CopyCDfilesToiPod();
}

// Sets the export format and, for MP3 and AAC, the encoder switches that carry the row's tags.
// Must run before CdRipTrack() for that row. first marks row 1, which is prepared from start() and
// differs in some details from the rows prepared by the step timer.
void RipJob::setUpRecorder(int row, bool first) {
    auto& rec = peers_.recorder;
    const int d = in_.drive;
    const int n = track(row).number;
    // AAC rows after the first have their own rules below: without disc information the title is
    // "Track" plus the number, such as "Track7", a year of "0" becomes "2000", and the names skip
    // CleanNameText().
    const bool laterAac = in_.format == FormatAac && !first;
    auto readTags = [&]() {
        TagSet t;
        if (discInformation_) {
            rec.CdUseDiscInformation = true;
            t.album = rec.CdGetDiscInfo(d, 0);
            t.artist = rec.CdGetDiscInfo(d, 1);
            t.title = rec.CdGetTrackTitle(d, n);
            t.genre = rec.CdGetDiscInfo(d, 3);
            t.year = rec.CdGetDiscInfo(d, 2);
        } else {
            t.album = in_.album.album;
            t.artist = in_.album.artist;
            t.genre = in_.album.genre;
            t.year = in_.album.year;
            t.title = laterAac ? QStringLiteral("Track") + QString::number(n) : track(row).title;
            if (!laterAac && sameText(t.year, "unknown")) t.year = QStringLiteral("0");
        }
        t = WithDefaults(t);
        if (laterAac) {
            if (t.year == QLatin1String("0")) t.year = QStringLiteral("2000");
        } else {
            t.artist = ModMainCode::CleanNameText(t.artist);
            t.album = ModMainCode::CleanNameText(t.album);
            t.title = ModMainCode::CleanNameText(t.title);
        }
        // Done last, so that the values are free of double quotes whether they came from the disc,
        // the inputs or the defaults.
        t.artist = switchValue(t.artist);
        t.album = switchValue(t.album);
        t.title = switchValue(t.title);
        t.genre = switchValue(t.genre);
        t.year = yearValue(t.year);
        return t;
    };
    const QString comment = switchValue(in_.album.comment);
    switch (in_.format) {
        case FormatMp3: {
            const TagSet t = readTags();
            rec.ExportFormat = platform::media::ExportMp3;
            rec.Mp3EncodeMode = 3;
            // Has to follow readTags(), which turns this on whenever disc information is in use.
            if (first) rec.CdUseDiscInformation = false;
            rec.Mp3EncoderSwitches = Mp3Switches(in_.bitrate, t);
            break;
        }
        case FormatAac: {
            rec.ExportFormat = platform::media::ExportAac;
            rec.AacEncodeMode = 1;
            rec.AacUseEncoderSwitches = true;
            const TagSet t = readTags();
            if (first) {
                rec.AacEncoderSwitches = AacSwitchesFirst(in_.bitrate, t, comment);
            } else {
                const QString cover = hooks_.coverFile ? hooks_.coverFile() : QString();
                // A cover path that names no existing file is passed on as empty.
                const bool exists = !cover.isEmpty() && QFile::exists(cover);
                rec.AacEncoderSwitches = AacSwitchesLater(in_.bitrate, t, n, comment,
                                                          exists ? switchValue(cover) : QString());
            }
            break;
        }
        default:
            // WAV gets no switches, so no tags are read here; the names reach the iPod through the
            // import list instead.
            rec.ExportFormat = platform::media::ExportWav;
            if (discInformation_) rec.CdUseDiscInformation = true;
            break;
    }
}

void RipJob::CopyCDfilesToiPod() {
    handingOver_ = true;
    // The ripped rows go to the iPod, each with its row's names and number; after the disc
    // went the list no longer stands and nothing goes.
    std::vector<importing::ImportListRow> list;
    // Maps a position in the import list back to its row, since rows without a file are left out:
    // if row 2 of 4 failed, this holds 1, 3, 4 and list index 1 means row 3.
    std::vector<int> listRows;
    for (int r = 1; r <= rows() && !discLeft_; ++r) {
        const QString& path = files_[static_cast<size_t>(r - 1)];
        if (path.isEmpty()) continue;
        const auto native = platform::fs::toNative(path.toStdString());
        std::error_code ec;
        if (!native || !std::filesystem::exists(*native, ec)) continue;
        const Track& t = track(r);
        importing::ImportListRow row;
        row.title = ModMainCode::CleanNameText(t.title);
        row.artist = ModMainCode::CleanNameText(t.artist);
        row.album = ModMainCode::CleanNameText(t.album);
        row.genre = t.genre;
        row.year = t.year;
        // The year the rip's list shows, not the one the encoder wrote.
        row.yearGiven = true;
        row.track = QString::number(t.number);
        row.path = path;
        // The file is the rip's own, in the temp folder: the user knows the track.
        row.shownAs = QStringLiteral("Track ") + row.track + QStringLiteral(" \"") + row.title +
                      QStringLiteral("\"");
        row.bytes = static_cast<qint64>(std::filesystem::file_size(*native, ec));
        list.push_back(std::move(row));
        listRows.push_back(r);
    }
    handOverCancelled_ = false;
    // With nothing to send, no transfer is created and the hand-over hooks are not called, but the
    // run still ends through handedOver().
    if (list.empty()) return handedOver(0, {});
    importing::TransferOptions o;
    o.newPlaylist = in_.newPlaylist;
    o.comboPlaylist = in_.comboPlaylist;
    o.allowDuplicates = in_.allowDuplicates;
    o.cancelMessage = QStringLiteral("Rip CD cancelled");
    o.cancelTitle = QStringLiteral("Rip CD");
    importing::TransferHooks h;
    // The hook fills h before the two callbacks below are set: its cancelled is wrapped and still
    // asked, while a rowDone of its own would be replaced.
    if (hooks_.handOverStarts) hooks_.handOverStarts(h);
    h.rowDone = [this, listRows](int i) {
        const int r = listRows[static_cast<size_t>(i)];
        if (hooks_.rowState) hooks_.rowState(r, RowState::Imported);
        if (hooks_.rowInHand) hooks_.rowInHand(r);
    };
    // Once asked, the cancel stands: the end must not call the run complete.
    h.cancelled = [this, asked = h.cancelled] {
        // The member outlives the transfer's copy of the hooks, so handedOver() can still read the
        // answer once the transfer has ended.
        handOverCancelled_ = handOverCancelled_ || (asked && asked());
        return handOverCancelled_;
    };
    // Counted before the list is moved into the transfer.
    const int count = static_cast<int>(list.size());
    transfer_ = std::make_unique<importing::TransferRun>(peers_.ipod, peers_.database,
                                                         std::move(list), o, h);
    connect(transfer_.get(), &importing::TransferRun::finished, this,
            [this, count](const importing::TransferResult& transfer) {
                // Not inside its own signal.
                transfer_.release()->deleteLater();
                if (hooks_.handOverEnds) hooks_.handOverEnds();
                handedOver(count, transfer);
            });
    transfer_->start();
}

// The single end of a run, with count 0 when nothing was sent. The result is filled from the run's
// counters and flags before those flags are reset.
void RipJob::handedOver(int count, const importing::TransferResult& transfer) {
    Result result;
    result.ripped = ripped_;
    result.failed = failed_;
    result.handedOver = count;
    result.transfer = transfer;
    const bool cancelled = handOverCancelled_;
    const bool listed = count > 0;
    // The ripped files were only ever the way to the iPod: none is left behind.
    for (const QString& f : made_) removeFile(f);
    made_.clear();

    // The order ranks the causes: a lost disc outweighs a cancel, and a cancel outweighs the
    // transfer's own result. With 10 tracks, 9 ripped and 1 unreadable, even a complete transfer
    // ends as Incomplete; a skipped data track does not prevent Complete.
    if (discLeft_)
        result.outcome = Outcome::DiscRemoved;
    else if (cancelled)
        result.outcome = Outcome::Cancelled;
    else if (listed && result.transfer.complete && ripped_ > 0 && failed_ == 0)
        result.outcome = Outcome::Complete;
    else
        result.outcome = Outcome::Incomplete;

    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    peers_.startTimer.setEnabled(false);
    peers_.stepTimer.setEnabled(false);
    running_ = false;
    trackRipping_ = false;
    discLeft_ = false;
    handingOver_ = false;
    peers_.database.setBusy(false);
    // Emitted last, when running_ is already false and the database released, so a slot connected
    // to it can call start() again.
    emit finished(result);
}

// Works from the result alone, so it can be called after the run's flags are reset. Cancelled and
// Incomplete show nothing here.
void RipJob::tellOutcome(const Result& result) {
    // Said to be complete only when every track went to the iPod: a cancelled or stopped
    // hand-over has said so with its own messages, and each failed track was reported.
    if (result.outcome == Outcome::Complete)
        question(QStringLiteral("Rip CD now complete.\r\n"), platform::ui::mb::OkOnly,
                 QStringLiteral("Rip CD"));
    if (result.outcome == Outcome::DiscRemoved)
        question(QStringLiteral("The CD was removed during the rip. No tracks were copied to the "
                                "iPod."),
                 platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                 QStringLiteral("Rip CD"));
}
