/*
 * Lists optical drives and the image files that stand in for them, reads the state of their discs,
 * and erases or writes them through libburn and libisofs. Device holds a snapshot: refresh() fills
 * it and the query methods read it. Engine checks a job on the caller's thread, copies its
 * settings and files, and runs it on one worker thread, which reports back by posting signals to
 * the engine's thread. Both data paths build an ISO source and pass it to runBurn(), the audio
 * paths use WAV data directly. `abort_` is the flag the write paths poll, and the completion,
 * cancel or failure status is the last thing a job posts.
 */
#include "platform/disc/disc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QTemporaryFile>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

// libburn declares itself inside a namespace of its own when read as C++.
using namespace burn;

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/fs/target_names.h"

namespace platform::disc {

namespace {

using namespace std::chrono_literals;

QString envText(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QStringList opticalNodes() {
    // A glob that matches nothing returns non-zero and leaves the list empty. `g` is zeroed so
    // that globfree() can follow in either case.
    QStringList nodes;
    glob_t g{};
    if (glob("/dev/sr[0-9]*", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) nodes << QString::fromLocal8Bit(g.gl_pathv[i]);
    globfree(&g);
    return nodes;
}

// libburn and libisofs keep process-wide state: started once, never stopped, since the
// main window and the worker each use them until they end.
void initLibraries() {
    static std::once_flag once;
    // Grab, listDrives(), buildIso() and Engine::start() come through here, on the caller's thread
    // or the worker. With call_once a second thread waits until both libraries are ready.
    std::call_once(once, [] {
        iso_init();
        burn_initialize();
        // Messages stay queued for the engine's error texts; nothing is printed.
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("mellowin: "));
        // A signal releases the drives and ends the program, as any program ends on it.
        burn_set_signal_handling(const_cast<char*>("mellowin: "), nullptr, 0);
    });
}

// The newest failure libburn queued, for an error text; empty when none.
QString takeBurnMessages() {
    QString text;
    char msg[BURN_MSGS_MESSAGE_LEN];
    char severity[80];
    int code = 0, osErrno = 0;
    // The loop empties the queue and keeps the last text. Old messages therefore cannot turn up in
    // the text of a later failure, and a second call straight afterwards returns an empty string.
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, msg, &osErrno, severity) > 0)
        text = QString::fromLocal8Bit(msg);
    return text;
}

// A grabbed real drive, released when it goes.
class Grab {
public:
    explicit Grab(const QString& address) {
        initLibraries();
        QByteArray adr = address.toLocal8Bit();
        // The last argument asks the drive to load its disc. When the grab fails `drive_` stays
        // null, so users of this class test drive() before going on.
        if (burn_drive_scan_and_grab(&infos_, adr.data(), 1) > 0 && infos_)
            drive_ = infos_[0].drive;
    }
    ~Grab() {
        // The drive is let go before the list that describes it is freed. The 0 means the disc is
        // not ejected.
        if (drive_) burn_drive_release(drive_, 0);
        if (infos_) burn_drive_info_free(infos_);
    }
    // A copy would release the same drive and free the same list a second time.
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;
    burn_drive* drive() const { return drive_; }
    burn_drive_info* info() const { return infos_; }

private:
    burn_drive_info* infos_ = nullptr;
    burn_drive* drive_ = nullptr;
};

// Turns the profile number a drive reports for its disc into the suite's media type. Profiles that
// differ just in how the medium is written share a type: 0x13 and 0x14 both give DvdMinusRw. An
// unknown non-zero profile becomes 11 rather than NoMedia, because NoMedia makes the write methods
// refuse the disc.
int mediaTypeOfProfile(int profile) {
    switch (profile) {
        case 0x08:
            return CdRom;
        case 0x09:
            return CdR;
        case 0x0a:
            return CdRw;
        case 0x10:
            return DvdRom;
        case 0x11:
            return DvdMinusR;
        case 0x12:
            return DvdRam;
        case 0x13:
        case 0x14:
            return DvdMinusRw;
        case 0x15:
        case 0x16:
            return DvdMinusRDl;
        case 0x1a:
            return DvdPlusRw;
        case 0x1b:
            return DvdPlusR;
        case 0x2b:
            return DvdPlusRDl;
        case 0x40:
            return BdRom;
        case 0x41:
        case 0x42:
            return BdR;
        case 0x43:
            return BdRe;
        default:
            return profile == 0 ? NoMedia : 11;
    }
}

// -1 for a missing file keeps it apart from an empty one. Callers either test for <= 0 or raise
// the result to 0 before doing sums with it.
std::int64_t fileSize(const QString& native) {
    QFileInfo fi(native);
    return fi.exists() ? fi.size() : -1;
}

// File systems found in the volume descriptors of an ISO image.
int isoFileSystems(const QString& native) {
    QFile f(native);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    int flags = 0;
    // Volume descriptors start at sector 16, one to a sector. The upper bound and the size test
    // end the scan on short or odd files.
    for (int sector = 16; sector < 64; ++sector) {
        if (!f.seek(qint64(sector) * kDataBlockBytes)) break;
        const QByteArray d = f.read(kDataBlockBytes);
        if (d.size() < 40) break;
        // Byte 0 of a descriptor is its type, bytes 1 to 5 are the identifier.
        const QByteArray id = d.mid(1, 5);
        if (id == "CD001") {
            const int type = static_cast<unsigned char>(d[0]);
            if (type == 1) flags |= FsIso9660;
            if (type == 2) {
                // Type 2 is a supplementary descriptor, which is Joliet only when it names one of
                // the three UCS-2 escape sequences at byte 88.
                const QByteArray esc = d.mid(88, 3);
                if (esc == "%/@" || esc == "%/C" || esc == "%/E") flags |= FsJoliet;
            }
            // The terminator closes the ISO 9660 set, but the UDF identifiers follow after it, so
            // the scan goes on.
            if (type == 255) continue;
        } else if (id == "NSR02" || id == "NSR03") {
            flags |= FsUdf;
        } else if (id != "BEA01" && id != "TEA01") {
            // An unknown identifier ends the scan, except at sector 16 or once UDF has been found.
            if (sector > 16 && !(flags & FsUdf)) break;
        }
    }
    return flags;
}

// Minutes, seconds and frames at 75 frames a second: "00:02:00" is 2 * 75 = 150. Text without
// exactly three parts counts as 0.
int msfFrames(const QString& msf) {
    const QStringList p = msf.split(QLatin1Char(':'));
    if (p.size() != 3) return 0;
    return (p[0].toInt() * 60 + p[1].toInt()) * 75 + p[2].toInt();
}

// The reverse of msfFrames(): 4650 frames are 4650 / 4500 = 1 minute, 62 % 60 = 2 seconds and 0
// frames, "01:02:00".
QString msf(std::int64_t frames) {
    return QStringLiteral("%1:%2:%3")
        .arg(frames / (60 * 75), 2, 10, QLatin1Char('0'))
        .arg(frames / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(frames % 75, 2, 10, QLatin1Char('0'));
}

// "mix.cue" gives "mix.bin"; a name without that ending just gets ".bin" added. Reading, writing
// and erasing all find the sound data through this one rule.
QString binPathOf(const QString& cue) {
    QString bin = cue;
    if (bin.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive)) bin.chop(4);
    return bin + QStringLiteral(".bin");
}

// Tracks of a BIN/CUE image in the layout this engine writes: one BINARY file, every track
// with a 2-second gap that the file does not hold.
std::vector<TrackInfo> readCue(const QString& cue) {
    std::vector<TrackInfo> tracks;
    QFile f(cue);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return tracks;
    std::vector<std::int64_t> index1;
    // Sum of the pregaps so far. They take room on the disc but not in the BIN file, so positions
    // in the two differ by this amount.
    std::int64_t gaps = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("TRACK "))) {
            TrackInfo t;
            t.session = 1;
            t.audio = line.contains(QLatin1String("AUDIO"));
            tracks.push_back(t);
        } else if (line.startsWith(QLatin1String("PREGAP ")) && !tracks.empty()) {
            gaps += msfFrames(line.mid(7));
        } else if (line.startsWith(QLatin1String("INDEX 01 ")) && !tracks.empty()) {
            // INDEX 01 counts sectors in the BIN file. With a first track of 1000 sectors, the
            // second has INDEX 01 00:13:25 = 1000, and after two gaps of 150 it starts at block
            // 1300 on the disc.
            const std::int64_t at = msfFrames(line.mid(9));
            tracks.back().startBlock = at + gaps;
            index1.push_back(at);
        }
    }
    const std::int64_t binSectors =
        std::max<std::int64_t>(0, fileSize(binPathOf(cue))) / kAudioSectorBytes;
    // A track reaches to the next track's index, the last one to the end of the BIN file. Both
    // positions are file positions, so gaps do not enter into the size.
    for (size_t i = 0; i < tracks.size() && i < index1.size(); ++i) {
        const std::int64_t end = i + 1 < index1.size() ? index1[i + 1] : binSectors;
        tracks[i].sizeBlocks = std::max<std::int64_t>(0, end - index1[i]);
    }
    // Tracks in excess of the INDEX 01 entries have no known position and are cut off.
    if (index1.size() < tracks.size()) tracks.resize(index1.size());
    return tracks;
}

// Data rate at 1x for the family the profile belongs to. The tests run from the highest range
// down, so 0x43 is caught before the DVD test could take it. writeSpeeds() divides by this rate
// and runBurn() multiplies by it, so the two must share it.
double baseSpeedKbps(int profile) {
    if (profile >= 0x40) return 4495.5;
    if (profile >= 0x10) return 1385.0;
    return 176.4;
}

}  // namespace

bool canOpenOpticalDrives(QStringList* refused) {
    bool all = true;
    // The loop goes on after a refusal so that `refused` names each closed node. A machine without
    // optical nodes gives true.
    for (const QString& node : opticalNodes()) {
        if (::access(node.toLocal8Bit().constData(), R_OK | W_OK) != 0) {
            all = false;
            if (refused) *refused << node;
        }
    }
    return all;
}

std::vector<DriveInfo> listDrives() {
    std::vector<DriveInfo> drives;
    // Without an optical node libburn is left alone; image drives can still be listed below.
    if (!opticalNodes().isEmpty()) {
        initLibraries();
        burn_drive_info* infos = nullptr;
        // The scan works in the background and burn_drive_scan() returns 0 until it has finished,
        // so it is polled with the same two variables. They may be read only after that loop.
        unsigned int count = 0;
        while (!burn_drive_scan(&infos, &count)) std::this_thread::sleep_for(100ms);
        for (unsigned int i = 0; i < count; ++i) {
            char adr[BURN_DRIVE_ADR_LEN] = {};
            burn_drive_get_adr(&infos[i], adr);
            DriveInfo d;
            d.kind = DriveInfo::Kind::Real;
            d.name = QStringLiteral("%1 %2").arg(QString::fromLatin1(infos[i].vendor).trimmed(),
                                                 QString::fromLatin1(infos[i].product).trimmed());
            // This address is what Grab later uses to open the drive, so it is kept rather than a
            // pointer into the scan's list.
            d.address = QString::fromLocal8Bit(adr);
            d.canRecord = infos[i].write_cdr || infos[i].write_cdrw || infos[i].write_dvdr ||
                          infos[i].write_dvdram;
            drives.push_back(d);
        }
        // Names and addresses were copied into QStrings above, so nothing in `drives` points into
        // this array.
        if (infos) burn_drive_info_free(infos);
        burn_drive_info_forget(nullptr, 0);
    }
    // Image drives come from a list separated by ';', and an entry may end in '@' and a capacity
    // in blocks. "/tmp/mix.cue@360000" becomes an audio image at /tmp/mix.cue that holds 360000
    // blocks.
    for (const QString& entry : envText("MELLOWIN_DISC_IMAGES").split(QLatin1Char(';'))) {
        QString path = entry.trimmed();
        if (path.isEmpty()) continue;
        DriveInfo d;
        const int at = path.lastIndexOf(QLatin1Char('@'));
        // The last '@' counts, and only when a positive number follows it. Otherwise it stays part
        // of the file name and the default capacity remains. An '@' in first place would leave no
        // path, so it is not split off.
        if (at > 0) {
            bool ok = false;
            const qint64 blocks = path.mid(at + 1).toLongLong(&ok);
            if (ok && blocks > 0) {
                d.capacityBlocks = blocks;
                path.truncate(at);
            }
        }
        d.address = QFileInfo(path).absoluteFilePath();
        // The extension alone decides the kind, and with it whether writeData() or writeAudio()
        // finds a fitting image.
        d.kind = path.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive)
                     ? DriveInfo::Kind::AudioImage
                     : DriveInfo::Kind::DataImage;
        d.name = (d.kind == DriveInfo::Kind::AudioImage ? QStringLiteral("Audio image ")
                                                        : QStringLiteral("Data image ")) +
                 QFileInfo(path).fileName();
        drives.push_back(d);
    }
    return drives;
}

// ---- Device ---------------------------------------------------------------------------

bool Device::capability(int code) const {
    // Image drives answer from fixed facts, without opening anything.
    if (info_.kind != DriveInfo::Kind::Real)
        return code == CapEraseCdRw || code == CapUnderrunProof;
    // Answered before the grab, so it holds even while the drive cannot be opened.
    if (code == CapUnderrunProof) return true;
    Grab g(info_.address);
    if (!g.drive()) return false;
    int n = 0;
    int profiles[64];
    char current[64];
    // These are the profiles the drive supports, whichever disc is in it. `current` is required by
    // the call, but its marks for the loaded profile are not used.
    if (burn_drive_get_all_profiles(g.drive(), &n, profiles, current) <= 0) return false;
    auto has = [&](std::initializer_list<int> wanted) {
        for (int i = 0; i < n; ++i)
            for (int w : wanted)
                if (profiles[i] == w) return true;
        return false;
    };
    // Erasing is derived from the rewritable profiles on that list; for DVD-RW either of its two
    // profiles is enough.
    switch (code) {
        case CapEraseCdRw:
            return has({0x0a});
        case CapEraseDvdMinusRw:
            return has({0x13, 0x14});
        case CapEraseDvdRam:
            return has({0x12});
        case CapEraseDvdPlusRw:
            return has({0x1a});
        case CapEraseBdRe:
            return has({0x43});
        default:
            return false;
    }
}

std::vector<double> Device::writeSpeeds() const {
    std::vector<double> speeds;
    // An image drive offers a fixed choice, which Pace turns into a writing time.
    if (info_.kind != DriveInfo::Kind::Real) return {48, 24, 16, 8, 4, 2, 1};
    Grab g(info_.address);
    if (!g.drive()) return speeds;
    burn_speed_descriptor* list = nullptr;
    if (burn_drive_get_speedlist(g.drive(), &list) > 0) {
        for (auto* s = list; s; s = s->next) {
            if (s->write_speed <= 0) continue;
            // Rounds to the nearest half step: 3324 kB/s on a DVD is 2.4x, doubled 4.8, rounded 5,
            // halved 2.5. Multiples of one half are exact in a double, so the duplicate test below
            // can compare with ==.
            const double x = std::round(s->write_speed / baseSpeedKbps(s->profile_loaded) * 2) / 2;
            if (std::find(speeds.begin(), speeds.end(), x) == speeds.end()) speeds.push_back(x);
        }
        burn_drive_free_speedlist(&list);
    }
    // Sorting through reverse iterators puts the fastest speed first.
    std::sort(speeds.rbegin(), speeds.rend());
    return speeds;
}

bool Device::refresh(bool) {
    // The old snapshot is cleared first, so a refresh that fails or finds no disc leaves nothing
    // of the previous one behind.
    media_ = MediaInfo{};
    tracks_.clear();
    trackFs_.clear();
    usedBlocks_ = 0;
    capacity_ = info_.capacityBlocks;
    if (info_.kind != DriveInfo::Kind::Real) {
        const QFileInfo fi(info_.address);
        // A missing folder plays the part of an empty tray. The result is still true, because
        // false means that the drive itself could not be opened.
        if (!fi.absoluteDir().exists()) return true;  // no disc in this drive
        media_.mediaType = CdRw;
        media_.erasable = true;
        const bool audio = info_.kind == DriveInfo::Kind::AudioImage;
        const std::int64_t size = fileSize(info_.address);
        // A file that is missing or empty is a blank disc, which is also the state after an erase.
        if (size <= 0) {
            media_.discStatus = DiscEmpty;
            media_.open = true;
            media_.lastSessionStatus = 0;
            return true;
        }
        if (audio) {
            tracks_ = readCue(info_.address);
            // trackFs_ runs parallel to tracks_, so it is filled even though audio tracks have no
            // file system.
            trackFs_.assign(tracks_.size(), 0);
        } else {
            TrackInfo t;
            t.session = 1;
            // Rounded up: one byte past a block boundary takes a whole further block.
            t.sizeBlocks = (size + kDataBlockBytes - 1) / kDataBlockBytes;
            tracks_.push_back(t);
            trackFs_.push_back(isoFileSystems(info_.address));
        }
        // The highest end position is taken, not the sum of sizes, so that gaps between tracks
        // count as used.
        for (const TrackInfo& t : tracks_)
            usedBlocks_ = std::max(usedBlocks_, t.startBlock + t.sizeBlocks);
        // An image with content counts as a closed disc. The write methods demand an open one, so
        // it must be erased before it can be written again.
        media_.discStatus = DiscComplete;
        media_.open = false;
        media_.cdDiscType = 0;
        media_.lastSessionStatus = 3;
        media_.sessions = tracks_.empty() ? 0 : 1;
        media_.tracks = int(tracks_.size());
        return true;
    }
    Grab g(info_.address);
    if (!g.drive()) return false;
    burn_drive* d = g.drive();
    const burn_disc_status status = burn_disc_get_status(d);
    int profile = 0;
    char name[80] = {};
    burn_disc_get_profile(d, &profile, name);
    // With no disc in the drive the profile is not consulted.
    media_.mediaType = status == BURN_DISC_EMPTY ? NoMedia : mediaTypeOfProfile(profile);
    media_.erasable = burn_disc_erasable(d);
    // States other than blank and appendable are treated as complete, which keeps the disc closed
    // to writing.
    media_.discStatus = status == BURN_DISC_BLANK        ? DiscEmpty
                        : status == BURN_DISC_APPENDABLE ? DiscIncomplete
                                                         : DiscComplete;
    media_.open = status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE;
    media_.lastSessionStatus = status == BURN_DISC_BLANK        ? 0
                               : status == BURN_DISC_APPENDABLE ? 1
                                                                : 3;
    // The table of contents may be absent, as on a blank disc; the track list then stays empty and
    // used blocks stay 0.
    if (burn_disc* disc = burn_drive_get_disc(d)) {
        int nSessions = 0;
        burn_session** sessions = burn_disc_get_sessions(disc, &nSessions);
        for (int s = 0; s < nSessions; ++s) {
            int nTracks = 0;
            burn_track** tracks = burn_session_get_tracks(sessions[s], &nTracks);
            for (int t = 0; t < nTracks; ++t) {
                burn_toc_entry e{};
                burn_track_get_entry(tracks[t], &e);
                TrackInfo ti;
                ti.session = s + 1;
                ti.startBlock = e.start_lba;
                ti.sizeBlocks = e.track_blocks;
                // Bit 4 of the control field marks a data track.
                ti.audio = !(e.control & 4);
                tracks_.push_back(ti);
                // A data track on a real disc is reported as ISO 9660 without being read; only
                // image files have their descriptors examined.
                trackFs_.push_back(ti.audio ? 0 : FsIso9660);
                usedBlocks_ = std::max<std::int64_t>(usedBlocks_, e.start_lba + e.track_blocks);
            }
        }
        media_.sessions = nSessions;
        media_.tracks = int(tracks_.size());
        media_.cdDiscType = 0;
        burn_disc_free(disc);
    }
    // Free space is asked for on open discs alone. A closed disc gets a capacity equal to its used
    // blocks.
    const off_t avail = media_.open ? burn_disc_available_space(d, nullptr) : 0;
    capacity_ = usedBlocks_ + avail / kDataBlockBytes;
    return true;
}

std::int64_t Device::freeBlocks(bool) const {
    if (!media_.open) return 0;
    // Used blocks can exceed the configured capacity of an image, hence the lower bound of 0.
    return std::max<std::int64_t>(0, capacity_ - usedBlocks_);
}
std::int64_t Device::usedBlocks(bool) const {
    return usedBlocks_;
}
std::int64_t Device::capacityBlocks(bool) const {
    return media_.mediaType == NoMedia ? 0 : capacity_;
}

bool Device::trackInfo(int track, TrackInfo& out) const {
    // Tracks are numbered from 1, the vector from 0. `out` is left untouched when the number is
    // out of range.
    if (track < 1 || track > int(tracks_.size())) return false;
    out = tracks_[track - 1];
    return true;
}

int Device::fileSystems(int track) const {
    if (track < 1 || track > int(trackFs_.size())) return 0;
    return trackFs_[track - 1];
}

// ---- Data files -------------------------------------------------------------------------

bool DataFiles::addFile(const QString& sourceNative, const QString& nameOnDisc) {
    QString name = nameOnDisc;
    // Leading separators are dropped: "\song.mp3" becomes "song.mp3". A name made of nothing else
    // is refused. The source is not looked at here; buildIso() warns if it cannot be added.
    while (name.startsWith(QLatin1Char('\\')) || name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty()) return false;
    files_.push_back({sourceNative, name});
    return true;
}

// ---- Engine -----------------------------------------------------------------------------

Engine::Engine(QObject* parent) : QObject(parent) {
    // Queued connections can carry only argument types known to Qt's meta-type system.
    qRegisterMetaType<platform::disc::ErrorInfo>();
    // The end of an erase or a write reaches the listeners while the worker is still on its
    // way out (it posts the end, then returns and tidies up). Joined here, first of all
    // listeners, so whoever hears "ended" finds the engine idle and the tidying done: a
    // write asked for at once is not refused as busy, and no part file is left to be seen.
    connect(this, &Engine::WriteProgress, this, [this](int, int, int, int status) {
        if (status == StatusCompleted || status == StatusCancelled || status == StatusFailed)
            settleWorker();
    });
    connect(this, &Engine::EraseProgress, this, [this](int status, int) {
        if (status == EraseDone || status == EraseFailed) settleWorker();
    });
}

void Engine::settleWorker() {
    // The work's own news reach the engine's thread; never the work's, which cannot wait for
    // itself.
    if (QThread::currentThread() == thread()) worker_.join();
}

Engine::~Engine() {
    // The worker uses this object's members, so it must have ended before they go. Raising the
    // flag first cuts short a write that would otherwise be waited for to its end.
    abort_ = true;
    worker_.join();
}

bool Engine::start(bool allProbed) {
    // "off" keeps the engine from starting at all. "retry" refuses until the caller says that
    // everything has been probed.
    const QString mode = envText("MELLOWIN_DISC_ENGINE").trimmed().toLower();
    if (mode == QLatin1String("off")) return false;
    if (mode == QLatin1String("retry") && !allProbed) return false;
    // While probing is not finished, a single drive that cannot be opened refuses the start. With
    // `allProbed` set, the engine starts with whatever can be listed.
    if (!allProbed && !canOpenOpticalDrives()) return false;
    if (!opticalNodes().isEmpty()) initLibraries();
    drives_ = listDrives();
    started_ = true;
    return true;
}

std::shared_ptr<Device> Engine::device(int index) const {
    if (index < 0 || index >= int(drives_.size())) return nullptr;
    // A new Device per call, with nothing remembered from earlier ones: call refresh() on it
    // before asking about its disc.
    return std::make_shared<Device>(drives_[size_t(index)]);
}

void Engine::post(std::function<void()> fn) {
    // Queued even when called on the engine's own thread. The calls run in the order they were
    // posted, once that thread's event loop gets to them.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void Engine::run(std::function<void()> work) {
    // `running_` drops shortly before the thread itself has ended, so a finished job may still
    // have to be joined here. The abort flag is cleared after the join, when no older job can be
    // reading it.
    worker_.join();
    abort_ = false;
    // Set before the thread starts, so that a second request made right after this call already
    // finds the engine at work.
    running_ = true;
    // The work posts its own news; nothing follows it here.
    worker_.start([this, work = std::move(work)] {
        work();
        running_ = false;
        return platform::process::WorkerThread::Then{};
    });
}

void Engine::abort() {
    // Raises the flag and returns at once. The job notices it at its next check and posts
    // StatusCancelled itself.
    abort_ = true;
}

void Engine::waitIdle() {
    // Signals the job has posted may still be waiting in the event queue when this returns.
    worker_.join();
}

void Engine::fail(const ErrorInfo& error) {
    // Both signals go out in one posted call, so listeners have the error before they hear that
    // the job failed.
    post([this, error] {
        emit WriteError(error);
        emit WriteProgress(0, 0, 0, StatusFailed);
    });
}

QString Engine::errorSummary(const ErrorInfo& e) {
    switch (e.errorClass) {
        case ErrorInfo::Device:
            // text2 holds the drive's name and is left out of the summary.
            return e.text1 + QStringLiteral(" ") + e.text3;
        case ErrorInfo::OutputFile:
        case ErrorInfo::SourceFile:
            return e.description + QStringLiteral(" '") + e.fileName + "'";
        default:
            return e.description;
    }
}

bool Engine::erase(const std::shared_ptr<Device>& device, bool quick, int) {
    // A false result means that no job was started and no signal will follow.
    if (!device || busy()) return false;
    const DriveInfo drive = device->info();
    if (drive.kind != DriveInfo::Kind::Real) {
        if (!QFileInfo(drive.address).absoluteDir().exists()) return false;
        run([this, drive, quick] {
            post([this] { emit EraseProgress(EraseStarted, 0); });
            if (!quick) {
                // Imitates the time a full erase takes, in steps of 10, 40 and 70 percent with 50
                // ms before each.
                for (int p = 10; p < 100 && !abort_; p += 30) {
                    std::this_thread::sleep_for(50ms);
                    post([this, p] { emit EraseProgress(EraseRunning, p); });
                }
            }
            bool ok = true;
            // An audio image consists of two files, and a .bin left behind would outlive its cue
            // sheet. For a data image the second name is empty and skipped. A file that is already
            // gone counts as erased.
            for (const QString& f :
                 {drive.address,
                  drive.kind == DriveInfo::Kind::AudioImage ? binPathOf(drive.address) : QString()})
                if (!f.isEmpty() && QFile::exists(f) && !QFile::remove(f)) ok = false;
            post([this, ok] { emit EraseProgress(ok ? EraseDone : EraseFailed, 100); });
        });
        return true;
    }
    run([this, drive, quick] {
        Grab g(drive.address);
        // Here EraseFailed comes without an EraseStarted before it, since nothing was begun.
        if (!g.drive()) {
            ErrorInfo e;
            e.code = 0x20101;
            e.text1 = QStringLiteral("The drive could not be opened.");
            e.text2 = drive.name;
            e.text3 = takeBurnMessages();
            post([this, e] {
                emit DeviceError(e);
                emit EraseProgress(EraseFailed, 0);
            });
            return;
        }
        post([this] { emit EraseProgress(EraseStarted, 0); });
        burn_disc_erase(g.drive(), quick ? 1 : 0);
        // burn_disc_erase() only starts the work. The pause lets the drive leave its idle state;
        // without it the loop below could see "idle" and end before the erase had begun.
        std::this_thread::sleep_for(500ms);
        burn_progress p{};
        int last = -1;
        while (burn_drive_get_status(g.drive(), &p) != BURN_DRIVE_IDLE) {
            // The total is 0 until the drive knows it. 100LL makes the product 64 bits wide: 22
            // million sectors times 100 would no longer fit an int.
            const int pct = p.sectors > 0 ? int(100LL * p.sector / p.sectors) : 0;
            // Only changes are posted. Starting from -1 lets the first 0 percent through.
            if (pct != last) {
                last = pct;
                post([this, pct] { emit EraseProgress(EraseRunning, pct); });
            }
            std::this_thread::sleep_for(300ms);
        }
        const bool ok = burn_drive_wrote_well(g.drive());
        // Taken on success too, so that the queue is empty for the next job. If a failed erase
        // left no message, EraseFailed alone reports it.
        const QString why = takeBurnMessages();
        if (!ok && !why.isEmpty()) {
            ErrorInfo e;
            e.code = 0x20102;
            e.text1 = why;
            e.text2 = drive.name;
            e.text3 = QStringLiteral("erase");
            post([this, e] { emit DeviceError(e); });
        }
        post([this, ok] { emit EraseProgress(ok ? EraseDone : EraseFailed, 100); });
    });
    return true;
}

// An estimate made without building the image: 1000 files give 300 + 125 = 425 blocks of
// structure, plus the content of each rounded up. A source that is missing counts as 0. The write
// itself checks the exact size of the finished source.
double Engine::dataImageBytes() const {
    // Volume descriptors, path tables and directories take a few hundred blocks; each file
    // takes whole blocks.
    std::int64_t blocks = 300 + std::int64_t(dataFiles_.files().size()) / 8;
    for (const auto& f : dataFiles_.files())
        blocks +=
            (std::max<std::int64_t>(0, fileSize(f.source)) + kDataBlockBytes - 1) / kDataBlockBytes;
    return double(blocks) * kDataBlockBytes;
}

namespace {

// The image being built as a burn source, freed with the build.
struct IsoBuild {
    IsoImage* image = nullptr;
    IsoWriteOpts* opts = nullptr;
    ::burn_source* source = nullptr;  // libisofs's view of libburn's source
    // Each file's name on the disc, in the order of the files; empty when it was left out.
    std::vector<QString> names;
    // libisofs declares its own burn_source with the layout libburn expects, but the two are
    // separate types to C++, hence the cast.
    burn::burn_source* forBurn() const { return reinterpret_cast<burn::burn_source*>(source); }
    ~IsoBuild() {
        // A build may stop at any stage, so each member is tested. The source was made from the
        // image and the options, so it goes first.
        if (source) burn_source_free(forBurn());
        if (opts) iso_write_opts_free(opts);
        if (image) iso_image_unref(image);
    }
};

// The names the files take on the disc, in one pass, by the rule every target of the suite
// keeps: the first file of a name keeps it, each further one gets " (2)", " (3)", ... before
// the extension, letter case aside (a disc is read as Windows reads Joliet); a name long in
// bytes is cut before that number, so the number and the extension stay on the disc.
std::vector<QString> uniqueNames(const std::vector<DataFiles::File>& files) {
    std::vector<QString> names;
    // The result runs parallel to `files`: names[i] belongs to files[i]. buildIso() and
    // verifyIso() both rely on that.
    names.reserve(files.size());
    platform::fs::TargetNames taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string source = files[i].source.toStdString();
        // The extension is taken from the source path, not from the name wanted on the disc.
        const std::string extension = std::filesystem::path(source).extension().string();
        names.push_back(QString::fromStdString(
            taken.claim({}, files[i].name.toStdString(), std::to_string(i), extension)));
    }
    return names;
}

}  // namespace

bool Engine::writeData(const std::shared_ptr<Device>& device) {
    if (!device || busy()) return false;
    const DriveInfo drive = device->info();
    // The disc is looked at afresh, because the caller's Device may hold an old snapshot.
    Device probe(drive);
    probe.refresh(true);
    if (probe.media().mediaType == NoMedia || !probe.media().open) return false;
    // Copied before the worker starts, so changes to the settings or the file list during the
    // write do not reach it.
    const WriteSettings s = dataSettings_;
    const auto files = dataFiles_.files();
    run([this, drive, s, files] {
        if (drive.kind == DriveInfo::Kind::Real)
            writeDataReal(drive, s, files);
        else
            writeDataImage(drive, s, files);
    });
    return true;
}

namespace {

// Builds the ISO image of the files as a burn source; the warnings are told by `warn`. False
// with `error` set when no image can be made, and false at once when `abort` is raised.
bool buildIso(IsoBuild& b, const WriteSettings& s, const std::vector<DataFiles::File>& files,
              const std::function<void(int, QString, QString)>& warn,
              const std::function<void(QString)>& added, const std::atomic<bool>& abort,
              QString* error) {
    initLibraries();
    QByteArray vol = s.volumeName.left(32).toUtf8();
    // The volume name is cut to 32 characters, the length of the ISO 9660 field, and an empty one
    // becomes "CDROM".
    if (iso_image_new(vol.isEmpty() ? "CDROM" : vol.constData(), &b.image) < 0) {
        *error = QStringLiteral("The disc image could not be made.");
        return false;
    }
    // A source that is a symbolic link is stored as the file it points to.
    iso_tree_set_follow_symlinks(b.image, 1);
    // The disc carries no ACLs or extended attributes: not reading them spares two system
    // calls a file.
    iso_image_set_ignore_aclea(b.image, 3);
    IsoDir* root = iso_image_get_root(b.image);
    b.names = uniqueNames(files);
    // libisofs keeps a folder's children in a list sorted by name and walks it from the
    // front for every insertion; handed over from the last name to the first, each new node
    // goes to the front and the tree is built in time linear in its files.
    std::vector<std::pair<QByteArray, size_t>> order;
    // The index travels with the name, because sorting breaks the link to `files` and `names`. The
    // order is by UTF-8 bytes, descending: a, b and c are handed over as c, b, a.
    order.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) order.emplace_back(b.names[i].toUtf8(), i);
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
        return std::strcmp(x.first.constData(), y.first.constData()) > 0;
    });
    int count = 0;
    for (const auto& [utf8, i] : order) {
        // No error text is set here, which is why callers test for an abort before they look at
        // the result.
        if (abort) return false;
        const auto& f = files[i];
        IsoNode* node = nullptr;
        const int r = iso_tree_add_new_node(b.image, root, utf8.constData(),
                                            QFile::encodeName(f.source).constData(), &node);
        if (r < 0) {
            // One bad file does not stop the build. Its cleared name cannot be found on the disc
            // later, so verifyIso() counts it as compared but not matched.
            b.names[i].clear();
            warn(r, f.source, QStringLiteral("The file could not be added to the disc image."));
            continue;
        }
        ++count;
        // Tells the name as it is on the disc, which may carry an added number. It comes in the
        // sorted order, not in the order of the list.
        added(b.names[i]);
    }
    // A disc with none of its files on it is no disc: nothing is written.
    if (count == 0) {
        *error = files.empty() ? QStringLiteral("There is nothing to write to the disc.")
                               : QStringLiteral("None of the files could be added to the disc.");
        return false;
    }
    if (abort) return false;
    iso_write_opts_new(&b.opts, 1);
    // Rock Ridge keeps the long names for Unix readers and Joliet for Windows. Without them a
    // reader would see just the short, restricted ISO 9660 names.
    iso_write_opts_set_rockridge(b.opts, 1);
    iso_write_opts_set_joliet(b.opts, 1);
    iso_write_opts_set_joliet_long_names(b.opts, 1);
    iso_write_opts_set_iso_level(b.opts, 2);
    iso_write_opts_set_relaxed_vol_atts(b.opts, 1);
    iso_write_opts_set_always_gmt(b.opts, 1);
    // From here on a libisofs thread feeds the source, so whoever gives up on the image must call
    // cancel() on it before it is freed.
    if (iso_image_create_burn_source(b.image, b.opts, &b.source) < 0) {
        *error = QStringLiteral("The disc image could not be made.");
        return false;
    }
    return true;
}

// Reads the image back with libisofs and compares every file with its source under the name
// the build gave it. Ends early, with what was compared so far, when `abort` is raised.
std::pair<int, int> verifyIso(const QString& image, const std::vector<DataFiles::File>& files,
                              const std::vector<QString>& names, const std::atomic<bool>& abort) {
    int compared = 0, matched = 0;
    IsoDataSource* ds = nullptr;
    // An image that cannot be opened is told as all files compared and none matched.
    if (iso_data_source_new_from_file(QFile::encodeName(image).constData(), &ds) < 0)
        return {int(files.size()), 0};
    IsoImage* img = nullptr;
    IsoReadOpts* ro = nullptr;
    iso_image_new("verify", &img);
    iso_read_opts_new(&ro, 0);
    IsoReadImageFeatures* features = nullptr;
    if (iso_image_import(img, ds, ro, &features) >= 0) {
        // One walk over the root: a lookup by name would walk its list once per file.
        QHash<QString, IsoFile*> onDisc;
        IsoDirIter* it = nullptr;
        iso_dir_get_children(iso_image_get_root(img), &it);
        IsoNode* node = nullptr;
        // buildIso() puts the files straight into the root, so one level is enough. The nodes
        // belong to `img`, and the hash must not be used after that is released.
        while (iso_dir_iter_next(it, &node) == 1)
            if (iso_node_get_type(node) == LIBISO_FILE)
                onDisc.insert(QString::fromUtf8(iso_node_get_name(node)),
                              reinterpret_cast<IsoFile*>(node));
        iso_dir_iter_free(it);
        std::vector<char> a(1 << 16);
        for (size_t i = 0; i < files.size() && !abort; ++i) {
            const auto& f = files[i];
            ++compared;
            // Counted as compared before the lookup, so a file that is not on the disc, or cannot
            // be opened, shows up as the gap between the two numbers.
            IsoFile* file = i < names.size() ? onDisc.value(names[i]) : nullptr;
            if (!file) continue;
            IsoStream* st = iso_file_get_stream(file);
            QFile src(f.source);
            if (!src.open(QIODevice::ReadOnly) || iso_stream_open(st) < 0) continue;
            bool same = true;
            for (;;) {
                const int got = iso_stream_read(st, a.data(), a.size());
                if (got < 0) {
                    same = false;
                    break;
                }
                // At the end of the disc file one more byte is asked of the source. If it yields
                // one, the source is longer and the two differ; without this a file cut short on
                // the disc would pass.
                const QByteArray b = src.read(got > 0 ? got : 1);
                if (got == 0) {
                    same = b.isEmpty();
                    break;
                }
                if (b.size() != got || std::memcmp(b.constData(), a.data(), size_t(got)) != 0) {
                    same = false;
                    break;
                }
            }
            iso_stream_close(st);
            if (same) ++matched;
        }
        if (features) iso_read_image_features_destroy(features);
    }
    iso_read_opts_free(ro);
    iso_image_unref(img);
    iso_data_source_unref(ds);
    return {compared, matched};
}

// The pace of an image drive: a write at n x takes as long as a burner at n x takes, so
// that the write a user starts can be watched and cancelled as on a real drive. Speed 0
// writes as fast as the machine can.
class Pace {
public:
    Pace(int speed, std::int64_t bytesPerSecondAt1x)
        : bytesPerSecond_(speed > 0 ? double(speed) * double(bytesPerSecondAt1x) : 0.0) {}
    // Waits until `bytes` from the first wait on are due; false when the write is aborted
    // meanwhile.
    bool wait(std::int64_t bytes, const std::atomic<bool>& abort) {
        // No rate means no waiting, but an abort is still reported.
        if (bytesPerSecond_ <= 0) return !abort;
        // The clock starts with the first wait, so time spent building the image is not counted as
        // writing time.
        if (!started_) {
            start_ = std::chrono::steady_clock::now();
            started_ = true;
        }
        // Due times are reckoned from the start, not from the last call, so a slow step is caught
        // up later. At 1,000,000 bytes a second, 2,500,000 bytes are due after 2.5 seconds.
        const auto due =
            start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(double(bytes) / bytesPerSecond_));
        while (!abort) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= due) return true;
            // Sleeps are cut into pieces of at most 100 ms, so an abort is noticed soon even when
            // the due time is far off.
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(due - now, 100ms));
        }
        return false;
    }

private:
    double bytesPerSecond_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
};

// A data track's source read at an image drive's pace: libburn writes each sector as it is
// read, so the image grows as a disc in a burner would. An abort ends the reading.
struct PacedSource {
    // `inner` is held by a reference of its own. `abort` points to a flag owned elsewhere, which
    // must outlive the source.
    burn::burn_source* inner;
    Pace pace;
    const std::atomic<bool>* abort;
    std::int64_t delivered = 0;

    static burn::burn_source* wrap(burn::burn_source* inner, int speed,
                                   const std::atomic<bool>& abort) {
        // libburn releases this struct with free(), so it has to come from the C allocator.
        // Zeroing it leaves `read` null, which together with version 1 makes libburn use read_xt.
        auto* src = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
        if (!src) return nullptr;
        // One reference for the wrapper, given back in free_data. The one IsoBuild holds stays its
        // own, so the two may be freed in either order.
        ++inner->refcount;
        src->refcount = 1;
        src->version = 1;
        src->data = new PacedSource{inner, Pace(speed, kDataBytesPerSecondAt1x), &abort};
        src->read_xt = [](burn::burn_source* self, unsigned char* buffer, int size) {
            auto* p = static_cast<PacedSource*>(self->data);
            // Waits for the bytes already delivered, not for those about to be read, so the first
            // read passes at once. The -1 reports a read failure to libburn and so ends the track.
            if (!p->pace.wait(p->delivered, *p->abort)) return -1;
            // A source offers either the older `read` or read_xt; the wrapped one may be of either
            // sort.
            const int got = p->inner->read ? p->inner->read(p->inner, buffer, size)
                                           : p->inner->read_xt(p->inner, buffer, size);
            if (got > 0) p->delivered += got;
            return got;
        };
        src->get_size = [](burn::burn_source* self) {
            auto* p = static_cast<PacedSource*>(self->data);
            return p->inner->get_size(p->inner);
        };
        src->set_size = [](burn::burn_source* self, off_t size) {
            auto* p = static_cast<PacedSource*>(self->data);
            return p->inner->set_size ? p->inner->set_size(p->inner, size) : 0;
        };
        src->cancel = [](burn::burn_source* self) {
            auto* p = static_cast<PacedSource*>(self->data);
            // The cancel member is defined only for sources of version 1 and up that have no
            // `read`, so those conditions come before the call.
            if (!p->inner->read && p->inner->version >= 1 && p->inner->cancel)
                return p->inner->cancel(p->inner);
            return 0;
        };
        src->free_data = [](burn::burn_source* self) {
            auto* p = static_cast<PacedSource*>(self->data);
            burn_source_free(p->inner);
            delete p;
        };
        return src;
    }
};

// Runs a libburn write on a grabbed drive, telling progress; true when it wrote well.
bool runBurn(burn_drive* d, burn_disc* disc, const WriteSettings& s, bool audio,
             std::atomic<bool>& abort, const std::function<void(int, int, int, int)>& progress) {
    burn_write_opts* o = burn_write_opts_new(d);
    // No power calibration is asked for before the write.
    burn_write_opts_set_perform_opc(o, 0);
    burn_write_opts_set_simulate(o, s.testWrite ? 1 : 0);
    burn_write_opts_set_underrun_proof(o, s.underrunProof ? 1 : 0);
    if (audio) {
        // Audio is written session-at-once, with the whole layout known in advance. For data
        // libburn picks the write type that fits the medium.
        burn_write_opts_set_write_type(o, BURN_WRITE_SAO, BURN_BLOCK_SAO);
    } else {
        char reasons[BURN_REASONS_LEN];
        burn_write_opts_auto_write_type(o, disc, reasons, 0);
    }
    int profile = 0;
    char name[80];
    burn_disc_get_profile(d, &profile, name);
    // The speed factor becomes kB/s for the loaded medium: 16x on a CD is 16 * 176.4 = 2822.4, so
    // 2822. A 0 leaves libburn to use the highest speed.
    const int kbps = s.speed > 0 ? int(std::lround(s.speed * baseSpeedKbps(profile))) : 0;
    burn_drive_set_speed(d, 0, kbps);
    progress(0, 0, 0, StatusLeadIn);
    // Starts the write on a thread of libburn's and returns; the loops below follow it through the
    // drive's status.
    burn_disc_write(o, disc);
    burn_write_opts_free(o);
    while (burn_drive_get_status(d, nullptr) == BURN_DRIVE_SPAWNING)
        std::this_thread::sleep_for(50ms);
    burn_progress p{};
    bool cancelled = false;
    burn_drive_status st;
    while ((st = burn_drive_get_status(d, &p)) != BURN_DRIVE_IDLE) {
        // The cancel is sent once, and the loop still runs until the drive is idle, because it
        // must not be released while it is working.
        if (abort && !cancelled) {
            burn_drive_cancel(d);
            cancelled = true;
        }
        if (st == BURN_DRIVE_WRITING && p.sectors > 0) {
            const int total = int(std::min<long long>(100, 100LL * p.sector / p.sectors));
            const int track = p.track + 1;
            const int trackPct = total;
            progress(total, track, trackPct, StatusWriting);
        } else if (st == BURN_DRIVE_CLOSING_TRACK) {
            // -1 stands for a phase without an overall percentage; the callbacks in the write
            // methods raise it to 0 before it is signalled.
            progress(-1, p.track + 1, 100, StatusClosingTrack);
        } else if (st == BURN_DRIVE_CLOSING_SESSION || st == BURN_DRIVE_WRITING_LEADOUT) {
            progress(-1, p.track + 1, 100, StatusLeadOut);
        }
        std::this_thread::sleep_for(200ms);
    }
    // Also false after a cancel, so callers have to test the abort flag first to tell the two
    // apart.
    return !cancelled && burn_drive_wrote_well(d);
}

}  // namespace

void Engine::writeDataImage(const DriveInfo& drive, const WriteSettings& s,
                            const std::vector<DataFiles::File>& files) {
    post([this] { emit WriteProgress(0, 0, 0, StatusPreparing); });
    IsoBuild b;
    QString error;
    const bool built = buildIso(
        b, s, files,
        [this](int code, QString file, QString text) {
            post([this, code, file, text] { emit FileWarning(code, file, text); });
        },
        [this](QString name) { post([this, name] { emit ItemAdded(name); }); }, abort_, &error);
    // Comes before the test of `built`, because an aborted build also returns false. The source
    // exists if the abort came after it was made, and then its feeding thread has to be stopped.
    if (abort_) {
        if (b.source) b.forBurn()->cancel(b.forBurn());
        post([this] { emit WriteProgress(0, 0, 0, StatusCancelled); });
        return;
    }
    if (!built) {
        ErrorInfo e;
        e.errorClass = ErrorInfo::OutputFile;
        e.code = 1;
        e.description = error;
        e.fileName = drive.address;
        fail(e);
        return;
    }
    // The exact size, known before a byte is written; an image that is too large is refused
    // without creating a file.
    const off_t bytes = b.forBurn()->get_size(b.forBurn());
    if (bytes > drive.capacityBlocks * kDataBlockBytes) {
        b.forBurn()->cancel(b.forBurn());
        ErrorInfo e;
        e.code = 0x2016a;
        e.text1 = QStringLiteral("Not enough free space on the disc.");
        e.text2 = drive.name;
        e.text3 = QStringLiteral("The image needs %1 blocks, the disc holds %2.")
                      .arg((bytes + kDataBlockBytes - 1) / kDataBlockBytes)
                      .arg(drive.capacityBlocks);
        fail(e);
        return;
    }
    // The image is written beside its place and renamed into it only when it wrote well, so a
    // failed or cancelled write never leaves an image that looks finished.
    const QFileInfo target(drive.address);
    // "/x/disc.iso" is written as "/x/.disc.iso.part". Being in the same folder keeps the rename
    // on one file system.
    const QString partial =
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    // Clears away what an interrupted run may have left.
    QFile::remove(partial);
    bool ok = false;
    {
        // A "stdio:" address makes libburn treat a plain file as a drive. The braces end the grab,
        // so the file is released before it is verified, renamed or removed.
        Grab g(QStringLiteral("stdio:") + partial);
        if (!g.drive()) {
            b.forBurn()->cancel(b.forBurn());
            ErrorInfo e;
            e.errorClass = ErrorInfo::OutputFile;
            e.code = 2;
            e.description = takeBurnMessages();
            if (e.description.isEmpty())
                e.description = QStringLiteral("The image file could not be created.");
            e.fileName = drive.address;
            fail(e);
            return;
        }
        burn_disc* disc = burn_disc_create();
        burn_session* session = burn_session_create();
        burn_disc_add_session(disc, session, BURN_POS_END);
        burn_track* track = burn_track_create();
        burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
        burn::burn_source* paced = PacedSource::wrap(b.forBurn(), s.speed, abort_);
        // If the wrapper could not be allocated, the image is written without a pace. The track
        // takes its own reference to the source it is given.
        burn_track_set_source(track, paced ? paced : b.forBurn());
        if (paced) burn_source_free(paced);  // the track holds it now
        burn_session_add_track(session, track, BURN_POS_END);
        WriteSettings plain = s;
        plain.testWrite = false;  // the image is discarded below instead
        plain.speed = 0;          // the source keeps the pace, not libburn
        ok = runBurn(g.drive(), disc, plain, false, abort_, [this](int t, int k, int kp, int st) {
            post([this, t, k, kp, st] { emit WriteProgress(std::max(t, 0), k, kp, st); });
        });
        // Freed only after runBurn() has returned, when the drive is idle and no longer reads from
        // them.
        burn_track_free(track);
        burn_session_free(session);
        burn_disc_free(disc);
    }
    // Tested before `ok`, since a cancelled write is not a good one either and would be reported
    // as a failure.
    if (abort_) {
        QFile::remove(partial);
        post([this] { emit WriteProgress(0, 0, 0, StatusCancelled); });
        return;
    }
    if (!ok) {
        QFile::remove(partial);
        ErrorInfo e;
        e.code = 0x20103;
        e.text1 = takeBurnMessages();
        if (e.text1.isEmpty()) e.text1 = QStringLiteral("The write failed.");
        e.text2 = drive.name;
        e.text3 = QStringLiteral("write");
        fail(e);
        return;
    }
    if (s.verify) {
        // The announced number includes files that could not be added to the image.
        post([this, n = int(files.size())] { emit VerifyStarted(n); });
        // Reads the part file, before the rename. Differences are reported through VerifyResult
        // and do not stop the image from being put in place; an abort during the comparison still
        // discards it.
        const auto [compared, matched] = verifyIso(partial, files, b.names, abort_);
        if (abort_) {
            QFile::remove(partial);
            post([this] { emit WriteProgress(0, 0, 0, StatusCancelled); });
            return;
        }
        post([this, compared, matched] { emit VerifyResult(compared, matched); });
    }
    if (s.testWrite) {
        QFile::remove(partial);
    } else {
        // QFile::rename() does not overwrite an existing file, so the old image has to go first.
        QFile::remove(drive.address);
        if (!QFile::rename(partial, drive.address)) {
            QFile::remove(partial);
            ErrorInfo e;
            e.errorClass = ErrorInfo::OutputFile;
            e.code = 3;
            e.description = QStringLiteral("The image could not be put in its place.");
            e.fileName = drive.address;
            fail(e);
            return;
        }
    }
    // Posted last, when the part file is gone or renamed: listeners take this status as the end of
    // the job.
    post([this] { emit WriteProgress(100, 1, 100, StatusCompleted); });
}

// How a write on a real drive ends: cancelled, failed with the drive's own messages, or
// complete (`lastTrack` is what the completion event names).
void Engine::endRealWrite(bool ok, const DriveInfo& drive, int lastTrack) {
    // runBurn() also gives false after a cancel, so the flag is tested before `ok`.
    if (abort_) {
        post([this] { emit WriteProgress(0, 0, 0, StatusCancelled); });
        return;
    }
    if (!ok) {
        ErrorInfo e;
        e.code = 0x20103;
        e.text1 = takeBurnMessages();
        e.text2 = drive.name;
        e.text3 = QStringLiteral("write");
        fail(e);
        return;
    }
    post([this, lastTrack] { emit WriteProgress(100, lastTrack, 100, StatusCompleted); });
}

void Engine::writeDataReal(const DriveInfo& drive, const WriteSettings& s,
                           const std::vector<DataFiles::File>& files) {
    post([this] { emit WriteProgress(0, 0, 0, StatusPreparing); });
    IsoBuild b;
    QString error;
    const bool built = buildIso(
        b, s, files,
        [this](int code, QString file, QString text) {
            post([this, code, file, text] { emit FileWarning(code, file, text); });
        },
        [this](QString name) { post([this, name] { emit ItemAdded(name); }); }, abort_, &error);
    if (abort_) {
        if (b.source) b.forBurn()->cancel(b.forBurn());
        post([this] { emit WriteProgress(0, 0, 0, StatusCancelled); });
        return;
    }
    // The drive is taken only after the image has been built, so it is not held during that time.
    Grab g(drive.address);
    // Two failures share this exit: text1 says whether the build or the opening went wrong. The
    // source exists only if the build succeeded.
    if (!built || !g.drive()) {
        if (b.source) b.forBurn()->cancel(b.forBurn());
        ErrorInfo e;
        e.code = 0x20101;
        e.text1 = built ? QStringLiteral("The drive could not be opened.") : error;
        e.text2 = drive.name;
        e.text3 = takeBurnMessages();
        fail(e);
        return;
    }
    const off_t avail = burn_disc_available_space(g.drive(), nullptr);
    // The room is asked of the disc now in the drive, not taken from the earlier probe.
    if (b.forBurn()->get_size(b.forBurn()) > avail) {
        b.forBurn()->cancel(b.forBurn());
        ErrorInfo e;
        e.code = 0x2016a;
        e.text1 = QStringLiteral("Not enough free space on the disc.");
        e.text2 = drive.name;
        e.text3 = QStringLiteral("write");
        fail(e);
        return;
    }
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_track* track = burn_track_create();
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    // No pacing here, as the burner sets its own speed. The settings also go on unchanged, so a
    // test write is simulated by the drive.
    burn_track_set_source(track, b.forBurn());
    burn_session_add_track(session, track, BURN_POS_END);
    const bool ok =
        runBurn(g.drive(), disc, s, false, abort_, [this](int t, int k, int kp, int st) {
            post([this, t, k, kp, st] { emit WriteProgress(std::max(t, 0), k, kp, st); });
        });
    burn_track_free(track);
    burn_session_free(session);
    burn_disc_free(disc);
    endRealWrite(ok, drive, 1);
}

// ---- Audio ------------------------------------------------------------------------------

bool readWavLayout(const QString& native, std::int64_t* dataOffset, std::int64_t* dataBytes) {
    // Walks the chunks of a WAV file up to its sound data and accepts only 44100 Hz, 16-bit
    // stereo, the form an audio CD stores, because the bytes are later copied without conversion.
    // The two results are set only on success.
    QFile f(native);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return false;
    // Each byte goes through quint8 first; a plain char above 127 could be negative and would
    // spoil the higher bits.
    auto le16 = [](const char* p) { return quint16(quint8(p[0]) | quint8(p[1]) << 8); };
    auto le32 = [](const char* p) {
        return quint32(quint8(p[0]) | quint8(p[1]) << 8 | quint8(p[2]) << 16 |
                       quint32(quint8(p[3])) << 24);
    };
    bool fmtOk = false;
    for (;;) {
        const QByteArray ch = f.read(8);
        if (ch.size() < 8) return false;
        const quint32 size = le32(ch.constData() + 4);
        if (ch.startsWith("fmt ")) {
            const QByteArray fmt = f.read(size);
            if (fmt.size() < 16) return false;
            const int format = le16(fmt.constData());
            // 0xFFFE is the extensible form of the header, which keeps the channels, rate and
            // sample size in the same places.
            fmtOk = (format == 1 || format == 0xFFFE) && le16(fmt.constData() + 2) == 2 &&
                    le32(fmt.constData() + 4) == 44100 && le16(fmt.constData() + 14) == 16;
            if (size & 1) f.read(1);
        } else if (ch.startsWith("data")) {
            // The format has to be known before the data is accepted, so a file with "data" ahead
            // of "fmt " is refused.
            if (!fmtOk) return false;
            *dataOffset = f.pos();
            // A header whose length was never filled in (0 or past the end) means "to the end".
            const std::int64_t rest = f.size() - f.pos();
            *dataBytes = size == 0 || size > rest ? rest : std::int64_t(size);
            return true;
        } else {
            // Chunks are padded to an even length: one of 5 bytes is followed by a filler byte, so
            // 6 are skipped.
            if (!f.seek(f.pos() + size + (size & 1))) return false;
        }
    }
}

int Engine::addAudioTrack(const QString& wavNative, const QString& title) {
    AudioTrack t;
    t.wav = wavNative;
    t.title = title;
    // Returns the number of the new track, counted from 1, or 0 when it was not taken. Empty data
    // is refused here, which lets writeAudioImage() divide by dataBytes.
    if (!readWavLayout(wavNative, &t.dataOffset, &t.dataBytes) || t.dataBytes <= 0) return 0;
    // An audio CD can hold 99 tracks.
    if (audioTracks_.size() >= 99) return 0;
    audioTracks_.push_back(t);
    return int(audioTracks_.size());
}

std::int64_t Engine::audioImageBlocks() const {
    std::int64_t blocks = 0;
    // Per track a gap of 150 sectors (2 seconds) and the data rounded up to whole sectors: 10
    // sectors and one byte take 150 + 11 = 161. writeAudioImage() uses the same sum for its
    // capacity check, so the two must change together.
    for (const auto& t : audioTracks_)
        blocks += 150 + (t.dataBytes + kAudioSectorBytes - 1) / kAudioSectorBytes;
    return blocks;
}

bool Engine::writeAudio(const std::shared_ptr<Device>& device) {
    if (!device || busy()) return false;
    const DriveInfo drive = device->info();
    Device probe(drive);
    probe.refresh(true);
    if (probe.media().mediaType == NoMedia || !probe.media().open) return false;
    if (drive.kind == DriveInfo::Kind::DataImage) return false;  // stdio: takes no audio
    const WriteSettings s = audioSettings_;
    // The job gets its own copy of the list, so tracks added meanwhile do not alter it.
    const auto tracks = audioTracks_;
    run([this, drive, s, tracks] {
        if (drive.kind == DriveInfo::Kind::Real)
            writeAudioReal(drive, s, tracks);
        else
            writeAudioImage(drive, s, tracks);
    });
    return true;
}

namespace {
// Titles stand between double quotes on one line of the cue sheet, so a quote or a line break
// inside would end them early. `Say "Hi"` becomes `Say 'Hi'`.
QString cueText(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('"'), QLatin1Char('\''));
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}
}  // namespace

void Engine::writeAudioImage(const DriveInfo& drive, const WriteSettings& s,
                             const std::vector<AudioTrack>& tracks) {
    post([this] { emit WriteProgress(0, 0, 0, StatusPreparing); });
    // Stops an empty list before `total`, which is then above 0 and can serve as a divisor for the
    // progress.
    if (tracks.empty()) {
        ErrorInfo e;
        e.code = 0x20104;
        e.text1 = QStringLiteral("The audio image holds no track.");
        e.text2 = drive.name;
        e.text3 = QStringLiteral("write");
        fail(e);
        return;
    }
    std::int64_t total = 0;
    for (const auto& t : tracks)
        total += 150 + (t.dataBytes + kAudioSectorBytes - 1) / kAudioSectorBytes;
    if (total > drive.capacityBlocks) {
        ErrorInfo e;
        e.code = 0x2016a;
        e.text1 = QStringLiteral("Not enough free space on the disc.");
        e.text2 = drive.name;
        e.text3 = QStringLiteral("The image needs %1 sectors, the disc holds %2.")
                      .arg(total)
                      .arg(drive.capacityBlocks);
        fail(e);
        return;
    }
    const QFileInfo target(drive.address);
    const QString bin = binPathOf(drive.address);
    const QString partBin = target.absolutePath() + QStringLiteral("/.") +
                            QFileInfo(bin).fileName() + QStringLiteral(".part");
    const QString partCue =
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    // Removes both part files; one that does not exist yet is no problem. The error paths below
    // close `out` before calling it.
    auto cleanUp = [&] {
        QFile::remove(partBin);
        QFile::remove(partCue);
    };
    QFile out(partBin);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ErrorInfo e;
        e.errorClass = ErrorInfo::OutputFile;
        e.code = 2;
        e.description = out.errorString();
        e.fileName = bin;
        fail(e);
        return;
    }
    post([this] { emit WriteProgress(0, 0, 0, StatusLeadIn); });
    // Names the final .bin file, not the part file, since the sheet is read after both have been
    // renamed.
    QString cue = QStringLiteral("FILE \"%1\" BINARY\n").arg(QFileInfo(bin).fileName());
    std::int64_t written = 0;
    // Start of the next track in the BIN file, in whole sectors. `written` counts source bytes
    // without padding and serves the pace and the progress.
    std::int64_t sectorAt = 0;
    Pace pace(s.speed, kAudioBytesPerSecondAt1x);
    // Sixteen sectors at a time; an abort is looked for once per piece.
    std::vector<char> buf(kAudioSectorBytes * 16);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const AudioTrack& t = tracks[i];
        cue += QStringLiteral("  TRACK %1 AUDIO\n").arg(int(i + 1), 2, 10, QLatin1Char('0'));
        if (!t.title.isEmpty()) cue += QStringLiteral("    TITLE \"%1\"\n").arg(cueText(t.title));
        // The gap is only declared here and not stored in the BIN file. INDEX 01 is therefore a
        // plain file position, which readCue() turns back into a disc position by adding the gaps.
        cue += QStringLiteral("    PREGAP 00:02:00\n");
        cue += QStringLiteral("    INDEX 01 %1\n").arg(msf(sectorAt));
        QFile in(t.wav);
        if (!in.open(QIODevice::ReadOnly) || !in.seek(t.dataOffset)) {
            out.close();
            cleanUp();
            ErrorInfo e;
            e.errorClass = ErrorInfo::SourceFile;
            e.code = 4;
            e.description = in.errorString();
            e.fileName = t.wav;
            fail(e);
            return;
        }
        std::int64_t left = t.dataBytes;
        const std::int64_t sectors = (t.dataBytes + kAudioSectorBytes - 1) / kAudioSectorBytes;
        while (left > 0) {
            if (!pace.wait(written, abort_)) {
                out.close();
                cleanUp();
                post([this] { emit WriteProgress(0, 0, 0, StatusCancelled); });
                return;
            }
            const qint64 got =
                in.read(buf.data(), qint64(std::min<std::int64_t>(left, buf.size())));
            // A source that ends sooner than expected just ends the loop; the padding below fills
            // the rest of its sectors.
            if (got <= 0) break;
            if (out.write(buf.data(), got) != got) {
                const QString why = out.errorString();
                out.close();
                cleanUp();
                ErrorInfo e;
                e.errorClass = ErrorInfo::OutputFile;
                e.code = 5;
                e.description = why;
                e.fileName = bin;
                fail(e);
                return;
            }
            left -= got;
            written += got;
            const int trackPct = int(100 * (t.dataBytes - left) / t.dataBytes);
            // The gaps count on both sides of the division. For one track of 1000 sectors the
            // total is 1150, and after 500 sectors this gives 100 * 650 / 1150 = 56 percent.
            const int totalPct = int(std::min<std::int64_t>(
                100, 100 * (written / kAudioSectorBytes + 150 * std::int64_t(i + 1)) / total));
            post([this, totalPct, i, trackPct] {
                emit WriteProgress(totalPct, int(i + 1), trackPct, StatusWriting);
            });
        }
        // A track ends on a whole sector.
        const std::int64_t pad = sectors * kAudioSectorBytes - (t.dataBytes - left);
        // Zeros are silence. They fill the last sector and also whatever a short source did not
        // deliver, so the next track really starts at the sector its INDEX 01 names.
        if (pad > 0) {
            const std::vector<char> zeros(size_t(pad), 0);
            out.write(zeros.data(), pad);
        }
        sectorAt += sectors;
        const int closedPct = int(std::min<std::int64_t>(
            100, 100 * (written / kAudioSectorBytes + 150 * std::int64_t(i + 1)) / total));
        post([this, i, closedPct] {
            emit WriteProgress(closedPct, int(i + 1), 100, StatusClosingTrack);
        });
    }
    post([this] { emit WriteProgress(100, 0, 100, StatusLeadOut); });
    // Closing writes out what is still buffered, which has to happen before the file is renamed.
    out.close();
    {
        // The inner braces close the cue sheet too before the renames below.
        QFile c(partCue);
        if (!c.open(QIODevice::WriteOnly | QIODevice::Truncate) || c.write(cue.toUtf8()) < 0) {
            cleanUp();
            ErrorInfo e;
            e.errorClass = ErrorInfo::OutputFile;
            e.code = 6;
            e.description = c.errorString();
            e.fileName = drive.address;
            fail(e);
            return;
        }
    }
    // A test write goes through all the steps and then discards both files, leaving an existing
    // image as it was.
    if (s.testWrite) {
        cleanUp();
    } else {
        QFile::remove(drive.address);
        QFile::remove(bin);
        // The sound data is moved first and the cue sheet last, because refresh() judges the disc
        // by the cue sheet. If the second rename fails, the .bin already in place is removed as
        // well.
        if (!QFile::rename(partBin, bin) || !QFile::rename(partCue, drive.address)) {
            cleanUp();
            QFile::remove(bin);
            ErrorInfo e;
            e.errorClass = ErrorInfo::OutputFile;
            e.code = 3;
            e.description = QStringLiteral("The image could not be put in its place.");
            e.fileName = drive.address;
            fail(e);
            return;
        }
    }
    post([this] { emit WriteProgress(100, int(0), 100, StatusCompleted); });
}

void Engine::writeAudioReal(const DriveInfo& drive, const WriteSettings& s,
                            const std::vector<AudioTrack>& tracks) {
    post([this] { emit WriteProgress(0, 0, 0, StatusPreparing); });
    Grab g(drive.address);
    if (!g.drive()) {
        ErrorInfo e;
        e.code = 0x20101;
        e.text1 = QStringLiteral("The drive could not be opened.");
        e.text2 = drive.name;
        e.text3 = takeBurnMessages();
        fail(e);
        return;
    }
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    // The tracks and sources are kept so that this method can give back its own references once
    // the burn has ended.
    std::vector<burn_track*> made;
    std::vector<burn::burn_source*> sources;
    for (const auto& t : tracks) {
        const int fd = ::open(QFile::encodeName(t.wav).constData(), O_RDONLY);
        if (fd < 0) continue;
        ::lseek(fd, off_t(t.dataOffset), SEEK_SET);
        // Reading starts at the descriptor's current position, which the seek has moved past the
        // WAV header. The size stops it at the end of the sound data, so chunks after it are not
        // burned. The source closes the descriptor when it is freed.
        burn::burn_source* src = burn_fd_source_new(fd, -1, off_t(t.dataBytes));
        burn_track* track = burn_track_create();
        burn_track_define_data(track, 0, 0, 1, BURN_AUDIO);
        burn_track_set_source(track, src);
        if (!t.title.isEmpty()) {
            // CD-Text is passed as Latin-1 bytes, and the length includes the closing zero byte.
            // 0x80 is the pack type for titles.
            const QByteArray title = t.title.toLatin1();
            burn_track_set_cdtext(
                track, 0, 0x80, const_cast<char*>(""),
                reinterpret_cast<unsigned char*>(const_cast<char*>(title.constData())),
                int(title.size() + 1), 0);
        }
        burn_session_add_track(session, track, BURN_POS_END);
        made.push_back(track);
        sources.push_back(src);
    }
    const bool ok = runBurn(g.drive(), disc, s, true, abort_, [this](int t, int k, int kp, int st) {
        post([this, t, k, kp, st] { emit WriteProgress(std::max(t, 0), k, kp, st); });
    });
    // The drive is idle by now, so nothing reads from the tracks or their files any more.
    for (burn_track* t : made) burn_track_free(t);
    for (burn::burn_source* src : sources) burn_source_free(src);
    burn_session_free(session);
    burn_disc_free(disc);
    endRealWrite(ok, drive, 0);
}

}  // namespace platform::disc
