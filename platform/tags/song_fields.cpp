#include "platform/tags/song_fields.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cctype>
#include <cstdio>
#include <memory>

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

// The length in bytes of the MPEG audio frame whose header starts at `h`, or 0 when the
// four bytes are no valid header (reserved version, layer, rate, or a free or bad bit rate).
std::size_t frameLength(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const int layer = (h[1] >> 1) & 3;    // 0: reserved, 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kMpeg1[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kMpeg2[3][16] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const int kRates[3] = {44100, 48000, 32000};
    const int l = 3 - layer;  // 0: I, 1: II, 2: III
    const long bitrate = 1000L * (version == 3 ? kMpeg1 : kMpeg2)[l][bitrateIndex];
    const long rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (l == 0) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    const long perFrame = (l == 2 && version != 3) ? 72 : 144;
    return static_cast<std::size_t>(perFrame * bitrate / rate + padding);
}

// Where the audio of an MP3 file is looked for, after its ID3v2 tag: audio that does not
// begin within this much is taken to be absent.
constexpr std::size_t kProbeWindow = 128 * 1024;

enum class Probe { Audio, TagOnly, Nothing };

// A bounded look for audio: two consecutive frames (or a single frame ending the file)
// within the window after the ID3v2 tag. Without it the library would search the whole file
// for frames, forward and then backward, which for a large file holding no audio takes as
// long as reading all of it.
Probe probeMpeg(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Probe::Nothing;
    unsigned char head[10] = {};
    long start = 0;
    const bool tagged =
        std::fread(head, 1, 10, f) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3';
    if (tagged) {
        start = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 |
                      (head[9] & 0x7f));
        if (head[5] & 0x10) start += 10;  // a footer follows the tag
    }
    const std::size_t capacity = kProbeWindow + 8 * 1024;
    std::unique_ptr<unsigned char[]> window(new unsigned char[capacity]);
    std::size_t got = 0;
    if (std::fseek(f, start, SEEK_SET) == 0) got = std::fread(window.get(), 1, capacity, f);
    const bool atEnd = got < capacity;
    std::fclose(f);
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
        if (window[at] == 0xFF && chained(at)) return Probe::Audio;
    return tagged ? Probe::TagOnly : Probe::Nothing;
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

std::optional<SongFields> readMpeg(const std::filesystem::path& path) {
    const Probe probe = probeMpeg(path);
    if (probe == Probe::Nothing) return std::nullopt;
    // A tag with no audio after it keeps its tag; its stream values stay 0.
    TagLib::MPEG::File file(path.c_str(), probe == Probe::Audio, TagLib::AudioProperties::Average);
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
    return f;
}

}  // namespace platform::tags
