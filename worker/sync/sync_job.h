#pragma once
// The sync job, apart from its window: copies each song from the iPod to its path in the
// iTunes music folder, one song a turn of the event loop so that a cancel is heard between
// songs, and lists the copies in the playlist iTunes is started with. A window (or a test)
// starts it and hears of it through its signals.
#include <QFile>
#include <QObject>
#include <QSet>
#include <QString>
#include <filesystem>
#include <vector>

namespace modSyncJob {

// Copies a song (its Windows path) to `target` (native) through a temporary file beside it
// that is renamed over it, so a failed copy leaves no half file and an existing target is
// replaced whole. False with `error` the reason, in the system's words, when it failed.
bool CopySong(const QString& source, const std::filesystem::path& target, QString* error);

}  // namespace modSyncJob

class SyncJob : public QObject {
    Q_OBJECT
public:
    struct Song {
        QString title;
        QString source;  // on the iPod (Windows path)
        QString target;  // in the iTunes music folder (Windows path)
        // Why the song cannot be copied as its record stands; nothing is read or written then.
        QString damage;
    };
    enum class End { Completed, Cancelled, NoSpace };

    explicit SyncJob(QObject* parent = nullptr);
    ~SyncJob() override;

    // Copies the songs in order (rows 1 to n) and writes each copy into the playlist; the
    // first song is copied before start returns.
    void start(std::vector<Song> songs, const QString& playlistPath);
    // Ends the job after the song in hand.
    void cancel() { cancelled_ = true; }
    bool running() const { return running_; }

signals:
    void infoMessage(const QString& text);
    void progress(int percent);
    void songStarted(int row);
    // The empty error when the song was copied; `target` is the path the copy was written to
    // (or was to be), which a clash with another song's name or a name too long changed.
    void songDone(int row, const QString& target, const QString& error);
    // Something the user must read before the job ends.
    void message(const QString& text);
    void finished(SyncJob::End end);

private:
    void copyFrom(int row);
    void end(End how);

    std::vector<Song> songs_;
    QFile playlist_;
    QSet<QString> listed_;  // the copies the playlist names, case-folded
    bool playlistOpen_ = false;
    bool cancelled_ = false;
    bool running_ = false;
};
