/*
 * Reads a song's tags and audio figures by driving the tag library. A single object, built at the
 * first call, opens the library and looks up its functions; a reading then analyses the file and
 * afterwards asks the getters, which take no argument and answer for the file analysed just
 * before. That order must stay, and the analysis and its getters must run on one thread. A getter
 * that was not found leaves its field at the default.
 */
#include "audio-info/tag_control.h"

#include <climits>

#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"

namespace audioinfo {

namespace {

class Control {
public:
    static Control& instance() {
        static Control control;
        return control;
    }
    // Analysis and read-back on the caller's thread: the library answers each thread for the
    // file that thread analysed last, so readers on other threads go on meanwhile.
    TagControlReading read(const QString& path) {
        TagControlReading r;
        if (!analyse_) return r;
        r.format = analyse_(reinterpret_cast<const char16_t*>(path.utf16()));
        if (r.format == 0) return r;
        r.title = text(title_);
        r.album = text(album_);
        r.artist = text(artist_);
        r.bitrate = number(bitrate_);
        r.comment = text(comment_);
        r.fileSize = number(fileSize_);
        r.genre = text(genre_);
        r.duration = number(duration_);
        r.track = text(track_);
        r.year = text(year_);
        return r;
    }

private:
    using Text = platform::tags::Bstr (*)();
    // The library's functions are looked up once: a file's reading asks for eleven of them.
    Control()
        : lib_(platform::tags::SharedLibrary::open(platform::tags::kAudioGenieLibrary)),
          analyse_(function<std::int16_t (*)(const char16_t*)>("AUDIOAnalyzeFile")),
          title_(function<Text>("GetAUDIOTitle")),
          album_(function<Text>("GetAUDIOAlbum")),
          artist_(function<Text>("GetAUDIOArtist")),
          comment_(function<Text>("GetAUDIOComment")),
          genre_(function<Text>("GetAUDIOGenre")),
          track_(function<Text>("GetAUDIOTrack")),
          year_(function<Text>("GetAUDIOYear")),
          bitrate_(function<std::int32_t (*)()>("AUDIOGetBitrate")),
          fileSize_(function<std::int32_t (*)()>("AUDIOGetFileSize")),
          duration_(function<float (*)()>("AUDIOGetDuration")) {}

    template <typename F>
    F function(const char* member) const {
        return reinterpret_cast<F>(lib_.symbol(member));
    }
    // Owns the string that fn returns: the units point into it, so they are copied out before the
    // free.
    static QString text(Text fn) {
        if (!fn) return {};
        platform::tags::Bstr s = fn();
        const std::u16string_view units = platform::tags::bstrText(s);
        QString out = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
        platform::tags::bstrFree(s);
        return out;
    }
    template <typename T>
    static T number(T (*fn)()) {
        return fn ? fn() : T{};
    }

    // Must stay the first member: members are initialised in declaration order, and the pointers
    // below are looked up through it.
    platform::tags::SharedLibrary lib_;
    std::int16_t (*const analyse_)(const char16_t*);
    const Text title_, album_, artist_, comment_, genre_, track_, year_;
    std::int32_t (*const bitrate_)();
    std::int32_t (*const fileSize_)();
    float (*const duration_)();
};

}  // namespace

TagControlReading AnalyseWithTagControl(const QString& path) {
    return Control::instance().read(path);
}

// The mark itself counts as cut: 2147483647 gives true and 2147483646 gives false, so a file of
// exactly that length is treated as cut too.
bool FileSizeWasCut(std::int64_t size) {
    return size >= INT32_MAX;
}

}  // namespace audioinfo
