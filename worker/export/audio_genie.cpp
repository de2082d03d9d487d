/*
 * Forwards two calls to functions looked up by name in the tag library, which is opened at first
 * use and shared by all controls; a missing function gives 0.
 */
#include "worker/export/audio_genie.h"

#include "platform/tags/library.h"
#include "platform/tags/names.h"

namespace {

platform::tags::SharedLibrary& library() {
    static platform::tags::SharedLibrary lib =
        platform::tags::SharedLibrary::open(platform::tags::kAudioGenieLibrary);
    return lib;
}

}  // namespace

int AudioGenieControl::AUDIOAnalyzeFile(const QString& fileName) {
    using Fn = std::int16_t (*)(const char16_t*);
    auto fn = reinterpret_cast<Fn>(library().symbol("AUDIOAnalyzeFile"));
    if (!fn) return 0;
    // The UTF-16 text ends in a zero and belongs to fileName, which outlives the call.
    return fn(reinterpret_cast<const char16_t*>(fileName.utf16()));
}

int AudioGenieControl::AUDIOGetBitrate() {
    using Fn = std::int32_t (*)();
    auto fn = reinterpret_cast<Fn>(library().symbol("AUDIOGetBitrate"));
    return fn ? fn() : 0;
}
