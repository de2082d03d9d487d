#pragma once
// Small text and path helpers shared by the tag components (no Qt, no TagLib).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::tags {

// The native form of a path handed to a tag component: Windows form through the drive
// map, or a native absolute path as it is.
std::optional<std::filesystem::path> nativePath(std::string_view path);

// Copies text into a fixed buffer of `capacity` bytes, always NUL-terminated. A cut never
// splits a UTF-8 character, so the answer stays valid text.
void copyBounded(char* dst, std::size_t capacity, std::string_view text);

// The 148 genre names of ID3v1, numbers 0 to 147, joined by '#', in the spellings the
// suite shows. Out-of-range numbers (255 marks "no genre") give an empty name.
extern const char* const kGenreList;
std::string_view genreName(long number);

}  // namespace platform::tags

namespace platform::tags {
// UTF-16 <-> UTF-8; unpaired surrogates and invalid bytes become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
}  // namespace platform::tags
