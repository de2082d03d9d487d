// The sound-device library, loaded the first time a program plays, records or asks for its
// devices.
#include "platform/media/audio_module.h"
#include "platform/tags/library.h"

namespace platform::media {

namespace {

const AudioModule* load() {
    // Kept loaded for the program's life, its exit too: never unloaded under a device.
    const auto* library =
        new platform::tags::SharedLibrary(platform::tags::SharedLibrary::open(kAudioModuleFile));
    using Entry = const AudioModule* (*)();
    const auto entry = reinterpret_cast<Entry>(library->symbol(kAudioModuleEntry));
    const AudioModule* module = entry ? entry() : nullptr;
    return module && module->version == kAudioModuleVersion ? module : nullptr;
}

}  // namespace

const AudioModule* audioModule() {
    static const AudioModule* const module = load();
    return module;
}

}  // namespace platform::media
