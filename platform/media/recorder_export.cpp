// Writing the sound out: the encoders asked for and the export job.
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

// Turns a stretch of the held sound into an encoded file. The two editor methods translate the
// recorder's options, or a codec and format index, into one EncodeSettings and hand it to
// exportWith, which checks target, sound and range before it starts a job. The job streams the
// stretch in chunks through an Encoder into a part file, which is renamed to the target on success
// and removed on failure. Refusals and finished jobs alike end with SoundExportDone, so a listener
// can wait for that event whatever the call returned.
bool SoundRecorder::IsWmaEncoderAvailable() const {
    return haveEncoder("wmav2");
}

// The queued call delivers the answer from the event loop of the application object's thread, not
// from inside this call. The QPointer is looked at there, so a recorder destroyed in the meantime
// gets no answer.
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
    // Times given in the wrong order are swapped, not refused, so the length used for the progress
    // below cannot be negative.
    std::int64_t begin = clampFrame(beginMs), end = clampFrame(endMs);
    if (begin > end) std::swap(begin, end);
    // The closing event of a job that an exception breaks off; the part file's guard has removed
    // its file while the stack unwound.
    const auto failed = [this](int code) { emit SoundExportDone(code); };
    int r = startJob(failed, [this, settings, begin, end, target] {
        post([this] { emit SoundExportStarted(); });
        // Written beside the target and renamed at the end, so a failed export never
        // leaves a damaged file where the user expects a song.
        UnsettledPart part(platform::fs::partPathFor(target));
        Encoder enc;
        int res = enc.open(part.path(), settings);
        int lastPct = -1;
        if (res == 0) {
            std::int64_t done = 0, total = std::max<std::int64_t>(1, end - begin);
            res = forEachChunk(begin, end, [&](const std::int16_t* p, long n) {
                int w = enc.write(p, n);
                done += n;
                // Progress is told when the tens digit changes. With lastPct starting at -1, and
                // -1 / 10 being 0, a pct of 9 posts nothing, 12 posts 12, 19 is silent and 20 is
                // posted.
                int pct = static_cast<int>(done * 100 / total);
                if (pct / 10 != lastPct / 10) {
                    lastPct = pct;
                    post([this, pct] { emit SoundExportPerc(pct); });
                }
                return w;
            });
        }
        // An encoder that failed to open or to write is not finished; its first error goes on to
        // settlePartFile.
        if (res == 0) res = enc.finish();
        res = settlePartFile(res, part.path(), target);
        part.settled();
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
            // The format is set after the parse, because the parse result replaces the whole
            // struct.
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
            // The value -100 marks a quality the switches did not name, since -1 is itself a valid
            // one.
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
    // Checked before exportWith, so a switch text that does not parse starts no job and touches no
    // file.
    if (!parsed.ok()) {
        r_.lastError_ = err::OutOfRange;
        r_.post([this] {
            emit r_.SoundExportStarted();
            emit r_.SoundExportDone(err::OutOfRange);
        });
        return err::OutOfRange;
    }
    parsed.settings.sampleRate = s.sampleRate;
    // The switches can turn a stereo export into mono but not the reverse: 1 in the switches wins
    // over 2 from the caller, while 2 gives way to a caller's 1.
    parsed.settings.channels = parsed.settings.channels == 1 ? 1 : s.channels;
    parsed.settings.bits = s.bits;
    return r_.exportWith(parsed.settings, beginMs, endMs, path);
}

int RecorderSoundEditor::ExportRangeWithAcmCodec(int codec, int format, int beginMs, int endMs,
                                                 const QString& path) {
    const auto& list = acmCodecs();
    // The codec index is tested first, since the format test already reads list[codec].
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

}  // namespace platform::media
