#pragma once
// The tag library's functions as this suite's stand-in exports them, bound by name at run
// time. Texts go in as NUL-terminated UTF-16 and come back as OLE strings (see bstr.h)
// that the caller frees. The library remembers the file analysed last, one for each calling
// thread; the Get functions describe the calling thread's until its next analysis.
#include <cstdint>

#include "platform/tags/bstr.h"

namespace platform::tags::audiogenie {

// Format codes of AUDIOAnalyzeFile. 0 and WAV name no song; callers rely on MP3, AAC and
// the MP4 family having the codes 1, 8 and 9.
enum Format : std::int16_t {
    Unknown = 0,
    Mpeg = 1,
    OggVorbis = 2,
    Flac = 3,
    Wma = 4,
    Wav = 5,
    MonkeysAudio = 6,
    Musepack = 7,
    Aac = 8,
    Mp4 = 9,
    WavPack = 10,
    Opus = 11,
    Aiff = 12,
    TrueAudio = 13,
    Speex = 14,
};

}  // namespace platform::tags::audiogenie

// A byte array handed to the library by reference: the library may fill, resize or
// replace `data`, always as a block of the C heap, and sets `size`.
struct MlwByteArray {
    unsigned char* data;
    std::int32_t size;
};

extern "C" {
std::int16_t AUDIOAnalyzeFile(const char16_t* fileName);
// As AUDIOAnalyzeFile, answered from the file's first `headSize` bytes where they hold all
// that its first look reads (a caller copying the file has them already), else from the
// file; `fileSize` is the file's size in bytes.
std::int16_t AUDIOAnalyzeFileHead(const char16_t* fileName, const unsigned char* head,
                                  std::int32_t headSize, std::int64_t fileSize);
std::int16_t AUDIOFormatIsValid();
platform::tags::Bstr GetAUDIOTitle();
platform::tags::Bstr GetAUDIOArtist();
platform::tags::Bstr GetAUDIOAlbum();
platform::tags::Bstr GetAUDIOGenre();
platform::tags::Bstr GetAUDIOComment();
platform::tags::Bstr GetAUDIOYear();
platform::tags::Bstr GetAUDIOTrack();
std::int32_t AUDIOGetBitrate();   // kbit/s
float AUDIOGetDuration();         // seconds
std::int32_t AUDIOGetFileSize();  // bytes, at most 2^31 - 1
std::int32_t AUDIOGetSampleRate();
std::int32_t AUDIOGetChannels();
std::int32_t AUDIOGetLastErrorNumber();
platform::tags::Bstr AUDIOGetLastErrorText();
platform::tags::Bstr AUDIOGetLastFile();  // a byte string: the path as UTF-8
platform::tags::Bstr AUDIOGetVersion();
platform::tags::Bstr GetAudioGenieVersion();
}
