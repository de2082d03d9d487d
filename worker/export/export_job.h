#pragma once
// The export's conversion run, apart from any window: it copies the songs that need no
// conversion (a film, a protected song, a song already in the asked format at or below the
// asked quality), then hands the others one by one to the sound recorder, whose events and
// the next-track timer carry the run on. A window (or a test) starts it, cancels it and hears
// of it through its signals; what the user must read goes out through `message` and
// `errorList`, so the job itself shows nothing.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "platform/media/recorder.h"
#include "worker/export/audio_genie.h"
#include "worker/export/export_encoding.h"
#include "worker/export/export_names.h"
#include "worker/export/plain_copy.h"

namespace modExportJob {

// The progress value for `done` of `count` songs: a whole percentage, halves to even.
int ProgressPercent(int done, int count);

// Whether the export folder (Windows form) takes files, made when missing; the reason when
// not. A folder the drive map does not know is left to each song's own message.
bool ExportFolderWritable(const QString& folder, QString* why);
// What the user is told when it does not.
QString UnwritableFolderText(const QString& folder, const QString& why);

// The error-list line of a song whose job record is damaged: never exported, by either run.
QString DamagedRecordLine(int row, const modJobFiles::ExportRecord& record);

}  // namespace modExportJob

class ExportJob : public QObject {
    Q_OBJECT
public:
    // A song of the job: the cells of its row, as the list shows them.
    using Song = modExportEncoding::SongRecord;

    explicit ExportJob(QObject* parent = nullptr);
    ~ExportJob() override;

    // Readies the recorder; the window does it when it loads.
    void init();
    // The songs, rows 1 to n in order.
    void setSongs(std::vector<Song> songs) { songs_ = std::move(songs); }
    int songCount() const { return int(songs_.size()); }

    // Exports the songs into the targets `targets` names for them (the iPod's root, the
    // export folder, the name pattern and the output format; the format also decides which
    // songs are already in it). A run still going is left to go on.
    void start(const modExportNames::TargetInputs& targets);
    // The quality the request chose for the conversions (bit rate or quality level).
    void setQuality(int quality) { qualitySetting_ = quality_ = quality; }
    // Ends the run after the step in hand (the copy or the conversion of one song). Every run
    // ends with `finished`.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    bool running() const { return running_; }

    // A run of plain copies, which the window's copier makes on threads of its own: the job
    // opens it (false when the export folder takes no files, which was told and ended the
    // run) and closes it as it closes its own runs, with `exported` songs copied and
    // `errors` listing those that were not, one a line.
    enum class CopyEnd { Completed, Cancelled, NoSpace };
    bool beginPlainCopy(const modExportNames::TargetInputs& targets);
    void endPlainCopy(CopyEnd end, int exported, const QString& errors);

signals:
    void infoMessage(const QString& text);
    // Where the song in hand goes.
    void exportPath(const QString& text);
    // A song is loaded to be converted into this format.
    void converting(const QString& format);
    void progress(int percent);
    // The job took the song of this row in hand.
    void songStarted(int row);
    void songDone(int row, bool exported);
    // A song copied without conversion leaves the list before the conversions start; the rows
    // after it move up by one.
    void songRemoved(int row);
    // The songs that were not exported and why, one a line.
    void errorList(const QString& text);
    // Something the user must read before the job goes on; `buttons` are a message box's.
    void message(const QString& text, int buttons, const QString& caption);
    void beep();
    // True when every song was exported.
    void finished(bool success);

private:
    // How a run is closed. A plain copy gives the window back before its closing message and
    // says it in words of its own.
    struct Closing {
        QString completed;
        QString completedLine;  // the info line once the completion was read
        QString noSpaceCaption;
        bool handBackFirst = false;
        bool beepOnCompleted = false;
    };
    static Closing conversionClosing();
    static Closing plainCopyClosing();
    // Opens a run; false when the export folder takes no files, which ended it.
    bool open(const modExportNames::TargetInputs& targets, Closing closing);
    // Ends the run and tells the user how it went: the window is given back before or after
    // the message as the run's closing asks.
    void closeWith(bool success, const std::function<void()>& tell);
    void scanRow(int row);
    void removeCopiedSongs();
    void CopyOnly(int idx);
    void loadCurrentTrack();
    void ExportTrack(int row);
    void tmrNextTrack_Timer();
    void ActiveSoundRecorder1_RecordingStarted();
    void ActiveSoundRecorder1_RecordingStopped(int result);
    void ActiveSoundRecorder1_SoundExportDone(int result);
    void endSkippedOrFailed();
    void finishAfterLastSong();
    void showCancelled();
    void endCancelledRun();
    void showNoSpace();
    void end(bool success);
    void setProgress(int percent);
    // The bar follows the song in hand until the run fills it.
    void setProgressFromSelection();
    void takeInHand(int row);
    void fail(int row, const QString& errorLine);
    void applyTargetRule(int row);
    bool spaceFor(const QString& file);
    // The closing message: the usual one, or that no song was exported when every song
    // tried failed.
    QString finishedText(const QString& usual) const;
    modExportNames::SongRow namingRow(int row) const;
    const Song& song(int row) const { return songs_[std::size_t(row - 1)]; }

    platform::media::SoundRecorder ActiveSoundRecorder1;
    AudioGenieControl AudioGenie1;
    QTimer tmrNextTrack;

    std::vector<Song> songs_;
    std::vector<bool> copyOnly_;  // by row - 1, decided by the first pass
    modExportNames::TargetInputs targets_;
    Closing closing_ = conversionClosing();
    QString storedFormat_;
    int qualitySetting_ = 0;
    int quality_ = 0;
    int lngCurrentTrack = 1;
    int inHand_ = 0;  // the row taken in hand last
    int progress_ = 0;
    QString strSourceFile, strTargetFile, strTitle, strFileErrors;
    // The song in hand, opened by the space check and read by the copy that follows it.
    modPlainCopy::Source source_;
    modPlainCopy::RunFolders folders_;
    qint64 lastSize_ = 0;
    qint64 lastFree_ = 0;
    int exported_ = 0;
    bool cancelled_ = false;
    bool running_ = false;
};
