#pragma once
// The rip of a disc's tracks onto the iPod, apart from any window: each listed track is read
// and encoded by the recorder into the private temp folder, one at a time, paced by the two
// timers it is handed; then the ripped files go to the iPod through the session's hand-over
// and are removed. A window (or a test) hands it what the user chose, hears of each row
// through the hooks, and is told the end by `finished`; what the user must read goes out
// through the answerer, so the job itself shows nothing.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "main/importing/import_transfer.h"
#include "main/ripping/rip_rules.h"

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
namespace platform::media {
class SoundRecorder;
}
namespace platform::ui {
class IntervalTimer;
}

class RipJob : public QObject {
    Q_OBJECT
public:
    // One listed track: the disc's number of it and its row's names, as the list shows them.
    struct Track {
        int number = 0;
        QString title, artist, album, year, genre;
    };
    // The album's fields as typed or found (they name the tracks the disc does not).
    struct Album {
        QString artist, album, genre, year, comment;
    };
    struct Inputs {
        int drive = 0;              // the recorder's drive index
        std::vector<Track> tracks;  // in list order: row 1 is tracks[0]
        Album album;
        int format = ripping::FormatMp3;
        int bitrate = 320;
        bool discInformation = false;  // the disc's own CD information stands for the tags
        QString tempFolder;            // Windows form; the ripped files go there
        QString newPlaylist;           // the typed playlist; used when not blank
        QString comboPlaylist;         // the chosen one otherwise
        // The import's "Allow duplicate songs": a track whose sound is on the iPod already
        // goes again only with it, as a song imported does.
        bool allowDuplicates = false;
    };
    // What the job works with and does not own.
    struct Peers {
        platform::media::SoundRecorder& recorder;
        platform::ui::IntervalTimer& startTimer;  // once, before the first track's read
        platform::ui::IntervalTimer& stepTimer;   // between one track's end and the next
        const ModMainCode::IPodIdentity& ipod;
        modDB::SongDatabase& database;
    };
    // The picture a row shows: listed, on the iPod, failed, being read, read.
    enum class RowState { Listed = 20, Imported = 21, Failed = 23, Ripping = 26, Ripped = 27 };
    enum class Outcome {
        Complete,     // every track was read and reached the iPod
        Incomplete,   // some track failed or did not reach the iPod; each was told
        Cancelled,    // the hand-over was cancelled; the cancel was told
        DiscRemoved,  // the disc went during the rip: nothing was handed over
    };
    struct Result {
        Outcome outcome = Outcome::Incomplete;
        int ripped = 0;      // tracks read and encoded
        int failed = 0;      // tracks that could not be read
        int handedOver = 0;  // tracks given to the hand-over
        importing::TransferResult transfer;
    };
    // Asks the user; `buttons` and the answer are the message box's (platform::ui::mb).
    using Answerer = std::function<int(const QString& text, int buttons, const QString& caption)>;
    struct Hooks {
        Answerer ask;
        std::function<void(int row, RowState state)> rowState;
        // The file a row is being ripped into; empty once the row failed.
        std::function<void(int row, const QString& file)> rowFile;
        std::function<void(int row)> rowInHand;  // the row being read, or just handed over
        std::function<void()> trackStarted;      // the recorder began reading a track
        std::function<void(int percent)> trackProgress;
        std::function<void(int percent)> totalProgress;
        // Whether the drive holds no disc now (asked when a track's read fails).
        std::function<bool()> discGone;
        // The job found the disc gone: the list it was given no longer stands.
        std::function<void()> discRemoved;
        std::function<void()> trackFailed;  // before the failure is told
        // The disc's cover picture as the player gives it, for the AAC tracks after the first.
        std::function<QString()> coverFile;
        // The hand-over begins: the window fills in the log, the bar and the cancel.
        std::function<void(importing::TransferHooks& hooks)> handOverStarts;
        std::function<void()> handOverEnds;
    };

    RipJob(Peers peers, Hooks hooks, QObject* parent = nullptr);
    ~RipJob() override;

    // Starts the run; returns at once. Every run that started ends with `finished`.
    void start(Inputs in);
    // The disc watch saw the disc go while the run was on.
    void discLeft();
    bool running() const { return running_; }
    bool trackRipping() const { return trackRipping_; }

    // Tells the user what the result means, where nothing has told it yet.
    void tellOutcome(const Result& result);

signals:
    void finished(const RipJob::Result& result);

private:
    int question(const QString& text, int buttons, const QString& caption);
    int rows() const { return static_cast<int>(in_.tracks.size()); }
    const Track& track(int row) const { return in_.tracks[static_cast<size_t>(row - 1)]; }
    int rowOfTrack(int number) const;
    // Sets the recorder up for `row` (the first track or a later one).
    void setUpRecorder(int row, bool first);
    // The next file of `row`, made free, and counted as this run's.
    QString takeFile(int row);
    void tmrStartRipCd_Timer();
    void TimerRip_Timer();
    void ActiveSoundRecorder1_CdRippingStarted(int drive, int track);
    void ActiveSoundRecorder1_CdRippingPerc(int drive, int track, int percent);
    void ActiveSoundRecorder1_CdRippingStopped(int drive, int track, int completed);
    void CopyCDfilesToiPod();
    void handedOver(int count, const importing::TransferResult& transfer);

    Peers peers_;
    Hooks hooks_;
    Inputs in_;
    std::vector<QString> files_;  // by row - 1: the file each row was ripped into
    QStringList made_;            // every file this run asked the recorder to write
    int row_ = 0;                 // the row in hand, 1-based
    int ripped_ = 0;
    int failed_ = 0;
    bool discInformation_ = false;
    bool discLeft_ = false;
    bool handingOver_ = false;
    bool handOverCancelled_ = false;
    // The hand-over to the iPod while it runs.
    std::unique_ptr<importing::TransferRun> transfer_;
    bool running_ = false;
    bool trackRipping_ = false;
    std::vector<QMetaObject::Connection> connections_;
};
