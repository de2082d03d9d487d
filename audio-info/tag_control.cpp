#include "audio-info/tag_control.h"

#include <climits>
#include <mutex>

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
    // Analysis and read-back under one lock: the library answers for the file it analysed
    // last, so two readers must not interleave.
    TagControlReading read(const QString& path) {
        TagControlReading r;
        std::lock_guard lock(mutex_);
        auto analyse =
            reinterpret_cast<std::int16_t (*)(const char16_t*)>(lib_.symbol("AUDIOAnalyzeFile"));
        if (!analyse) return r;
        r.format = analyse(reinterpret_cast<const char16_t*>(path.utf16()));
        if (r.format == 0) return r;
        r.title = text("GetAUDIOTitle");
        r.album = text("GetAUDIOAlbum");
        r.artist = text("GetAUDIOArtist");
        r.bitrate = number<std::int32_t>("AUDIOGetBitrate");
        r.comment = text("GetAUDIOComment");
        r.fileSize = number<std::int32_t>("AUDIOGetFileSize");
        r.genre = text("GetAUDIOGenre");
        r.duration = number<float>("AUDIOGetDuration");
        r.track = text("GetAUDIOTrack");
        r.year = text("GetAUDIOYear");
        return r;
    }

private:
    Control() : lib_(platform::tags::SharedLibrary::open(platform::tags::kAudioGenieLibrary)) {}

    QString text(const char* member) const {
        auto fn = reinterpret_cast<platform::tags::Bstr (*)()>(lib_.symbol(member));
        if (!fn) return {};
        platform::tags::Bstr s = fn();
        const std::u16string_view units = platform::tags::bstrText(s);
        QString out = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
        platform::tags::bstrFree(s);
        return out;
    }
    template <typename T>
    T number(const char* member) const {
        auto fn = reinterpret_cast<T (*)()>(lib_.symbol(member));
        return fn ? fn() : T{};
    }

    platform::tags::SharedLibrary lib_;
    std::mutex mutex_;
};

}  // namespace

TagControlReading AnalyseWithTagControl(const QString& path) {
    return Control::instance().read(path);
}

bool FileSizeWasCut(std::int64_t size) {
    return size >= INT32_MAX;
}

}  // namespace audioinfo
