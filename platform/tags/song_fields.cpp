#include "platform/tags/song_fields.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/tags/taglib_text.h"
#include "platform/tags/text.h"

namespace platform::tags {
namespace {

bool allDigits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

std::string firstText(const TagLib::ID3v2::Tag& tag, const char* id) {
    const auto& map = tag.frameListMap();
    if (!map.contains(id) || map[id].isEmpty()) return {};
    const TagLib::ID3v2::Frame* frame = map[id].front();
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
        const TagLib::StringList fields = text->fieldList();
        if (fields.isEmpty()) return {};
        return utf8(fields.front(), text->textEncoding() == TagLib::String::Latin1);
    }
    return utf8(frame->toString(), false);
}

std::string commentText(const TagLib::ID3v2::Tag& tag) {
    const auto& map = tag.frameListMap();
    if (!map.contains("COMM")) return {};
    for (const TagLib::ID3v2::Frame* frame : map["COMM"]) {
        const auto* comm = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
        if (!comm) continue;
        // Players keep their own data in described comments ("iTunNORM" and the like).
        if (!comm->description().isEmpty()) continue;
        return utf8(comm->text(), comm->textEncoding() == TagLib::String::Latin1);
    }
    return {};
}

// What the four bytes of an MPEG audio frame header say; nothing when they are no valid
// header (reserved version, layer, rate, or a free or bad bit rate).
struct FrameHeader {
    bool mpeg1 = false;
    int layer = 0;  // 0: I, 1: II, 2: III
    long bitrate = 0;
    long sampleRate = 0;
    int padding = 0;
    bool mono = false;
};

std::optional<FrameHeader> decodeHeader(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const int layer = (h[1] >> 1) & 3;    // 0: reserved, 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static const int kMpeg1[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kMpeg2[3][16] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const int kRates[3] = {44100, 48000, 32000};
    FrameHeader f;
    f.mpeg1 = version == 3;
    f.layer = 3 - layer;
    f.bitrate = 1000L * (f.mpeg1 ? kMpeg1 : kMpeg2)[f.layer][bitrateIndex];
    f.sampleRate = kRates[rateIndex] >> (f.mpeg1 ? 0 : version == 2 ? 1 : 2);
    f.padding = (h[2] >> 1) & 1;
    f.mono = ((h[3] >> 6) & 3) == 3;
    return f;
}

// The length in bytes of the frame whose header starts at `h`, or 0 when it is no frame.
std::size_t frameLength(const unsigned char* h) {
    const auto f = decodeHeader(h);
    if (!f) return 0;
    if (f->layer == 0)
        return static_cast<std::size_t>((12 * f->bitrate / f->sampleRate + f->padding) * 4);
    const long perFrame = (f->layer == 2 && !f->mpeg1) ? 72 : 144;
    return static_cast<std::size_t>(perFrame * f->bitrate / f->sampleRate + f->padding);
}

// Whether the frame at `h` (`available` bytes) holds an encoder's description of the stream
// (a Xing, Info or VBRI header) in place of sound.
bool isHeaderFrame(const unsigned char* h, std::size_t available, const FrameHeader& f) {
    const std::size_t side = f.mpeg1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    auto tagAt = [&](std::size_t at, const char* tag) {
        return available >= at + 4 && std::memcmp(h + at, tag, 4) == 0;
    };
    return (f.layer == 2 && (tagAt(4 + side, "Xing") || tagAt(4 + side, "Info"))) ||
           tagAt(4 + 32, "VBRI");
}

// Where the audio of an MP3 file is looked for, after its ID3v2 tag: audio that does not
// begin within this much is taken to be absent.
constexpr std::size_t kProbeWindow = 128 * 1024;

enum class Probe { Audio, TagOnly, Nothing };

struct Probed {
    Probe kind = Probe::Nothing;
};

// Where the audio may start: after the ID3v2 tag (and its footer) that `head` begins, or 0.
std::size_t tagEnd(const unsigned char* head, std::size_t headGot) {
    if (headGot < 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
    std::size_t start = 10 + std::size_t((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 |
                                         (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
    if (head[5] & 0x10) start += 10;  // a footer follows the tag
    return start;
}

// A bounded look for audio: two consecutive frames (or a single frame ending the file)
// within the window after the ID3v2 tag. Without it the library would search the whole file
// for frames, forward and then backward, which for a large file holding no audio takes as
// long as reading all of it. The look itself takes the file's first bytes (`head`) and the
// window after its ID3v2 tag; `atEnd` when the window holds the rest of the file.
Probed probeWindow(const unsigned char* head, std::size_t headGot, const unsigned char* window,
                   std::size_t got, bool atEnd);

Probed probeMpeg(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    unsigned char head[10] = {};
    const std::size_t headGot = std::fread(head, 1, 10, f);
    const long start = long(tagEnd(head, headGot));
    const std::size_t capacity = kProbeWindow + 8 * 1024;
    std::unique_ptr<unsigned char[]> window(new unsigned char[capacity]);
    std::size_t got = 0;
    if (std::fseek(f, start, SEEK_SET) == 0) got = std::fread(window.get(), 1, capacity, f);
    std::fclose(f);
    return probeWindow(head, headGot, window.get(), got, got < capacity);
}

Probed probeWindow(const unsigned char* head, std::size_t headGot, const unsigned char* window,
                   std::size_t got, bool atEnd) {
    const bool tagged = headGot == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3';
    // Frames that follow one another with the same version, layer and sample rate: three in
    // a row, or fewer that end the file, which random bytes hardly ever make.
    const auto chained = [&](std::size_t at) {
        const unsigned char* first = &window[at];
        for (int count = 0; count < 3; ++count) {
            if (at == got && atEnd && count > 0) return true;
            if (at + 4 > got) return false;
            const unsigned char* h = &window[at];
            const std::size_t length = frameLength(h);
            if (length == 0 || (h[1] & 0xFE) != (first[1] & 0xFE) ||
                ((h[2] >> 2) & 3) != ((first[2] >> 2) & 3))
                return false;
            at += length;
        }
        return true;
    };
    for (std::size_t at = 0; at + 4 <= got && at < kProbeWindow; ++at)
        if (window[at] == 0xFF && chained(at)) return {Probe::Audio};
    return {tagged ? Probe::TagOnly : Probe::Nothing};
}

}  // namespace

std::string resolveGenre(const std::string& text) {
    if (allDigits(text)) return std::string(genreName(std::stol(text)));
    // TagLib hands the ID3v2.3 references "(RX)" and "(CR)" on without their brackets.
    if (text == "RX") return "Remix";
    if (text == "CR") return "Cover";
    const auto open = text.find('('), close = text.find(')');
    if (open != 0 || close == std::string::npos) return text;
    const std::string inner = text.substr(1, close - 1);
    if (allDigits(inner)) {
        // "(17)Rock": the refinement after the reference is the name written out.
        const std::string rest = text.substr(close + 1);
        return rest.empty() ? std::string(genreName(std::stol(inner))) : rest;
    }
    if (inner == "RX") return "Remix";
    if (inner == "CR") return "Cover";
    return text;
}

void fillFromId3v2(const TagLib::ID3v2::Tag& v2, SongFields& f) {
    f.title = firstText(v2, "TIT2");
    f.artist = firstText(v2, "TPE1");
    f.album = firstText(v2, "TALB");
    f.genre = resolveGenre(firstText(v2, "TCON"));
    f.year = firstText(v2, "TDRC").substr(0, 4);
    f.track = firstText(v2, "TRCK");
    f.comment = commentText(v2);
}

std::optional<MpegStream> mpegStream(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    // ID3v2 tags at the start, one after another.
    while (pos + 10 <= n && p[pos] == 'I' && p[pos + 1] == 'D' && p[pos + 2] == '3')
        pos += tagEnd(p + pos, 10);
    // A frame's version, layer and sample rate: the same all through one stream.
    auto kindOf = [](const unsigned char* h) {
        return std::uint32_t(h[1] & 0xFE) << 8 | std::uint32_t(h[2] & 0x0C);
    };
    double ms = 0;
    std::uint64_t streamBytes = 0;  // every frame's, the encoder's header frame too
    long firstRate = 0;
    bool oneRate = true, first = true, inStep = false;
    int sampleRate = 0;
    std::uint32_t kind = 0;
    while (pos + 4 <= n) {
        const auto f = decodeHeader(p + pos);
        const std::size_t length = f ? frameLength(p + pos) : 0;
        if (length < 4 || pos + length > n || (inStep && kindOf(p + pos) != kind)) {
            inStep = false;
            ++pos;
            continue;
        }
        if (!inStep) {
            // Out of step, a header is believed only when another of its kind follows it.
            const std::size_t at = pos + length;
            if (at + 4 > n || frameLength(p + at) == 0 || kindOf(p + at) != kindOf(p + pos)) {
                ++pos;
                continue;
            }
            kind = kindOf(p + pos);
            inStep = true;
        }
        streamBytes += length;
        if (!(first && isHeaderFrame(p + pos, length, *f))) {
            const long samples = f->layer == 0 ? 384 : (f->layer == 2 && !f->mpeg1) ? 576 : 1152;
            ms += 1000.0 * double(samples) / double(f->sampleRate);
            if (firstRate == 0) firstRate = f->bitrate;
            oneRate = oneRate && f->bitrate == firstRate;
            sampleRate = int(f->sampleRate);
        }
        first = false;
        pos += length;
    }
    if (firstRate == 0 || ms <= 0) return std::nullopt;
    MpegStream s;
    s.milliseconds = static_cast<std::int64_t>(ms + 0.5);
    // The frames' own rate when they share one; else what they hold over how long they play,
    // as an honest VBR header counts it.
    s.kbps =
        oneRate ? int(firstRate / 1000) : static_cast<int>(double(streamBytes) * 8.0 / ms + 0.5);
    s.sampleRate = sampleRate;
    return s;
}

std::optional<MpegStream> mpegFileStream(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const auto s = mpegStream(std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return s;
}

std::optional<SongFields> readMpeg(const std::filesystem::path& path) {
    const Probed probe = probeMpeg(path);
    if (probe.kind == Probe::Nothing) return std::nullopt;
    // A tag with no audio after it keeps its tag; its stream values stay 0.
    TagLib::MPEG::File file(path.c_str(), probe.kind == Probe::Audio,
                            TagLib::AudioProperties::Average);
    if (!file.isValid()) return std::nullopt;
    SongFields f;
    if (const TagLib::ID3v2::Tag* v2 = file.ID3v2Tag(false)) fillFromId3v2(*v2, f);
    if (const TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(false)) {
        auto fill = [](std::string& field, const TagLib::String& value) {
            if (field.empty()) field = utf8(value, true);
        };
        fill(f.title, v1->title());
        fill(f.artist, v1->artist());
        fill(f.album, v1->album());
        fill(f.comment, v1->comment());
        if (f.genre.empty()) f.genre = std::string(genreName(v1->genreNumber()));
        if (f.year.empty() && v1->year()) f.year = std::to_string(v1->year());
        if (f.track.empty() && v1->track()) f.track = std::to_string(v1->track());
    }
    if (const auto* props = file.audioProperties()) {
        f.lengthMs = props->lengthInMilliseconds();
        f.bitrate = props->bitrate();
        f.sampleRate = props->sampleRate();
        f.channels = props->channels();
    }
    // The frames, not a header that may lie about them, say how long the file plays.
    if (probe.kind == Probe::Audio)
        if (const auto stream = mpegFileStream(path)) {
            f.lengthMs = stream->milliseconds;
            f.bitrate = stream->kbps;
        }
    return f;
}

}  // namespace platform::tags
