// The waveform analyser: the peaks shown, the range and the selection.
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

// Only the width is used. Anything below one becomes one, because AnalyzeSound divides by the
// column count.
int RecorderWaveformAnalyzer::Create(qintptr, int, int, int width, int) {
    width_ = std::max(1, width);
    return 0;
}

// Scans the sound in a job of the recorder and leaves one left/right peak per column in peaks_.
// The width is copied before the job starts, so a later Create affects only the next analysis.
int RecorderWaveformAnalyzer::AnalyzeSound() {
    if (r_.frames_ == 0) return r_.fail(err::NoSound);
    const int columns = width_;
    const auto failed = [this](int) { emit r_.WaveAnalysisStop(0, 0); };
    return r_.startJob(failed, [this, columns] {
        r_.post([this] { emit r_.WaveAnalysisStart(); });
        const std::int64_t total = std::max<std::int64_t>(1, r_.frames_);
        std::vector<Peak> peaks(static_cast<std::size_t>(columns));
        std::int64_t at = 0;
        // Column c holds the frames f with f * columns / total == c: walked a column's run at
        // a time, with no division per frame.
        std::size_t col = 0;
        // Rounds c * total / columns up. With 10 frames in 4 columns, columns 1, 2 and 3 start at
        // frames 3, 5 and 8.
        auto firstOf = [&](std::size_t c) {
            return (static_cast<std::int64_t>(c) * total + columns - 1) / columns;
        };
        std::int64_t next = firstOf(1);
        int lastPct = -1;
        std::string source;
        PcmTrack held;
        {
            // Both are copied out under the recorder's mutex, so the long scan below runs without
            // holding it.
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
                // One pass per run of frames within a column. With fewer frames than columns some
                // columns are empty and are stepped over, keeping zero peaks: of 2 frames in 4
                // columns, frame 1 falls in column 2.
                for (long i = 0; i < n;) {
                    while (at >= next && col + 1 < peaks.size()) next = firstOf(++col + 1);
                    const long run =
                        col + 1 < peaks.size()
                            ? static_cast<long>(std::min<std::int64_t>(n - i, next - at))
                            : n - i;
                    int left = 0, right = 0;
                    // Samples come as left/right pairs and n counts frames, hence the doubled
                    // index. The widening to int matters: -32768 has the magnitude 32768, which is
                    // cut to 32767 only when stored.
                    for (const std::int16_t* s = p + i * 2; s < p + (i + run) * 2; s += 2) {
                        left = std::max(left, std::abs(int(s[0])));
                        right = std::max(right, std::abs(int(s[1])));
                    }
                    // A column may go on from one chunk into the next, so the run's peak is merged
                    // with what is there.
                    Peak& pk = peaks[col];
                    pk.left = std::max<std::int16_t>(
                        pk.left, static_cast<std::int16_t>(std::min(32767, left)));
                    pk.right = std::max<std::int16_t>(
                        pk.right, static_cast<std::int16_t>(std::min(32767, right)));
                    i += run;
                    at += run;
                }
                int pct = static_cast<int>(at * 100 / std::max<std::int64_t>(1, total));
                // Posts only when the tens digit changes. As -1 / 10 is 0, nothing is posted below
                // 10 percent.
                if (pct / 10 != lastPct / 10) {
                    lastPct = pct;
                    r_.post([this, pct] { emit r_.WaveAnalysisPerc(pct); });
                }
                return 0;
            });
        }
        {
            // Peaks of a failed scan replace the old ones too; analyzed_ then turns false and
            // SetDisplayRange refuses.
            std::lock_guard lock(peaksMutex_);
            peaks_ = std::move(peaks);
            analyzed_ = res == 0;
        }
        if (res != 0) r_.lastError_ = res;
        // The stop signal carries the same arguments after a failure; the difference is in
        // analyzed_ and lastError_.
        r_.finishJob([this] { emit r_.WaveAnalysisStop(0, 0); });
    });
}

std::vector<RecorderWaveformAnalyzer::Peak> RecorderWaveformAnalyzer::peaks() const {
    std::lock_guard lock(peaksMutex_);
    return peaks_;
}

// Keeps 0 <= begin_ <= end_ <= duration; a negative end means the end of the sound. In a sound of
// 5000 ms, 6000 to 7000 becomes the empty range 5000 to 5000.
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

// Needs no analysis. A flag other than 1, or a sound without length, clears the selection. A
// negative end becomes the duration before the swap, so reversed bounds such as 3000 and 1000 end
// up as 1000 to 3000.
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

// Halves the range around its middle: 1000 to 5000 becomes 2000 to 4000. The span never drops
// below 1 ms.
int RecorderWaveformAnalyzer::ZoomIn() {
    int span = std::max(1, (end_ - begin_) / 2);
    int mid = (begin_ + end_) / 2;
    return SetDisplayRange(std::max(0, mid - span / 2), mid - span / 2 + span);
}

// Doubles the range around its middle. At the start it is shifted to keep its length, at the end
// it is cut: in 10000 ms, 0 to 2000 becomes 0 to 4000, but 8000 to 10000 becomes 7000 to 10000.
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

// Only the length is checked here; a refused buffer leaves the stored settings as they were.
int RecorderWaveformAnalyzer::SetSettings(const QByteArray& buffer) {
    if (buffer.size() < 56) return r_.fail(err::OutOfRange);
    settings_ = buffer;
    return 0;
}

}  // namespace platform::media
