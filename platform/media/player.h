#pragma once
// The playback control: plays sound files (player 0), gives durations, lists CD drives and
// their tracks, answers CD information and cover requests from local sources, and writes
// a sound taken from the recorder into a WAV file. Every operation returns at once; its
// events (Qt signals) are delivered queued, after the call has returned.
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/media/cd.h"
#include "platform/process/worker_thread.h"

namespace platform::media {

class SoundPlayback;
class SoundRecorder;

class PlaybackControl : public QObject {
    Q_OBJECT
public:
    enum Status { NothingLoaded = 0, Playing = 1, Paused = 2, Stopped = 3 };

    explicit PlaybackControl(QObject* parent = nullptr);
    ~PlaybackControl() override;

    // Binding to a window; nothing to set up here.
    int InitPlayer(int players = 1, qintptr window = 0, int = 0, int = 0, int = 0, int = 0);

    int GetPlayerStatus(int player) const;
    // First form: checks the file at once (0, or InvalidFile) and raises SoundLoaded.
    int LoadSound(int player, const QString& path);
    // Second form, for large files: accepts any existing file at once and raises
    // SoundSyncLoaded with the outcome of opening it.
    int LoadSoundSync(int player, const QString& path);
    // Takes the sound the recorder holds; raises SoundLoaded.
    int LoadSoundFromRecorder(int player, SoundRecorder* recorder);
    int GetLastError() const { return lastError_; }

    int PlaySound(int player);
    int StopSound(int player);
    int PauseSound(int player);
    int ResumeSound(int player);
    int SeekSound(int player, int percent);
    int SetPlayerVolume(int player, int volume);
    int GetPlayerVolume(int player) const;
    int GetPositionHours(int player) const;
    int GetPositionMinutes(int player) const;
    int GetPositionSeconds(int player) const;
    int GetPositionPercent(int player) const;
    int GetSoundDuration(int player) const;  // ms
    QString GetFormattedSongLength(int player) const;
    QString FormatLength(int, int ms, int = -1, int = 0) const;

    // Writes the loaded sound [startMs, endMs) (-1: to its end) into a WAV file.
    int ExportSound(int player, const QString& path, int startMs = 0, int endMs = -1);
    int CancelExport(int player, qintptr = 0, int = 0, int = 0, int = 0, int = 0);

    // ---- CD drives
    // Disc-change watching, reported by CdPlayerStatusChanged (2 a disc came, 0 it went).
    int CdMonitorStart(int enable = 1);
    void setMonitorInterval(int ms) { monitor_.setInterval(ms); }
    // Makes a drive the current one; what it knew of the previous disc is dropped.
    int CdSelectDrive(int drive);
    int GetCdDriveCount() const;
    QString GetCdDriveName(int drive) const;
    int CdTray(int drive, int close);
    int GetCdTrackCount(int drive) const;
    // The number of the disc's first track: 1 on most discs, but a disc may start later.
    // The tracks are numbered on from it; 0 when the drive has no disc.
    int GetCdFirstTrack(int drive) const;
    int GetCdTrackLength(int drive, int track) const;  // whole seconds
    QString GetCdTrackText(int drive, int track) const;
    int CddbRequestAlbumInfo(int drive, int = 0);
    int CddbRequestServersList();
    QString CddbGetAlbumInfo(int drive, int field) const;  // 0 album, 1 artist, 2 year, 3 genre
    QString CddbGetTrackTitle(int drive, int track) const;
    QString GetCoverPictureFilePath(int index, int size) const;
    int RequestWebCover(const QString& artist, const QString& album, const QString& key);

    void waitIdle();

signals:
    void SoundLoaded(int player, int item);
    void SoundSyncLoaded(int player, int result);
    void SoundDone(int player);
    void SoundPlaying(int player);
    void SoundPaused(int player);
    void SoundStopped(int player);
    void SoundExportStarted(int player);
    void SoundExportPerc(int player, int percent);
    void SoundExportDone(int player, int result);
    void CddbAlbumInfoAvailable(int drive, int success);
    void CdCoverURLsAvailable(int drive);
    void CdCoverPictureFileAvailable(int index, int size);
    void CddbServersListAvailable(int count);
    void CdPlayerStatusChanged(int drive, int status);
    void DownloadBuffering(int player, int state);
    void DownloadComplete(int player);

private:
    bool validPlayer(int player) const { return player == 0; }
    int fail(int code);
    void post(std::function<void()> fn);
    std::int64_t lengthFrames() const;
    void pollDrives();
    const CdDriveInfo* drive(int index) const;

    std::unique_ptr<SoundPlayback> playback_;
    Status status_ = NothingLoaded;
    std::int64_t durationMs_ = 0;
    std::string loadedPath_;
    std::atomic<int> lastError_{0};
    platform::process::WorkerThread worker_;
    std::atomic<bool> cancelExport_{false};
    std::atomic<bool> exporting_{false};
    unsigned loadGeneration_ = 0;

    mutable std::vector<CdDriveInfo> drives_;
    std::map<int, std::shared_ptr<CdInfo>> cdInfo_;
    std::map<int, QString> covers_;
    std::filesystem::path extractedCover_;  // art taken out of the playing song
    unsigned coverSerial_ = 0;
    std::map<int, int> present_;  // track count seen by the disc monitor
    QTimer monitor_;
};

}  // namespace platform::media
