#include "platform/tags/song_fields.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cctype>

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
    TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Average);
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
