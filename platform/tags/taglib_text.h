#pragma once
// TagLib strings as the suite's text. ISO-8859-1 is what the tag formats promise, but
// real files carry UTF-8 or Windows-1252 bytes in those fields; the bytes are decoded
// again by the suite's rule (UTF-8 where valid, else Windows-1252).
#include <taglib/tstring.h>

#include <string>

namespace platform::tags {

std::string utf8(const TagLib::String& s, bool storedAsLatin1);

}  // namespace platform::tags
