// The VU meters, the codec list and the position text.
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

// Holds the VU meters as plain numbers and answers questions about the ACM codecs. Create appends
// a meter and returns its one-based handle, so 0 names no meter and the other methods look at
// meters_[handle - 1] after a range check. The codec methods read acmCodecs() anew, so their
// indices are the ones ExportRangeWithAcmCodec takes.
int RecorderVuMeter::Create(qintptr, int, int, int, int) {
    meters_.push_back({});
    return static_cast<int>(meters_.size());
}

// An empty or reversed range is refused, because std::clamp in SetValue needs its lower bound not
// above the upper.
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
    // A value outside the range is pinned, not refused: with a range of 0 to 100, 130 is stored as
    // 100.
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
    // GetFormatCount gives 0 for a bad codec index, so this one test covers both indices before
    // the list is read.
    if (format < 0 || format >= GetFormatCount(codec)) return {};
    auto [rate, ch] = acmCodecs()[codec].formats[format];
    return QStringLiteral("%1 Hz, %2").arg(rate).arg(ch == 1 ? "Mono" : "Stereo");
}

QString SoundRecorder::FormatPosition(int ms, int, int) const {
    return formatPositionText(ms);
}

}  // namespace platform::media
