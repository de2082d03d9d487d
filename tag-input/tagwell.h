#pragma once
// Tagwell's C interface: one named tag field of one audio file per call. Callers bind it
// by file name at run time (platform/tags/names.h).
//
// GetFileInfo(path, field): `path` is the file's path as UTF-8 (Windows form or native);
// `field` is a writable buffer of at least 151 bytes holding the field name. The answer
// replaces the name in the buffer and comes back as a new byte string (bstr.h) that the
// caller frees. An answer equal to the field name means the file has no such value.
// IsDLLUsable(): 1 when both tag components were found, else 0.
#include <cstdint>

#include "platform/tags/bstr.h"

extern "C" {
platform::tags::Bstr GetFileInfo(const char* path, char* field);
std::int32_t IsDLLUsable();
}

namespace tagwell {
inline constexpr int kFieldBufferSize = 151;
using GetFileInfoFn = platform::tags::Bstr (*)(const char*, char*);
using IsDLLUsableFn = std::int32_t (*)();
}  // namespace tagwell
