// The tag library stand-in: analyses one file at a time with TagLib and answers the
// AUDIO family of functions for it. Raw AAC (ADTS) streams, which TagLib does not read,
// are measured here frame by frame.
#include "platform/tags/audiogenie.h"

#include <sys/stat.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>

#include "platform/fs/fs.h"
#include "platform/tags/song_fields.h"
#include "platform/tags/taglib_text.h"
#include "platform/tags/text.h"

namespace {

using platform::tags::Bstr;
using platform::tags::SongFields;
namespace ag = platform::tags::audiogenie;

struct Analysis {
    std::string lastFile;  // UTF-8, as asked
    std::int16_t format = ag::Unknown;
    SongFields fields;
    std::int64_t fileSize = 0;
    std::int32_t errorNumber = 0;
    std::string errorText;
};

// Each thread has its own file analysed last: a caller analyses and reads back on one
// thread, so readers on several threads neither wait for each other nor see each other's
// file, and a caller on one thread sees what the library always answered.
thread_local Analysis gLast;

// A file object only for handing TagLib's ID3v2 reader a stream.
class RawFile : public TagLib::File {
public:
    explicit RawFile(TagLib::FileName name) : TagLib::File(name) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

std::string extensionOf(const std::filesystem::path& p) {
    return platform::fs::lowerAscii(p.extension().string());
}

bool readAac(const std::filesystem::path& path, SongFields& f) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::uint64_t pos = 0;
    unsigned char h[10];
    if (in.read(reinterpret_cast<char*>(h), 10) && h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
        pos = 10 +
              ((h[6] & 0x7Fu) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 | (h[9] & 0x7Fu));
        if (h[5] & 0x10) pos += 10;
        RawFile raw(path.c_str());
        if (raw.isOpen()) {
            TagLib::ID3v2::Tag tag(&raw, 0);
            platform::tags::fillFromId3v2(tag, f);
        }
    }
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    std::uint64_t frames = 0, bytes = 0;
    for (;;) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos));
        unsigned char a[7];
        if (!in.read(reinterpret_cast<char*>(a), 7)) break;
        if (a[0] != 0xFF || (a[1] & 0xF6) != 0xF0) break;
        const int rateIndex = (a[2] >> 2) & 0x0F;
        const unsigned length = ((a[3] & 0x03u) << 11) | (a[4] << 3) | (a[5] >> 5);
        if (rateIndex >= 13 || length < 7) break;
        if (frames == 0) {
            f.sampleRate = rates[rateIndex];
            f.channels = ((a[2] & 0x01) << 2) | (a[3] >> 6);
        }
        ++frames;
        bytes += length;
        pos += length;
    }
    if (frames == 0 || f.sampleRate == 0) return false;
    const double seconds = static_cast<double>(frames) * 1024.0 / f.sampleRate;
    f.lengthMs = static_cast<std::int64_t>(seconds * 1000.0);
    f.bitrate = seconds > 0 ? static_cast<int>(bytes * 8.0 / seconds / 1000.0 + 0.5) : 0;
    return true;
}

std::int16_t formatOf(const TagLib::File* file) {
    if (dynamic_cast<const TagLib::Ogg::Vorbis::File*>(file)) return ag::OggVorbis;
    if (dynamic_cast<const TagLib::FLAC::File*>(file)) return ag::Flac;
    if (dynamic_cast<const TagLib::ASF::File*>(file)) return ag::Wma;
    if (dynamic_cast<const TagLib::RIFF::WAV::File*>(file)) return ag::Wav;
    if (dynamic_cast<const TagLib::APE::File*>(file)) return ag::MonkeysAudio;
    if (dynamic_cast<const TagLib::MPC::File*>(file)) return ag::Musepack;
    if (dynamic_cast<const TagLib::MP4::File*>(file)) return ag::Mp4;
    if (dynamic_cast<const TagLib::WavPack::File*>(file)) return ag::WavPack;
    if (dynamic_cast<const TagLib::Ogg::Opus::File*>(file)) return ag::Opus;
    if (dynamic_cast<const TagLib::RIFF::AIFF::File*>(file)) return ag::Aiff;
    if (dynamic_cast<const TagLib::TrueAudio::File*>(file)) return ag::TrueAudio;
    if (dynamic_cast<const TagLib::Ogg::Speex::File*>(file)) return ag::Speex;
    return ag::Unknown;
}

std::int16_t analyse(const std::filesystem::path& path, SongFields& f) {
    const std::string ext = extensionOf(path);
    if (ext == ".mp3" || ext == ".mp2") {
        auto mpeg = platform::tags::readMpeg(path);
        if (!mpeg) return ag::Unknown;
        f = *mpeg;
        return ag::Mpeg;
    }
    if (ext == ".aac") return readAac(path, f) ? ag::Aac : ag::Unknown;
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) return ag::Unknown;
    const std::int16_t format = formatOf(ref.file());
    if (format == ag::Unknown) return format;
    if (const TagLib::Tag* tag = ref.tag()) {
        f.title = platform::tags::utf8(tag->title(), false);
        f.artist = platform::tags::utf8(tag->artist(), false);
        f.album = platform::tags::utf8(tag->album(), false);
        f.genre = platform::tags::utf8(tag->genre(), false);
        f.comment = platform::tags::utf8(tag->comment(), false);
        if (tag->year()) f.year = std::to_string(tag->year());
        if (tag->track()) f.track = std::to_string(tag->track());
    }
    if (const auto* props = ref.audioProperties()) {
        f.lengthMs = props->lengthInMilliseconds();
        f.bitrate = props->bitrate();
        f.sampleRate = props->sampleRate();
        f.channels = props->channels();
    }
    return format;
}

Bstr text(const std::string& utf8) {
    return platform::tags::bstrFromUtf16(platform::tags::utf8ToUtf16(utf8));
}

}  // namespace

extern "C" {

std::int16_t AUDIOAnalyzeFile(const char16_t* fileName) {
    gLast = Analysis{};
    if (!fileName) {
        gLast.errorNumber = 1;
        gLast.errorText = "No file name";
        return ag::Unknown;
    }
    gLast.lastFile = platform::tags::utf16ToUtf8(std::u16string_view(fileName));
    const auto path = platform::tags::nativePath(gLast.lastFile);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        gLast.errorNumber = 2;
        gLast.errorText = "File not found";
        return ag::Unknown;
    }
    gLast.fileSize = st.st_size;
    gLast.format = analyse(*path, gLast.fields);
    if (gLast.format == ag::Unknown) {
        gLast.fields = SongFields{};
        gLast.errorNumber = 3;
        gLast.errorText = "Unknown file format";
    }
    return gLast.format;
}

std::int16_t AUDIOFormatIsValid() {
    return gLast.format != ag::Unknown ? -1 : 0;
}

#define MLW_AUDIO_TEXT(fn, member) \
    Bstr fn() {                    \
        return text(gLast.member); \
    }
MLW_AUDIO_TEXT(GetAUDIOTitle, fields.title)
MLW_AUDIO_TEXT(GetAUDIOArtist, fields.artist)
MLW_AUDIO_TEXT(GetAUDIOAlbum, fields.album)
MLW_AUDIO_TEXT(GetAUDIOGenre, fields.genre)
MLW_AUDIO_TEXT(GetAUDIOComment, fields.comment)
MLW_AUDIO_TEXT(GetAUDIOYear, fields.year)
MLW_AUDIO_TEXT(GetAUDIOTrack, fields.track)
MLW_AUDIO_TEXT(AUDIOGetLastErrorText, errorText)
#undef MLW_AUDIO_TEXT

std::int32_t AUDIOGetBitrate() {
    return gLast.fields.bitrate;
}

float AUDIOGetDuration() {
    return static_cast<float>(gLast.fields.lengthMs) / 1000.0f;
}

std::int32_t AUDIOGetFileSize() {
    return static_cast<std::int32_t>(std::min<std::int64_t>(gLast.fileSize, INT32_MAX));
}

std::int32_t AUDIOGetSampleRate() {
    return gLast.fields.sampleRate;
}

std::int32_t AUDIOGetChannels() {
    return gLast.fields.channels;
}

std::int32_t AUDIOGetLastErrorNumber() {
    return gLast.errorNumber;
}

Bstr AUDIOGetLastFile() {
    return platform::tags::bstrFromBytes(gLast.lastFile);
}

Bstr AUDIOGetVersion() {
    return text("1.0");
}
Bstr GetAudioGenieVersion() {
    return text("1.0 (Mellowin, on TagLib)");
}

}  // extern "C"
