/*
 * Turns a list of songs into an audio or data disc, one signal at a time. For audio, start()
 * checks the disc and loads the first song; the recorder, the player and a timer then call back in
 * turn until the last WAV is written, and writeAudioDisc() hands them to the engine. For data,
 * addDataFiles() lists the sources in slices and starts the write. Once the engine runs,
 * writeProgress() ends the job. The steps share currentRow_, which counts from 1, and the flags
 * cancelled_ and ended_; init() has to succeed before start().
 */
#include "worker/burn/burn_job.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "audio-info/clsAudioFile.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "job-files/disc_texts.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"
#include "worker/burn/burn_texts.h"

namespace mb = platform::ui::mb;

namespace {

// Whole percent, halves to the even neighbour.
int percentOf(int done, int count) {
    // An empty list gives 0 instead of a division by zero. Otherwise 1 of 8 is 12.5 and gives 12,
    // while 3 of 8 is 37.5 and gives 38.
    if (count <= 0) return 0;
    return int(std::nearbyint(double(done) / count * 100.0));
}

}  // namespace

BurnJob::BurnJob(QObject* parent) : QObject(parent) {
    // One tick per song: exportDone() starts the timer again after each export, and the tick moves
    // on to the next row.
    TimerNextConversion.setSingleShot(true);
    TimerNextConversion.setInterval(1000);
    connect(&TimerNextConversion, &QTimer::timeout, this, &BurnJob::TimerNextConversion_Timer);
    using platform::media::PlaybackControl;
    using platform::media::SoundRecorder;
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingStarted, this, [this] {
        emit infoMessage(QStringLiteral("Rebuilding audio file structure..."));
        // Rows count from 1, so a row outside the list is not announced.
        if (currentRow_ >= 1 && currentRow_ <= songCount())
            emit rowChanged(currentRow_, RowState::InHand);
        emit progress(Bar::FileConversion, 0);
    });
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingSize, this, [this](int size) {
        emit infoMessage(QStringLiteral("Created audio file of size: ") + QString::number(size));
    });
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingStopped, this,
            &BurnJob::recordingStopped);
    connect(&Amp3dj1, &PlaybackControl::SoundLoaded, this, [this] { soundLoaded(); });
    connect(&Amp3dj1, &PlaybackControl::SoundExportStarted, this, [this] {
        emit infoMessage(QStringLiteral("Writing song to temp file..."));
        emit progress(Bar::FileConversion, 0);
    });
    connect(&Amp3dj1, &PlaybackControl::SoundExportPerc, this,
            [this](int, int percent) { exportPerc(percent); });
    connect(&Amp3dj1, &PlaybackControl::SoundExportDone, this, [this] { exportDone(); });
    using platform::disc::Engine;
    connect(&DVDEngineX1, &Engine::WriteProgress, this, &BurnJob::writeProgress);
    connect(&DVDEngineX1, &Engine::FileWarning, this,
            [this](int code, const QString& fileName, const QString& description) {
                emit message(QStringLiteral("File Warning(%1):").arg(code) + fileName +
                                 QStringLiteral("\r\n") + description,
                             mb::OkCancel | mb::Exclamation, QStringLiteral("Mellowin"));
                emit infoMessage(QStringLiteral("File Warning!"));
            });
    connect(&DVDEngineX1, &Engine::WriteError, this,
            [this](const platform::disc::ErrorInfo& error) {
                emit message(modBurnTexts::GetWriteErrorMsg(error), mb::OkOnly | mb::Critical, {});
            });
    connect(&DVDEngineX1, &Engine::VerifyStarted, this, [this](int files) {
        emit infoMessage(QStringLiteral("Auto-Verify... %1 new files.").arg(files));
    });
    // The signal gives the compared count first, the text the matched one: 12 compared and 11
    // matched reads "11 of 12 MATCHED".
    connect(&DVDEngineX1, &Engine::VerifyResult, this, [this](int compared, int matched) {
        emit infoMessage(
            QStringLiteral("Auto-Verify...Complete (%1 of %2 MATCHED)").arg(matched).arg(compared));
    });
    connect(&DVDEngineX1, &Engine::ItemAdded, this,
            [this](const QString& name) { emit infoMessage(QStringLiteral("Adding....") + name); });
}

// Covers a job destroyed before it reached an end; after a normal end the folder name is already
// empty and this does nothing.
BurnJob::~BurnJob() {
    removeTemporaryWavs();
}

// Returns false when the engine cannot be started, and the job must not be started then.
bool BurnJob::init() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmBurn.Form_Load"));
    // start() does not set these counters: the first row it converts and the first WAV number come
    // from here.
    wavNumber_ = 1;
    writtenTrack_ = 0;
    currentRow_ = 1;
    proc.step(2, [&] { ActiveSoundRecorder1.InitRecorder(0, 0, true); });
    proc.step(4, [&] { Amp3dj1.InitPlayer(2, 0, 0, 0, 0, 0); });
    // The second try, with the flag set, is made only when the first one fails.
    engineReady_ = DVDEngineX1.start(false) || DVDEngineX1.start(true);
    if (!engineReady_) return false;
    DVDEngineX1.dataFiles().prepare();
    // The data writer verifies what it wrote unless told otherwise.
    DVDEngineX1.dataSettings().verify = true;
    return true;
}

// Empties the busy mark of the chosen writer; a negative index means there is none to empty. Some
// ends come here twice, such as cancel() followed by fail(), which only stores the empty value
// again.
void BurnJob::releaseWriter() {
    if (choices_.writer < 0) return;
    try {
        platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
            .setValue(settings::kWriterBusy.section(), settings::writerBusyKey(choices_.writer),
                      QString());
    } catch (...) {
        // The job may have nobody left to ask (a closed window); the main program empties
        // the hand-offs at its next start.
    }
}

// Callers go on only for the one answer that allows it, Yes or Retry, so the Cancel given here
// also refuses a question that offers just Yes and No.
int BurnJob::question(const QString& text, int buttons, const QString& caption) {
    // Nobody to ask: the job takes the careful way, which is to stop.
    return ask_ ? ask_(text, buttons, caption) : mb::Cancel;
}

// Marks the job and aborts the engine but does not emit finished(). That is left to the next step
// of the chain, which sees the flag and calls endCancelled(), or to a caller that goes on to
// fail().
void BurnJob::cancel() {
    cancelled_ = true;
    emit cancelling();
    DVDEngineX1.abort();
    releaseWriter();
}

void BurnJob::stop() {
    // A closed window ends its job: a write still building its image stops and leaves no
    // image behind, and the program does not linger on without a window.
    stopped_ = true;
    // The engine is told to abort before the WAV files it may be reading are removed further down.
    DVDEngineX1.abort();
    TimerNextConversion.stop();
    DVDEngineX1.dataFiles().prepare();
    device_.reset();
    releaseWriter();
    removeTemporaryWavs();
}

// Returns false while the pause between two songs is still running: the conversion is then not
// over, and the caller has to come back after the tick.
bool BurnJob::settle() {
    // What one worker said may start another's work: twice over, so that work is seen too.
    for (int round = 0; round < 2; ++round) {
        DVDEngineX1.waitIdle();
        ActiveSoundRecorder1.waitIdle();
        Amp3dj1.waitIdle();
        // Delivers signals queued by the workers, whose handlers may give another worker something
        // to do.
        QCoreApplication::sendPostedEvents();
    }
    return !TimerNextConversion.isActive();
}

// Ends the job as failed. ended_ is set before anything is emitted, so a second call, or a later
// endCancelled(), does not report the end again. Callers give the reason in a message of their own
// first.
void BurnJob::fail() {
    if (ended_) return;
    ended_ = true;
    removeTemporaryWavs();
    releaseWriter();
    emit finished(false);
}

// Ends a job whose cancelled_ flag was seen by a step of the chain. The bars are filled to 100
// although the work was not done, and finished(false) goes out before the message.
void BurnJob::endCancelled() {
    if (ended_) return;
    ended_ = true;
    for (Bar b : {Bar::FileConversion, Bar::TotalWritten, Bar::TrackWrite, Bar::TotalConversion})
        emit progress(b, 100);
    emit infoMessage(QStringLiteral("Operation cancelled"));
    removeTemporaryWavs();
    emit finished(false);
    emit message(QStringLiteral("Operation cancelled."), mb::OkOnly, QStringLiteral("Mellowin"));
}

// ---- Files --------------------------------------------------------------------------------

QString BurnJob::wavFolder() {
    if (wavFolder_.isEmpty()) {
        // Each run keeps its WAV files in a folder of its own, so that two workers writing at
        // the same time never share a file name.
        const QString temp = platform::fs::nativePath(ModMainCode::GetTempFolder());
        // Qt replaces the six X with characters that make the name unique. The folder goes under
        // the system's temporary path when the program has none of its own.
        QTemporaryDir dir((temp.isEmpty() ? QDir::tempPath() : temp) +
                          QStringLiteral("/Quillane-burn-XXXXXX"));
        // Without this the folder would be deleted as soon as `dir` goes out of scope. If it could
        // not be created, wavFolder_ stays empty and the next call tries again.
        dir.setAutoRemove(false);
        if (dir.isValid()) wavFolder_ = dir.path();
    }
    return wavFolder_;
}

// Gives a path in Windows form ending in \I1.wav, \I2.wav and so on; code that touches the file
// itself converts it back with nativePath(). The number grows with each call, so two calls never
// give the same name within a run.
QString BurnJob::nextWavPath() {
    const QString folder = wavFolder();
    const QString path = QString::fromStdString(platform::fs::toWindows(folder.toStdString())) +
                         QStringLiteral("\\I") + QString::number(wavNumber_) +
                         QStringLiteral(".wav");
    ++wavNumber_;
    return path;
}

void BurnJob::removeTemporaryWavs() {
    // This guard matters: QDir takes an empty path for the working directory, which would then be
    // deleted with its contents.
    if (wavFolder_.isEmpty()) return;
    QDir(wavFolder_).removeRecursively();
    // With the name cleared, further calls do nothing and the next WAV gets a new folder.
    wavFolder_.clear();
}

// Closes the previous sound and loads the song of this row, counted from 1, as 44100 Hz, stereo,
// 16 bit. True means only that the load was accepted; its outcome arrives later in
// recordingStopped().
bool BurnJob::loadSong(int row, const QString& target) {
    ActiveSoundRecorder1.SoundEditor.CloseSound();
    ActiveSoundRecorder1.SetSessionMode(0);
    return ActiveSoundRecorder1.LoadSoundFile(44100, 2, 16, target, song(row).source) == 0;
}

// ---- The write ----------------------------------------------------------------------------

void BurnJob::start() {
    // A new run clears the marks of the last one, without which fail() and endCancelled() would
    // stay silent.
    cancelled_ = false;
    ended_ = false;
    // One slot per song: the WAV of row r is at index r - 1.
    wavs_.assign(songs_.size(), QString());
    // A job without songs (an empty or unreadable job file) writes nothing: an empty data
    // disc would waste a blank and still be reported as written.
    if (songs_.empty()) {
        releaseWriter();
        emit infoMessage(QStringLiteral("Nothing to write"));
        ended_ = true;
        emit finished(false);
        emit message(
            QStringLiteral("The disc job holds no songs. Nothing was written to the disc."),
            mb::OkOnly | mb::Exclamation, QStringLiteral("Mellowin"));
        return;
    }
    device_ = chosenWriter();
    if (!device_) {
        // Another drive than the one the user chose would write a disc nobody asked for.
        releaseWriter();
        emit infoMessage(QStringLiteral("Writer not found"));
        ended_ = true;
        emit finished(false);
        emit message(QStringLiteral("The writer \"%1\" chosen for this disc is not there any "
                                    "more. Nothing was written to a disc.")
                         .arg(choices_.writerName),
                     mb::OkOnly | mb::Exclamation, QStringLiteral("Mellowin"));
        return;
    }
    // Both kinds of disc get the name, since the branch between audio and data comes later.
    DVDEngineX1.dataSettings().volumeName = choices_.volumeName;
    DVDEngineX1.audioSettings().volumeName = choices_.volumeName;
    const bool underrunProof = device_ && device_->capability(platform::disc::CapUnderrunProof);
    if (!isDataDisc()) {
        auto& s = DVDEngineX1.audioSettings();
        s.speed = choices_.speed;
        s.underrunProof = underrunProof;
        s.testWrite = isTestWrite();
        if (!checkWriteDiscAudio()) return fail();
        const QString wav = nextWavPath();
        wavs_[std::size_t(currentRow_ - 1)] = wav;
        emit wavAssigned(currentRow_, wav);
        // Removes a file already at that path before the export writes there.
        QFile::remove(platform::fs::nativePath(wav));
        emit rowChanged(currentRow_, RowState::Converting);
        // cancelled_ was cleared above, so it is set here only if a receiver of one of the signals
        // emitted since then called cancel().
        if (cancelled_) {
            endCancelled();
            return;
        }
        emit infoMessage(QStringLiteral("Converting Song..."));
        // The row is checked before song() is asked for it. When the load is accepted, start()
        // returns and the recorder's signals carry on.
        if (currentRow_ > songCount() || !loadSong(currentRow_, QString())) {
            emit message(QStringLiteral("Cannot load file ") +
                             (currentRow_ <= songCount() ? song(currentRow_).source : QString()),
                         mb::OkOnly, QStringLiteral("Error"));
            fail();
        }
        return;
    }
    // A data disc takes the source files as they are, so both conversion bars are full from the
    // start.
    emit progress(Bar::FileConversion, 100);
    emit progress(Bar::TotalConversion, 100);
    auto& s = DVDEngineX1.dataSettings();
    s.speed = choices_.speed;
    s.underrunProof = underrunProof;
    s.testWrite = isTestWrite();
    addDataFiles(1);
}

void BurnJob::addDataFiles(int fromRow) {
    // Reading the tags of thousands of songs takes a while: the rest of the list waits for
    // the next turn of the event loop, so that Cancel and Close are heard between songs.
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmBurn.Timer1_Timer"));
    clsAudioFile tags;
    QElapsedTimer turn;
    turn.start();
    int row = fromRow;
    // The clock is read between songs, so one slow file can take the turn beyond 50 ms. `row`
    // keeps the place: a turn that ends before row 120 makes the next one begin at 120.
    for (; row <= songCount() && !cancelled_ && !stopped_ && turn.elapsed() < 50; ++row) {
        proc.step(13, [&] {
            const Song& one = song(row);
            const bool read = tags.LoadInfo(one.source);
            const QString name = modMutex::DataDiscName(one.title, read, tags.title, one.file);
            DVDEngineX1.dataFiles().addFile(platform::fs::nativePath(one.source), name);
        });
    }
    // stop() has already tidied up and released the writer, so this comes before the cancel check
    // and ends without a signal.
    if (stopped_) return;
    if (cancelled_) {
        endCancelled();
        releaseWriter();
        return;
    }
    if (row <= songCount()) {
        // With `this` as context, a slice still waiting is dropped if the job is destroyed first.
        QTimer::singleShot(0, this, [this, row] { addDataFiles(row); });
        return;
    }
    if (!DVDEngineX1.writeData(device_)) {
        ended_ = true;
        emit finished(false);
        emit message(QStringLiteral("Disc Write could not be started."), mb::OkOnly | mb::Critical,
                     QStringLiteral("Error"));
    }
}

// Takes the drive at the chosen index if its name fits, and otherwise searches by name. If index 1
// was "B" but "B" is now at 0, device 0 is returned. Without a stored name the index alone
// decides. Null makes start() refuse the job.
std::shared_ptr<platform::disc::Device> BurnJob::chosenWriter() {
    auto device = DVDEngineX1.device(choices_.writer);
    if (choices_.writerName.isEmpty() || (device && device->name() == choices_.writerName))
        return device;
    // The drives were counted in another order here: the writer is the one of that name.
    for (int i = 0; i < DVDEngineX1.deviceCount(); ++i)
        if (auto other = DVDEngineX1.device(i); other && other->name() == choices_.writerName)
            return other;
    return nullptr;
}

// Asks for a blank disc with room for the audio image and tells the user what is lacking; start()
// calls it before any song is converted.
bool BurnJob::checkWriteDiscAudio() {
    if (!device_) return false;
    device_->refresh(false);
    const auto& media = device_->media();
    if (!(media.mediaType != 0 && media.open && media.discStatus == 0)) {
        emit message(QStringLiteral("Please insert a blank disc before continuing!"),
                     mb::Information, QStringLiteral("Mellowin"));
        return false;
    }
    const std::int64_t freeBlocks = device_->freeBlocks(false);
    const std::int64_t needed = DVDEngineX1.audioImageBlocks();
    // An exact fit passes: 1000 free blocks are enough for 1000 needed.
    if (std::int32_t(freeBlocks) < std::int32_t(needed)) {
        emit message(QStringLiteral("Free Space on the loaded disc is ") +
                         modBurnTexts::TimeText(freeBlocks) +
                         QStringLiteral("\r\nThis audio image requires ") +
                         modBurnTexts::TimeText(needed) + QStringLiteral(" of Free Space!"),
                     mb::Information, QStringLiteral("Mellowin"));
        return false;
    }
    return true;
}

// Runs after the tracks have been added. Unlike checkWriteDiscAudio() it does not ask for a blank
// disc, only for an open one with enough free bytes.
bool BurnJob::checkDataDiscSpace() {
    if (!device_) return false;
    device_->refresh(true);
    const auto& media = device_->media();
    if (media.mediaType != 0 && media.open) {
        // Converted to double before multiplying, so that the byte count of a large disc cannot
        // overflow an integer.
        const double freeBytes = double(device_->freeBlocks(true)) * DVDEngineX1.bytesPerBlock();
        const double needed = DVDEngineX1.dataImageBytes();
        if (freeBytes < needed) {
            emit message(QStringLiteral("Free Space on the loaded disc is ") +
                             modDiscTexts::ConvertBytesToMBString(freeBytes) +
                             QStringLiteral("!\r\nThis data image requires ") +
                             modDiscTexts::ConvertBytesToMBString(needed) +
                             QStringLiteral(" of Free Space!"),
                         mb::Information, QStringLiteral("Mutex"));
            return false;
        }
        return true;
    }
    emit message(QStringLiteral("Please Insert Writable Media before continuing!"), mb::Information,
                 QStringLiteral("Mutex"));
    return false;
}

// ---- Conversion chain ---------------------------------------------------------------------

void BurnJob::recordingStopped(int result) {
    // Only 1 counts as success: the finished sound goes to the player, whose SoundLoaded signal
    // leads to soundLoaded().
    if (result == 1) {
        Amp3dj1.LoadSoundFromRecorder(0, &ActiveSoundRecorder1);
        return;
    }
    const int code = ActiveSoundRecorder1.LastErrorCode();
    emit message(QStringLiteral("Failed to generate audio file structure.\r\n\r\nSong: ") +
                     (currentRow_ <= songCount() ? song(currentRow_).title : QString()) +
                     QStringLiteral("\r\nReason: ") + modBurnTexts::RecorderErrorText(code),
                 mb::OkOnly, QStringLiteral("Mellowin"));
    // cancel() aborts the engine and releases the writer, then fail() removes the WAVs and reports
    // the end. A late signal from the chain finds both flags set and is not reported again.
    cancel();
    fail();
}

void BurnJob::soundLoaded() {
    if (cancelled_) {
        endCancelled();
        return;
    }
    const int k = currentRow_;
    // Zero means that the export has begun; exportPerc() and exportDone() follow. The index relies
    // on currentRow_ being at least 1.
    if (Amp3dj1.ExportSound(0, wavs_[std::size_t(k - 1)], 0, -1) != 0) {
        ended_ = true;
        emit finished(false);
        emit message(QStringLiteral("There was an error trying to export the MP3 to a WAV audio "
                                    "file. Please check available space and restart the "
                                    "application."),
                     mb::OkOnly, QStringLiteral("Mellowin"));
        emit closeWanted();
        return;
    }
    // The song is counted when its export begins, not when it ends: starting the third of eight
    // shows 38.
    if (k >= 1) emit progress(Bar::TotalConversion, percentOf(k, songCount()));
}

void BurnJob::exportPerc(int percent) {
    if (cancelled_) {
        // The song being exported is not wanted any more: its export ends now rather than
        // writing on into a folder that is already gone.
        Amp3dj1.CancelExport(0);
        endCancelled();
        return;
    }
    // Only full tens reach the bar: 40 is passed on, 41 to 49 are not.
    if (percent % 10 == 0) emit progress(Bar::FileConversion, percent);
}

void BurnJob::exportDone() {
    if (cancelled_) {
        endCancelled();
        return;
    }
    emit progress(Bar::FileConversion, 100);
    emit infoMessage(QStringLiteral("Temp file export complete..."));
    // The next song is not loaded here but in the timer's tick, a second later.
    TimerNextConversion.start();
}

void BurnJob::TimerNextConversion_Timer() {
    const int k = currentRow_;
    if (cancelled_) {
        emit rowChanged(k, RowState::Converting);
        endCancelled();
        return;
    }
    emit progress(Bar::FileConversion, 100);
    emit rowChanged(k, RowState::Converted);
    // Moves on before the test: after row 8 of 8 the row is 9, past the list, and the disc is
    // written.
    currentRow_ = k + 1;
    if (currentRow_ <= songCount()) {
        const QString wav = nextWavPath();
        wavs_[std::size_t(currentRow_ - 1)] = wav;
        emit wavAssigned(currentRow_, wav);
        // Starts the same round of signals again for the new row, so this method returns and is
        // called back after the next export.
        if (!loadSong(currentRow_, wav)) {
            emit message(QStringLiteral("Cannot load file ") + song(currentRow_).source, mb::OkOnly,
                         QStringLiteral("Mellowin"));
            fail();
        }
        return;
    }
    writeAudioDisc();
}

// Runs once the last song is converted: adds the WAVs in list order, lets the user decide about
// refused ones, checks the disc and starts the write.
void BurnJob::writeAudioDisc() {
    emit progress(Bar::FileConversion, 100);
    emit progress(Bar::TotalConversion, 100);
    QString refused = QStringLiteral(
        "Files which have an invalid file format and will not be written to the CD.  This is a "
        "common error is the source file has become corrupted or has a very low compression "
        "level like 64k:\r\n\r\n");
    bool anyRefused = false;
    for (int i = 1; i <= songCount(); ++i) {
        const QString& title = song(i).title;
        // Zero means that the engine refused the file. The loop goes on, so that one question can
        // name all refused songs.
        if (DVDEngineX1.addAudioTrack(platform::fs::nativePath(wavs_[std::size_t(i - 1)]), title) ==
            0) {
            emit infoMessage(title + QStringLiteral(" invalid file format."));
            refused += title + QStringLiteral("\r\n");
            anyRefused = true;
        }
    }
    if (anyRefused && question(refused + QStringLiteral("Do you want to continue?"), mb::YesNo,
                               QStringLiteral("File error")) != mb::Yes) {
        cancel();
        return fail();
    }
    if (!checkDataDiscSpace()) return fail();
    // Reads the disc again after each Retry. Types 9, 10 and 17 to 254 are accepted; 16 and 255,
    // for example, are not. Any answer but Retry ends the job, so with nobody to ask the loop
    // cannot run on.
    for (;;) {
        device_->refresh(true);
        const int type = device_->media().mediaType;
        const bool accepted = type == 9 || type == 10 || (type > 16 && type != 255);
        if (accepted) break;
        if (question(QStringLiteral("Please insert a writable Audio CD."), mb::RetryCancel,
                     QStringLiteral("Invalid disc in drive")) != mb::Retry) {
            cancel();
            return fail();
        }
    }
    // True means only that the write has begun; its result comes through writeProgress().
    if (!DVDEngineX1.writeAudio(device_)) {
        emit message(QStringLiteral("Disc Write could not be started."), mb::OkOnly | mb::Critical,
                     QStringLiteral("Mellowin"));
        fail();
    }
}

// ---- Engine events ------------------------------------------------------------------------

void BurnJob::writeProgress(int totalPercent, int track, int trackPercent, int status) {
    // A cancelled job asks for the abort again at each report for as long as the engine still
    // sends them.
    if (cancelled_) DVDEngineX1.abort();
    const QString text = modBurnTexts::WriteStatusText(status, track);
    switch (status) {
        case 0:
            emit infoMessage(text);
            emit writing();
            break;
        case 1:
        case 2:
            emit writing();
            break;
        case 3:
            emit writing();
            emit progress(Bar::TotalWritten, totalPercent);
            emit progress(Bar::TrackWrite, trackPercent);
            emit infoMessage(text);
            // A track number outside the list moves the bars but touches no row.
            if (track >= 1 && track <= songCount()) {
                // Reports repeat for the same track: tracks 1, 1, 2 change rows 1 and 2 once each.
                // init() sets writtenTrack_ to 0, so track 1 counts as new.
                const bool newTrack = track != writtenTrack_;
                writtenTrack_ = track;
                if (newTrack)
                    emit rowChanged(track,
                                    isDataDisc() ? RowState::WritingData : RowState::Writing);
            }
            break;
        case 4:
            emit infoMessage(text);
            break;
        case 5:
            emit writing();
            // A data disc has its total bar put at the halfway mark here; an audio disc keeps the
            // value it had.
            if (isDataDisc()) emit progress(Bar::TotalWritten, 50);
            emit infoMessage(text);
            break;
        case 6:
        case 8:
            emit infoMessage(text);
            break;
        // The one status that ends the job with finished(true). The WAVs are no longer needed and
        // are removed before the message goes out.
        case 9:
            emit infoMessage(text);
            removeTemporaryWavs();
            for (Bar b : {Bar::TotalConversion, Bar::TotalWritten, Bar::TrackWrite})
                emit progress(b, 100);
            emit message(DVDEngineX1.dataVerified() ? QStringLiteral("Write and Verify Complete!")
                                                    : QStringLiteral("Write Complete!"),
                         mb::OkOnly | mb::Information, QStringLiteral("Mellowin"));
            emit progress(Bar::FileConversion, 100);
            ended_ = true;
            emit finished(true);
            break;
        // The engine reports the write as cancelled: the job ends with finished(false), and the
        // message follows it.
        case 10:
            emit infoMessage(text);
            removeTemporaryWavs();
            emit progress(Bar::TotalConversion, 100);
            emit progress(Bar::TotalWritten, 100);
            ended_ = true;
            emit finished(false);
            emit message(QStringLiteral("Write Cancelled!"), mb::OkOnly | mb::Information,
                         QStringLiteral("Mellowin"));
            break;
        case 11:
            emit infoMessage(text);
            removeTemporaryWavs();
            emit message(modBurnTexts::kWriteErrorCauses, mb::OkOnly, QStringLiteral("Mellowin"));
            // As in recordingStopped(), cancel() releases the writer and fail() then emits
            // finished(false), after the list of causes has been shown.
            cancel();
            fail();
            break;
        default:
            break;
    }
}
