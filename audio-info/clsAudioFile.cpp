#include "audio-info/clsAudioFile.h"

#include <QFileInfo>

#include "audio-info/clsInputDLLWrapper.h"
#include "audio-info/vbnumber.h"
#include "platform/tags/text.h"

namespace {

constexpr qint64 kShortMin = -32768, kShortMax = 32767;

// Tagwell gives no bit rate for MP3 and MP4 files; a fallback used where the size-based
// estimate cannot be made.
constexpr qint32 kDefaultBitrate = 96;

}  // namespace

void clsAudioFile::readTags(const QString& FileName) {
    clsInputDLLWrapper wrapper;
    wrapper.setFileName(FileName);

    title = wrapper.GetTitle();
    title.remove(QChar(0));
    artist = wrapper.GetArtist();
    album = wrapper.GetAlbum();
    genre = wrapper.GetGenre();
    tYear = wrapper.GetYear();

    Track = TrackOf(wrapper.GetTrack());

    try {
        Length = wrapper.GetLength();
    } catch (const clsInputDLLWrapper::ConversionError&) {
        Length = 0;  // a length that is no number reads as none, as a missing one does
    }

    const auto given = importing::toNumber(wrapper.GetBitrate());
    std::optional<qint64> rate;
    if (given && *given != 0) {
        rate = importing::roundToWhole(*given, kShortMin, kShortMax);
    } else if (Length != 0) {
        // Counted in 64 bits: the bit count of a file of 256 MiB or more leaves 32 bits.
        rate = importing::roundToWhole(static_cast<double>(filesize) * 8.0 / Length / 1000.0,
                                       kShortMin, kShortMax);
    }
    bitrate = rate ? static_cast<qint32>(*rate) : kDefaultBitrate;
}

qint32 clsAudioFile::TrackOf(const QString& trackText) {
    const auto track = importing::toNumber(trackText);
    const auto wholeTrack =
        track ? importing::roundToWhole(*track, kShortMin, kShortMax) : std::nullopt;
    return wholeTrack ? static_cast<qint32>(*wholeTrack) : 1;
}

bool clsAudioFile::LoadInfo(const QString& FileName) {
    // Something that is there but is no file (a pipe, a device) is never opened: reading it
    // could wait forever. It reads as a file without tags.
    bool readable = true;
    if (const auto native = platform::tags::nativePath(FileName.toStdString())) {
        const QFileInfo info(QString::fromStdString(native->string()));
        if (info.isFile())
            filesize = info.size();
        else if (info.exists())
            readable = false;
    }
    if (readable) {
        readTags(FileName);
    } else {
        title.clear();
        artist.clear();
        album.clear();
        genre.clear();
        tYear.clear();
        Track = 1;
        Length = 0;
        bitrate = kDefaultBitrate;
    }
    if (title.isEmpty()) {
        const qsizetype cut = std::max(FileName.lastIndexOf(u'\\'), FileName.lastIndexOf(u'/'));
        title = FileName.mid(cut + 1);
    }
    return true;
}
