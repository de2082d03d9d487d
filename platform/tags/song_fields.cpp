#include "platform/tags/song_fields.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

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

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The bit rate the stream states in kbit/s, from its first frame (`available` bytes read from
// its start on): the average a VBR header (Xing or VBRI) gives from its byte and frame counts,
// or the audio frames' own rate for a constant-rate stream (an encoder's "Info" header, or no
// header at all). An average over the file's length would count the header and the encoder's
// padding, and a one-second file at 64 kbit/s would read as 66. 0 when a VBR header lacks
// its counts.
int statedBitrate(const unsigned char* h, std::size_t available) {
    const auto f = decodeHeader(h);
    if (!f) return 0;
    const long samples = f->layer == 0 ? 384 : (f->layer == 2 && !f->mpeg1) ? 576 : 1152;
    const auto average = [&](std::uint32_t bytes, std::uint32_t frames) {
        if (bytes == 0 || frames == 0) return 0;
        const double seconds = double(frames) * double(samples) / double(f->sampleRate);
        return static_cast<int>(double(bytes) * 8.0 / seconds / 1000.0 + 0.5);
    };
    // The Xing header follows the side information of a layer III frame.
    const std::size_t side = f->mpeg1 ? (f->mono ? 17 : 32) : (f->mono ? 9 : 17);
    const std::size_t xing = 4 + side;
    if (f->layer == 2 && xing + 16 <= available) {
        const unsigned char* x = h + xing;
        if (std::memcmp(x, "Info", 4) == 0) {
            // The header's own frame may be written at a higher rate, to hold the header;
            // the audio's rate is the next frame's.
            const std::size_t length = frameLength(h);
            const auto next = length + 4 <= available ? decodeHeader(h + length) : std::nullopt;
            return static_cast<int>((next ? next->bitrate : f->bitrate) / 1000);
        }
        if (std::memcmp(x, "Xing", 4) == 0) {
            const std::uint32_t flags = bigEndian32(x + 4);
            if ((flags & 3) != 3) return 0;
            return average(bigEndian32(x + 12), bigEndian32(x + 8));
        }
    }
    // VBRI: version, delay and quality (two bytes each), then the byte and frame counts.
    constexpr std::size_t vbri = 4 + 32;
    if (vbri + 18 <= available && std::memcmp(h + vbri, "VBRI", 4) == 0)
        return average(bigEndian32(h + vbri + 10), bigEndian32(h + vbri + 14));
    return static_cast<int>(f->bitrate / 1000);
}

// Where the audio of an MP3 file is looked for, after its ID3v2 tag: audio that does not
// begin within this much is taken to be absent.
constexpr std::size_t kProbeWindow = 128 * 1024;

enum class Probe { Audio, TagOnly, Nothing };

struct Probed {
    Probe kind = Probe::Nothing;
    int statedBitrate = 0;  // kbit/s, 0 when unknown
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

Probed probeMpeg(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t headGot = std::min<std::size_t>(bytes.size(), 10);
    const std::size_t start = std::min(tagEnd(data, headGot), bytes.size());
    const std::size_t capacity = kProbeWindow + 8 * 1024;
    const std::size_t got = std::min(capacity, bytes.size() - start);
    return probeWindow(data, headGot, data + start, got, got < capacity);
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
        if (window[at] == 0xFF && chained(at))
            return {Probe::Audio, statedBitrate(&window[at], got - at)};
    return {tagged ? Probe::TagOnly : Probe::Nothing, 0};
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

int mpegStatedBitrate(const std::filesystem::path& path) {
    return probeMpeg(path).statedBitrate;
}

int mpegStatedBitrate(std::string_view bytes) {
    return probeMpeg(bytes).statedBitrate;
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
        f.bitrate = probe.statedBitrate > 0 ? probe.statedBitrate : props->bitrate();
        f.sampleRate = props->sampleRate();
        f.channels = props->channels();
    }
    return f;
}

}  // namespace platform::tags
