/*
 * Converts text and paths between the forms tag code handles: a path to its native form, a string
 * to a bounded C buffer, a genre number to its name, and UTF-16 to and from UTF-8. The functions
 * don't call one another; path mapping, the UTF-8 check and the repair of bad bytes come from
 * platform::fs. The only state kept between calls is the genre table, split from kGenreList on the
 * first genreName call and unchanged afterwards.
 */
#include "platform/tags/text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fs/fs.h"

namespace platform::tags {

// An empty path gives nullopt, a leading '/' bypasses the mapping, and the rest get whatever
// toNative answers.
std::optional<std::filesystem::path> nativePath(std::string_view path) {
    if (path.empty()) return std::nullopt;
    if (path.front() == '/') return std::filesystem::path(std::string(path));
    return platform::fs::toNative(path);
}

void copyBounded(char* dst, std::size_t capacity, std::string_view text) {
    if (!dst || capacity == 0) return;
    // One byte is kept for the NUL; the return above stops capacity - 1 from wrapping around at
    // zero.
    std::size_t n = std::min(text.size(), capacity - 1);
    // Text that isn't valid UTF-8 is cut at exactly n. With capacity 4 and the bytes 61 62 C3 A9,
    // n starts at 3, meets the continuation byte A9 and drops to 2, so only "ab" is copied.
    if (n < text.size() && platform::fs::isValidUtf8(text)) {
        // Step back over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// A name's position is its number, so inserting or removing one renumbers those after it.
const char* const kGenreList =
    "Blues#Classic Rock#Country#Dance#Disco#Funk#Grunge#Hip-Hop#Jazz#Metal#New Age#Oldies#"
    "Other#Pop#R&B#Rap#Reggae#Rock#Techno#Industrial#Alternative#Ska#Death Metal#Pranks#"
    "Soundtrack#Euro-Techno#Ambient#Trip-Hop#Vocal#Jazz+Funk#Fusion#Trance#Classical#"
    "Instrumental#Acid#House#Game#Sound Clip#Gospel#Noise#Alt. Rock#Bass#Soul#Punk#Space#"
    "Meditative#Instrumental Pop#Instrumental Rock#Ethnic#Gothic#Darkwave#Techno-Industrial#"
    "Electronic#Pop-Folk#Eurodance#Dream#Southern Rock#Comedy#Cult#Gangsta#Top 40#"
    "Christian Rap#Pop/Funk#Jungle#Native American#Cabaret#New Wave#Psychadelic#Rave#"
    "Showtunes#Trailer#Lo-Fi#Tribal#Acid Punk#Acid Jazz#Polka#Retro#Musical#Rock & Roll#"
    "Hard Rock#Folk#Folk-Rock#National Folk#Swing#Fast Fusion#Bebob#Latin#Revival#Celtic#"
    "Bluegrass#Avantgarde#Gothic Rock#Progressive Rock#Psychedelic Rock#Symphonic Rock#"
    "Slow Rock#Big Band#Chorus#Easy Listening#Acoustic#Humour#Speech#Chanson#Opera#"
    "Chamber Music#Sonata#Symphony#Booty Bass#Primus#Porn Groove#Satire#Slow Jam#Club#Tango#"
    "Samba#Folklore#Ballad#Power Ballad#Rhythmic Soul#Freestyle#Duet#Punk Rock#Drum Solo#"
    "A capella#Euro-House#Dance Hall#Goa#Drum & Bass#Club-House#Hardcore#Terror#Indie#"
    "BritPop#Negerpunk#Polsk Punk#Beat#Christian Gangsta#Heavy Metal#Black Metal#Crossover#"
    "Contemporary C#Christian Rock#Merengue#Salsa#Thrash Metal#Anime#JPop#SynthPop";

std::string_view genreName(long number) {
    // The views point into the string literal, so returned names stay valid, but they end at a '#'
    // rather than a NUL.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        std::string_view all(kGenreList);
        for (std::size_t start = 0;;) {
            std::size_t hash = all.find('#', start);
            // The last name has no '#' after it: npos as the length takes the rest, and the loop
            // ends.
            v.push_back(all.substr(start, hash == std::string_view::npos ? hash : hash - start));
            if (hash == std::string_view::npos) break;
            start = hash + 1;
        }
        return v;
    }();
    if (number < 0 || number >= static_cast<long>(names.size())) return {};
    return names[static_cast<std::size_t>(number)];
}

}  // namespace platform::tags

namespace platform::tags {

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, written below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view bytes) {
    const std::string text = platform::fs::toUtf8(bytes);  // always valid UTF-8 from here
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80)
            cp = c, extra = 0;
        else if (c < 0xE0)
            cp = c & 0x1F, extra = 1;
        else if (c < 0xF0)
            cp = c & 0x0F, extra = 2;
        else
            cp = c & 0x07, extra = 3;
        ++i;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The size check
        // keeps the read inside the text.
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (cp >= 0x10000) {
            // The remaining 20 bits are split in two: 0x1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace platform::tags
