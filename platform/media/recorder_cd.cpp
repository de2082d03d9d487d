// CD drives and ripping their tracks.
#include "platform/media/recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/media/playback.h"
#include "platform/media/recorder_parts.h"
#include "platform/media/switches.h"
#include "platform/memory/heap.h"

namespace platform::media {

using namespace recorder_parts;

// Scans the drives on each call, while the other methods scan only if the list is empty. A drive
// index therefore refers to the list of the latest scan.
int SoundRecorder::GetCdDriveCount() const {
    drives_ = cdDrives();
    return static_cast<int>(drives_.size());
}

QString SoundRecorder::GetCdDriveLetter(int drive) const {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return {};
    return QString(QChar(drives_[drive].letter));
}

QString SoundRecorder::GetCdDriveDescription(int drive) const {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return {};
    return QString::fromStdString(drives_[drive].description);
}

// The result belongs to discInfo_ and lasts until the drive's entry is replaced or erased, so use
// it at once and do not keep it. Null means a bad index, a disc that does not open, or a disc
// about which nothing was found.
const CdInfo* SoundRecorder::discInfo(int drive) const {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return nullptr;
    // Kept per disc: another disc in the drive is looked up anew.
    CdDisc disc;
    // A disc that cannot be opened also drops the entry, so the old disc's titles are not shown
    // for an empty drive.
    if (disc.open(drives_[drive]) != 0) {
        discInfo_.erase(drive);
        return nullptr;
    }
    std::uint32_t id = disc.cddbDiscId();
    auto it = discInfo_.find(drive);
    // The same disc id reuses the entry, even one holding no information, so a disc without any is
    // not searched for again at each query.
    if (it == discInfo_.end() || it->second.first != id) {
        std::shared_ptr<CdInfo> info;
        // Text on the disc itself comes first and the cddb cache is asked only when there is none.
        // If both give nothing, info stays null and is stored like that.
        if (auto t = disc.cdText())
            info = std::make_shared<CdInfo>(*t);
        else if (auto c = cddbCacheLookup(id))
            info = std::make_shared<CdInfo>(*c);
        it = discInfo_.insert_or_assign(drive, std::make_pair(id, info)).first;
    }
    return it->second.second.get();
}

QString SoundRecorder::CdGetDiscInfo(int drive, int field) const {
    const CdInfo* info = discInfo(drive);
    if (!info) return {};
    // Field numbers other than 0 to 3 fall through to the empty string, as a missing disc does.
    switch (field) {
        case 0:
            return QString::fromStdString(info->album);
        case 1:
            return QString::fromStdString(info->artist);
        case 2:
            return QString::fromStdString(info->year);
        case 3:
            return QString::fromStdString(info->genre);
    }
    return {};
}

QString SoundRecorder::CdGetTrackTitle(int drive, int track) const {
    const CdInfo* info = discInfo(drive);
    if (!info) return {};
    // A track without a title gives an empty string; the lookup never adds an entry.
    auto it = info->titles.find(track);
    return it == info->titles.end() ? QString() : QString::fromStdString(it->second);
}

QString SoundRecorder::CdGetCoverPicturePath(int drive, int) const {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return {};
    // A disc without information does not end the search: findCover then gets empty names. For a
    // disc image it also gets the folder the image lies in, for a real drive an empty one.
    const CdInfo* info = discInfo(drive);
    std::string beside;
    if (drives_[drive].image)
        beside = std::filesystem::path(drives_[drive].device).parent_path().string();
    return QString::fromStdString(
        findCover(beside, info ? info->artist : std::string(), info ? info->album : std::string()));
}

int SoundRecorder::CdEject(int drive, int) {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return fail(err::InvalidDrive);
    // A running job may be reading this disc, so the drive is not opened while one is active.
    if (busy_) return fail(err::DriveBusy);
    CdDisc disc;
    // The result of open is not looked at: eject alone decides the outcome.
    disc.open(drives_[drive]);
    // Forgotten even when the eject fails, which costs no more than a new lookup.
    discInfo_.erase(drive);
    return disc.eject(true) ? 0 : fail(err::CdControl);
}

// Checks and settings are dealt with on the caller's side; reading and encoding run in a job. A
// return of 0 means only that the job started, and the result comes with CdRippingStopped.
int SoundRecorder::CdRipTrack(int drive, int track, const QString& path) {
    if (drives_.empty()) drives_ = cdDrives();
    // A refused rip still sends the started and stopped pair, with 0 for failure, so a listener
    // that waits for the end gets one. Both go out in one posted call, which keeps their order.
    auto refuse = [&](int code) {
        lastError_ = code;
        post([this, drive, track] {
            emit CdRippingStarted(drive, track);
            emit CdRippingStopped(drive, track, 0);
        });
        return code;
    };
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return refuse(err::InvalidDrive);
    if (busy_) return refuse(err::DriveBusy);
    std::string target = nativePath(path);
    if (target.empty()) return refuse(err::FileCreation);

    // The settings are taken now: the caller empties the switches as soon as the rip starts.
    SwitchParse parsed;
    switch (ExportFormat) {
        case ExportWav:
            parsed.settings.format = Format::Wav;
            break;
        case ExportMp3:
            parsed = parseLameSwitches(Mp3EncoderSwitches.toStdString());
            // A vbrQuality of 0 counts as a choice, so only a negative one means none was given.
            // No bitrate and no quality gives 128 kbps; quality 0 without a bitrate stays as it
            // is.
            if (parsed.settings.bitrateKbps == 0 && parsed.settings.vbrQuality < 0)
                parsed.settings.bitrateKbps = 128;
            break;
        case ExportAac:
            parsed = parseFaacSwitches(AacEncoderSwitches.toStdString());
            // For AAC the bitrate alone decides whether the default applies.
            if (parsed.settings.bitrateKbps == 0) parsed.settings.bitrateKbps = 128;
            break;
        default:
            return refuse(err::InvalidInputFormat);
    }
    if (!parsed.ok()) return refuse(err::InvalidInputFormat);
    EncodeSettings settings = parsed.settings;
    if (!settings.coverArtPath.empty())
        settings.coverArtPath = nativePath(QString::fromStdString(settings.coverArtPath));
    if (CdUseDiscInformation) {
        if (const CdInfo* info = discInfo(drive)) {
            // Tags from the switches win and the disc only fills gaps: with an artist set there
            // and no album, the artist stays and the album comes from the disc. Empty disc fields
            // are skipped.
            auto fill = [&](const char* key, const std::string& v) {
                if (!v.empty() && settings.tags[key].empty()) settings.tags[key] = v;
            };
            fill("album", info->album);
            fill("artist", info->artist);
            fill("date", info->year);
            fill("genre", info->genre);
            auto it = info->titles.find(track);
            if (it != info->titles.end()) fill("title", it->second);
            fill("track", std::to_string(track));
        }
    }
    // The file is that track's whatever else its tags say.
    if (settings.tags["track"].empty()) settings.tags["track"] = std::to_string(track);
    // The job works on its own copy, since GetCdDriveCount may replace drives_ while the rip runs.
    CdDriveInfo info = drives_[drive];
    const auto failed = [this, drive, track](int) { emit CdRippingStopped(drive, track, 0); };
    int r = startJob(failed, [this, info, drive, track, target, settings] {
        post([this, drive, track] { emit CdRippingStarted(drive, track); });
        CdDisc disc;
        // The first error stays in res and skips the later steps. The test for a missing track has
        // to come before its audio flag is read, or a null pointer would be followed.
        int res = disc.open(info);
        if (res == 0 && !disc.track(track)) res = err::InvalidTrack;
        if (res == 0 && !disc.track(track)->audio) res = err::NotAudioTrack;
        // Encoding goes to a part path, so an unfinished rip is not written under the target name.
        UnsettledPart part(platform::fs::partPathFor(target));
        if (res == 0) {
            // The encoder lives only in this block and is gone before settlePartFile handles the
            // file it wrote.
            Encoder enc;
            res = enc.open(part.path(), settings);
            if (res == 0)
                res = disc.readTrack(
                    track, [&](const std::int16_t* p, long n) { return enc.write(p, n); },
                    [&](int pct) {
                        post([this, drive, track, pct] { emit CdRippingPerc(drive, track, pct); });
                    },
                    [&] { return cancel_.load(); });
            // Finishing belongs to the rip: an error here makes it fail even though all samples
            // were read.
            if (res == 0) res = enc.finish();
        }
        // Called after a failure as well, with res telling it how the rip went. Its own result
        // replaces res, so success is reported only if this step worked too.
        res = settlePartFile(res, part.path(), target);
        part.settled();
        finishJob(
            [this, drive, track, res] { emit CdRippingStopped(drive, track, res == 0 ? 1 : 0); });
    });
    // A job that did not start has sent no events, so refuse supplies them. The general busy code
    // becomes the one for drives, matching the check above.
    if (r != 0) return refuse(r == err::RecorderBusy ? err::DriveBusy : r);
    return 0;
}

}  // namespace platform::media
