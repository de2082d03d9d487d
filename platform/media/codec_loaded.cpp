// The codec's entry points as the programs call them, each passed on to the codec library,
// which is loaded the first time one is asked for (or ahead, by loadCodecAhead). Without the
// library a program still runs: nothing decodes or encodes, and every call says so.
#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/media/codec.h"
#include "platform/media/codec_module.h"
#include "platform/process/thread_parts.h"
#include "platform/tags/library.h"

namespace platform::media {

namespace {

const CodecModule* load() {
    // Kept loaded for the program's life, its exit too: never unloaded under a decoder.
    const auto* library =
        new platform::tags::SharedLibrary(platform::tags::SharedLibrary::open(kCodecModuleFile));
    using Entry = const CodecModule* (*)();
    const auto entry = reinterpret_cast<Entry>(library->symbol(kCodecModuleEntry));
    const CodecModule* module = entry ? entry() : nullptr;
    return module && module->version == kCodecModuleVersion ? module : nullptr;
}

// Those waiting to hear that the library is loaded (whenCodecLoaded).
struct Waiting {
    std::mutex lock;
    std::atomic<bool> told{false};
    std::vector<std::function<void()>> waiting;
};

Waiting& waiting() {
    static Waiting w;
    return w;
}

void tellLoaded() {
    Waiting& w = waiting();
    std::vector<std::function<void()>> told;
    {
        const std::lock_guard<std::mutex> held(w.lock);
        if (w.told.exchange(true)) return;
        told.swap(w.waiting);
    }
    for (const auto& tell : told) tell();
}

// The library, loaded once whichever thread asks first; the others wait for it.
const CodecModule* codec() {
    static const CodecModule* const module = load();
    if (!waiting().told.load(std::memory_order_acquire)) tellLoaded();
    return module;
}

// The load begun ahead; a program that ends waits for it rather than unmapping under it.
struct Ahead {
    std::once_flag begun;
    platform::process::Beside<void> loading;
};

Ahead& ahead() {
    static Ahead a;
    return a;
}

}  // namespace

void loadCodecAhead() {
    Ahead& a = ahead();
    std::call_once(a.begun, [&a] {
        try {
            a.loading = platform::process::Beside<void>([] { codec(); });
        } catch (const std::system_error&) {
            // No thread to be had: the library is loaded when first asked for.
        }
    });
}

void whenCodecLoaded(std::function<void()> loaded) {
    Waiting& w = waiting();
    {
        const std::lock_guard<std::mutex> held(w.lock);
        if (!w.told) {
            w.waiting.push_back(std::move(loaded));
            return;
        }
    }
    loaded();
}

void waitForCodecLoad() {
    Ahead& a = ahead();
    // Marked begun when it never was: no load ahead begins after the wait.
    std::call_once(a.begun, [] {});
    a.loading.wait();
}

struct Decoder::Impl {
    void* decoder = nullptr;  // the library's, made at the first open
    ~Impl() {
        if (decoder) codec()->deleteDecoder(decoder);
    }
};

Decoder::Decoder() : d(std::make_unique<Impl>()) {}
Decoder::~Decoder() = default;

int Decoder::open(const std::string& pathOrUrl, bool allowNetwork) {
    const CodecModule* m = codec();
    if (!m) return err::NoDriver;
    if (!d->decoder) d->decoder = m->newDecoder();
    return m->decoderOpen(d->decoder, pathOrUrl, allowNetwork, &giveUp_);
}

long Decoder::read(Samples& out, long maxFrames) {
    return d->decoder ? codec()->decoderRead(d->decoder, out, maxFrames) : err::NoSound;
}

bool Decoder::seekMs(std::int64_t ms) {
    return d->decoder && codec()->decoderSeekMs(d->decoder, ms);
}

std::int64_t Decoder::durationMs() const {
    return d->decoder ? codec()->decoderDurationMs(d->decoder) : 0;
}

std::map<std::string, std::string> Decoder::tags() const {
    return d->decoder ? codec()->decoderTags(d->decoder) : std::map<std::string, std::string>{};
}

struct Encoder::Impl {
    void* encoder = nullptr;  // the library's, made at the first open
    ~Impl() {
        if (encoder) codec()->deleteEncoder(encoder);
    }
};

Encoder::Encoder() : d(std::make_unique<Impl>()) {}
Encoder::~Encoder() = default;

int Encoder::open(const std::string& path, const EncodeSettings& settings) {
    const CodecModule* m = codec();
    if (!m) return err::NoDriver;
    if (!d->encoder) d->encoder = m->newEncoder();
    return m->encoderOpen(d->encoder, path, settings);
}

int Encoder::write(const std::int16_t* frames, long count) {
    return d->encoder ? codec()->encoderWrite(d->encoder, frames, count) : err::NoSound;
}

int Encoder::finish() {
    return d->encoder ? codec()->encoderFinish(d->encoder) : err::NoSound;
}

std::int64_t probeDurationMs(const std::string& path) {
    const CodecModule* m = codec();
    return m ? m->probeDurationMs(path) : -1;
}

std::string embeddedPicture(const std::string& path, std::string* ext) {
    const CodecModule* m = codec();
    return m ? m->embeddedPicture(path, ext) : std::string();
}

int decodeFile(const std::string& path, Samples& out) {
    const CodecModule* m = codec();
    return m ? m->decodeFile(path, out) : err::NoDriver;
}

const std::vector<AcmCodec>& acmCodecs() {
    static const std::vector<AcmCodec> none;
    const CodecModule* m = codec();
    return m ? m->acmCodecs() : none;
}

bool haveEncoder(const std::string& ffmpegName) {
    const CodecModule* m = codec();
    return m && m->haveEncoder(ffmpegName);
}

}  // namespace platform::media
