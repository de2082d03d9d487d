// Tagwell routes each question by the path's extension: MP3 files to the MP3 input
// plug-in, the MP4 family to mp4v2. It parses nothing itself.
#include "tag-input/tagwell.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/fs/fs.h"
#include "platform/tags/in_mp3.h"
#include "platform/tags/library.h"
#include "platform/tags/mp4v2.h"
#include "platform/tags/names.h"
#include "platform/tags/text.h"

namespace {

namespace tags = platform::tags;

// The last of the buffer's 151 bytes is kept for the closing NUL, so a field name or an answer has
// at most 150 bytes.
constexpr std::size_t kFieldChars = tagwell::kFieldBufferSize - 1;

// Entry points of the MP4 library. Each pointer is tested before it is called, so one that stays
// null costs only the fields that need it.
struct Mp4Functions {
    tags::mp4v2::ReadFn read = nullptr;
    tags::mp4v2::CloseFn close = nullptr;
    tags::mp4v2::TextFn artist = nullptr, name = nullptr, album = nullptr, genre = nullptr;
    tags::mp4v2::TrackFn track = nullptr;
    tags::mp4v2::DurationFn duration = nullptr;
    tags::mp4v2::TimeScaleFn timeScale = nullptr;
};

// Everything kept between calls. GetFileInfo holds the mutex while it routes and answers, and the
// helpers below rely on that and take no lock themselves.
struct State {
    std::mutex mutex;
    tags::SharedLibrary inMp3;
    tags::in_mp3::ExtendedFileInfoFn extendedInfo = nullptr;
    tags::SharedLibrary mp4v2;
    Mp4Functions mp4;
    // The one MP4 file kept open between calls, with the exact path it was opened for
    // (file names differ by case here) and the size and time it had then, so a file
    // rewritten in between is read afresh.
    MP4FileHandle openFile = nullptr;
    std::string openPath;
    // Set even when the read gave no handle, so a file that exists but cannot be read is not tried
    // again until its size or time changes.
    bool openKnown = false;
    off_t openSize = -1;
    struct timespec openTime {};

    State() {
        inMp3 = tags::SharedLibrary::open(tags::kInMp3Library);
        extendedInfo = reinterpret_cast<tags::in_mp3::ExtendedFileInfoFn>(
            inMp3.symbol("winampGetExtendedFileInfo"));
        mp4v2 = tags::SharedLibrary::open(tags::kMp4v2Library);
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(mp4v2.symbol(name));
        };
        bind(mp4.read, "MP4Read");
        bind(mp4.close, "MP4Close");
        bind(mp4.artist, "MP4GetMetadataArtist");
        bind(mp4.name, "MP4GetMetadataName");
        bind(mp4.album, "MP4GetMetadataAlbum");
        bind(mp4.genre, "MP4GetMetadataGenre");
        bind(mp4.track, "MP4GetMetadataTrack");
        bind(mp4.duration, "MP4GetDuration");
        bind(mp4.timeScale, "MP4GetTimeScale");
    }

    // The body runs before the members are destroyed, so the file is closed while the library that
    // holds MP4Close is still loaded.
    ~State() { closeMp4(); }

    void closeMp4() {
        if (openFile && mp4.close) mp4.close(openFile);
        openFile = nullptr;
        openKnown = false;
    }
};

State* gState = nullptr;

__attribute__((constructor)) void attach() {
    gState = new State;
}
// With gState null again, a late GetFileInfo echoes the name and IsDLLUsable gives 0.
__attribute__((destructor)) void detach() {
    delete gState;
    gState = nullptr;
}

bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

void answer(char* field, std::string_view text) {
    tags::copyBounded(field, tagwell::kFieldBufferSize, text);
}

void answerMp3(State& s, const char* path, const std::string& name, char* field) {
    if (!s.extendedInfo) return;  // the name stays: the echo
    if (name == "Bitrate") {
        answer(field, "0");
        return;
    }
    // Zeroed, so that a plug-in that writes nothing gives an empty answer.
    char value[kFieldChars] = {};
    // The plug-in gets the caller's path unchanged and a buffer of its own, so the name in `field`
    // stays until the answer is complete.
    s.extendedInfo(path, name.c_str(), value, static_cast<int>(sizeof value));
    value[sizeof value - 1] = '\0';
    answer(field, value);
}

// Keeps the open file if path, size and time to the nanosecond all match, else opens anew. The
// stat comes before the read: a file rewritten between the two differs from the noted time at the
// next question and is opened again.
void openMp4(State& s, const char* path) {
    struct stat st {};
    const auto native = tags::nativePath(path);
    const bool found = native && ::stat(native->c_str(), &st) == 0;
    if (s.openKnown && s.openPath == path && found && st.st_size == s.openSize &&
        st.st_mtim.tv_sec == s.openTime.tv_sec && st.st_mtim.tv_nsec == s.openTime.tv_nsec)
        return;
    s.closeMp4();
    s.openFile = s.mp4.read(path, 0);
    s.openPath = path;
    s.openKnown = true;
    s.openSize = found ? st.st_size : -1;
    s.openTime = found ? st.st_mtim : timespec{};
}

// When the tag is absent, `field` is left alone and the name itself is the answer. The text
// belongs to this function once it is handed over, hence the free.
void answerMp4Text(State& s, tags::mp4v2::TextFn fn, char* field) {
    char* text = nullptr;
    if (!fn || !fn(s.openFile, &text) || !text) return;
    answer(field, text);
    std::free(text);
}

// Names match by exact case. One not listed here, such as "Year", falls through with the buffer
// untouched and is echoed.
void answerMp4(State& s, const char* path, const std::string& name, char* field) {
    if (!s.mp4v2.loaded() || !s.mp4.read) return;
    openMp4(s, path);
    if (name == "Title") return answerMp4Text(s, s.mp4.name, field);
    if (name == "Artist") return answerMp4Text(s, s.mp4.artist, field);
    if (name == "Album") return answerMp4Text(s, s.mp4.album, field);
    if (name == "Genre") return answerMp4Text(s, s.mp4.genre, field);
    if (name == "Track") {
        if (!s.mp4.track) return;
        std::uint16_t track = 0, total = 0;
        char text[16];
        // The call in the condition fills `track` before it is read. A file without the tag
        // answers "0", not the echo, and the total is dropped.
        std::snprintf(text, sizeof text, "%u",
                      s.mp4.track(s.openFile, &track, &total) ? unsigned{track} : 0u);
        return answer(field, text);
    }
    if (name == "Bitrate") return answer(field, "0");
    if (name == "Length") {
        if (!s.mp4.duration || !s.mp4.timeScale) return;
        const std::uint32_t scale = s.mp4.timeScale(s.openFile);
        if (scale == 0) return;  // no movie header: no length to give
        char text[32];
        // Milliseconds, cut to whole seconds because the division comes first: 4294967280 units at
        // scale 1000 give 4294967 seconds, so "4294967000". Widening before the multiplication
        // keeps long files from wrapping: 7158278 seconds need more than 32 bits.
        std::snprintf(text, sizeof text, "%" PRIu64,
                      static_cast<std::uint64_t>(s.mp4.duration(s.openFile) / scale) * 1000u);
        return answer(field, text);
    }
}

}  // namespace

extern "C" {

// `field` is both question and answer, so the name is copied out before anything overwrites it.
__attribute__((visibility("default"))) tags::Bstr GetFileInfo(const char* path, char* field) {
    if (!field) return tags::bstrFromBytes({});
    field[kFieldChars] = '\0';
    const std::string name(field, ::strnlen(field, kFieldChars));
    if (path && gState) {
        std::lock_guard lock(gState->mutex);
        // Lowered only for choosing the route; the components get the path as it came, since case
        // matters in file names.
        const std::string lower = platform::fs::lowerAscii(path);
        // Tested first and anywhere in the path, so "both.mp3.m4a" goes to the MP3 plug-in.
        if (contains(lower, ".mp3")) {
            answerMp3(*gState, path, name, field);
        } else if (contains(lower, ".mp4") || contains(lower, ".m4a") || contains(lower, ".m4b") ||
                   contains(lower, ".m4v")) {
            answerMp4(*gState, path, name, field);
        }
    }
    // Built from the buffer itself, so both forms of the answer agree, echoes included.
    return tags::bstrFromBytes(std::string_view(field, ::strnlen(field, kFieldChars)));
}

__attribute__((visibility("default"))) std::int32_t IsDLLUsable() {
    return gState && gState->inMp3.loaded() && gState->mp4v2.loaded() ? 1 : 0;
}

}  // extern "C"
