#include "platform/media/recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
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
#include "platform/media/switches.h"
#include "platform/memory/heap.h"

namespace platform::media {

namespace {

// Sounds above this are kept as their source file and read again when needed, so that a
// long sound is opened, shown, played and converted in little memory (five minutes of PCM
// are 50 MB); an edit decodes it once into a file of raw PCM in the private temp folder,
// and so does any sound that grows past it, so no sound is ever held in memory whole.
std::atomic<std::int64_t> holdLimitFrames{5LL * 60 * kRate};
// How much lower than the program the recorder's jobs run.
constexpr int kJobNiceness = 5;
// What one address may bring: past these a load from the network fails.
std::atomic<std::int64_t> networkMaxFrames{60LL * 60 * kRate};
std::atomic<int> networkMaxSeconds{600};
// Recordings past this are written to a file as they come in.
std::atomic<std::int64_t> recordSpoolFrames{5LL * 60 * kRate};

// Lets a sound go on a thread of its own: an hour held in the temp folder's file of raw
// sound is given back to the disk when the last track naming it goes, which on a busy disk
// held the window's thread for a quarter of a second as the editor closed after a save. The
// thread is the one a program waits for before it ends: a quit meanwhile neither cuts the
// freeing short nor leaves it running while the program's statics go.
void releaseAside(PcmTrack sound, PcmTrack clip) {
    if (sound.empty() && clip.empty()) return;
    platform::memory::releaseAside([sound = std::move(sound), clip = std::move(clip)] {});
}

void putLe(std::ostream& o, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The 44-byte header of a 16-bit stereo WAV file of that many frames.
void writeWavHeader(std::ostream& o, std::int64_t frames) {
    const auto data = static_cast<std::uint32_t>(std::min<std::int64_t>(
        frames * kFrameBytes, std::numeric_limits<std::uint32_t>::max() - 36));
    o.write("RIFF", 4);
    putLe(o, 36 + data, 4);
    o.write("WAVEfmt ", 8);
    putLe(o, 16, 4);
    putLe(o, 1, 2);
    putLe(o, kChannels, 2);
    putLe(o, kRate, 4);
    putLe(o, kRate * kFrameBytes, 4);
    putLe(o, kFrameBytes, 2);
    putLe(o, 16, 2);
    o.write("data", 4);
    putLe(o, data, 4);
}

enum Edit { EditCopy = 0, EditDelete = 1, EditReduce = 2, EditSilence = 3 };

int clampInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
}

std::int16_t saturate(int v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

std::string nativePath(const QString& path) {
    std::string p = path.toStdString();
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        if (auto n = platform::fs::toNative(p)) return n->string();
        return {};
    }
    return p;
}

QString formatPositionText(qint64 ms) {
    if (ms < 0) ms = 0;
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                             ms / 1000 % 60, ms % 1000);
}

// ================================================================ SoundRecorder

SoundRecorder::SoundRecorder(QObject* parent)
    : QObject(parent), playback_(std::make_unique<SoundPlayback>()) {
    recTimer_.setInterval(100);
    // A child by name, so that a test can judge a state that must hold across its ticks.
    recTimer_.setParent(this);
    recTimer_.setObjectName(QStringLiteral("recordTick"));
    connect(&recTimer_, &QTimer::timeout, this, &SoundRecorder::recordTick);
    connect(playback_.get(), &SoundPlayback::finished, this, [this] { emit SoundPlaybackDone(); });
    connect(playback_.get(), &SoundPlayback::failed, this, [this](int code) {
        lastError_ = code;
        emit SoundPlaybackStopped();
    });
}

struct SoundRecorder::Spool {
    std::string path;
    std::ofstream out;
    std::int64_t frames = 0;
};

SoundRecorder::~SoundRecorder() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    playback_.reset();
    spool_.reset();
    releaseAside(std::move(held_.pcm), std::move(clipboard_));
    std::error_code ec;
    for (const auto& f : ownedFiles_) std::filesystem::remove(f, ec);
}

void SoundRecorder::setHoldLimitFrames(std::int64_t frames) {
    holdLimitFrames = frames;
}

void SoundRecorder::setNetworkLimits(std::int64_t maxFrames, int maxSeconds) {
    networkMaxFrames = maxFrames;
    networkMaxSeconds = maxSeconds;
}

void SoundRecorder::setRecordSpoolFrames(std::int64_t frames) {
    recordSpoolFrames = frames;
}

void SoundRecorder::spoolOut() {
    if (!spool_) {
        static std::atomic<int> counter{0};
        auto s = std::make_unique<Spool>();
        s->path = (platform::fs::tempFolderNative() / ("recording_" + std::to_string(::getpid()) +
                                                       "_" + std::to_string(counter++) + ".wav"))
                      .string();
        s->out.open(s->path, std::ios::binary | std::ios::trunc);
        if (!s->out) return;  // kept in memory then
        writeWavHeader(s->out, 0);
        ownedFiles_.push_back(s->path);
        spool_ = std::move(s);
    }
    spool_->out.write(reinterpret_cast<const char*>(recorded_.data()),
                      static_cast<std::streamsize>(recorded_.size() * 2));
    spool_->frames += static_cast<std::int64_t>(recorded_.size() / 2);
    recorded_.clear();
}

int SoundRecorder::InitRecorder(qintptr, int, bool) {
    drives_ = cdDrives();
    return err::Ok;
}

qintptr SoundRecorder::WindowHandle() const {
    return reinterpret_cast<qintptr>(this);
}

void SoundRecorder::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

int SoundRecorder::fail(int code) {
    lastError_ = code;
    return code;
}

int SoundRecorder::startJob(std::function<void()> work) {
    if (busy_.exchange(true)) return fail(err::RecorderBusy);
    cancel_ = false;
    // The last job has said it is done, but its thread may still be letting go of what it
    // held (an hour of sound freed takes tenths of a second on a busy machine): the new job
    // waits for that on its own thread, never the window's.
    auto previous = std::make_shared<std::thread>(std::move(worker_));
    try {
        worker_ = std::thread([work = std::move(work), previous] {
            if (previous->joinable()) previous->join();
            // A long job (an hour decoded, cut or written) gives way to the window's thread on a
            // busy machine: at the same priority the two shared the processors, and the window
            // waited its turn for tenths of a second while the job ran on.
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, 0);
            if (errno == 0)
                ::setpriority(PRIO_PROCESS, ::gettid(), std::min(nice + kJobNiceness, 19));
            work();
        });
    } catch (...) {
        // No thread for the job: the last one ends here, as it did before.
        if (previous->joinable()) previous->join();
        busy_ = false;
        throw;
    }
    return err::Ok;
}

void SoundRecorder::finishJob(std::function<void()> finalEvents) {
    // Idle before the last events arrive, so their handlers may start the next job.
    busy_ = false;
    if (finalEvents) post(std::move(finalEvents));
}

void SoundRecorder::waitIdle() {
    if (worker_.joinable()) worker_.join();
}

std::int64_t SoundRecorder::clampFrame(int ms) const {
    std::int64_t total = frames_;
    if (ms < 0) return total;
    return std::min<std::int64_t>(msToFrames(ms), total);
}

int SoundRecorder::bringIntoMemory() {
    std::string source;
    std::int64_t frames = 0;
    {
        std::lock_guard lock(mutex_);
        source = held_.sourcePath;
        frames = held_.frames;
    }
    if (source.empty()) return 0;
    // Decoded without the lock: the window reads the sound's state under it while it paints,
    // and an hour of sound takes seconds to decode. Jobs run one at a time, so nothing else
    // changes the held sound meanwhile.
    Decoder dec;
    if (const int r = dec.open(source); r != 0) return r;
    PcmTrack pcm;
    int lastPct = -1;
    const int r = decodeInto(
        dec, pcm, [this] { return cancel_.load(); },
        [&](std::int64_t done) {
            const int pct =
                frames > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / frames)) : 0;
            if (pct / 5 != lastPct / 5) {
                lastPct = pct;
                post([this, pct] { emit WaveAnalysisPerc(pct); });
            }
        },
        holdLimitFrames);
    if (r != 0) return r;
    std::lock_guard lock(mutex_);
    held_.pcm = std::move(pcm);
    held_.sourcePath.clear();
    held_.frames = held_.pcm.frames();
    frames_ = held_.frames;
    return 0;
}

bool SoundRecorder::materialise() {
    if (held_.sourcePath.empty()) return true;
    Decoder dec;
    PcmTrack pcm;
    if (dec.open(held_.sourcePath) != 0 || decodeInto(dec, pcm, {}, {}, holdLimitFrames) != 0)
        return false;
    held_.pcm = std::move(pcm);
    held_.sourcePath.clear();
    held_.frames = held_.pcm.frames();
    frames_ = held_.frames;
    return true;
}

int SoundRecorder::forEachChunk(std::int64_t begin, std::int64_t end,
                                const std::function<int(const std::int16_t*, long)>& fn) {
    std::string source;
    PcmTrack pcm;
    {
        std::lock_guard lock(mutex_);
        source = held_.sourcePath;
        pcm = held_.pcm;
    }
    if (source.empty())
        return pcm.forEach(begin, end, [&](const std::int16_t* p, long n) {
            return cancel_ ? err::Unknown : fn(p, n);
        });
    Decoder dec;
    if (dec.open(source) != 0) return err::InvalidFile;
    if (begin > 0 && !dec.seekMs(framesToMs(begin))) return err::InvalidFile;
    Samples buf;
    for (std::int64_t at = begin; at < end;) {
        if (cancel_) return err::Unknown;
        buf.clear();
        long n = dec.read(buf, static_cast<long>(std::min<std::int64_t>(65536, end - at)));
        if (n < 0) return static_cast<int>(n);
        if (n == 0) break;
        int r = fn(buf.data(), n);
        if (r != 0) return r;
        at += n;
    }
    return 0;
}

int SoundRecorder::combine(PcmTrack in) {
    if (sessionMode_ != SessionNew)
        if (const int r = bringIntoMemory(); r != 0) return r;
    PcmTrack pcm;
    {
        std::lock_guard lock(mutex_);
        if (sessionMode_ != SessionNew && !materialise()) return err::InvalidFile;
        if (sessionMode_ != SessionNew) pcm = held_.pcm;
    }
    const std::int64_t have = pcm.frames();
    const std::int64_t add = in.frames();
    switch (sessionMode_) {
        case SessionAppend:
            pcm.append(in);
            break;
        case SessionInsert:
            pcm.insert(std::min(insertFrame_, have), in);
            break;
        case SessionMix: {
            std::int64_t from = std::min(mixFrame_, have), to = -1;
            bool loop = false;
            double gain = 1.0;
            if (background_.armed) {
                from = std::min(msToFrames(background_.beginMs), have);
                to = background_.endMs < 0 ? have : std::min(msToFrames(background_.endMs), have);
                loop = background_.loop;
                gain = background_.volume / 100.0;
            }
            if (add == 0) break;
            if (to < 0) {
                to = from + add;
                if (to > have) pcm.insertSilence(have, to - have);
            }
            // Without a loop the sound mixed in ends where it ends.
            if (!loop) to = std::min(to, from + add);
            if (to <= from) break;
            // The mixed stretch becomes blocks of its own (a file when it is long); the rest
            // keeps sharing its blocks. The sound mixed in is read a run at a time, never
            // copied whole.
            TrackBuilder mixed(holdLimitFrames);
            Samples theirs;
            std::int64_t k = 0;
            const int r = pcm.forEach(from, to, [&](const std::int16_t* p, long n) {
                theirs.resize(static_cast<std::size_t>(n) * 2);
                for (long f = 0; f < n;) {
                    if (k >= add) k = 0;
                    const long run = static_cast<long>(std::min<std::int64_t>(n - f, add - k));
                    if (const int e = in.copyOut(k, run, theirs.data() + f * 2); e != 0) return e;
                    f += run;
                    k += run;
                }
                Samples block(p, p + n * 2);
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = saturate(block[i] + static_cast<int>(theirs[i] * gain));
                return mixed.add(std::move(block));
            });
            if (r != 0) return r;
            pcm.erase(from, to);
            pcm.insert(from, mixed.take());
            break;
        }
        default:
            pcm = std::move(in);
            break;
    }
    PcmTrack replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::move(held_.pcm);
        held_.pcm = std::move(pcm);
        held_.sourcePath.clear();
        held_.frames = held_.pcm.frames();
        frames_ = held_.frames;
    }
    background_.armed = false;
    WaveformAnalyzer.analyzed_ = false;
    return 0;
}

// ---------------------------------------------------------------- loading

int SoundRecorder::LoadSoundFile(int rate, int channels, int bits, const QString&,
                                 const QString& path) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    std::string native = nativePath(path);
    Decoder dec;
    int r = dec.open(native);
    if (r != 0) return fail(r);
    return loadInto(native, false);
}

int SoundRecorder::LoadSoundUrl(int rate, int channels, int bits, const QString&,
                                const QString& url) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    return loadInto(url.toStdString(), true);
}

int SoundRecorder::loadInto(const std::string& source, bool network) {
    const int mode = sessionMode_;
    return startJob([this, source, network, mode] {
        if (network) post([this] { emit ConnectionToUrlStarted(); });
        Decoder dec;
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + std::chrono::seconds(networkMaxSeconds.load());
        // Abort and the time limit reach a connection that is still being made.
        dec.setInterrupt([this, deadline] {
            return cancel_.load() || std::chrono::steady_clock::now() > deadline;
        });
        // An address load reads only from the network, never a local file by its name.
        QString lower = QString::fromStdString(source).left(8).toLower();
        bool web = lower.startsWith("http://") || lower.startsWith("https://");
        int r = network && !web ? err::InvalidFile : dec.open(source, network);
        if (network) post([this, r] { emit ConnectionToUrlDone(r == 0 ? 1 : 0); });
        if (r != 0) {
            lastError_ = r;
            finishJob([this] {
                emit RecordingStarted();
                emit RecordingStopped(0);
            });
            return;
        }
        post([this] { emit RecordingStarted(); });
        // The sound is taken a block at a time: it never grows by doubling into a copy, and
        // past the hold limit it goes to a file (a new sound from a local file is only
        // counted past the limit, below).
        TrackBuilder in(!network && mode == SessionNew ? INT64_MAX : holdLimitFrames.load());
        Samples block, scratch;
        std::int64_t frames = 0, reported = 0;
        auto lastReport = std::chrono::steady_clock::time_point();
        // A file known to be long is never taken into memory at all.
        bool keepFile =
            !network && mode == SessionNew && dec.durationMs() >= framesToMs(holdLimitFrames);
        while (true) {
            if (cancel_) {
                r = err::Unknown;
                break;
            }
            if (!keepFile && block.empty())
                block.reserve(static_cast<std::size_t>(PcmTrack::kBlockFrames) * 2);
            const auto room = PcmTrack::kBlockFrames - static_cast<std::int64_t>(block.size() / 2);
            // Past the hold limit the PCM is only counted, not kept.
            long n = dec.read(keepFile ? scratch : block,
                              static_cast<long>(std::min<std::int64_t>(65536, room)));
            scratch.clear();
            if (static_cast<std::int64_t>(block.size() / 2) >= PcmTrack::kBlockFrames) {
                if (const int e = in.add(std::move(block)); e != 0) n = e;
                block = Samples();
            }
            if (n < 0) {
                // An abort breaks a read off as well: it ends as an abort, not as a failed read.
                r = cancel_ ? err::Unknown : static_cast<int>(n);
                break;
            }
            if (n == 0) break;
            frames += n;
            if (network) {
                const auto spent = std::chrono::steady_clock::now() - started;
                if (frames > networkMaxFrames) {
                    r = err::OutOfRange;  // longer than a sound the editor takes in
                    break;
                }
                if (spent > std::chrono::seconds(networkMaxSeconds.load())) {
                    r = err::Unavailable;  // the address took too long
                    break;
                }
            }
            if (!keepFile && !network && mode == SessionNew && frames >= holdLimitFrames) {
                keepFile = true;
                in.take();
                Samples().swap(block);
            }
            // Told every half second of sound, but no more than ten times a second: a file
            // decodes far faster than it plays, and every report repaints the window.
            const auto now = std::chrono::steady_clock::now();
            if (frames - reported >= kRate / 2 &&
                now - lastReport >= std::chrono::milliseconds(100)) {
                reported = frames;
                lastReport = now;
                post([this, frames] {
                    emit RecordingSize(clampInt(frames * kFrameBytes));
                    emit RecordingDuration(clampInt(framesToMs(frames)));
                });
            }
        }
        if (r == 0 && frames == 0) r = err::InvalidFile;
        if (r != 0) {
            lastError_ = r;
            finishJob([this] { emit RecordingStopped(0); });
            return;
        }
        if (keepFile) {
            std::lock_guard lock(mutex_);
            held_ = Held{{}, source, frames};
            frames_ = frames;
            WaveformAnalyzer.analyzed_ = false;
        } else {
            block.shrink_to_fit();
            r = in.add(std::move(block));
            if (r == 0) r = combine(in.take());
        }
        finishRecording(r, frames);
    });
}

int SoundRecorder::settlePartFile(int result, const std::filesystem::path& part,
                                  const std::filesystem::path& target) {
    std::error_code ec;
    if (result == 0) {
        std::filesystem::rename(part, target, ec);
        if (ec) result = err::FileCreation;
    }
    if (result != 0) {
        std::filesystem::remove(part, ec);
        lastError_ = result;
    }
    return result;
}

void SoundRecorder::finishRecording(int result, std::int64_t frames) {
    if (result != 0) {
        lastError_ = result;
        finishJob([this] { emit RecordingStopped(0); });
        return;
    }
    finishJob([this, frames] {
        emit RecordingSize(clampInt(frames * kFrameBytes));
        emit RecordingDuration(clampInt(framesToMs(frames)));
        emit RecordingStopped(1);
        emit RecordingFinalizationStarted();
        emit RecordingFinalizationDone(0);
    });
}

int SoundRecorder::PasteClipboard(int rate, int channels, int bits, const QString&) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    PcmTrack clip;
    {
        std::lock_guard lock(mutex_);
        clip = clipboard_;
    }
    if (clip.empty()) return fail(err::NoSound);
    return startJob([this, clip = std::move(clip)]() mutable {
        post([this] { emit RecordingStarted(); });
        std::int64_t frames = clip.frames();
        int r = combine(std::move(clip));
        finishRecording(r, frames);
    });
}

bool SoundRecorder::HasClipboardSound() const {
    // Asked by the window's menu timer: never waits for an edit that holds the lock.
    return hasClipboard_;
}

int SoundRecorder::SetSessionMode(int mode) {
    if (mode < SessionNew || mode > SessionInsert) return fail(err::OutOfRange);
    sessionMode_ = mode;
    return 0;
}

int SoundRecorder::SetInsertPosition(int ms) {
    insertFrame_ = msToFrames(std::max(0, ms));
    return 0;
}

int SoundRecorder::SetMixPosition(int ms) {
    mixFrame_ = msToFrames(std::max(0, ms));
    return 0;
}

int SoundRecorder::ApplyBackgroundSound(int beginMs, int endMs, int loop, float volume, int) {
    background_ =
        Background{true, std::max(0, beginMs), endMs, loop != 0, std::clamp(volume, 0.f, 400.f)};
    return 0;
}

SoundRecorder::SoundHandOver SoundRecorder::takeSound(bool asOneBuffer) const {
    SoundHandOver out;
    {
        std::lock_guard lock(mutex_);
        out.track = held_.pcm;
        out.sourcePath = held_.sourcePath;
        out.frames = held_.frames;
    }
    if (asOneBuffer) out.pcm = out.track.flatten();
    return out;
}

// ---------------------------------------------------------------- export

bool SoundRecorder::IsWmaEncoderAvailable() const {
    return haveEncoder("wmav2");
}

void SoundRecorder::whenWmaEncoderKnown(std::function<void(bool)> answer) {
    whenCodecLoaded([self = QPointer<SoundRecorder>(this), answer = std::move(answer)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, answer] {
                if (self) answer(self->IsWmaEncoderAvailable());
            },
            Qt::QueuedConnection);
    });
}

int SoundRecorder::exportWith(EncodeSettings settings, int beginMs, int endMs,
                              const QString& path) {
    auto refuse = [this](int code) {
        lastError_ = code;
        // The chain waiting for the end of an export hears of the refusal too.
        post([this, code] {
            emit SoundExportStarted();
            emit SoundExportDone(code);
        });
        return code;
    };
    std::string target = nativePath(path);
    if (target.empty()) return refuse(err::FileCreation);
    if (frames_ == 0) return refuse(err::NoSound);
    std::int64_t begin = clampFrame(beginMs), end = clampFrame(endMs);
    if (begin > end) std::swap(begin, end);
    int r = startJob([this, settings, begin, end, target] {
        post([this] { emit SoundExportStarted(); });
        // Written beside the target and renamed at the end, so a failed export never
        // leaves a damaged file where the user expects a song.
        std::string part = platform::fs::partPathFor(target);
        Encoder enc;
        int res = enc.open(part, settings);
        int lastPct = -1;
        if (res == 0) {
            std::int64_t done = 0, total = std::max<std::int64_t>(1, end - begin);
            res = forEachChunk(begin, end, [&](const std::int16_t* p, long n) {
                int w = enc.write(p, n);
                done += n;
                int pct = static_cast<int>(done * 100 / total);
                if (pct / 10 != lastPct / 10) {
                    lastPct = pct;
                    post([this, pct] { emit SoundExportPerc(pct); });
                }
                return w;
            });
        }
        if (res == 0) res = enc.finish();
        res = settlePartFile(res, part, target);
        finishJob([this, res] { emit SoundExportDone(res); });
    });
    if (r != 0) return refuse(r);
    return 0;
}

int RecorderSoundEditor::ExportRange(int rate, int channels, int bits, int beginMs, int endMs,
                                     const QString& path) {
    EncodeSettings s;
    s.sampleRate = rate;
    s.channels = channels;
    s.bits = bits;
    SwitchParse parsed;
    switch (r_.ExportFormat) {
        case ExportMp3:
            if (!r_.Mp3EncoderSwitches.trimmed().isEmpty())
                parsed = parseLameSwitches(r_.Mp3EncoderSwitches.toStdString());
            parsed.settings.format = Format::Mp3;
            if (parsed.settings.bitrateKbps == 0 && parsed.settings.vbrQuality < 0)
                parsed.settings.bitrateKbps = 128;
            break;
        case ExportAac:
            if (!r_.AacEncoderSwitches.trimmed().isEmpty())
                parsed = parseFaacSwitches(r_.AacEncoderSwitches.toStdString());
            parsed.settings.format = Format::Aac;
            if (parsed.settings.bitrateKbps == 0)
                parsed.settings.bitrateKbps = std::clamp(r_.AacBitrate, 16, 320);
            break;
        case ExportOgg:
            if (!r_.OggEncoderSwitches.trimmed().isEmpty())
                parsed = parseOggencSwitches(r_.OggEncoderSwitches.toStdString());
            parsed.settings.format = Format::Ogg;
            if (parsed.settings.oggQuality == -100 && parsed.settings.bitrateKbps == 0)
                parsed.settings.oggQuality = std::clamp(r_.OggQuality, -1, 10);
            break;
        case ExportWma:
            parsed.settings.format = Format::Wma;
            parsed.settings.bitrateKbps = std::clamp(r_.WmaQuality, 32, 320);
            break;
        default:
            parsed.settings.format = Format::Wav;
            break;
    }
    // A cover named by the switches is in the suite's Windows form like every path.
    if (!parsed.settings.coverArtPath.empty())
        parsed.settings.coverArtPath =
            nativePath(QString::fromStdString(parsed.settings.coverArtPath));
    if (!parsed.ok()) {
        r_.lastError_ = err::OutOfRange;
        r_.post([this] {
            emit r_.SoundExportStarted();
            emit r_.SoundExportDone(err::OutOfRange);
        });
        return err::OutOfRange;
    }
    parsed.settings.sampleRate = s.sampleRate;
    parsed.settings.channels = parsed.settings.channels == 1 ? 1 : s.channels;
    parsed.settings.bits = s.bits;
    return r_.exportWith(parsed.settings, beginMs, endMs, path);
}

int RecorderSoundEditor::ExportRangeWithAcmCodec(int codec, int format, int beginMs, int endMs,
                                                 const QString& path) {
    const auto& list = acmCodecs();
    if (codec < 0 || codec >= static_cast<int>(list.size()) || format < 0 ||
        format >= static_cast<int>(list[codec].formats.size())) {
        r_.lastError_ = err::OutOfRange;
        r_.post([this] {
            emit r_.SoundExportStarted();
            emit r_.SoundExportDone(err::OutOfRange);
        });
        return err::OutOfRange;
    }
    EncodeSettings s;
    s.format = Format::AcmWav;
    s.acmCodec = list[codec].encoder;
    s.sampleRate = list[codec].formats[format].first;
    s.channels = list[codec].formats[format].second;
    if (s.acmCodec == "libmp3lame") s.bitrateKbps = s.channels == 1 ? 64 : 128;
    return r_.exportWith(s, beginMs, endMs, path);
}

// ---------------------------------------------------------------- sound editor

int RecorderSoundEditor::GetDuration() const {
    return clampInt(framesToMs(r_.frames_));
}

QString RecorderSoundEditor::GetDurationText(int, int) const {
    return formatPositionText(framesToMs(r_.frames_));
}

qint64 RecorderSoundEditor::GetSoundSize() const {
    return r_.frames_ * kFrameBytes;
}

int RecorderSoundEditor::CloseSound() {
    if (r_.recording_) return r_.fail(err::RecorderBusy);
    if (r_.busy_) {
        // Discarding the sound ends what is still being done with it.
        r_.cancel_ = true;
        r_.waitIdle();
    }
    r_.playback_->setSource({});
    PcmTrack released;
    std::lock_guard lock(r_.mutex_);
    released = std::move(r_.held_.pcm);
    r_.held_ = {};
    r_.frames_ = 0;
    releaseAside(std::move(released), {});
    r_.WaveformAnalyzer.analyzed_ = false;
    std::lock_guard peaksLock(r_.WaveformAnalyzer.peaksMutex_);
    r_.WaveformAnalyzer.peaks_.clear();
    return 0;
}

int SoundRecorder::editRange(int edit, int beginMs, int endMs) {
    if (frames_ == 0) return fail(err::NoSound);
    std::int64_t begin = clampFrame(beginMs), end = clampFrame(endMs);
    if (begin > end) std::swap(begin, end);
    playback_->setSource({});  // the sound playing is about to change
    return startJob([this, edit, begin, end] {
        post([this, edit] { emit SoundEditStarted(edit); });
        int result = 1;
        int failure = bringIntoMemory();
        PcmTrack pcm, replaced;
        {
            std::lock_guard lock(mutex_);
            if (failure == 0 && !materialise()) failure = err::InvalidFile;
            if (failure != 0)
                result = 0;
            else
                pcm = held_.pcm;
        }
        if (result == 1) {
            switch (edit) {
                case EditCopy:
                    if (begin == end)
                        result = 0;
                    else {
                        PcmTrack clip = pcm.slice(begin, end);
                        std::lock_guard lock(mutex_);
                        replaced = std::exchange(clipboard_, std::move(clip));
                        hasClipboard_ = true;
                    }
                    break;
                case EditDelete:
                    pcm.erase(begin, end);
                    break;
                case EditReduce:
                    // Reducing to an empty range would silently throw the sound away.
                    if (begin == end)
                        result = 0;
                    else
                        pcm = pcm.slice(begin, end);
                    break;
            }
        }
        if (result == 1 && edit != EditCopy) {
            std::lock_guard lock(mutex_);
            replaced = std::exchange(held_.pcm, std::move(pcm));
            held_.frames = held_.pcm.frames();
            frames_ = held_.frames;
        }
        if (result == 1) WaveformAnalyzer.analyzed_ = false;
        if (result == 0) lastError_ = failure != 0 ? failure : err::OutOfRange;
        finishJob([this, edit, result] { emit SoundEditDone(edit, result); });
    });
}

int RecorderSoundEditor::CopyRange(int b, int e) {
    return r_.editRange(EditCopy, b, e);
}
int RecorderSoundEditor::DeleteRange(int b, int e) {
    return r_.editRange(EditDelete, b, e);
}
int RecorderSoundEditor::ReduceToRange(int b, int e) {
    return r_.editRange(EditReduce, b, e);
}

int RecorderSoundEditor::InsertSilence(int positionMs, int lengthMs) {
    if (lengthMs <= 0) return r_.fail(err::OutOfRange);
    std::int64_t at = r_.clampFrame(std::max(0, positionMs));
    std::int64_t len = msToFrames(lengthMs);
    r_.playback_->setSource({});
    return r_.startJob([this, at, len] {
        r_.post([this] { emit r_.SoundEditStarted(EditSilence); });
        int result = 1;
        int failure = r_.bringIntoMemory();
        PcmTrack pcm;
        {
            std::lock_guard lock(r_.mutex_);
            if (failure == 0 && !r_.materialise()) failure = err::InvalidFile;
            if (failure != 0)
                result = 0;
            else
                pcm = r_.held_.pcm;
        }
        if (result == 1) {
            pcm.insertSilence(at, len);
            {
                std::lock_guard lock(r_.mutex_);
                std::swap(r_.held_.pcm, pcm);
                r_.held_.frames = r_.held_.pcm.frames();
                r_.frames_ = r_.held_.frames;
            }
            r_.WaveformAnalyzer.analyzed_ = false;
        }
        if (result == 0) r_.lastError_ = failure;
        r_.finishJob([this, result] { emit r_.SoundEditDone(EditSilence, result); });
    });
}

int RecorderSoundEditor::Play() {
    return PlayRange(0, -1);
}

int RecorderSoundEditor::PlayRange(int beginMs, int endMs) {
    if (r_.frames_ == 0) return r_.fail(err::NoSound);
    SoundPlayback::Source src;
    {
        std::lock_guard lock(r_.mutex_);
        // The sound playing shares the held samples: nothing is copied, and an edit made
        // meanwhile changes a track of its own.
        if (r_.held_.sourcePath.empty())
            src.pcm = std::make_shared<const PcmTrack>(r_.held_.pcm);
        else
            src.path = r_.held_.sourcePath;
        src.frames = r_.held_.frames;
    }
    std::int64_t b = r_.clampFrame(beginMs), e = r_.clampFrame(endMs);
    if (b > e) std::swap(b, e);
    r_.playback_->setSource(std::move(src));
    int res = r_.playback_->play(b, e);
    if (res != 0) return r_.fail(res);
    r_.post([this] { emit r_.SoundPlaybackPlaying(); });
    return 0;
}

int RecorderSoundEditor::PausePlayback() {
    if (r_.playback_->state() != SoundPlayback::Playing) return r_.fail(err::NoSound);
    r_.playback_->pause();
    r_.post([this] { emit r_.SoundPlaybackPaused(); });
    return 0;
}

int RecorderSoundEditor::ResumePlayback() {
    if (r_.playback_->state() != SoundPlayback::Paused) return r_.fail(err::NoSound);
    r_.playback_->resume();
    r_.post([this] { emit r_.SoundPlaybackPlaying(); });
    return 0;
}

int RecorderSoundEditor::StopPlayback() {
    auto st = r_.playback_->state();
    r_.playback_->stop();
    if (st == SoundPlayback::Playing || st == SoundPlayback::Paused)
        r_.post([this] { emit r_.SoundPlaybackStopped(); });
    return 0;
}

// ---------------------------------------------------------------- waveform analyser

int RecorderWaveformAnalyzer::Create(qintptr, int, int, int width, int) {
    width_ = std::max(1, width);
    return 0;
}

int RecorderWaveformAnalyzer::AnalyzeSound() {
    if (r_.frames_ == 0) return r_.fail(err::NoSound);
    const int columns = width_;
    return r_.startJob([this, columns] {
        r_.post([this] { emit r_.WaveAnalysisStart(); });
        const std::int64_t total = std::max<std::int64_t>(1, r_.frames_);
        std::vector<Peak> peaks(static_cast<std::size_t>(columns));
        std::int64_t at = 0;
        // Column c holds the frames f with f * columns / total == c: walked a column's run at
        // a time, with no division per frame.
        std::size_t col = 0;
        auto firstOf = [&](std::size_t c) {
            return (static_cast<std::int64_t>(c) * total + columns - 1) / columns;
        };
        std::int64_t next = firstOf(1);
        int lastPct = -1;
        std::string source;
        PcmTrack held;
        {
            std::lock_guard lock(r_.mutex_);
            source = r_.held_.sourcePath;
            held = r_.held_.pcm;
        }
        // A sound held as a track has its overview at hand (a file's is kept as it is
        // written): each column is asked for its peaks, without reading the hour again.
        int res = 0;
        if (source.empty()) {
            for (std::size_t c = 0; c < peaks.size() && res == 0; ++c) {
                if (r_.cancel_) res = err::Unknown;
                const std::int64_t end = c + 1 < peaks.size() ? firstOf(c + 1) : total;
                int left = 0, right = 0;
                if (res == 0) res = held.peaks(firstOf(c), end, left, right);
                peaks[c] = {static_cast<std::int16_t>(std::min(32767, left)),
                            static_cast<std::int16_t>(std::min(32767, right))};
            }
        } else {
            res = r_.forEachChunk(0, total, [&](const std::int16_t* p, long n) {
                for (long i = 0; i < n;) {
                    while (at >= next && col + 1 < peaks.size()) next = firstOf(++col + 1);
                    const long run =
                        col + 1 < peaks.size()
                            ? static_cast<long>(std::min<std::int64_t>(n - i, next - at))
                            : n - i;
                    int left = 0, right = 0;
                    for (const std::int16_t* s = p + i * 2; s < p + (i + run) * 2; s += 2) {
                        left = std::max(left, std::abs(int(s[0])));
                        right = std::max(right, std::abs(int(s[1])));
                    }
                    Peak& pk = peaks[col];
                    pk.left = std::max<std::int16_t>(
                        pk.left, static_cast<std::int16_t>(std::min(32767, left)));
                    pk.right = std::max<std::int16_t>(
                        pk.right, static_cast<std::int16_t>(std::min(32767, right)));
                    i += run;
                    at += run;
                }
                int pct = static_cast<int>(at * 100 / std::max<std::int64_t>(1, total));
                if (pct / 10 != lastPct / 10) {
                    lastPct = pct;
                    r_.post([this, pct] { emit r_.WaveAnalysisPerc(pct); });
                }
                return 0;
            });
        }
        {
            std::lock_guard lock(peaksMutex_);
            peaks_ = std::move(peaks);
            analyzed_ = res == 0;
        }
        if (res != 0) r_.lastError_ = res;
        r_.finishJob([this] { emit r_.WaveAnalysisStop(0, 0); });
    });
}

std::vector<RecorderWaveformAnalyzer::Peak> RecorderWaveformAnalyzer::peaks() const {
    std::lock_guard lock(peaksMutex_);
    return peaks_;
}

int RecorderWaveformAnalyzer::SetDisplayRange(int beginMs, int endMs) {
    if (!analyzed_) return r_.fail(err::NotAnalyzed);
    int dur = r_.SoundEditor.GetDuration();
    begin_ = std::clamp(beginMs, 0, dur);
    end_ = endMs < 0 ? dur : std::clamp(endMs, begin_, dur);
    int b = begin_, e = end_;
    r_.post([this, b, e] { emit r_.WaveAnalyzerDisplayRangeChange(b, e); });
    return 0;
}

int RecorderWaveformAnalyzer::GetSelection(int& flag, int& beginMs, int& endMs) const {
    flag = selFlag_;
    beginMs = selBegin_;
    endMs = selEnd_;
    return 0;
}

int RecorderWaveformAnalyzer::SetSelection(int flag, int beginMs, int endMs) {
    int dur = r_.SoundEditor.GetDuration();
    if (flag == 1 && dur > 0) {
        selFlag_ = 1;
        selBegin_ = std::clamp(beginMs, 0, dur);
        selEnd_ = endMs < 0 ? dur : std::clamp(endMs, 0, dur);
        if (selBegin_ > selEnd_) std::swap(selBegin_, selEnd_);
    } else {
        selFlag_ = 0;
        selBegin_ = selEnd_ = 0;
    }
    int f = selFlag_, b = selBegin_, e = selEnd_;
    r_.post([this, f, b, e] { emit r_.WaveAnalyzerSelectionChange(f, b, e); });
    return 0;
}

int RecorderWaveformAnalyzer::ZoomToSelection(int) {
    if (selFlag_ != 1 || selEnd_ <= selBegin_) return r_.fail(err::OutOfRange);
    return SetDisplayRange(selBegin_, selEnd_);
}

int RecorderWaveformAnalyzer::ZoomToFull() {
    return SetDisplayRange(0, -1);
}

int RecorderWaveformAnalyzer::ZoomIn() {
    int span = std::max(1, (end_ - begin_) / 2);
    int mid = (begin_ + end_) / 2;
    return SetDisplayRange(std::max(0, mid - span / 2), mid - span / 2 + span);
}

int RecorderWaveformAnalyzer::ZoomOut() {
    int span = std::max(2, (end_ - begin_) * 2);
    int mid = (begin_ + end_) / 2;
    int dur = r_.SoundEditor.GetDuration();
    int b = std::max(0, mid - span / 2);
    return SetDisplayRange(b, std::min(dur, b + span));
}

int RecorderWaveformAnalyzer::GetSettings(QByteArray& buffer) const {
    buffer = settings_;
    return 0;
}

int RecorderWaveformAnalyzer::SetSettings(const QByteArray& buffer) {
    if (buffer.size() < 56) return r_.fail(err::OutOfRange);
    settings_ = buffer;
    return 0;
}

// ---------------------------------------------------------------- VU meters, codecs

int RecorderVuMeter::Create(qintptr, int, int, int, int) {
    meters_.push_back({});
    return static_cast<int>(meters_.size());
}

int RecorderVuMeter::SetRange(int handle, int min, int max) {
    if (handle < 1 || handle > static_cast<int>(meters_.size()) || min >= max)
        return err::OutOfRange;
    meters_[handle - 1].min = min;
    meters_[handle - 1].max = max;
    return 0;
}

int RecorderVuMeter::SetValue(int handle, int value) {
    if (handle < 1 || handle > static_cast<int>(meters_.size())) return err::OutOfRange;
    auto& m = meters_[handle - 1];
    m.value = std::clamp(value, m.min, m.max);
    return 0;
}

int RecorderVuMeter::value(int handle) const {
    if (handle < 1 || handle > static_cast<int>(meters_.size())) return 0;
    return meters_[handle - 1].value;
}

int RecorderAcmCodecs::Refresh() {
    return 0;
}
int RecorderAcmCodecs::GetCodecCount() const {
    return static_cast<int>(acmCodecs().size());
}

QString RecorderAcmCodecs::GetCodecName(int codec) const {
    if (codec < 0 || codec >= GetCodecCount()) return {};
    return QString::fromStdString(acmCodecs()[codec].name);
}

int RecorderAcmCodecs::GetFormatCount(int codec) const {
    if (codec < 0 || codec >= GetCodecCount()) return 0;
    return static_cast<int>(acmCodecs()[codec].formats.size());
}

QString RecorderAcmCodecs::GetFormatName(int codec, int format) const {
    if (format < 0 || format >= GetFormatCount(codec)) return {};
    auto [rate, ch] = acmCodecs()[codec].formats[format];
    return QStringLiteral("%1 Hz, %2").arg(rate).arg(ch == 1 ? "Mono" : "Stereo");
}

QString SoundRecorder::FormatPosition(int ms, int, int) const {
    return formatPositionText(ms);
}

// ---------------------------------------------------------------- input and recording

namespace {
// Recording needs an input only: a machine without speakers still records.
bool haveInputDevices() {
    const char* v = std::getenv("MELLOWIN_AUDIO");
    if (v && std::strcmp(v, "null") == 0) return false;
    return !QMediaDevices::audioInputs().isEmpty();
}
}  // namespace

int SoundRecorder::InitRecording(qintptr, int& device, int& channel) {
    device = 0;
    channel = 0;
    inputDevice_ = 0;
    return 0;
}

int SoundRecorder::GetInputDeviceCount() const {
    // Without a device the null input stands in, so recording behaves the same.
    return haveInputDevices() ? static_cast<int>(QMediaDevices::audioInputs().size()) : 1;
}

QString SoundRecorder::GetInputDeviceName(int device) const {
    if (device < 0 || device >= GetInputDeviceCount()) return {};
    if (!haveInputDevices()) return QStringLiteral("Null input (no sound device)");
    return QMediaDevices::audioInputs().at(device).description();
}

int SoundRecorder::GetInputChannelCount(int device) const {
    return device >= 0 && device < GetInputDeviceCount() ? 1 : 0;
}

QString SoundRecorder::GetInputChannelName(int device, int channel) const {
    return GetInputChannelCount(device) > channel && channel >= 0 ? QStringLiteral("Master")
                                                                  : QString();
}

int SoundRecorder::GetCurrentInputChannel(int) const {
    return 0;
}

int SoundRecorder::SelectInputDevice(int device) {
    if (device < 0 || device >= GetInputDeviceCount()) return fail(err::InvalidInputDevice);
    if (recording_) return fail(err::RecorderBusy);
    inputDevice_ = device;
    return 0;
}

int SoundRecorder::GetInputVolume(int device, int) const {
    if (device < 0 || device >= GetInputDeviceCount()) return -1;
    return inputVolume_;
}

int SoundRecorder::SetInputVolume(int device, int, int volume) {
    if (device < 0 || device >= GetInputDeviceCount()) return fail(err::InvalidInputDevice);
    inputVolume_ = std::clamp(volume, 0, 100);
    if (source_) source_->setVolume(inputVolume_ / 100.0);
    return 0;
}

int SoundRecorder::StartRecording(int rate, int channels, int bits, const QString&) {
    if (rate != kRate || channels != kChannels || bits != 16) return fail(err::InvalidInputFormat);
    if (recording_ || busy_) return fail(err::RecorderBusy);
    recorded_.clear();
    recording_ = true;
    recPaused_ = false;
    recClockBase_ = 0;
    if (haveInputDevices()) {
        QAudioFormat fmt;
        fmt.setSampleRate(kRate);
        fmt.setChannelCount(kChannels);
        fmt.setSampleFormat(QAudioFormat::Int16);
        source_ = new QAudioSource(QMediaDevices::audioInputs().at(inputDevice_), fmt, this);
        source_->setVolume(inputVolume_ / 100.0);
        sourceIo_ = source_->start();
        if (!sourceIo_ || source_->error() != QAudio::NoError) {
            delete source_;
            source_ = nullptr;
            sourceIo_ = nullptr;
            recording_ = false;
            lastError_ = err::InvalidInputDevice;
            post([this] {
                emit RecordingStarted();
                emit RecordingStopped(0);
            });
            return 0;
        }
    }
    recClock_.start();
    recTimer_.start();
    post([this] { emit RecordingStarted(); });
    return 0;
}

void SoundRecorder::recordTick() {
    if (!recording_) return;
    const std::int64_t spooled = spool_ ? spool_->frames : 0;
    std::size_t before = recorded_.size();
    if (sourceIo_) {
        QByteArray bytes = sourceIo_->readAll();
        if (!recPaused_) {
            auto n = bytes.size() / 2;
            const auto* p = reinterpret_cast<const std::int16_t*>(bytes.constData());
            recorded_.insert(recorded_.end(), p, p + n - (n % 2));
        }
    } else if (!recPaused_) {
        // The null input: silence on the virtual clock.
        qint64 ms = recClockBase_ + recClock_.elapsed();
        const std::int64_t want = msToFrames(ms) - spooled;
        if (want * 2 > static_cast<std::int64_t>(recorded_.size()))
            recorded_.resize(static_cast<std::size_t>(want) * 2, 0);
    }
    int left = 0, right = 0;
    for (std::size_t i = before; i + 1 < recorded_.size(); i += 2) {
        left = std::max(left, std::abs(int(recorded_[i])));
        right = std::max(right, std::abs(int(recorded_[i + 1])));
    }
    auto frames = spooled + static_cast<std::int64_t>(recorded_.size() / 2);
    if (static_cast<std::int64_t>(recorded_.size() / 2) >= recordSpoolFrames) spoolOut();
    // Paused, the input is only drained: nothing grows, and a size would overwrite what the
    // window says of the pause.
    if (recPaused_) return;
    // Queued like every event, also when a pause or stop collects the last input.
    post([this, left, right, frames] {
        emit VUMeterValueChange(std::min(left, 32767), std::min(right, 32767));
        emit RecordingSize(clampInt(frames * kFrameBytes));
        emit RecordingDuration(clampInt(framesToMs(frames)));
    });
}

int SoundRecorder::PauseRecording() {
    if (!recording_ || recPaused_) return fail(err::RecorderBusy);
    recordTick();
    recPaused_ = true;
    recClockBase_ += recClock_.elapsed();
    if (source_) source_->suspend();
    post([this] { emit RecordingPaused(); });
    return 0;
}

int SoundRecorder::ResumeRecording() {
    if (!recording_ || !recPaused_) return fail(err::RecorderBusy);
    recPaused_ = false;
    recClock_.restart();
    if (source_) source_->resume();
    post([this] { emit RecordingResumed(); });
    return 0;
}

int SoundRecorder::StopRecording() {
    if (!recording_) {
        // The editor's Abort also lands here while a sound is being read: stop that instead.
        if (busy_) {
            cancel_ = true;
            return 0;
        }
        return fail(err::NoSound);
    }
    recordTick();
    recTimer_.stop();
    recording_ = false;
    if (source_) {
        source_->stop();
        delete source_;
        source_ = nullptr;
        sourceIo_ = nullptr;
    }
    Samples take;
    std::string spooled;
    std::int64_t frames = 0;
    if (spool_) {
        // The rest goes after what is in the file, whose header now gets its length.
        spoolOut();
        frames = spool_->frames;
        spool_->out.seekp(0);
        writeWavHeader(spool_->out, frames);
        spool_->out.close();
        spooled = spool_->out.fail() ? std::string() : spool_->path;
        spool_.reset();
        if (spooled.empty()) frames = 0;
    } else {
        take.swap(recorded_);
        frames = static_cast<std::int64_t>(take.size() / 2);
    }
    const int mode = sessionMode_;
    int r = startJob([this, take = std::move(take), frames, spooled, mode]() mutable {
        post([this, frames] {
            emit RecordingDuration(clampInt(framesToMs(frames)));
            emit RecordingStopped(1);
            emit RecordingFinalizationStarted();
        });
        int res = 0;
        if (!spooled.empty() && mode == SessionNew) {
            // A long new recording stays in its file, read again when needed.
            std::lock_guard lock(mutex_);
            held_ = Held{{}, spooled, frames};
            frames_ = frames;
            WaveformAnalyzer.analyzed_ = false;
        } else {
            PcmTrack sound = PcmTrack::fromSamples(std::move(take));
            if (!spooled.empty()) {
                Decoder dec;
                if (dec.open(spooled) != 0 || decodeInto(dec, sound, {}, {}, holdLimitFrames) != 0)
                    res = err::InvalidFile;
            }
            if (res == 0) res = combine(std::move(sound));
        }
        if (res != 0) lastError_ = res;
        finishJob([this, res] { emit RecordingFinalizationDone(res); });
    });
    return r;
}

// ---------------------------------------------------------------- CD drives and ripping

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

const CdInfo* SoundRecorder::discInfo(int drive) const {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return nullptr;
    // Kept per disc: another disc in the drive is looked up anew.
    CdDisc disc;
    if (disc.open(drives_[drive]) != 0) {
        discInfo_.erase(drive);
        return nullptr;
    }
    std::uint32_t id = disc.cddbDiscId();
    auto it = discInfo_.find(drive);
    if (it == discInfo_.end() || it->second.first != id) {
        std::shared_ptr<CdInfo> info;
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
    auto it = info->titles.find(track);
    return it == info->titles.end() ? QString() : QString::fromStdString(it->second);
}

QString SoundRecorder::CdGetCoverPicturePath(int drive, int) const {
    if (drives_.empty()) drives_ = cdDrives();
    if (drive < 0 || drive >= static_cast<int>(drives_.size())) return {};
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
    if (busy_) return fail(err::DriveBusy);
    CdDisc disc;
    disc.open(drives_[drive]);
    discInfo_.erase(drive);
    return disc.eject(true) ? 0 : fail(err::CdControl);
}

int SoundRecorder::CdRipTrack(int drive, int track, const QString& path) {
    if (drives_.empty()) drives_ = cdDrives();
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
            if (parsed.settings.bitrateKbps == 0 && parsed.settings.vbrQuality < 0)
                parsed.settings.bitrateKbps = 128;
            break;
        case ExportAac:
            parsed = parseFaacSwitches(AacEncoderSwitches.toStdString());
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
    CdDriveInfo info = drives_[drive];
    int r = startJob([this, info, drive, track, target, settings] {
        post([this, drive, track] { emit CdRippingStarted(drive, track); });
        CdDisc disc;
        int res = disc.open(info);
        if (res == 0 && !disc.track(track)) res = err::InvalidTrack;
        if (res == 0 && !disc.track(track)->audio) res = err::NotAudioTrack;
        std::string part = platform::fs::partPathFor(target);
        if (res == 0) {
            Encoder enc;
            res = enc.open(part, settings);
            if (res == 0)
                res = disc.readTrack(
                    track, [&](const std::int16_t* p, long n) { return enc.write(p, n); },
                    [&](int pct) {
                        post([this, drive, track, pct] { emit CdRippingPerc(drive, track, pct); });
                    },
                    [&] { return cancel_.load(); });
            if (res == 0) res = enc.finish();
        }
        res = settlePartFile(res, part, target);
        finishJob(
            [this, drive, track, res] { emit CdRippingStopped(drive, track, res == 0 ? 1 : 0); });
    });
    if (r != 0) return refuse(err::DriveBusy);
    return 0;
}

}  // namespace platform::media
