#pragma once
#include <filesystem>
// The sound recorder control: holds one sound as PCM, loads, records, edits, plays, analyses
// and exports it, and rips CD tracks into files. Every operation returns at once; what
// happens later is told by the events (Qt signals), which are always delivered queued,
// after the call that caused them has returned, on the thread that owns the control.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/audio_module.h"
#include "platform/media/cd.h"
#include "platform/media/codec.h"
#include "platform/media/pcm_track.h"
#include "platform/process/thread_parts.h"

class QIODevice;

namespace platform::media {

class SoundRecorder;
class SoundPlayback;

// Session modes: how the next recording, load or paste joins the sound held.
enum SessionMode { SessionNew = 0, SessionAppend = 1, SessionMix = 2, SessionInsert = 3 };

// Output formats of ExportFormat.
enum ExportFormatCode { ExportWav = 1, ExportMp3 = 2, ExportWma = 3, ExportOgg = 4, ExportAac = 6 };

class RecorderSoundEditor {
public:
    explicit RecorderSoundEditor(SoundRecorder& r) : r_(r) {}
    int Play();
    int PlayRange(int beginMs, int endMs);
    int PausePlayback();
    int ResumePlayback();
    int StopPlayback();
    int GetDuration() const;  // ms, 0 when empty
    QString GetDurationText(int = 1, int = 1) const;
    qint64 GetSoundSize() const;  // bytes of the held PCM
    int CopyRange(int beginMs, int endMs);
    int DeleteRange(int beginMs, int endMs);
    int ReduceToRange(int beginMs, int endMs);
    int InsertSilence(int positionMs, int lengthMs);
    int CloseSound();
    int ExportRange(int rate, int channels, int bits, int beginMs, int endMs, const QString& path);
    int ExportRangeWithAcmCodec(int codec, int format, int beginMs, int endMs, const QString& path);

private:
    SoundRecorder& r_;
};

class RecorderWaveformAnalyzer {
public:
    explicit RecorderWaveformAnalyzer(SoundRecorder& r) : r_(r) {}
    int Create(qintptr window, int left, int top, int width, int height);
    int AnalyzeSound();
    int SetDisplayRange(int beginMs, int endMs);
    int GetSelection(int& flag, int& beginMs, int& endMs) const;
    int SetSelection(int flag, int beginMs, int endMs);
    int ZoomToSelection(int = 1);
    int ZoomToFull();
    int ZoomIn();
    int ZoomOut();
    // The display settings record, passed through as bytes (at least 56).
    int GetSettings(QByteArray& buffer) const;
    int SetSettings(const QByteArray& buffer);

    // What the display would draw: per column, the peak of each channel (0..32767).
    struct Peak {
        std::int16_t left = 0, right = 0;
    };
    std::vector<Peak> peaks() const;
    int displayBegin() const { return begin_; }
    int displayEnd() const { return end_; }

private:
    friend class SoundRecorder;
    friend class RecorderSoundEditor;
    SoundRecorder& r_;
    int width_ = 600;
    int begin_ = 0, end_ = 0;
    int selFlag_ = 0, selBegin_ = 0, selEnd_ = 0;
    std::atomic<bool> analyzed_{false};
    // Apart from the sound's lock: the window paints from the peaks while a job works on the
    // sound, and must never wait for it.
    mutable std::mutex peaksMutex_;
    std::vector<Peak> peaks_;
    QByteArray settings_ = QByteArray(64, '\0');
};

class RecorderVuMeter {
public:
    int Create(qintptr window, int left, int top, int width, int height);
    int SetRange(int handle, int min, int max);
    int SetValue(int handle, int value);
    int value(int handle) const;

private:
    struct Meter {
        int min = 0, max = 32767, value = 0;
    };
    std::vector<Meter> meters_;
};

class RecorderMonitor {
public:
    int AttachWindow(qintptr window) {
        window_ = window;
        return 0;
    }
    int DisplayMode = 0;
    int Enable(int on) {
        enabled_ = on != 0;
        return 0;
    }

private:
    qintptr window_ = 0;
    bool enabled_ = false;
};

class RecorderAcmCodecs {
public:
    int Refresh();
    int GetCodecCount() const;
    QString GetCodecName(int codec) const;
    int GetFormatCount(int codec) const;
    QString GetFormatName(int codec, int format) const;
};

class SoundRecorder : public QObject {
    Q_OBJECT
public:
    explicit SoundRecorder(QObject* parent = nullptr);
    ~SoundRecorder() override;

    // Binding to a window; kept for the callers, nothing to set up here.
    int InitRecorder(qintptr window = 0, int = 0, bool = true);
    qintptr WindowHandle() const;

    // ---- input devices
    int InitRecording(qintptr window, int& device, int& channel);
    int GetInputDeviceCount() const;
    QString GetInputDeviceName(int device) const;
    int GetInputChannelCount(int device) const;
    QString GetInputChannelName(int device, int channel) const;
    int GetCurrentInputChannel(int device) const;
    int SelectInputDevice(int device);
    int GetInputVolume(int device, int channel) const;
    int SetInputVolume(int device, int channel, int volume);

    // ---- recording
    int StartRecording(int rate, int channels, int bits, const QString& target);
    int PauseRecording();
    int ResumeRecording();
    // Also ends a load that is still reading (the editor's Abort lands here).
    int StopRecording();

    // ---- combining sound in memory
    int SetSessionMode(int mode);
    int SetInsertPosition(int ms);
    int SetMixPosition(int ms);
    int LoadSoundFile(int rate, int channels, int bits, const QString& target, const QString& path);
    int LoadSoundUrl(int rate, int channels, int bits, const QString& target, const QString& url);
    int PasteClipboard(int rate, int channels, int bits, const QString& target);
    bool HasClipboardSound() const;
    int ApplyBackgroundSound(int beginMs, int endMs, int loop, float volume, int);

    // ---- export settings, read when an export or a rip starts. A switch text that is not
    // empty decides the bit rate, quality and tags (MP3 as LAME's options, AAC as FAAC's,
    // Ogg Vorbis as oggenc's); without one the bit rate or quality below applies. The mode
    // values are kept as the callers set them: the format code alone picks the encoder.
    int ExportFormat = ExportWav;
    int Mp3EncodeMode = 0;
    QString Mp3EncoderSwitches;
    int OggEncodeMode = 0;
    int OggQuality = 3;
    QString OggEncoderSwitches;
    int WmaEncodeMode = 0;
    int WmaQuality = 128;
    int AacEncodeMode = 0;
    bool AacUseEncoderSwitches = false;
    int AacBitrate = 128;
    QString AacEncoderSwitches;
    int WavEncodeMode = 1;
    bool IsWmaEncoderAvailable() const;
    // The same answer, given to `answer` on this object's thread once the codec's libraries
    // are loaded, without loading them: a window's list can offer WMA without its start
    // waiting for them. Nothing when the recorder is gone by then.
    void whenWmaEncoderKnown(std::function<void(bool)> answer);

    // ---- CD drives and ripping
    int GetCdDriveCount() const;
    QString GetCdDriveLetter(int drive) const;
    QString GetCdDriveDescription(int drive) const;
    // With it, tags the switches leave empty come from the disc's CD information.
    bool CdUseDiscInformation = false;
    int CdRipTrack(int drive, int track, const QString& path);
    // Numbered as the playback control numbers them: 0 album, 1 artist, 2 year, 3 genre.
    QString CdGetDiscInfo(int drive, int field) const;
    QString CdGetTrackTitle(int drive, int track) const;
    QString CdGetCoverPicturePath(int drive, int size) const;
    int CdEject(int drive, int = 0);

    // ---- other
    QString FormatPosition(int ms, int = 1, int = 1) const;
    int LastErrorCode() const { return lastError_.load(); }
    int StartupSetting = 0;

    RecorderSoundEditor SoundEditor{*this};
    RecorderWaveformAnalyzer WaveformAnalyzer{*this};
    RecorderVuMeter VuMeter;
    RecorderMonitor RecordingMonitor;
    RecorderMonitor AuxMonitor;
    RecorderAcmCodecs AcmCodecs;

    // The held sound for the player control's "take the recorder's sound" (sharing the held
    // samples; a sound too large to hold is handed over as its source file).
    struct SoundHandOver {
        PcmTrack track;
        Samples pcm;  // the same sound as one buffer, when asked for
        std::string sourcePath;
        std::int64_t frames = 0;
    };
    SoundHandOver takeSound(bool asOneBuffer = true) const;
    // Loads longer than this many frames are kept as their file (default five minutes); a lower
    // limit lets the streamed path be exercised with short sounds.
    static void setHoldLimitFrames(std::int64_t frames);
    // An address is read for at most this many frames and seconds (default one hour of
    // sound and ten minutes); past either the load fails and nothing is kept.
    static void setNetworkLimits(std::int64_t maxFrames, int maxSeconds);
    // A recording past this many frames (default five minutes) is kept in a file in the
    // private temp folder rather than in memory.
    static void setRecordSpoolFrames(std::int64_t frames);
    // Waits for the running job (tests, shutdown).
    void waitIdle();
    // For tests: run on each job's thread before its work (nothing for none); what it throws
    // breaks the job off as a fault of the machine would.
    static void setJobFaultForTests(std::function<void()> fault);

signals:
    void RecordingStarted();
    void RecordingPaused();
    void RecordingResumed();
    void RecordingDuration(int ms);
    void RecordingSize(int bytes);
    void RecordingStopped(int result);
    void RecordingFinalizationStarted();
    void RecordingFinalizationDone(int result);
    void VUMeterValueChange(int left, int right);
    void SoundEditStarted(int edit);
    void SoundEditDone(int edit, int result);
    void WaveAnalysisStart();
    void WaveAnalysisPerc(int percent);
    void WaveAnalysisStop(int, int);
    void WaveAnalyzerSelectionChange(int flag, int beginMs, int endMs);
    void WaveAnalyzerDisplayRangeChange(int beginMs, int endMs);
    void SoundPlaybackPlaying();
    void SoundPlaybackPaused();
    void SoundPlaybackStopped();
    void SoundPlaybackDone();
    void SoundExportStarted();
    void SoundExportDone(int result);
    void SoundExportPerc(int percent);
    void ConnectionToUrlStarted();
    void ConnectionToUrlDone(int result);
    void CdRippingStarted(int drive, int track);
    void CdRippingPerc(int drive, int track, int percent);
    void CdRippingStopped(int drive, int track, int completed);

private:
    friend class RecorderSoundEditor;
    friend class RecorderWaveformAnalyzer;

    struct Held {
        PcmTrack pcm;             // the sound, when held in memory
        std::string sourcePath;   // else: an untouched file too large to hold, read again
        std::int64_t frames = 0;  // length either way
    };

    // Runs work on the worker thread; refuses with RecorderBusy while one runs, and with
    // NoMemory when no thread can be had. A job broken off by an exception (memory refused, a
    // file the system cannot look at) ends as a failed one: the recorder is idle again, the
    // code is the last error, and `failed`, given it on the control's thread, sends the events
    // the caller waits for, as the job's own failures do.
    int startJob(std::function<void(int)> failed, std::function<void()> work);
    // Delivers fn on the control's thread after the current call has returned.
    void post(std::function<void()> fn);
    int fail(int code);
    int loadInto(const std::string& source, bool network);
    int combine(PcmTrack incoming);  // applies the session mode to the held sound
    int editRange(int edit, int beginMs, int endMs);
    int exportWith(EncodeSettings settings, int beginMs, int endMs, const QString& path);
    bool materialise();
    // Decodes a sound held as its file into a track (in memory, or a PCM file when long)
    // without holding the lock; the error code when it cannot be read or kept, or the job
    // was cancelled.
    int bringIntoMemory();
    void finishJob(std::function<void()> finalEvents);
    // Ends a recording job that brought `frames` of sound, or failed with `result`.
    void finishRecording(int result, std::int64_t frames);
    // Puts a finished output written beside its target into place, or removes it after a
    // failure; the outcome, with the failure kept as the last error.
    int settlePartFile(int result, const std::filesystem::path& part,
                       const std::filesystem::path& target);
    int forEachChunk(std::int64_t begin, std::int64_t end,
                     const std::function<int(const std::int16_t*, long)>& fn);
    const CdInfo* discInfo(int drive) const;
    std::int64_t clampFrame(int ms) const;
    void recordTick();
    void finishRecording(int result);

    // Guards held_ and clipboard_, held only to read or replace them: an edit works on a copy
    // of the track, which shares the samples, and puts the result in place when done, so the
    // window never waits for an edit, an analysis or an export.
    mutable std::mutex mutex_;
    Held held_;
    PcmTrack clipboard_;
    std::atomic<bool> hasClipboard_{false};
    std::atomic<std::int64_t> frames_{0};
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    platform::process::Beside<void> worker_;
    std::atomic<int> lastError_{0};
    mutable std::vector<CdDriveInfo> drives_;
    mutable std::map<int, std::pair<std::uint32_t, std::shared_ptr<CdInfo>>> discInfo_;
    int sessionMode_ = SessionNew;
    std::int64_t insertFrame_ = 0, mixFrame_ = 0;
    struct Background {
        bool armed = false;
        int beginMs = 0, endMs = -1;
        bool loop = false;
        float volume = 100.f;
    } background_;

    // recording
    bool recording_ = false, recPaused_ = false;
    Samples recorded_;
    // A long recording's sound so far, as a WAV file whose header is completed at the end.
    struct Spool;
    std::unique_ptr<Spool> spool_;
    std::vector<std::string> ownedFiles_;  // spool files, removed with the control
    void spoolOut();
    QTimer recTimer_;
    QElapsedTimer recClock_;
    qint64 recClockBase_ = 0;  // ms recorded before the last resume
    std::unique_ptr<SoundIn> source_;
    QIODevice* sourceIo_ = nullptr;
    int inputDevice_ = 0;
    int inputVolume_ = 100;

    std::unique_ptr<SoundPlayback> playback_;
};

QString formatPositionText(qint64 ms);

// The file a control is given: Windows-form paths ("C:\x", as the suite builds them) go
// through the drive map, native paths pass as they are; empty when no drive maps it.
std::string nativePath(const QString& path);

}  // namespace platform::media
