/*
 * Drives one sound player and the CD drives, and reports outcomes as Qt signals. A load puts a
 * source into the playback object and moves the status from NothingLoaded to Stopped; play, pause,
 * resume and stop then check that status before passing the call on. Slow work, which is opening a
 * large file or exporting to WAV, runs on a single shared worker that is joined before it is given
 * a new task. The worker reaches the object through atomics and through calls queued to the
 * owner's thread, so the other fields need no lock. The CD calls open the disc anew each time and
 * keep album details and covers by drive index.
 */
#include "platform/media/player.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"

#include "platform/media/playback.h"
#include "platform/media/recorder.h"

namespace platform::media {

namespace {

// Splits a length into clock fields, with negative input shown as zero. 3725042 ms gives h=1,
// m=62%60=2, s=3725%60=5 and f=42, so the text is "1:02:05.042", or "1:02:05" without
// milliseconds. Below one hour the hour field is left out.
QString lengthText(std::int64_t ms, bool withMs) {
    if (ms < 0) ms = 0;
    // With milliseconds, two hour digits would give exactly twelve characters, as in
    // "10:00:00.000"; the third digit makes it thirteen.
    qint64 h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    // Hours take three digits from ten on: the player panel reads a twelve-character length
    // text in another way, which would cut the seconds of a ten-hour audiobook.
    QString t = h >= 10 ? QString::asprintf("%03lld:%02lld:%02lld", h, m, s)
                : h > 0 ? QString::asprintf("%lld:%02lld:%02lld", h, m, s)
                        : QString::asprintf("%02lld:%02lld", m, s);
    return withMs ? t + QString::asprintf(".%03lld", f) : t;
}

}  // namespace

PlaybackControl::PlaybackControl(QObject* parent)
    : QObject(parent), playback_(std::make_unique<SoundPlayback>()) {
    // The end of the sound leaves it loaded, so status_ goes to Stopped and not to NothingLoaded,
    // and PlaySound() can start it again.
    connect(playback_.get(), &SoundPlayback::finished, this, [this] {
        status_ = Stopped;
        emit SoundDone(0);
    });
    connect(playback_.get(), &SoundPlayback::failed, this, [this](int code) {
        // A missing sound device is reported as InvalidPlayer, the same translation PlaySound()
        // makes when play() fails at once.
        lastError_ = code == err::NoDriver ? err::InvalidPlayer : code;
        status_ = Stopped;
        emit SoundStopped(0);
    });
    // This sets the pace only; the timer stays idle until CdMonitorStart() starts it.
    monitor_.setInterval(1000);
    connect(&monitor_, &QTimer::timeout, this, &PlaybackControl::pollDrives);
}

PlaybackControl::~PlaybackControl() {
    std::error_code ec;
    if (!extractedCover_.empty()) std::filesystem::remove(extractedCover_, ec);
    // The flag must be set before the join, or the destructor would wait for a whole export to be
    // written. The join must come before the members go, because the running task uses this
    // object's atomics and post().
    cancelExport_ = true;
    worker_.join();
    playback_.reset();
}

// Waits for the worker's task, not for its signals: those are queued and arrive once the owner's
// event loop runs again.
void PlaybackControl::waitIdle() {
    worker_.join();
}

int PlaybackControl::InitPlayer(int, qintptr, int, int, int, int) {
    return 0;
}

// Records the code and hands it back, so that a caller can leave with a single return. A
// successful call does not reset lastError_, which keeps the latest failure.
int PlaybackControl::fail(int code) {
    lastError_ = code;
    return code;
}

// Queues fn to the thread this object lives in, which makes it usable from the worker as well.
// Calls run in the order they were posted, and those still waiting when the object is destroyed
// are dropped by Qt.
void PlaybackControl::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

int PlaybackControl::GetPlayerStatus(int player) const {
    if (!validPlayer(player)) return NothingLoaded;
    // While a sound is active the playback object decides between the two states. Anything other
    // than Paused counts as Playing, so a sound that has just ended still reads as Playing until
    // finished() is handled.
    if (status_ == Playing || status_ == Paused)
        return playback_->state() == SoundPlayback::Paused ? Paused : Playing;
    return status_;
}

int PlaybackControl::LoadSound(int player, const QString& path) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    // The old sound is let go before the new file is checked, so after a failed load nothing is
    // loaded.
    playback_->setSource({});
    status_ = NothingLoaded;
    std::string native = nativePath(path);
    Decoder dec;
    int r = dec.open(native);
    if (r != 0) return fail(r);
    Samples probe;
    // Opening alone does not prove there is sound in the file; one that yields not even a first
    // frame is refused.
    if (dec.read(probe, 1) <= 0) return fail(err::InvalidFile);
    durationMs_ = dec.durationMs();
    loadedPath_ = native;
    // The file is streamed, so no PCM is given, and the frame length is derived from the duration
    // in milliseconds.
    playback_->setSource({nullptr, native, msToFrames(durationMs_)});
    status_ = Stopped;
    ++loadGeneration_;
    post([this, player] { emit SoundLoaded(player, 0); });
    return 0;
}

// Answers after a quick check that the file exists and leaves the opening to the worker. Until the
// posted outcome is handled the status is NothingLoaded, so PlaySound() meanwhile returns NoSound.
int PlaybackControl::LoadSoundSync(int player, const QString& path) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    playback_->setSource({});
    status_ = NothingLoaded;
    std::string native = nativePath(path);
    if (native.empty() || !std::filesystem::is_regular_file(native)) return fail(err::InvalidFile);
    // The worker is shared with the export. Without this test the join below would block the
    // caller until the export was over.
    if (exporting_) return fail(err::RecorderBusy);
    worker_.join();
    // The number is raised and compared on the owner's thread, so it needs no atomic. An outcome
    // carrying an older number is dropped without a signal.
    unsigned gen = ++loadGeneration_;
    // The work posts its own news; nothing follows it here.
    worker_.start([this, native, player, gen] {
        Decoder dec;
        Samples probe;
        int r = dec.open(native);
        if (r == 0 && dec.read(probe, 1) <= 0) r = err::InvalidFile;
        std::int64_t ms = r == 0 ? dec.durationMs() : 0;
        // The results travel by value and the fields are set in the queued call, keeping playback_
        // and status_ out of the worker's hands.
        post([this, native, player, gen, r, ms] {
            if (gen != loadGeneration_) return;  // a newer load took over
            if (r == 0) {
                durationMs_ = ms;
                loadedPath_ = native;
                playback_->setSource({nullptr, native, msToFrames(ms)});
                status_ = Stopped;
            } else {
                lastError_ = r;
            }
            emit SoundSyncLoaded(player, r);
        });
        return platform::process::WorkerThread::Then{};
    });
    return 0;
}

int PlaybackControl::LoadSoundFromRecorder(int player, SoundRecorder* recorder) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (!recorder) return fail(err::NoSound);
    auto sound = recorder->takeSound(false);
    // Nothing has been changed up to here, so an empty recorder leaves the previously loaded sound
    // in place.
    if (sound.frames == 0) return fail(err::NoSound);
    SoundPlayback::Source src;
    // A sound without a file path is held in memory and its track is moved into shared ownership;
    // otherwise the file is streamed.
    if (sound.sourcePath.empty())
        src.pcm = std::make_shared<const PcmTrack>(std::move(sound.track));
    else
        src.path = sound.sourcePath;
    src.frames = sound.frames;
    playback_->setSource(std::move(src));
    durationMs_ = framesToMs(sound.frames);
    // A recording has no song file, and a path left from an earlier load would make
    // RequestWebCover() search that song for art.
    loadedPath_.clear();
    status_ = Stopped;
    ++loadGeneration_;
    post([this, player] { emit SoundLoaded(player, 0); });
    return 0;
}

int PlaybackControl::PlaySound(int player) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (status_ == NothingLoaded) return fail(err::NoSound);
    // Both states are compared because status_ stays Playing between the real end of the sound and
    // the handling of finished(). In that gap the call goes on and starts the sound again.
    if (status_ == Playing && playback_->state() == SoundPlayback::Playing) return 0;
    // A paused sound continues from where it stood; from any other state it starts at frame 0.
    std::int64_t from = status_ == Paused ? playback_->position() : 0;
    int r = playback_->play(from);
    if (r == err::NoDriver) return fail(err::InvalidPlayer);
    if (r != 0) return fail(r);
    status_ = Playing;
    post([this, player] { emit SoundPlaying(player); });
    return 0;
}

int PlaybackControl::StopSound(int player) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    // Read before status_ changes. Stopping an idle player succeeds but raises no SoundStopped.
    bool wasActive = status_ == Playing || status_ == Paused;
    playback_->stop();
    if (status_ != NothingLoaded) status_ = Stopped;
    if (wasActive) post([this, player] { emit SoundStopped(player); });
    return 0;
}

int PlaybackControl::PauseSound(int player) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (status_ != Playing) return fail(err::NoSound);
    playback_->pause();
    status_ = Paused;
    post([this, player] { emit SoundPaused(player); });
    return 0;
}

int PlaybackControl::ResumeSound(int player) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (status_ != Paused) return fail(err::NoSound);
    playback_->resume();
    status_ = Playing;
    post([this, player] { emit SoundPlaying(player); });
    return 0;
}

std::int64_t PlaybackControl::lengthFrames() const {
    return msToFrames(durationMs_);
}

int PlaybackControl::SeekSound(int player, int percent) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (status_ == NothingLoaded) return fail(err::NoSound);
    if (percent < 0 || percent > 100) return fail(err::OutOfRange);
    // Multiplying before dividing keeps the precision: 25 percent of 1001 frames is 25025 / 100 =
    // 250, while dividing first would give 10 * 25 = 250 only by luck and 33 percent would give
    // 330 either way or less at other lengths.
    playback_->seek(lengthFrames() * percent / 100);
    return 0;
}

int PlaybackControl::SetPlayerVolume(int player, int volume) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (volume < 0 || volume > 100) return fail(err::OutOfRange);
    playback_->setVolume(volume);
    return 0;
}

int PlaybackControl::GetPlayerVolume(int player) const {
    return validPlayer(player) ? playback_->volume() : -1;
}

int PlaybackControl::GetPositionHours(int player) const {
    return validPlayer(player) ? static_cast<int>(framesToMs(playback_->position()) / 3600000) : 0;
}

// Minutes and seconds wrap at 60 while hours do not: a position of 3725000 ms reads as 1 hour, 2
// minutes and 5 seconds across the three getters.
int PlaybackControl::GetPositionMinutes(int player) const {
    return validPlayer(player) ? static_cast<int>(framesToMs(playback_->position()) / 60000 % 60)
                               : 0;
}

int PlaybackControl::GetPositionSeconds(int player) const {
    return validPlayer(player) ? static_cast<int>(framesToMs(playback_->position()) / 1000 % 60)
                               : 0;
}

int PlaybackControl::GetPositionPercent(int player) const {
    // A length of zero, as for a file of unknown duration, must be caught here because it is the
    // divisor below.
    if (!validPlayer(player) || status_ == NothingLoaded || lengthFrames() <= 0) return 0;
    // The length comes from a duration in milliseconds, so the position may run slightly past it;
    // the result is held at 100.
    return static_cast<int>(
        std::min<std::int64_t>(100, playback_->position() * 100 / lengthFrames()));
}

int PlaybackControl::GetSoundDuration(int player) const {
    return validPlayer(player) && status_ != NothingLoaded ? static_cast<int>(durationMs_) : 0;
}

QString PlaybackControl::GetFormattedSongLength(int player) const {
    return lengthText(GetSoundDuration(player), true);
}

QString PlaybackControl::FormatLength(int, int ms, int, int) const {
    return lengthText(ms, false);
}

int PlaybackControl::ExportSound(int player, const QString& path, int startMs, int endMs) {
    if (!validPlayer(player)) return fail(err::OutOfRange);
    if (status_ == NothingLoaded) return fail(err::NoSound);
    std::string target = nativePath(path);
    if (target.empty()) return fail(err::FileCreation);
    // Tests and claims the export in one step. It comes after the argument checks, so their early
    // returns cannot leave the flag set.
    if (exporting_.exchange(true)) return fail(err::RecorderBusy);
    // A finished export clears its flag shortly before its task ends, and a load may still be
    // running, so the worker is joined. The cancel flag is reset afterwards, which discards a
    // cancel meant for earlier work.
    worker_.join();
    cancelExport_ = false;
    // The copy shares ownership of the PCM, so loading another sound during the export does not
    // take the data away.
    SoundPlayback::Source src = playback_->source();
    std::int64_t total = src.pcm ? src.pcm->frames() : lengthFrames();
    std::int64_t begin = std::clamp<std::int64_t>(msToFrames(std::max(0, startMs)), 0, total);
    // An end before the start becomes an empty range: 5000 to 3000 ms gives end equal to begin. A
    // negative endMs stays -1, meaning until the source runs out.
    std::int64_t end = endMs < 0 ? -1 : std::max<std::int64_t>(begin, msToFrames(endMs));
    worker_.start([this, src, target, begin, end, total, player] {
        post([this, player] { emit SoundExportStarted(player); });
        // The sound is written under a separate name, and the target is touched only by the rename
        // after finish() has succeeded.
        std::string part = platform::fs::partPathFor(target);
        Encoder enc;
        EncodeSettings wav;
        int r = enc.open(part, wav);
        int lastPct = -1;
        // Posts a percentage only when it changes, which keeps a long export from flooding the
        // event queue. With a span of 441000 frames, chunks of 44100 report 10, 20 and so on to
        // 100. An empty or unknown span reports 100.
        auto progress = [&](std::int64_t done) {
            std::int64_t span = (end < 0 ? total : end) - begin;
            int pct =
                span > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / span)) : 100;
            if (pct != lastPct) {
                lastPct = pct;
                post([this, player, pct] { emit SoundExportPerc(player, pct); });
            }
        };
        if (r == 0 && src.pcm) {
            std::int64_t stop = end < 0 ? total : std::min(end, total);
            std::int64_t at = begin;
            r = src.pcm->forEach(begin, stop, [&](const std::int16_t* p, long n) {
                if (cancelExport_) return err::Unknown;
                const int w = enc.write(p, n);
                at += n;
                progress(at - begin);
                return w;
            });
        } else if (r == 0) {
            Decoder dec;
            r = dec.open(src.path);
            if (r == 0 && begin > 0 && !dec.seekMs(framesToMs(begin))) r = err::InvalidFile;
            Samples buf;
            for (std::int64_t at = begin; r == 0 && (end < 0 || at < end);) {
                // Cancelling is noticed between chunks, so at most one chunk of 44100 frames is
                // still written after the request.
                if (cancelExport_) {
                    r = err::Unknown;
                    break;
                }
                buf.clear();
                // The last chunk is cut to the range: with at=88200 and end=100000 it asks for
                // 11800 frames.
                long want =
                    end < 0 ? 44100 : static_cast<long>(std::min<std::int64_t>(44100, end - at));
                long n = dec.read(buf, want);
                // A negative count is an error code and becomes the result; zero is the ordinary
                // end of the source and leaves r at 0.
                if (n < 0) r = static_cast<int>(n);
                if (n <= 0) break;
                r = enc.write(buf.data(), n);
                at += n;
                progress(at - begin);
            }
        }
        if (r == 0) r = enc.finish();
        if (r == 0) {
            std::error_code ec;
            std::filesystem::rename(part, target, ec);
            if (ec) r = err::FileCreation;
        } else {
            std::error_code ec;
            std::filesystem::remove(part, ec);
            lastError_ = r;
        }
        // Cleared before SoundExportDone is posted, so a handler of that signal can start the next
        // export without getting RecorderBusy.
        exporting_ = false;
        // A source that ends before the requested range stops short of 100: 100000 frames out of
        // 200000 last reported 50. A successful export therefore gets its closing 100 here.
        if (r == 0 && lastPct != 100) post([this, player] { emit SoundExportPerc(player, 100); });
        post([this, player, r] { emit SoundExportDone(player, r); });
        return platform::process::WorkerThread::Then{};
    });
    return 0;
}

// Only raises the flag and returns. The worker then removes the partial file and reports
// err::Unknown through SoundExportDone.
int PlaybackControl::CancelExport(int, qintptr, int, int, int, int) {
    cancelExport_ = true;
    return 0;
}

// ---------------------------------------------------------------- CD drives

const CdDriveInfo* PlaybackControl::drive(int index) const {
    // Drives are listed on first use, and again on each call while none is found. The returned
    // pointer refers into drives_, so it must not be kept across GetCdDriveCount() or
    // CdMonitorStart(), which replace the list.
    if (drives_.empty()) drives_ = cdDrives();
    if (index < 0 || index >= static_cast<int>(drives_.size())) return nullptr;
    return &drives_[index];
}

int PlaybackControl::GetCdDriveCount() const {
    drives_ = cdDrives();
    return static_cast<int>(drives_.size());
}

QString PlaybackControl::GetCdDriveName(int index) const {
    const CdDriveInfo* d = drive(index);
    return d ? QString("%1:\\").arg(QChar(d->letter)) : QString();
}

int PlaybackControl::CdTray(int index, int close) {
    const CdDriveInfo* d = drive(index);
    if (!d) return fail(err::InvalidDrive);
    CdDisc disc;
    // The result of open() is not checked: eject() is tried even when no disc can be read, and its
    // own result decides.
    disc.open(*d);
    cdInfo_.erase(index);
    return disc.eject(close == 0) ? 0 : fail(err::CdControl);
}

int PlaybackControl::GetCdTrackCount(int index) const {
    const CdDriveInfo* d = drive(index);
    if (!d) return err::InvalidDrive;
    CdDisc disc;
    int r = disc.open(*d);
    // A disc image that cannot be opened counts as a drive without tracks, while a real drive
    // reports that it is not ready.
    if (r != 0) return d->image ? 0 : err::DriveNotReady;
    return static_cast<int>(disc.tracks().size());
}

int PlaybackControl::GetCdFirstTrack(int index) const {
    const CdDriveInfo* d = drive(index);
    if (!d) return 0;
    CdDisc disc;
    if (disc.open(*d) != 0 || disc.tracks().empty()) return 0;
    return disc.tracks().front().number;
}

int PlaybackControl::GetCdTrackLength(int index, int track) const {
    const CdDriveInfo* d = drive(index);
    if (!d) return 0;
    CdDisc disc;
    if (disc.open(*d) != 0) return 0;
    const CdTrack* t = disc.track(track);
    // Audio CDs play 75 sectors a second; the division rounds down, so 15074 sectors give 200
    // seconds.
    return t ? t->sectors / 75 : 0;
}

QString PlaybackControl::GetCdTrackText(int index, int track) const {
    const CdDriveInfo* d = drive(index);
    if (!d) return {};
    CdDisc disc;
    if (disc.open(*d) != 0) return {};
    const CdTrack* t = disc.track(track);
    if (!t) return {};
    if (!t->audio) return QStringLiteral("Data track");
    if (auto text = disc.cdText()) {
        auto it = text->titles.find(track);
        if (it != text->titles.end() && !it->second.empty())
            return QString::fromStdString(it->second);
    }
    // As the system names the tracks of an audio CD it knows nothing about.
    return QString::asprintf("Track%02d.cda", track);
}

// Looks for the disc's own CD-Text first and then for a cache entry under its disc id. Finding
// nothing is no error: the call returns 0 and the signal carries 0.
int PlaybackControl::CddbRequestAlbumInfo(int index, int) {
    const CdDriveInfo* d = drive(index);
    if (!d) return fail(err::InvalidDrive);
    CdDisc disc;
    std::shared_ptr<CdInfo> info;
    if (disc.open(*d) == 0) {
        if (auto t = disc.cdText())
            info = std::make_shared<CdInfo>(*t);
        else if (auto c = cddbCacheLookup(disc.cddbDiscId()))
            info = std::make_shared<CdInfo>(*c);
    }
    if (info) {
        // A data track has no title in the disc's information; it keeps the name the
        // drive gives it, so that a rip knows to pass it over.
        for (const CdTrack& t : disc.tracks())
            if (!t.audio && info->titles[t.number].empty()) info->titles[t.number] = "Data track";
    }
    // Stored even when null, which replaces the details of an earlier disc; the getters therefore
    // test the pointer as well as the entry. It is stored before the signal is posted, so handlers
    // can read it.
    cdInfo_[index] = info;
    QString cover;
    if (info) {
        // Only a disc image has a folder of its own in which a picture might lie.
        std::string beside =
            d->image ? std::filesystem::path(d->device).parent_path().string() : "";
        cover = QString::fromStdString(findCover(beside, info->artist, info->album));
    }
    if (!cover.isEmpty()) covers_[index] = cover;
    bool found = info != nullptr;
    post([this, index, found, cover] {
        emit CddbAlbumInfoAvailable(index, found ? 1 : 0);
        if (!cover.isEmpty()) {
            emit CdCoverURLsAvailable(index);
            emit CdCoverPictureFileAvailable(index, 1);
        }
    });
    return 0;
}

int PlaybackControl::CddbRequestServersList() {
    // The local cache is the one source of CD information; no network service is asked.
    post([this] { emit CddbServersListAvailable(1); });
    return 0;
}

QString PlaybackControl::CddbGetAlbumInfo(int index, int field) const {
    auto it = cdInfo_.find(index);
    if (it == cdInfo_.end() || !it->second) return {};
    const CdInfo& i = *it->second;
    switch (field) {
        case 0:
            return QString::fromStdString(i.album);
        case 1:
            return QString::fromStdString(i.artist);
        case 2:
            return QString::fromStdString(i.year);
        case 3:
            return QString::fromStdString(i.genre);
    }
    return {};
}

QString PlaybackControl::CddbGetTrackTitle(int index, int track) const {
    auto it = cdInfo_.find(index);
    if (it == cdInfo_.end() || !it->second) return {};
    auto t = it->second->titles.find(track);
    return t == it->second->titles.end() ? QString() : QString::fromStdString(t->second);
}

QString PlaybackControl::GetCoverPictureFilePath(int index, int) const {
    auto it = covers_.find(index);
    return it == covers_.end() ? QString() : it->second;
}

int PlaybackControl::RequestWebCover(const QString& artist, const QString& album, const QString&) {
    // Answered from local pictures: the art inside the playing song, a picture beside it,
    // then the covers folder. No web service is asked, so the access key is not used.
    QString cover;
    std::string ext;
    std::string art = loadedPath_.empty() ? std::string() : embeddedPicture(loadedPath_, &ext);
    if (!art.empty()) {
        std::error_code ec;
        if (!extractedCover_.empty()) std::filesystem::remove(extractedCover_, ec);
        // Process id and serial number make each name new, as in mlw_cover_4711_2 plus the
        // extension, so a later cover does not reuse an earlier path. The previous file has just
        // been removed, so a path handed out before is no longer valid.
        extractedCover_ = platform::fs::tempFolderNative() /
                          ("mlw_cover_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
                           std::to_string(++coverSerial_) + ext);
        std::ofstream out(extractedCover_, std::ios::binary);
        out.write(art.data(), static_cast<std::streamsize>(art.size()));
        if (out.good()) cover = QString::fromStdString(extractedCover_.string());
    }
    if (cover.isEmpty()) {
        std::string beside =
            loadedPath_.empty() ? "" : std::filesystem::path(loadedPath_).parent_path().string();
        cover =
            QString::fromStdString(findCover(beside, artist.toStdString(), album.toStdString()));
    }
    if (cover.isEmpty()) return fail(err::CoverNotAvailable);
    // Slot 0 is also the one CddbRequestAlbumInfo() fills for the first drive, so the later of the
    // two requests decides what it holds.
    covers_[0] = cover;
    post([this] { emit CdCoverPictureFileAvailable(0, 1); });
    return 0;
}

int PlaybackControl::CdMonitorStart(int enable) {
    if (!enable) {
        monitor_.stop();
        return 0;
    }
    drives_ = cdDrives();
    present_.clear();
    // Notes which drives already hold a disc, so that the first poll reports changes and not the
    // discs found at the start. The value is 1 or 0, not the number of tracks.
    for (int i = 0; i < static_cast<int>(drives_.size()); ++i) present_[i] = GetCdTrackCount(i) > 0;
    monitor_.start();
    return 0;
}

// Checks the index and forgets the drive's album details, which stay empty until the next
// CddbRequestAlbumInfo(). No current drive is recorded; the other calls take the index themselves.
int PlaybackControl::CdSelectDrive(int index) {
    if (!drive(index)) return fail(err::InvalidDrive);
    cdInfo_.erase(index);
    return 0;
}

void PlaybackControl::pollDrives() {
    for (int i = 0; i < static_cast<int>(drives_.size()); ++i) {
        int now = GetCdTrackCount(i) > 0 ? 1 : 0;
        if (present_[i] != now) {
            // The new state is stored and the old details dropped before the signals go out,
            // because these are emitted directly and their handlers may query the drive at once.
            present_[i] = now;
            cdInfo_.erase(i);
            // 0: the disc went; 1: a disc came (players stop, lists empty); 2: it is
            // ready to be listed.
            if (now) {
                emit CdPlayerStatusChanged(i, 1);
                emit CdPlayerStatusChanged(i, 2);
            } else {
                emit CdPlayerStatusChanged(i, 0);
            }
        }
    }
}

}  // namespace platform::media
