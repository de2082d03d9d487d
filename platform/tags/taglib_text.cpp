/*
 * Converts TagLib strings to UTF-8.
 */
#include "platform/tags/taglib_text.h"

#include "platform/fs/fs.h"

namespace platform::tags {

std::string utf8(const TagLib::String& s, bool storedAsLatin1) {
    // A non-Unicode to8Bit recovers the stored bytes, one per character.
    if (storedAsLatin1) return platform::fs::toUtf8(s.to8Bit(false));
    return s.to8Bit(true);
}

}  // namespace platform::tags
