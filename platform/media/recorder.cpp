#include "platform/media/recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/media/playback.h"
#include "platform/media/recorder_parts.h"
#include "platform/media/switches.h"
#include "platform/memory/heap.h"
#include "platform/process/process.h"

namespace platform::media {

namespace recorder_parts {

std::atomic<std::int64_t> holdLimitFrames{5LL * 60 * kRate};
std::atomic<std::int64_t> networkMaxFrames{60LL * 60 * kRate};
std::atomic<int> networkMaxSeconds{600};
std::atomic<std::int64_t> recordSpoolFrames{5LL * 60 * kRate};

void releaseAside(PcmTrack sound, PcmTrack clip) {
    if (sound.empty() && clip.empty()) return;
    platform::memory::releaseAside([sound = std::move(sound), clip = std::move(clip)] {});
}

namespace {

void putLe(std::ostream& o, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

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

}  // namespace recorder_parts

using namespace recorder_parts;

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

SoundRecorder::~SoundRecorder() {
    cancel_ = true;
    worker_.wait();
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

namespace {

std::mutex jobFaultMutex;
std::function<void()> jobFault;

std::function<void()> currentJobFault() {
    std::lock_guard lock(jobFaultMutex);
    return jobFault;
}

// Each job has a thread of its own: whether the job running on it has said its end.
thread_local bool jobEnded = false;

int codeOfFault(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::bad_alloc&) {
        return err::NoMemory;
    } catch (...) {
        return err::Unknown;
    }
}

}  // namespace

void SoundRecorder::setJobFaultForTests(std::function<void()> fault) {
    std::lock_guard lock(jobFaultMutex);
    jobFault = std::move(fault);
}

int SoundRecorder::startJob(std::function<void(int)> failed, std::function<void()> work) {
    if (busy_.exchange(true)) return fail(err::RecorderBusy);
    cancel_ = false;
    // The last job has said it is done, but its thread may still be letting go of what it
    // held (an hour of sound freed takes tenths of a second on a busy machine): the new job
    // waits for that on its own thread, never the window's.
    auto previous = std::make_shared<platform::process::Beside<void>>(std::move(worker_));
    try {
        worker_ = platform::process::Beside<void>(
            [this, work = std::move(work), failed = std::move(failed), previous] {
                previous->wait();
                jobEnded = false;
                try {
                    // A long job (an hour decoded, cut or written) gives way to the window's
                    // thread.
                    platform::process::becomeBackgroundWork();
                    if (const auto fault = currentJobFault()) fault();
                    work();
                } catch (...) {
                    // Said once: a job that has ended may have let the next one start.
                    if (jobEnded) return;
                    const int code = codeOfFault(std::current_exception());
                    lastError_ = code;
                    finishJob([failed, code] { failed(code); });
                }
            });
    } catch (...) {
        // No thread for the job: the last one ends here, as it did before, and the job is
        // refused as any other, never thrown at a window's event.
        previous->wait();
        busy_ = false;
        return fail(err::NoMemory);
    }
    return err::Ok;
}

void SoundRecorder::finishJob(std::function<void()> finalEvents) {
    jobEnded = true;
    // Idle before the last events arrive, so their handlers may start the next job.
    busy_ = false;
    if (finalEvents) post(std::move(finalEvents));
}

void SoundRecorder::waitIdle() {
    worker_.wait();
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

}  // namespace platform::media
