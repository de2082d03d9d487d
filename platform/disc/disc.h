#pragma once
// The disc-writing engine: lists drives, reports on discs, erases, and writes data discs
// (ISO 9660 with Joliet and Rock Ridge) and audio discs (Red Book). Real optical drives
// go through libburn; image drives stand in for users without a burner and for tests:
// a data drive writes an ISO image through libburn's "stdio:" pseudo-drive, an audio drive
// writes a BIN/CUE image. Every operation that needs the drive grabs it for that call only,
// so two programs listing and writing the same drive never hold it at once.
//
// Long work (erase, write, verify) runs on a thread of its own; its events are Qt signals
// delivered queued on the thread that owns the engine, never inside the call that caused
// them.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process/worker_thread.h"

namespace platform::disc {

// Medium type codes as the windows know them.
enum MediaType {
    NoMedia = 0,
    DvdRom = 1,
    DvdRam = 2,
    DvdMinusR = 3,
    DvdMinusRw = 4,
    DvdPlusRw = 5,
    DvdPlusR = 6,
    DvdMinusRDl = 7,
    DvdPlusRDl = 8,
    CdRw = 9,
    CdR = 10,
    BdR = 14,
    BdRe = 15,
    BdRom = 16,
    CdRom = 255,
};
// Disc status codes.
enum DiscStatus { DiscEmpty = 0, DiscIncomplete = 1, DiscComplete = 2 };
// Writer capability codes: erasing each re-writable kind, and underrun protection.
enum Capability {
    CapEraseCdRw = 17,
    CapEraseDvdMinusRw = 19,
    CapEraseDvdRam = 22,
    CapEraseDvdPlusRw = 23,
    CapEraseBdRe = 27,
    CapUnderrunProof = 57,
};
// File systems of a data track (bits).
enum FileSystem { FsIso9660 = 1, FsJoliet = 2, FsUdf = 4 };

// One CD sector of audio, and the block of a data disc.
inline constexpr int kAudioSectorBytes = 2352;
inline constexpr int kDataBlockBytes = 2048;
// An 80-minute CD: the capacity image drives report unless told another.
inline constexpr std::int64_t kCdBlocks = 80 * 60 * 75;
// What a CD writer writes in a second at 1x: 75 sectors.
inline constexpr std::int64_t kDataBytesPerSecondAt1x = 75 * kDataBlockBytes;
inline constexpr std::int64_t kAudioBytesPerSecondAt1x = 75 * kAudioSectorBytes;

struct DriveInfo {
    enum class Kind { Real, DataImage, AudioImage };
    Kind kind = Kind::Real;
    QString name;     // what the writer list shows
    QString address;  // device node, or the image file's native path
    bool canRecord = true;
    std::int64_t capacityBlocks = kCdBlocks;  // image drives only
};

struct MediaInfo {
    int mediaType = NoMedia;
    int discStatus = DiscEmpty;
    bool open = false;
    bool erasable = false;
    int cdDiscType = 255;         // 0 CD-DA / CD-ROM, 16 CD-I, 32 CD-ROM XA, 255 unknown
    int lastSessionStatus = 255;  // 0 empty, 1 incomplete, 2 reserved, 3 complete
    int sessions = 0;
    int tracks = 0;
};

struct TrackInfo {
    int session = 0;
    std::int64_t startBlock = 0;
    std::int64_t sizeBlocks = 0;
    bool audio = false;
    bool empty = false;
};

// The drives in the order the engine indexes them: real drives first (looked for only when
// the machine has optical drive nodes), then the image drives MELLOWIN_DISC_IMAGES names,
// "path[@blocks];...": a ".cue" path is an audio drive, any other a data drive; "@blocks"
// sets the capacity in sectors (80 minutes when left out).
std::vector<DriveInfo> listDrives();
// Whether this user can open every optical drive node of the machine (none counts as yes),
// with the nodes that cannot be opened.
bool canOpenOpticalDrives(QStringList* refused = nullptr);

// One drive. Its calls open the drive for the call and release it before returning.
class Device {
public:
    explicit Device(DriveInfo info) : info_(std::move(info)) {}
    const DriveInfo& info() const { return info_; }
    QString name() const { return info_.name; }
    bool canRecord() const { return info_.canRecord; }
    bool capability(int code) const;
    // Write speeds the writer offers, as multiples of the base speed of the loaded medium.
    // An image drive offers a CD writer's speeds and keeps to the one chosen, as a burner
    // would (1x is 75 sectors a second: 153,600 bytes of data, 176,400 of audio).
    std::vector<double> writeSpeeds() const;
    // Whether the writer also writes as fast as the machine can ("MAX") beside its speeds:
    // an image drive does; a real writer that lists speeds takes one of them.
    bool writesUnpaced() const { return info_.kind != DriveInfo::Kind::Real; }
    // Reads the medium afresh; false when the drive cannot be opened.
    bool refresh(bool full = true);
    const MediaInfo& media() const { return media_; }
    std::int64_t freeBlocks(bool logical) const;
    std::int64_t usedBlocks(bool logical) const;
    std::int64_t capacityBlocks(bool logical) const;
    // False past the last track.
    bool trackInfo(int track, TrackInfo& out) const;
    int fileSystems(int track) const;
    int eraseValue() const { return 0; }

private:
    friend class Engine;
    DriveInfo info_;
    MediaInfo media_;
    std::vector<TrackInfo> tracks_;
    std::vector<int> trackFs_;
    std::int64_t usedBlocks_ = 0;
    std::int64_t capacity_ = 0;
};

// An engine error as the windows show it.
struct ErrorInfo {
    enum Class { Device = 1, OutputFile = 2, SourceFile = 3, System = 5 };
    int errorClass = Device;
    int code = 0;
    QString text1, text2, text3;  // device errors
    QString description;          // file and system errors, and any other class
    QString fileName;             // file errors
    int systemCode = 0;
};

// Status codes of the write progress.
enum WriteStatus {
    StatusPreparing = 0,
    StatusWriting = 3,
    StatusClosingTrack = 4,
    StatusLeadIn = 5,
    StatusLeadOut = 6,
    StatusUpdating = 8,
    StatusCompleted = 9,
    StatusCancelled = 10,
    StatusFailed = 11,
};
// Erase progress statuses.
enum EraseStatus { EraseStarted = 0, EraseRunning = 1, EraseDone = 2, EraseFailed = 3 };

class Engine;

// Files of a data disc: source path and the name on the disc ("\name.mp3").
class DataFiles {
public:
    void prepare() { files_.clear(); }
    bool addFile(const QString& sourceNative, const QString& nameOnDisc);
    struct File {
        QString source;
        QString name;
    };
    const std::vector<File>& files() const { return files_; }

private:
    std::vector<File> files_;
};

struct WriteSettings {
    int speed = 0;  // multiple of the base speed; 0 is the writer's fastest
    bool testWrite = false;
    bool verify = false;
    bool underrunProof = true;
    QString volumeName;
};

class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    // Starts the engine. The first try (allProbed false) asks that every optical drive of the
    // machine can be opened; the second (true) settles for the drives that can. Overridden
    // for tests and for users who keep the engine off by MELLOWIN_DISC_ENGINE: "off" never
    // starts, "retry" starts on the second try only.
    bool start(bool allProbed);
    bool started() const { return started_; }
    int deviceCount() const { return int(drives_.size()); }
    // Nothing for an index the engine does not know.
    std::shared_ptr<Device> device(int index) const;

    // Erase: true when started; EraseProgress and DeviceError follow.
    bool erase(const std::shared_ptr<Device>& device, bool quick, int value);

    // Data image.
    DataFiles& dataFiles() { return dataFiles_; }
    WriteSettings& dataSettings() { return dataSettings_; }
    bool dataVerified() const { return dataSettings_.verify; }
    int bytesPerBlock() const { return kDataBlockBytes; }
    // The size the image of the files added so far will take, in bytes.
    double dataImageBytes() const;
    bool writeData(const std::shared_ptr<Device>& device);

    // Audio image: tracks are WAV files of 44.1 kHz, 16-bit stereo PCM. Returns the track
    // count, 0 when the file is refused.
    int addAudioTrack(const QString& wavNative, const QString& title = {});
    WriteSettings& audioSettings() { return audioSettings_; }
    // The image length in sectors, 2-second gaps included.
    std::int64_t audioImageBlocks() const;
    bool writeAudio(const std::shared_ptr<Device>& device);

    // Asks a running erase or write to stop; its end is told by its events.
    void abort();
    bool busy() const { return running_.load(); }
    // Waits for the running operation's thread (tests, shutdown).
    void waitIdle();

    // The text of an engine error, as the engine's messages give it.
    static QString errorSummary(const ErrorInfo& error);

signals:
    void WriteProgress(int totalPercent, int track, int trackPercent, int status);
    void FileWarning(int code, const QString& fileName, const QString& description);
    void WriteError(const platform::disc::ErrorInfo& error);
    void VerifyStarted(int newFiles);
    void VerifyResult(int compared, int matched);
    void ItemAdded(const QString& name);
    void EraseProgress(int status, int percent);
    void DeviceError(const platform::disc::ErrorInfo& error);

private:
    struct AudioTrack {
        QString wav;
        QString title;
        std::int64_t dataOffset = 0;
        std::int64_t dataBytes = 0;
    };
    void post(std::function<void()> fn);
    void run(std::function<void()> work);
    void writeDataImage(const DriveInfo& drive, const WriteSettings& s,
                        const std::vector<DataFiles::File>& files);
    void endRealWrite(bool ok, const DriveInfo& drive, int lastTrack);
    void writeDataReal(const DriveInfo& drive, const WriteSettings& s,
                       const std::vector<DataFiles::File>& files);
    void writeAudioImage(const DriveInfo& drive, const WriteSettings& s,
                         const std::vector<AudioTrack>& tracks);
    void writeAudioReal(const DriveInfo& drive, const WriteSettings& s,
                        const std::vector<AudioTrack>& tracks);
    void fail(const ErrorInfo& error);

    bool started_ = false;
    std::vector<DriveInfo> drives_;
    DataFiles dataFiles_;
    WriteSettings dataSettings_;
    WriteSettings audioSettings_;
    std::vector<AudioTrack> audioTracks_;
    // Joins the worker once it has told its end (never from the worker itself).
    void settleWorker();

    platform::process::WorkerThread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> abort_{false};
};

// Reads the WAV header of a track; the PCM's offset and length when it is 44.1 kHz,
// 16-bit stereo PCM.
bool readWavLayout(const QString& native, std::int64_t* dataOffset, std::int64_t* dataBytes);

}  // namespace platform::disc

Q_DECLARE_METATYPE(platform::disc::ErrorInfo)
