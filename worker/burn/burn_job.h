#pragma once
// The worker's disc-write job, apart from any window: it owns the disc engine, the recorder
// and the player that turn songs into WAV files, and the one writer it writes to. A window (or
// a test) starts it, cancels it and hears of it through its signals; what the user must be
// told or asked goes out through `message` and the answerer the window sets, so the job
// itself shows nothing.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "job-files/job_choices.h"
#include "platform/disc/disc.h"
#include "platform/media/player.h"
#include "platform/media/recorder.h"

class BurnJob : public QObject {
    Q_OBJECT
public:
    struct Song {
        QString title;
        QString file;    // the name the job file gives ("\iPod_Control\Music\F01\x.mp3")
        QString source;  // where the song is read from (a drive path)
    };
    // The four measures of a run: the file being converted, the songs converted, the track
    // being written and the whole write.
    enum class Bar { FileConversion, TotalConversion, TrackWrite, TotalWritten };
    // Converting: next or being turned into a WAV file; InHand: the recorder has taken it.
    enum class RowState { Converting, InHand, Converted, Writing, WritingData };
    // Asks the user; `buttons` and the answer are the message box's (platform::ui::mb).
    using Answerer = std::function<int(const QString& text, int buttons, const QString& caption)>;

    explicit BurnJob(QObject* parent = nullptr);
    ~BurnJob() override;

    // Readies the recorder, the player and the engine; false when no engine would start.
    bool init();
    bool engineReady() const { return engineReady_; }

    // What the request asked for: the kind of disc, the writer (by its index among the
    // engine's drives and its name), its speed, the disc's name and whether only to test.
    void setChoices(const modJobFiles::BurnChoices& choices) { choices_ = choices; }
    const modJobFiles::BurnChoices& choices() const { return choices_; }
    int writerIndex() const { return choices_.writer; }
    // Clears the writer's busy mark in the settings.
    void releaseWriter();

    bool isDataDisc() const { return choices_.dataDisc; }
    bool isTestWrite() const { return choices_.testWrite; }

    void setSongs(std::vector<Song> songs) { songs_ = std::move(songs); }
    void setAnswerer(Answerer answerer) { ask_ = std::move(answerer); }

    // Writes a data disc of the songs, or converts each into a WAV file and writes an audio
    // disc.
    void start();
    // Asks the job to stop. Every job that started ends with `finished`, a cancelled one once
    // the engine or the song in hand has stopped.
    void cancel();
    bool cancelled() const { return cancelled_; }
    // Ends the job at once and quietly: its window is gone.
    void stop();
    // Waits until the engine, the recorder and the player have ended what they had in hand
    // and what they said of it was heard; false while a next step still waits on its timer.
    // Once it returns true, nothing more happens unless the job is asked again.
    bool settle();

    // The private folder of this run's temporary WAV files (native), made on first use.
    QString wavFolder();
    void removeTemporaryWavs();
    bool dataVerified() const { return DVDEngineX1.dataVerified(); }
    platform::disc::Engine& engine() { return DVDEngineX1; }

signals:
    void infoMessage(const QString& text);
    void progress(BurnJob::Bar bar, int percent);
    void rowChanged(int row, BurnJob::RowState state);
    void wavAssigned(int row, const QString& wavPath);
    // Something the user must read before the job goes on.
    void message(const QString& text, int buttons, const QString& caption);
    // The engine writes: the job can be cancelled.
    void writing();
    // A cancel was asked for (by the user or by the job itself after a failure).
    void cancelling();
    void finished(bool success);
    // The job cannot go on and its window should close (after its message was read).
    void closeWanted();

private:
    bool checkWriteDiscAudio();
    bool checkDataDiscSpace();
    void addDataFiles(int fromRow);
    void TimerNextConversion_Timer();
    void writeAudioDisc();
    void endCancelled();
    // Ends a job that cannot go on; what went wrong was told already.
    void fail();
    int question(const QString& text, int buttons, const QString& caption);
    // The engine's drive the request named, or nothing when it is not there.
    std::shared_ptr<platform::disc::Device> chosenWriter();
    QString nextWavPath();
    bool loadSong(int row, const QString& target);
    int songCount() const { return int(songs_.size()); }
    const Song& song(int row) const { return songs_[std::size_t(row - 1)]; }
    // Conversion chain.
    void recordingStopped(int result);
    void soundLoaded();
    void exportPerc(int percent);
    void exportDone();
    // Engine events.
    void writeProgress(int totalPercent, int track, int trackPercent, int status);

    platform::disc::Engine DVDEngineX1;
    platform::media::SoundRecorder ActiveSoundRecorder1;
    platform::media::PlaybackControl Amp3dj1;
    std::shared_ptr<platform::disc::Device> device_;
    QTimer TimerNextConversion;
    Answerer ask_;
    std::vector<Song> songs_;
    std::vector<QString> wavs_;  // by row - 1
    QString wavFolder_;
    modJobFiles::BurnChoices choices_;
    int wavNumber_ = 1;
    int currentRow_ = 1;
    int writtenTrack_ = 0;
    bool engineReady_ = false;
    bool cancelled_ = false;
    bool ended_ = false;    // `finished` was told
    bool stopped_ = false;  // the window closed
};
