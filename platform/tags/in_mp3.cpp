// The MP3 input plug-in's tag answers, on TagLib. A caller asks one field per call and
// usually every field of a file in a row, so the last file's values are kept until the
// file is asked for by another path or changes on disk.
#include "platform/tags/in_mp3.h"

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "platform/fs/fs.h"
#include "platform/tags/song_fields.h"
#include "platform/tags/text.h"

namespace {

struct Cached {
    std::string path;
    struct timespec mtime {};
    off_t size = -1;
    std::optional<platform::tags::SongFields> fields;
};

std::mutex gMutex;
Cached gLast;

const platform::tags::SongFields* fieldsOf(const char* fileName) {
    const auto native = platform::tags::nativePath(fileName);
    if (!native) return nullptr;
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const bool same = gLast.path == fileName && gLast.size == st.st_size &&
                      gLast.mtime.tv_sec == st.st_mtim.tv_sec &&
                      gLast.mtime.tv_nsec == st.st_mtim.tv_nsec;
    if (!same) {
        gLast.path = fileName;
        gLast.size = st.st_size;
        gLast.mtime = st.st_mtim;
        gLast.fields = platform::tags::readMpeg(*native);
    }
    return gLast.fields ? &*gLast.fields : nullptr;
}

}  // namespace

extern "C" int winampGetExtendedFileInfo(const char* fileName, const char* metadata, char* ret,
                                         int retlen) {
    if (!fileName || !metadata || !ret || retlen <= 0) return 0;
    std::lock_guard lock(gMutex);
    const platform::tags::SongFields* f = fieldsOf(fileName);
    if (!f) return 0;
    const std::string name = platform::fs::lowerAscii(metadata);
    std::string value;
    if (name == "title")
        value = f->title;
    else if (name == "artist")
        value = f->artist;
    else if (name == "album")
        value = f->album;
    else if (name == "genre")
        value = f->genre;
    else if (name == "comment")
        value = f->comment;
    else if (name == "year")
        value = f->year;
    else if (name == "track")
        value = f->track;
    else if (name == "length")
        value = std::to_string(f->lengthMs);
    else if (name == "bitrate")
        value = std::to_string(f->bitrate);
    else
        return 0;
    if (value.empty()) return 0;
    platform::tags::copyBounded(ret, static_cast<std::size_t>(retlen), value);
    return 1;
}
