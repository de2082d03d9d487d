// MP4 tag reading behind the mp4v2 interface, on TagLib. TagLib does not expose the
// movie header's time scale, so the header is read here.
#include "platform/tags/mp4v2.h"

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/tags/taglib_text.h"
#include "platform/tags/text.h"

namespace {

// What a handle points to. MP4Read copies every value in here, so the getters work without the
// file. An empty optional means the item is absent.
struct OpenFile {
    std::optional<std::string> name, artist, album, genre;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> track;
    MP4Duration duration = 0;
    std::uint32_t timeScale = 0;
};

// Reads at most 8 bytes, the most significant first: 00 00 03 E8 gives 1000. A short read clears
// `ok` and nothing here sets it again, so a caller may test it once after several reads.
std::uint64_t readBigEndian(std::istream& in, int bytes, bool& ok) {
    unsigned char buf[8];
    if (!in.read(reinterpret_cast<char*>(buf), bytes)) {
        ok = false;
        return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | buf[i];
    return v;
}

// Finds a child box of `type` between begin and end; gives its payload range.
bool findBox(std::istream& in, std::uint64_t begin, std::uint64_t end, const char* type,
             std::uint64_t& payload, std::uint64_t& payloadEnd) {
    std::uint64_t pos = begin;
    while (pos + 8 <= end) {
        // A failed earlier read would otherwise make seekg do nothing.
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos));
        bool ok = true;
        std::uint64_t size = readBigEndian(in, 4, ok);
        char name[4];
        if (!ok || !in.read(name, 4)) return false;
        std::uint64_t header = 8;
        // Size 1 says that the real size follows the type as 64 bits, which makes the header 16
        // bytes long; size 0 says that the box runs to the end of the range.
        if (size == 1) {
            size = readBigEndian(in, 8, ok);
            header = 16;
            if (!ok) return false;
        } else if (size == 0) {
            size = end - pos;
        }
        // A size below the header could keep the walk from advancing. Comparing with end - pos,
        // not adding to pos, keeps a huge 64-bit size from wrapping round.
        if (size < header || size > end - pos) return false;
        if (std::memcmp(name, type, 4) == 0) {
            // Offsets count from the start of the file, so the range can be searched again for
            // inner boxes: a box of size 108 at 32 gives 40 to 140.
            payload = pos + header;
            payloadEnd = pos + size;
            return true;
        }
        pos += size;
    }
    return false;
}

// Sets both values only after the whole header was read; on any earlier return they keep their 0.
void readMovieHeader(const std::filesystem::path& path, OpenFile& f) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t moov, moovEnd, mvhd, mvhdEnd;
    if (!findBox(in, 0, fileSize, "moov", moov, moovEnd)) return;
    if (!findBox(in, moov, moovEnd, "mvhd", mvhd, mvhdEnd)) return;
    in.clear();
    in.seekg(static_cast<std::streamoff>(mvhd));
    bool ok = true;
    const auto version = readBigEndian(in, 1, ok);
    readBigEndian(in, 3, ok);  // flags
    const int wide = version == 1 ? 8 : 4;
    // The fields up to the duration need 4 + 8 + 4 + 4 = 20 bytes in version 0 and 4 + 16 + 4 + 8
    // = 32 in version 1.
    if (mvhd + 4 + 2 * wide + 4 + wide > mvhdEnd) return;
    readBigEndian(in, wide, ok);  // creation time
    readBigEndian(in, wide, ok);  // modification time
    const auto scale = readBigEndian(in, 4, ok);
    const auto duration = readBigEndian(in, wide, ok);
    if (!ok) return;
    f.timeScale = static_cast<std::uint32_t>(scale);
    f.duration = duration;
}

// Gives the first value only; an item with an empty list counts as absent.
std::optional<std::string> textItem(const TagLib::MP4::Tag& tag, const char* key) {
    if (!tag.contains(key)) return std::nullopt;
    const TagLib::StringList values = tag.item(key).toStringList();
    if (values.isEmpty()) return std::nullopt;
    return platform::tags::utf8(values.front(), false);
}

// The member pointer selects the text, so the four getters share this code. An absent item leaves
// `*value` untouched, while an empty one succeeds with a buffer holding just the NUL.
bool giveText(MP4FileHandle handle, const std::optional<std::string> OpenFile::*member,
              char** value) {
    if (!handle || !value) return false;
    const auto& text = static_cast<OpenFile*>(handle)->*member;
    if (!text) return false;
    *value = static_cast<char*>(std::malloc(text->size() + 1));
    if (!*value) return false;
    std::memcpy(*value, text->c_str(), text->size() + 1);
    return true;
}

}  // namespace

extern "C" {

MP4FileHandle MP4Read(const char* fileName, std::uint32_t) {
    if (!fileName) return nullptr;
    const auto path = platform::tags::nativePath(fileName);
    if (!path) return nullptr;
    TagLib::MP4::File file(path->c_str(), false);
    if (!file.isValid()) return nullptr;
    auto* open = new OpenFile;
    if (const TagLib::MP4::Tag* tag = file.tag()) {
        // The octal escape stops after three digits; a hexadecimal one would swallow the "a" of
        // "alb" below.
        open->name = textItem(*tag, "\251nam");
        open->artist = textItem(*tag, "\251ART");
        open->album = textItem(*tag, "\251alb");
        open->genre = textItem(*tag, "\251gen");
        if (tag->contains("trkn")) {
            const auto pair = tag->item("trkn").toIntPair();
            open->track = {static_cast<std::uint16_t>(pair.first),
                           static_cast<std::uint16_t>(pair.second)};
        }
    }
    // Done even when the file has no tag, so such a file can still give its duration.
    readMovieHeader(*path, *open);
    return open;
}

void MP4Close(MP4FileHandle file) {
    // Buffers handed out by the text getters are separate copies and outlive the handle.
    delete static_cast<OpenFile*>(file);
}

bool MP4GetMetadataName(MP4FileHandle file, char** value) {
    return giveText(file, &OpenFile::name, value);
}
bool MP4GetMetadataArtist(MP4FileHandle file, char** value) {
    return giveText(file, &OpenFile::artist, value);
}
bool MP4GetMetadataAlbum(MP4FileHandle file, char** value) {
    return giveText(file, &OpenFile::album, value);
}
bool MP4GetMetadataGenre(MP4FileHandle file, char** value) {
    return giveText(file, &OpenFile::genre, value);
}

bool MP4GetMetadataTrack(MP4FileHandle file, std::uint16_t* track, std::uint16_t* totalTracks) {
    if (!file) return false;
    const auto& t = static_cast<OpenFile*>(file)->track;
    if (!t) return false;
    // Either output may be null when the caller wants only the other.
    if (track) *track = t->first;
    if (totalTracks) *totalTracks = t->second;
    return true;
}

// Divided by the time scale this gives seconds: 90000 units at 600 are 150 seconds.
MP4Duration MP4GetDuration(MP4FileHandle file) {
    return file ? static_cast<OpenFile*>(file)->duration : 0;
}

// Is 0 when no movie header was read, so test it before dividing.
std::uint32_t MP4GetTimeScale(MP4FileHandle file) {
    return file ? static_cast<OpenFile*>(file)->timeScale : 0;
}

}  // extern "C"
