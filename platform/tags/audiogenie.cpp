// The tag library stand-in: analyses one file at a time with TagLib and answers the
// AUDIO family of functions for it. Raw AAC (ADTS) streams, which TagLib does not read,
// are measured here frame by frame.
#include "platform/tags/audiogenie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <cctype>
#include <climits>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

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
    // Only the title and album are read yet (see readTitleAndAlbum); the rest is read from
    // `path` when first asked for.
    bool partial = false;
    std::filesystem::path path;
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

// The first value of an ID3v2 text frame's data as the full reading gives it (the first
// field that is not empty, UTF-8; Latin-1 text decoded as every Latin-1 tag text is);
// nothing when the frame is of a kind that reading might read otherwise.
std::optional<std::string> firstTextValue(std::string_view data) {
    if (data.empty()) return std::nullopt;
    const auto encoding = static_cast<unsigned char>(data[0]);
    const std::string_view body = data.substr(1);
    if (encoding == 0 || encoding == 3) {
        for (std::size_t start = 0; start < body.size();) {
            std::size_t end = body.find('\0', start);
            if (end == std::string_view::npos) end = body.size();
            if (end > start) {
                const std::string_view value = body.substr(start, end - start);
                if (encoding == 0) return platform::fs::toUtf8(value);
                if (!platform::fs::isValidUtf8(value)) return std::nullopt;
                return std::string(value);
            }
            start = end + 1;
        }
        return std::nullopt;
    }
    if (encoding != 1 && encoding != 2) return std::nullopt;
    for (std::size_t start = 0; start + 1 < body.size();) {
        std::size_t end = start;
        while (end + 1 < body.size() && (body[end] != 0 || body[end + 1] != 0)) end += 2;
        if (end > start) {
            std::string_view chunk = body.substr(start, end - start);
            bool little = false;
            if (encoding == 1) {
                // UTF-16 with its byte order mark; without one the reading guesses.
                if (chunk.size() < 2) return std::nullopt;
                const auto a = static_cast<unsigned char>(chunk[0]),
                           b = static_cast<unsigned char>(chunk[1]);
                if (a == 0xFF && b == 0xFE)
                    little = true;
                else if (!(a == 0xFE && b == 0xFF))
                    return std::nullopt;
                chunk.remove_prefix(2);
            }
            std::u16string units;
            for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
                const auto lo = static_cast<unsigned char>(chunk[little ? i : i + 1]),
                           hi = static_cast<unsigned char>(chunk[little ? i + 1 : i]);
                const char16_t unit = static_cast<char16_t>(hi << 8 | lo);
                // Surrogates, byte order marks inside the text: left to the full reading.
                if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0xFEFF || unit == 0xFFFE)
                    return std::nullopt;
                units.push_back(unit);
            }
            if (units.empty()) return std::nullopt;
            return platform::tags::utf16ToUtf8(units);
        }
        start = end + 2;
    }
    return std::nullopt;
}

// The tag's version and size from the ID3v2 header at the file's start; nothing for a header
// the full reading might read otherwise.
std::optional<std::pair<int, std::size_t>> id3Header(std::string_view head) {
    const auto h = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() < 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return std::nullopt;
    const int major = h[3];
    if ((major != 3 && major != 4) || (h[5] & 0xC0) != 0 || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return std::nullopt;
    const std::size_t size =
        (h[6] & 0x7Fu) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 | (h[9] & 0x7Fu);
    if (size == 0 || size > (1u << 20)) return std::nullopt;
    return std::pair{major, size};
}

bool titleAndAlbumOfTag(std::string_view tag, int major, SongFields& f);

// The title and album of an MP3 file whose ID3v2.3 or 2.4 tag at its start holds both as
// plain text frames, read from the tag's bytes alone: what the full reading would give for
// them, at a small part of its cost (a backup names tens of thousands of songs by these two).
// False for any tag the full reading might read otherwise (unsynchronised, an extended
// header, compressed or encrypted frames, a size that is no syncsafe number, a value that is
// empty or not plainly encoded), which is then read in full.
bool readTitleAndAlbum(int fd, SongFields& f) {
    // Read in one call where the tag is small (as a song's is, but for its cover).
    constexpr std::size_t kHead = 4096;
    char head[kHead];
    const ssize_t got = ::pread(fd, head, kHead, 0);
    if (got < 10) return false;
    const auto header = id3Header(std::string_view(head, static_cast<std::size_t>(got)));
    if (!header) return false;
    const auto [major, size] = *header;
    if (static_cast<std::size_t>(got) >= 10 + size)
        return titleAndAlbumOfTag(std::string_view(head + 10, size), major, f);
    std::string tag(size, '\0');
    if (::pread(fd, tag.data(), size, 10) != static_cast<ssize_t>(size)) return false;
    return titleAndAlbumOfTag(tag, major, f);
}

// The same first look at bytes the caller has read from the file's start: false also when
// they end before the tag does.
bool titleAndAlbumOfHead(std::string_view head, SongFields& f) {
    const auto header = id3Header(head);
    if (!header || head.size() < 10 + header->second) return false;
    return titleAndAlbumOfTag(head.substr(10, header->second), header->first, f);
}

// The first look itself, at the tag's frames (the bytes after its header).
bool titleAndAlbumOfTag(std::string_view tag, int major, SongFields& f) {
    const std::size_t size = tag.size();
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(tag[at]); };
    const auto frameStarts = [&](std::size_t at) {
        if (at + 10 > size || byte(at) == 0) return true;  // the end, or padding
        for (std::size_t i = 0; i < 4; ++i)
            if (!std::isupper(byte(at + i)) && !std::isdigit(byte(at + i))) return false;
        return true;
    };
    std::optional<std::string> title, album;
    for (std::size_t at = 0; at + 10 <= size && byte(at) != 0 && !(title && album);) {
        if (!frameStarts(at)) return false;
        std::size_t length = 0;
        for (std::size_t i = 4; i < 8; ++i) {
            if (major == 4 && (byte(at + i) & 0x80)) return false;
            length = length << (major == 4 ? 7 : 8) | byte(at + i);
        }
        const std::size_t next = at + 10 + length;
        if (next > size || !frameStarts(next)) return false;
        const std::string_view id(tag.data() + at, 4);
        std::optional<std::string>* wanted = id == "TIT2"   ? &title
                                             : id == "TALB" ? &album
                                                            : nullptr;
        if (wanted && !*wanted) {
            // Compressed, encrypted, grouped or unsynchronised frames.
            if ((byte(at + 9) & (major == 3 ? 0xE0 : 0x4F)) != 0) return false;
            *wanted = firstTextValue(std::string_view(tag).substr(at + 10, length));
            if (!*wanted || (*wanted)->empty()) return false;
        }
        at = next;
    }
    if (!title || !album) return false;
    f.title = std::move(*title);
    f.album = std::move(*album);
    return true;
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

// The last file's fields, all of them: those a first look left unread are read now.
const SongFields& whole() {
    if (gLast.partial) {
        gLast.partial = false;
        // A look at the caller's bytes left the file's place unresolved.
        if (gLast.path.empty()) {
            if (!gLast.lastFile.empty() && gLast.lastFile.front() == '/')
                gLast.path = gLast.lastFile;
            else if (auto native = platform::fs::toNative(gLast.lastFile))
                gLast.path = std::move(*native);
        }
        SongFields full;
        if (analyse(gLast.path, full) == ag::Mpeg) gLast.fields = std::move(full);
    }
    return gLast.fields;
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
    // Opened once and asked about through the descriptor: a backup analyses tens of
    // thousands of songs, and each look up of the whole path costs about as much as the
    // reading. Never waiting on a pipe or a device that stands under a song's name.
    platform::fs::OpenedPath file;
    if (!gLast.lastFile.empty() && gLast.lastFile.front() == '/') {
        file.path = gLast.lastFile;
        file.fd = ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (!gLast.lastFile.empty()) {
        file = platform::fs::openNative(gLast.lastFile, O_RDONLY | O_NONBLOCK);
    }
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file.fd >= 0) ::close(file.fd);
        gLast.errorNumber = 2;
        gLast.errorText = "File not found";
        return ag::Unknown;
    }
    gLast.fileSize = st.st_size;
    const std::string ext = extensionOf(file.path);
    const bool firstLook =
        (ext == ".mp3" || ext == ".mp2") && readTitleAndAlbum(file.fd, gLast.fields);
    ::close(file.fd);
    if (firstLook) {
        gLast.format = ag::Mpeg;
        gLast.partial = true;
        gLast.path = std::move(file.path);
        return gLast.format;
    }
    gLast.format = analyse(file.path, gLast.fields);
    if (gLast.format == ag::Unknown) {
        gLast.fields = SongFields{};
        gLast.errorNumber = 3;
        gLast.errorText = "Unknown file format";
    }
    return gLast.format;
}

std::int16_t AUDIOAnalyzeFileHead(const char16_t* fileName, const unsigned char* head,
                                  std::int32_t headSize, std::int64_t fileSize) {
    if (!fileName || !head || headSize < 0) return AUDIOAnalyzeFile(fileName);
    const std::string name = platform::tags::utf16ToUtf8(std::u16string_view(fileName));
    // The extension of the name's last part, in either form of path.
    const std::size_t dot = name.find_last_of("./\\");
    const bool named = dot != std::string::npos && dot > 0 && name[dot] == '.' &&
                       name[dot - 1] != '/' && name[dot - 1] != '\\';
    const std::string ext = named ? platform::fs::lowerAscii(name.substr(dot)) : std::string();
    SongFields fields;
    if ((ext != ".mp3" && ext != ".mp2") ||
        !titleAndAlbumOfHead(std::string_view(reinterpret_cast<const char*>(head),
                                              static_cast<std::size_t>(headSize)),
                             fields))
        return AUDIOAnalyzeFile(fileName);
    gLast = Analysis{};
    gLast.lastFile = name;
    gLast.fileSize = fileSize;
    gLast.fields = std::move(fields);
    gLast.format = ag::Mpeg;
    gLast.partial = true;
    return gLast.format;
}

std::int16_t AUDIOFormatIsValid() {
    return gLast.format != ag::Unknown ? -1 : 0;
}

#define MLW_AUDIO_TEXT(fn, member) \
    Bstr fn() {                    \
        return text(member);       \
    }
MLW_AUDIO_TEXT(GetAUDIOTitle, gLast.fields.title)
MLW_AUDIO_TEXT(GetAUDIOArtist, whole().artist)
MLW_AUDIO_TEXT(GetAUDIOAlbum, gLast.fields.album)
MLW_AUDIO_TEXT(GetAUDIOGenre, whole().genre)
MLW_AUDIO_TEXT(GetAUDIOComment, whole().comment)
MLW_AUDIO_TEXT(GetAUDIOYear, whole().year)
MLW_AUDIO_TEXT(GetAUDIOTrack, whole().track)
MLW_AUDIO_TEXT(AUDIOGetLastErrorText, gLast.errorText)
#undef MLW_AUDIO_TEXT

std::int32_t AUDIOGetBitrate() {
    return whole().bitrate;
}

float AUDIOGetDuration() {
    return static_cast<float>(whole().lengthMs) / 1000.0f;
}

std::int32_t AUDIOGetFileSize() {
    return static_cast<std::int32_t>(std::min<std::int64_t>(gLast.fileSize, INT32_MAX));
}

std::int32_t AUDIOGetSampleRate() {
    return whole().sampleRate;
}

std::int32_t AUDIOGetChannels() {
    return whole().channels;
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
