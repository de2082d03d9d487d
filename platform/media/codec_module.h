#pragma once
// What the codec library (libmlw_media_codec.so, the one part of the suite on the FFmpeg
// libraries) gives the programs that load it: one table of its entry points. Loaded when
// first used, FFmpeg and the hundred libraries it brings cost a program nothing at its start.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/media/codec.h"

namespace platform::media {

struct CodecModule {
    // The table's layout: a library built from other sources is refused.
    int version;
    void* (*newDecoder)();
    void (*deleteDecoder)(void*);
    // `giveUp` is the caller's, asked for as long as the decoder lives.
    int (*decoderOpen)(void*, const std::string&, bool allowNetwork,
                       const std::function<bool()>* giveUp);
    long (*decoderRead)(void*, Samples&, long maxFrames);
    bool (*decoderSeekMs)(void*, std::int64_t);
    std::int64_t (*decoderDurationMs)(const void*);
    std::map<std::string, std::string> (*decoderTags)(const void*);
    void* (*newEncoder)();
    void (*deleteEncoder)(void*);
    int (*encoderOpen)(void*, const std::string&, const EncodeSettings&);
    int (*encoderWrite)(void*, const std::int16_t*, long);
    int (*encoderFinish)(void*);
    std::int64_t (*probeDurationMs)(const std::string&);
    std::string (*embeddedPicture)(const std::string&, std::string*);
    int (*decodeFile)(const std::string&, Samples&);
    const std::vector<AcmCodec>& (*acmCodecs)();
    bool (*haveEncoder)(const std::string&);
};

inline constexpr int kCodecModuleVersion = 1;
inline constexpr char kCodecModuleFile[] = "libmlw_media_codec.so";
inline constexpr char kCodecModuleEntry[] = "mlw_media_codec_module";

}  // namespace platform::media
