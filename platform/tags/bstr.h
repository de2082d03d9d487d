#pragma once
// OLE automation strings as the suite's tag libraries hand them across their C
// interfaces: a length-prefixed buffer whose pointer addresses the characters. All
// parties allocate through the C library's heap, so a string made by one shared
// library can be freed by any other.
#include <cstdint>
#include <string_view>

namespace platform::tags {

using Bstr = char16_t*;

// A string holding exactly these bytes (a "byte string"), followed by two NULs.
Bstr bstrFromBytes(std::string_view bytes);
// A string of UTF-16 code units, followed by a NUL unit.
Bstr bstrFromUtf16(std::u16string_view text);
// Frees a string from either maker; a null string is ignored.
void bstrFree(Bstr s);
// Length in bytes and in UTF-16 units; 0 for a null string.
std::uint32_t bstrByteLength(const char16_t* s);
std::uint32_t bstrLength(const char16_t* s);

// The bytes of a byte string and the units of a text string, copied out.
std::string_view bstrBytes(const char16_t* s);
std::u16string_view bstrText(const char16_t* s);

}  // namespace platform::tags
