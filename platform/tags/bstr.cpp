/*
 * Keeps each string's byte count in the four bytes just before its characters; both makers go
 * through allocate, and the readers and bstrFree step back from the pointer to reach that count.
 */
#include "platform/tags/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::tags {
namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

Bstr allocate(const void* data, std::uint32_t byteLength) {
    // Two trailing NUL bytes so the result reads as terminated text in either width.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + byteLength + 2));
    if (!block) throw std::bad_alloc();
    // The count leaves out the two NULs: two UTF-16 units store 4, in a block of 10 bytes.
    std::memcpy(block, &byteLength, kPrefix);
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (byteLength) std::memcpy(block + kPrefix, data, byteLength);
    block[kPrefix + byteLength] = 0;
    block[kPrefix + byteLength + 1] = 0;
    return reinterpret_cast<Bstr>(block + kPrefix);
}

}  // namespace

Bstr bstrFromBytes(std::string_view bytes) {
    return allocate(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

Bstr bstrFromUtf16(std::u16string_view text) {
    return allocate(text.data(), static_cast<std::uint32_t>(text.size() * sizeof(char16_t)));
}

void bstrFree(Bstr s) {
    if (s) std::free(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

std::uint32_t bstrByteLength(const char16_t* s) {
    if (!s) return 0;
    std::uint32_t n;
    std::memcpy(&n, reinterpret_cast<const unsigned char*>(s) - kPrefix, kPrefix);
    return n;
}

std::uint32_t bstrLength(const char16_t* s) {
    // An odd last byte is not counted: 5 bytes give 2 units.
    return bstrByteLength(s) / sizeof(char16_t);
}

// The view points into the string, so it ends with bstrFree.
std::string_view bstrBytes(const char16_t* s) {
    if (!s) return {};
    return {reinterpret_cast<const char*>(s), bstrByteLength(s)};
}

std::u16string_view bstrText(const char16_t* s) {
    if (!s) return {};
    return {s, bstrLength(s)};
}

}  // namespace platform::tags
