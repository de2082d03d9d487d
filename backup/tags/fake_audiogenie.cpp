// A tag library that records what reaches it, for the binding's conversions that the real
// stand-in gives no way to see (argument order, narrowing, null strings, arrays).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tags/audiogenie.h"
#include "platform/tags/bstr.h"
#include "platform/tags/text.h"

namespace {
std::string gLog;
std::int16_t gNextFlag = 0;

std::string u8(const char16_t* s) {
    return s ? platform::tags::utf16ToUtf8(s) : "<null>";
}
void log(const std::string& line) {
    gLog += line + "\n";
}
}  // namespace

extern "C" {

// The calls so far, one line each; reading empties the log.
const char* FakeAudioGenieLog() {
    static std::string last;
    last = gLog;
    gLog.clear();
    return last.c_str();
}
void FakeAudioGenieSetFlag(std::int16_t value) {
    gNextFlag = value;
}

std::int16_t AUDIOAnalyzeFile(const char16_t* file) {
    log("AUDIOAnalyzeFile " + std::to_string(reinterpret_cast<std::uintptr_t>(file)));
    return static_cast<std::int16_t>(0xFFFF);
}
platform::tags::Bstr GetAUDIOTitle() {
    return nullptr;
}
platform::tags::Bstr GetAPEUserItem(const char16_t* key) {
    log("GetAPEUserItem " + u8(key));
    return platform::tags::bstrFromUtf16(u"value of " + std::u16string(key));
}
int SetAPEUserItem(const char16_t* key, const char16_t* value) {
    log("SetAPEUserItem " + u8(key) + " " + u8(value));
    return 99;
}
std::int16_t GetMPEGAnalyzeAllFrames() {
    return gNextFlag;
}
void SetMPEGAnalyzeAllFrames(std::int16_t value) {
    log("SetMPEGAnalyzeAllFrames " + std::to_string(value));
}
std::int32_t GetID3V2PlayCounter() {
    return -42;
}
std::int16_t ID3V2SetSyncLyric(std::int32_t n, const char16_t* a, const char16_t* b,
                               const char16_t* c, std::int16_t x, std::int16_t y) {
    log("ID3V2SetSyncLyric " + std::to_string(n) + " " + u8(a) + " " + u8(b) + " " + u8(c) + " " +
        std::to_string(x) + " " + std::to_string(y));
    return 1;
}
std::int16_t ID3V2SetPictureArray(MlwByteArray* array, const char16_t* text, std::int16_t v,
                                  std::int16_t n) {
    log("ID3V2SetPictureArray " + std::to_string(array->size) + " " + u8(text) + " " +
        std::to_string(v) + " " + std::to_string(n));
    // Replaces the caller's array with a new one of three bytes.
    std::free(array->data);
    array->data = static_cast<unsigned char*>(std::malloc(3));
    std::memcpy(array->data, "abc", 3);
    array->size = 3;
    return 2;
}
void ID3V2GetPictureArray(std::int32_t, MlwByteArray*) {}
void MP4GetPictureArray(std::int32_t n, MlwByteArray* array) {
    array->data = static_cast<unsigned char*>(std::realloc(array->data, 4));
    std::memset(array->data, n, 4);
    array->size = 4;
}
}
