/*
 * Turns config.xml into settings and then loads the playlist. load() picks the path, parse() reads
 * the whole file and passes its characters to scan(), and scan() splits them into tags and texts
 * for the virtual handlers. A closing tag is reported before the text in front of it, so
 * StreamConfig remembers the tag's name and gives the next text to that setting. Names match in
 * any case, and unknown ones are ignored.
 */
#include "stream-server/stream_config.h"

#include <cerrno>
#include <cstdint>

#include "platform/fs/fs.h"
#include "stream-server/console.h"
#include "stream-server/paths.h"
#include "stream-server/station_files.h"

namespace brindle {

// Stops at the first character that is no digit: "128kbps" gives 128 and " -12x" gives -12.
int textToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) {
            // One past the maximum is enough to mark an overflow and keeps the 64-bit value from
            // overflowing on long input. Negated it is exactly INT32_MIN, so "-99999999999" gives
            // -2147483648, while the positive form is cut to 2147483647 below.
            value = static_cast<std::int64_t>(INT32_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int>(value);
}

namespace {

// Relies on referenceValue() to rule out surrogates and values above 0x10FFFF. The first byte
// carries the length and the top bits, each later one six bits: 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character a reference names ("amp", "#38", "#x26"), or 0 for none.
std::uint32_t referenceValue(std::string_view name) {
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name.size() < 2 || name[0] != '#') return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // Eight digits are the most that cannot overflow 32 bits in hexadecimal (0xFFFFFFFF), so the
    // range check below sees the true value.
    if (digits.empty() || digits.size() > 8) return 0;
    std::uint32_t value = 0;
    for (char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9')
            v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
        if (v < 0) return 0;
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(v);
    }
    // No control characters (a line break would end a header line the value goes into), no
    // surrogate halves and nothing beyond Unicode: such a reference stays as written.
    if (value < 0x20 || value == 0x7F || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return value;
}

}  // namespace

// Goes over the text once and does not decode its own output: "&amp;lt;" becomes "&lt;", not "<".
std::string decodeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::size_t end = text.find(';', i + 1);
            // The longest reference accepted, "#x" with eight digits, puts the semicolon 11 places
            // after the "&". The bound also keeps a stray "&" from pairing with a semicolon far
            // off.
            if (end != std::string_view::npos && end - i <= 12) {
                if (const std::uint32_t c = referenceValue(text.substr(i + 1, end - i - 1))) {
                    appendUtf8(out, c);
                    // The loop's own increment then steps past the semicolon.
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool TagReader::parse(const std::filesystem::path& file) {
    // The settings lie on the iPod: read beneath their folder like every file of the station.
    auto folder = StationFolder::open(file.parent_path().empty() ? "." : file.parent_path());
    std::optional<std::string> bytes;
    if (folder) bytes = folder->readFile(file.filename(), kMaxSettingsBytes);
    // errno is left as the failed open or read set it, for load() to report.
    if (!bytes) return false;
    onStartDocument();
    // Text mode: CR LF becomes LF.
    std::string chars;
    chars.reserve(bytes->size());
    for (std::size_t k = 0; k < bytes->size(); ++k) {
        const char c = (*bytes)[k];
        // Only a CR directly before an LF is dropped; a lone one stays in the text.
        if (c == '\r' && k + 1 < bytes->size() && (*bytes)[k + 1] == '\n') continue;
        chars.push_back(c);
    }
    scan(chars);
    onEndDocument();
    return true;
}

// For "<port>80</port>" the first ">" reports the start tag, "80" gathers in text_, and the second
// ">" reports the end tag "port" and then the text "80". State and partial strings live in
// members, so input may be split anywhere.
void TagReader::scan(std::string_view chars) {
    for (char c : chars) {
        if (c == '<') state_ = 1;
        if (c != '<' && c != '>') {
            if (state_ == 1)
                tag_.push_back(c);
            else if (state_ == 2)
                text_.push_back(c);
        }
        if (c == '>') {
            state_ = 2;
            std::string tag = std::move(tag_);
            // A moved-from string has no guaranteed content, so it is emptied before the next tag
            // gathers in it.
            tag_.clear();
            dispatchTag(tag);
            if (!text_.empty()) {
                // The text that stood before the tag this '>' closes, handed over after it.
                std::string text = std::move(text_);
                text_.clear();
                onText(text);
            }
        }
    }
}

void TagReader::dispatchTag(const std::string& tag) {
    // A ">" with no tag text before it ends up here and reports nothing.
    if (tag.empty()) return;
    std::size_t slash = tag.find('/');
    if (slash != std::string::npos && tag.size() > 2)
        onEndTag(tag.substr(slash + 1));
    else
        onStartTag(tag);
}

void StreamConfig::onEndTag(const std::string& name) {
    pendingName_ = name;
    hasPendingName_ = true;
}

void StreamConfig::onText(const std::string& raw) {
    // Text that no end tag is waiting for, such as the line break after a setting already stored,
    // is dropped.
    if (!hasPendingName_) return;
    const std::string text = decodeMarkup(raw);
    std::string name = platform::fs::lowerAscii(pendingName_);
    // The name serves for one text only; left set, the white space after the element would
    // overwrite the value.
    hasPendingName_ = false;
    pendingName_.clear();
    if (name == "server") {
        server_ = text;
    } else if (name == "port") {
        port_ = textToInt(text);
        // Text without digits also converts to 0 and so gets the default port.
        if (port_ == 0) port_ = 7777;
    } else if (name == "randomize") {
        randomize_ = textToInt(text);
    } else if (name == "mp3filespath") {
        mp3filespath_ = text;
    } else if (name == "icy-name") {
        icyName_ = text;
    } else if (name == "icy-notice1") {
        icyNotice1_ = text;
    } else if (name == "icy-notice2") {
        icyNotice2_ = text;
    } else if (name == "icy-genre") {
        icyGenre_ = text;
    } else if (name == "icy-url") {
        icyUrl_ = text;
    } else if (name == "icy-br") {
        icyBr_ = text;
    } else if (name == "icy-pub") {
        icyPub_ = text;
    } else if (name == "icy-metaint") {
        // Kept both as written and as a number; text without digits gives the number 0.
        icyMetaintText_ = text;
        metaint_ = textToInt(text);
    }
}

bool StreamConfig::load(const std::string& configDir, const std::string& musicDir,
                        Console& console) {
    std::string path;
    if (configDir.size() > 2) {
        console.print("DEBUG: Got a configDir...\n");
        path = configDir + "\\config.xml";
    } else {
        path = "config.xml";
    }
    auto native = nativePathOf(path);
    if (!native) return false;
    if (!parse(*native)) {
        // A missing file is passed over without a message; other reasons are printed.
        if (errno != ENOENT) console.print("config.xml not read: " + refusalText(errno) + "\n");
        return false;
    }
    // Has to follow parse(), because randomize_ comes from the file just read.
    return playlist_.load(randomize_, musicDir, console);
}

}  // namespace brindle
