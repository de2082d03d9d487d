/*
 * Parses a gnuPod XML document of songs and playlists into a WorkFile, formats one back to text,
 * and puts new versions in place on disk. Parser walks the text with a single position and decodes
 * attribute values; elementLine and formatWorkFile go the other way through appendEscaped. Every
 * writeFileAtomically overload ends in the one taking a NextPart, which fills a temp file beside
 * the target and then exchanges names; replaceWorkFile wraps it in a lock on the existing file.
 * keepWorkFileBase may make the base a second name of the work file, and separateWorkFile undoes
 * that sharing by giving the work file bytes of its own.
 */
#include "outside/ipoddb/work_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fs/checked_replace.h"
#include "platform/fs/fs.h"
#include "platform/process/long_thread.h"

namespace ipoddb {

// The first match wins when a key occurs twice. The pointer leads into `attrs` itself, so it is
// good until the list grows, is sorted or goes away; null means the key is absent, while an empty
// value still gives a pointer.
const std::string* findAttribute(const Attributes& attrs, std::string_view name) {
    for (const auto& [key, value] : attrs) {
        if (key == name) return &value;
    }
    return nullptr;
}

// The fallback stands in for a missing key, not for an empty value: a key stored with no text
// comes back as an empty string.
std::string attributeOr(const Attributes& attrs, std::string_view name, std::string_view fallback) {
    const std::string* v = findAttribute(attrs, name);
    return v ? *v : std::string(fallback);
}

// A key already there keeps its place in the list and just its value changes; a new one goes to
// the end. With a doubled key the first is changed, the same one findAttribute returns.
void setAttribute(Attributes& attrs, std::string_view name, std::string value) {
    for (auto& [key, v] : attrs) {
        if (key == name) {
            v = std::move(value);
            return;
        }
    }
    attrs.emplace_back(std::string(name), std::move(value));
}

namespace {

// Takes a code point the caller has already checked: decodeValue refuses surrogates, zero and
// anything above 0x10FFFF before calling. Example: 0xE9 is below 0x800, so it becomes 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Digits come out lowest first and are then copied in reverse, so 0x20ac fills the buffer as c, a,
// 0, 2. The loop runs at least once, which writes zero as "0"; 32 bits give at most eight digits,
// within the nine of the buffer.
void appendHex(std::string& out, std::uint32_t v) {
    char buf[9];
    int n = 0;
    do {
        buf[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v);
    while (n) out += buf[--n];
}

// Length of the UTF-8 sequence at s (0 when it is not a valid one) and its code point.
int decodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len;
    // The lead byte tells the length and gives the top bits. 0xC0 and 0xC1 are left out since they
    // could only start an overlong form of an ASCII character, and leads above 0xF4 would pass
    // 0x10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    // Each following byte adds six bits. For E2 82 AC the lead leaves 2, then 2 << 6 | 2 = 0x82,
    // then 0x82 << 6 | 0x2C = 0x20AC.
    for (int k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Lengths alone do not make a sequence valid: a value that would fit a shorter form, one past
    // the end of Unicode, and a UTF-16 surrogate are all refused here.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Characters that stand for themselves: most of every value.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    // The apostrophe counts as plain because elementLine puts its values between double quotes,
    // where it needs no escape. Bytes from 0x80 up stay false, so they reach the UTF-8 step of
    // appendEscaped.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != '"';
    return plain;
}();

}  // namespace

// Gives 0 when the first byte needs handling or the text is empty, and the full size when nothing
// in it does. appendEscaped relies on that 0 to know it must look at the byte itself.
std::size_t plainPrefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    return i;
}

void appendEscaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Copied a run at a time.
        if (const std::size_t run = plainPrefix(s.substr(i))) {
            out.append(s.data() + i, run);
            // The loop's own ++i supplies the last step, and the run is at least 1 here, so the
            // subtraction cannot wrap. In "ab&c" the run is 2, i goes to 1 and then to 2, right on
            // the '&'.
            i += run - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                default:
                    out += char(c);
            }
        } else if (c == '\r') {
            // Windows line ends become one break, as a single line break.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            // Written as a character reference because an XML reader turns a bare line break
            // inside an attribute value into a space. A '\r' without a '\n' after it counts as a
            // break too.
            out += "&#x0a;";
        } else if (c == '\n') {
            out += "&#x0a;";
        } else if (c >= 0x80) {
            std::uint32_t cp = 0;
            const int len = decodeUtf8(s, i, cp);
            if (len == 0) continue;  // not text: dropped rather than written as a broken byte
            // Steps over the rest of the sequence; the loop adds the final one. The bytes E2 82 AC
            // thus become the one reference &#x20ac; and the output stays pure ASCII. An invalid
            // lead skips one byte only, so decoding picks up again at the next.
            i += len - 1;
            if (cp == 0xFFFE) continue;
            out += "&#x";
            appendHex(out, cp);
            out += ';';
        }
        // Other control characters are not allowed in XML 1.0 and are dropped.
    }
}

std::string escapeValue(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 8);
    appendEscaped(out, utf8);
    return out;
}

// Turns the text between the quotes into UTF-8 with its references resolved. The first pass looks
// for what makes work necessary, so a value without '&' in valid text is returned as a plain copy.
std::string decodeValue(std::string_view raw) {
    bool plain = true;
    bool ascii = true;
    for (char ch : raw) {
        if (ch == '&')
            plain = false;
        else if (static_cast<unsigned char>(ch) >= 0x80)
            ascii = false;
    }
    std::string text;
    // The whole value is converted at once when it is not valid UTF-8, before references are
    // resolved, since those append UTF-8 of their own. `text` holds the converted bytes that `raw`
    // then views, so it must live as long as the loop below.
    if (!ascii && !platform::fs::isValidUtf8(raw)) {
        text = platform::fs::toUtf8(raw);
        raw = text;
    }
    if (plain) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        // A ';' far off belongs to other text, so the '&' stays as it is. The longest usual
        // reference, such as &#x10FFFF;, has its ';' 9 places after the '&', well within the 12.
        if (semi == std::string_view::npos || semi - i > 12) {
            out += '&';
            continue;
        }
        const std::string_view ent = raw.substr(i + 1, semi - i - 1);
        bool ok = true;
        if (ent == "amp")
            out += '&';
        else if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            std::uint32_t cp = 0;
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            std::size_t k = hex ? 2 : 1;
            // A bare "#x" has no digits to read and is not a reference; a lone "#" was already
            // turned away by the size test.
            if (k >= ent.size()) ok = false;
            for (; ok && k < ent.size(); ++k) {
                const char d = ent[k];
                int v;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                else {
                    ok = false;
                    break;
                }
                // The range is checked after each digit, so cp is at most 0x10FFFF before the next
                // multiplication and 0x10FFFF * 16 + 15 still fits 32 bits. Checking once after
                // the loop would let a long run of digits wrap round to a valid value.
                cp = cp * (hex ? 16 : 10) + v;
                if (cp > 0x10FFFF) ok = false;
            }
            if (ok && (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
            if (ok) appendUtf8(out, cp);
        } else {
            ok = false;
        }
        if (!ok) {
            // Writes just the '&' and leaves i on it, so the characters after it are read as
            // ordinary text: "&foo;" comes back as "&foo;".
            out += '&';  // not an entity: kept as the text it is
            continue;
        }
        // Lands on the ';' and the loop's ++i passes it.
        i = semi;
    }
    return out;
}

// Tells whether `stored` would come back as `line` after being written and read. The round trip is
// what matters: stored "a\r\nb" is escaped as a&#x0a;b and decoded as "a\nb", so it matches a line
// of that form although the strings differ. The cheap comparison spares most of that work when
// they are equal.
bool readsAs(std::string_view stored, std::string_view line) {
    return stored == line || decodeValue(escapeValue(stored)) == line;
}

// Takes its own copy of the attributes because it sorts them by key; the caller's order is
// untouched. A stable sort keeps doubled keys in their order, so the first one still wins when the
// line is read back. Attributes title=B and id=7 are written as id="7" title="B", each followed by
// a space. `open` leaves the element for the caller to close.
std::string elementLine(std::string_view name, Attributes attrs, bool open) {
    if (!std::is_sorted(attrs.begin(), attrs.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; }))
        std::stable_sort(attrs.begin(), attrs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string line;
    line.reserve(64 + attrs.size() * 24);
    line += '<';
    line += name;
    line += ' ';
    for (const auto& [key, value] : attrs) {
        line += key;
        line += "=\"";
        appendEscaped(line, value);
        line += "\" ";
    }
    line += open ? ">" : "/>";
    return line;
}

namespace {

class Parser {
public:
    // Holds a view and a pointer, not copies: the text and the sink must outlive run(). A null
    // sink means songs are collected in the WorkFile.
    Parser(std::string_view text, const SongSink* sink) : s_(text), sink_(sink) {}

    // Meant to be called once, since it moves the result out and leaves the position at the end.
    // Anything but blanks, comments or processing instructions after the document element is an
    // error, so two files run together are refused rather than half read.
    WorkFile run() {
        skipProlog();
        Tag root;
        startTag(root);
        if (root.name != "gnuPod")
            fail("the document element is <" + root.name + ">, not <gnuPod>");
        if (!root.selfClosing) rootChildren();
        skipMisc();
        if (p_ < s_.size()) fail("text after </gnuPod>");
        return std::move(wf_);
    }

private:
    struct Tag {
        std::string name;
        Attributes attrs;
        bool selfClosing = false;
    };

    [[noreturn]] void fail(const std::string& why) const {
        const std::size_t at = std::min(p_, s_.size());
        const long line = 1 + std::count(s_.begin(), s_.begin() + at, '\n');
        throw ParseError("line " + std::to_string(line) + ": " + why);
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':';
    }

    // p_ may equal the size of the text, where substr gives an empty view and the test is simply
    // false. It must not go beyond, as substr would then throw; the callers advance it only over
    // characters they have found.
    bool at(std::string_view lit) const { return s_.substr(p_, lit.size()) == lit; }

    void skipSpace() {
        while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
    }

    void skipPast(std::string_view end, const char* what) {
        const std::size_t e = s_.find(end, p_);
        if (e == std::string_view::npos) fail(std::string("unterminated ") + what);
        p_ = e + end.size();
    }

    // Blanks, comments and processing instructions between elements.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (at("<!--"))
                skipPast("-->", "comment");
            else if (at("<?"))
                skipPast("?>", "processing instruction");
            else
                return;
        }
    }

    void skipProlog() {
        // A UTF-8 byte order mark is passed over first, since the blank skipping below would not
        // recognise it.
        if (at("\xEF\xBB\xBF")) p_ += 3;
        for (;;) {
            skipMisc();
            if (at("<!DOCTYPE"))
                skipPast(">", "document type");
            else
                break;
        }
        if (p_ >= s_.size()) fail("the file is empty");
    }

    // Fills `tag` anew; its lists keep their room, so a long run of songs allocates once.
    void startTag(Tag& tag) {
        if (p_ >= s_.size() || s_[p_] != '<') fail("an element was expected");
        ++p_;
        tag.attrs.clear();
        tag.selfClosing = false;
        const std::size_t nameStart = p_;
        while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
        if (p_ == nameStart) fail("an element without a name");
        tag.name.assign(s_.substr(nameStart, p_ - nameStart));
        // Song lines carry some seventy attributes; growing the list one by one costs more
        // than the parse itself.
        if (tag.name == "file" && tag.attrs.capacity() < 80) tag.attrs.reserve(80);
        for (;;) {
            skipSpace();
            if (p_ >= s_.size()) fail("the file ends inside <" + tag.name + ">");
            if (s_[p_] == '>') {
                ++p_;
                return;
            }
            if (at("/>")) {
                p_ += 2;
                tag.selfClosing = true;
                return;
            }
            const std::size_t keyStart = p_;
            while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
            if (p_ == keyStart) fail("a broken attribute in <" + tag.name + ">");
            std::string key(s_.substr(keyStart, p_ - keyStart));
            skipSpace();
            if (p_ >= s_.size() || s_[p_] != '=') fail("attribute " + key + " has no value");
            ++p_;
            skipSpace();
            if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\''))
                fail("the value of " + key + " is not quoted");
            const char quote = s_[p_++];
            const std::size_t end = s_.find(quote, p_);
            if (end == std::string_view::npos) fail("the value of " + key + " is not closed");
            const std::string_view raw = s_.substr(p_, end - p_);
            // XML forbids a bare '<' in a value. The test also catches a lost closing quote: the
            // search then stops at a quote in some later element, and the text between holds that
            // element's '<'.
            if (raw.find('<') != std::string_view::npos)
                fail("the value of " + key + " holds a '<'");
            tag.attrs.emplace_back(std::move(key), decodeValue(raw));
            p_ = end + 1;
        }
    }

    // Moves past the matching end tag of an open element, checking its name.
    void endTag(const std::string& name) {
        p_ += 2;
        const std::size_t nameStart = p_;
        while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
        const std::string_view got = s_.substr(nameStart, p_ - nameStart);
        if (got != name) fail("</" + std::string(got) + "> closes <" + name + ">");
        skipSpace();
        if (p_ >= s_.size() || s_[p_] != '>') fail("a broken end tag </" + name + ">");
        ++p_;
    }

    // Calls `child` for each child element of an open element until its end tag; text
    // between elements is not part of the format and is passed over.
    template <typename F>
    void children(const std::string& name, F&& child) {
        Tag tag;
        for (;;) {
            skipMisc();
            const std::size_t lt = s_.find('<', p_);
            if (lt == std::string_view::npos) {
                // Moved to the end so that the message names the last line, where the text breaks
                // off, and not the line of the last element read.
                p_ = s_.size();
                fail("the file ends before </" + name + ">: it is cut off");
            }
            p_ = lt;
            // Passing over loose text may have stopped at a comment or processing instruction,
            // which skipMisc at the top of the loop then handles.
            if (at("<!--") || at("<?")) continue;
            if (at("</")) {
                endTag(name);
                return;
            }
            startTag(tag);
            child(tag);
        }
    }

    // Elements the format does not know are passed over whole, however deep they nest:
    // the open ones are counted in a list, never on the call stack.
    void skipElement(const Tag& tag) {
        if (tag.selfClosing) return;
        // Starts with the element whose start tag is already read; the work is done when its own
        // end tag empties the list. With x open and b inside it the list goes x, then x b, then x,
        // then empty.
        std::vector<std::string> open{tag.name};
        Tag t;
        while (!open.empty()) {
            skipMisc();
            const std::size_t lt = s_.find('<', p_);
            if (lt == std::string_view::npos) {
                p_ = s_.size();
                fail("the file ends before </" + open.back() + ">: it is cut off");
            }
            p_ = lt;
            if (at("<!--") || at("<?")) continue;
            if (at("</")) {
                endTag(open.back());
                open.pop_back();
                continue;
            }
            startTag(t);
            if (!t.selfClosing) open.push_back(t.name);
        }
    }

    void rootChildren() {
        children("gnuPod", [this](Tag& tag) {
            if (tag.name == "files") {
                if (!tag.selfClosing)
                    children("files", [this](Tag& t) {
                        if (t.name == "file") {
                            // With a sink the songs are handed on as they are met and wf_.songs
                            // stays empty, so a large file need not be held in memory as a list.
                            if (sink_)
                                (*sink_)(t.attrs);
                            else
                                wf_.songs.push_back(Song{std::move(t.attrs)});
                        }
                        // A file element is usually self-closing and this returns at once;
                        // otherwise its content is passed over. Moving the attributes out above
                        // does no harm, as just the name and the flag are used here.
                        skipElement(t);
                    });
            } else if (tag.name == "playlist" || tag.name == "smartplaylist") {
                Playlist pl;
                const bool smart = tag.name == "smartplaylist";
                pl.kind = smart ? Playlist::Kind::Smart : Playlist::Kind::Ordinary;
                pl.attrs = std::move(tag.attrs);
                if (!tag.selfClosing)
                    children(tag.name, [&](Tag& t) {
                        if (t.name == "add" || t.name == "splcont")
                            pl.ids.push_back(attributeOr(t.attrs, "id"));
                        else if (smart && t.name == "spl")
                            pl.rules.push_back(std::move(t.attrs));
                        skipElement(t);
                    });
                wf_.playlists.push_back(std::move(pl));
            } else {
                skipElement(tag);
            }
        });
    }

    std::string_view s_;
    const SongSink* sink_;
    std::size_t p_ = 0;
    WorkFile wf_;
};

}  // namespace

WorkFile parseWorkFile(std::string_view text) {
    return Parser(text, nullptr).run();
}

WorkFile parseWorkFile(std::string_view text, const SongSink& sink) {
    return Parser(text, &sink).run();
}

// Reads as many bytes as the file had when it was opened. Bytes added meanwhile are not seen, an
// earlier end is an error, and an empty file gives an empty buffer, which the parser then rejects.
platform::memory::PresentBuffer readWholeFile(const std::string& nativePath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the work file " + nativePath + ": " +
                                 std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error("cannot read the work file " + nativePath + ": " +
                                 std::strerror(errno));
    platform::memory::PresentBuffer text(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Cut short while it was read: what is there is not the whole file.
        if (n <= 0)
            throw std::runtime_error("cannot read the work file " + nativePath +
                                     (n < 0 ? ": " + std::string(std::strerror(errno)) : ""));
        done += std::size_t(n);
    }
    return text;
}

WorkFile readWorkFile(const std::string& nativePath) {
    // The temporary buffer lives until the parse has returned. That is enough because names and
    // values are taken out of it as strings, not as views.
    return parseWorkFile(readWholeFile(nativePath).view());
}

// Songs come first, then the playlists in list order, each with its rules ahead of its ids, so a
// file that mixed those two is written back in a different order. The declared encoding is left
// out, which is harmless as values are escaped to ASCII.
std::string formatWorkFile(const WorkFile& wf) {
    std::string out;
    out.reserve(64 + wf.songs.size() * 900);
    out += "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
    for (const Song& song : wf.songs) {
        out += "  ";
        out += elementLine("file", song.attrs);
        out += '\n';
    }
    out += " </files>\n";
    for (const Playlist& pl : wf.playlists) {
        const bool smart = pl.kind == Playlist::Kind::Smart;
        out += "\n ";
        out += elementLine(smart ? "smartplaylist" : "playlist", pl.attrs, true);
        out += '\n';
        for (const Attributes& rule : pl.rules) {
            out += "   ";
            out += elementLine("spl", rule);
            out += '\n';
        }
        for (const std::string& id : pl.ids) {
            out += smart ? "   <splcont id=\"" : "   <add id=\"";
            appendEscaped(out, id);
            out += "\" />\n";
        }
        out += smart ? " </smartplaylist>\n" : " </playlist>\n";
    }
    out += "</gnuPod>\n";
    return out;
}

namespace {

// Our temp files carry this mark after the name of the file they replace.
constexpr const char* kTempMark = ".mlw-tmp-";

// A temp file of ours that a killed write left: a write in progress is never this old.
void removeStaleTemps(const std::string& nativePath) {
    namespace fs = std::filesystem;
    const fs::path target(nativePath);
    // The mark is part of the prefix, so for a target named db a file db.mlw-tmp-aB3xYz matches,
    // while db.bak does not.
    const std::string prefix = target.filename().string() + kTempMark;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(target.parent_path(), ec)) {
        if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
        // Its own error code for each file: one that another program removes in the meantime is
        // passed over without ending the loop. Cleaning up is a courtesy, so failures are not
        // reported.
        std::error_code tec;
        const auto t = e.last_write_time(tec);
        if (!tec && t < limit) fs::remove(e.path(), tec);
    }
}

// A write of the temp file failed: it goes, and the reason is told as it is (a full FAT
// through FUSE answers "Operation not permitted").
[[noreturn]] void failedWriting(const std::string& tmp, int error) {
    const bool full =
        platform::fs::failedForRoom(error, std::filesystem::path(tmp).parent_path().string());
    ::unlink(tmp.c_str());
    if (full) throw DiskFull("cannot write " + tmp + ": no room is left on the disk");
    throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(error));
}

}  // namespace

void writeFileAtomically(const std::string& nativePath, std::string_view bytes, bool durable,
                         const TargetCheck& beforeReplace) {
    writeFileAtomically(nativePath, std::vector<std::string_view>{bytes}, durable, beforeReplace);
}

namespace {

// Holds a reference to `parts`, so the vector must last until the writing is done; the callers
// pass it straight into a call that finishes first. The counter lives in the closure, which makes
// it good for one pass.
NextPart eachOf(const std::vector<std::string_view>& parts) {
    return [&parts, i = std::size_t(0)]() mutable -> std::optional<std::string_view> {
        if (i < parts.size()) return parts[i++];
        return std::nullopt;
    };
}

}  // namespace

void writeFileAtomically(const std::string& nativePath, const std::vector<std::string_view>& parts,
                         bool durable, const TargetCheck& beforeReplace) {
    writeFileAtomically(nativePath, eachOf(parts), durable, beforeReplace);
}

// Does the actual writing for all overloads. Until replaceIfStill runs, the target is untouched,
// and a failure in the steps before it removes the temp file. `next` is called until it gives
// nothing; its view has to stay valid until the following call.
void writeFileAtomically(const std::string& nativePath, const NextPart& next, bool durable,
                         const TargetCheck& beforeReplace,
                         const std::function<void(int fd)>& beforeWait, bool straight) {
    // Beside the target, hence on the same file system, without which the names could not be
    // exchanged. mkstemp writes the final name into `tmp` itself.
    std::string tmp = nativePath + kTempMark + "XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a file beside " + nativePath + ": " +
                                 std::strerror(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    bool direct = straight && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    // Once the file goes on through the cache it stays so: its end is no block's end.
    const auto throughTheCache = [&] {
        if (direct) ::fcntl(fd, F_SETFL, flags);
        direct = false;
    };
    const auto onABlock = [](std::uintptr_t at) { return at % kStraightBlock == 0; };
    std::size_t offset = 0;
    for (;;) {
        std::optional<std::string_view> part;
        try {
            part = next();
        } catch (...) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw;
        }
        if (!part) break;
        const std::string_view bytes = *part;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const char* from = bytes.data() + done;
            std::size_t length = bytes.size() - done;
            // Direct writes need memory address, file offset and length all on a block. A short
            // write can leave the first two off it, so they are tested on every round and not just
            // once per part.
            if (direct && (!onABlock(reinterpret_cast<std::uintptr_t>(from)) || !onABlock(offset)))
                throughTheCache();
            if (direct) {
                // Writes the whole blocks directly and leaves the tail for the next round. With a
                // block of 4096, a part of 10000 bytes goes as 8192 directly, then the remaining
                // 1808 round down to 0 and switch to the cache, which all later parts use as well.
                length -= length % kStraightBlock;
                if (length == 0) throughTheCache();
            }
            // Puts back the full length after a switch, since the rounding above may have left it
            // at 0.
            if (!direct) length = bytes.size() - done;
            const ssize_t n = ::write(fd, from, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                // A file system that takes no such write says so only now.
                if (direct && errno == EINVAL) {
                    // Repeats the same bytes the ordinary way. With `direct` now false, a second
                    // EINVAL is reported as a real failure.
                    throughTheCache();
                    continue;
                }
                const int err = errno;
                ::close(fd);
                failedWriting(tmp, err);
            }
            done += static_cast<std::size_t>(n);
            offset += static_cast<std::size_t>(n);
        }
    }
    throughTheCache();
    if (beforeWait) {
        // The bytes start onto the disk while the caller finishes what it still writes: the
        // wait below is then for what it changed since, not for the whole file.
        if (durable) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        try {
            beforeWait(fd);
        } catch (...) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw;
        }
    }
    // Keep the permissions of the file being replaced; a new one is private to the user.
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    // Once the names may have been exchanged, the temp name is removed only while it is ours.
    const std::optional<platform::fs::FileIdentity> ours = platform::fs::identityOf(fd);
    // Compares device and inode, because after an exchange the temp name may belong to the file
    // that was at the target. If our own identity could not be read, nothing is removed.
    const auto removeOurs = [&] {
        struct stat now {};
        if (ours && ::lstat(tmp.c_str(), &now) == 0 && now.st_dev == ours->device &&
            now.st_ino == ours->inode)
            ::unlink(tmp.c_str());
    };
    // With `durable` the bytes are on the disk before the name moves to them, so a power cut
    // cannot leave the target naming unwritten data. The result of close counts too: some file
    // systems report a failed write only there.
    if ((durable && ::fsync(fd) != 0) || ::close(fd) != 0) failedWriting(tmp, errno);
    platform::fs::Replacement replaced;
    try {
        // Asked last, when the new file is complete, so that as little time as possible lies
        // between the caller's check of the target and the exchange that depends on it.
        const platform::fs::NameHolds holds =
            beforeReplace ? beforeReplace() : platform::fs::NameHolds::anything();
        replaced = platform::fs::replaceIfStill(tmp, nativePath, holds);
    } catch (const std::system_error& e) {
        removeOurs();
        throw std::runtime_error(e.what());
    } catch (...) {
        removeOurs();
        throw;
    }
    if (!replaced.previous.empty()) removeLettingGoLater(replaced.previous);
    if (!replaced.placed) {
        removeOurs();
        throw TargetChangedMeanwhile(nativePath + " was replaced by another program meanwhile");
    }
    // Comes after a successful replacement only; the temp file of this write has lost its name by
    // now.
    removeStaleTemps(nativePath);
}

void replaceWorkFile(const std::string& nativePath, std::string_view bytes) {
    replaceWorkFile(nativePath, std::vector<std::string_view>{bytes});
}

void replaceWorkFile(const std::string& nativePath, const std::vector<std::string_view>& parts) {
    replaceWorkFile(nativePath, eachOf(parts));
}

void replaceWorkFile(const std::string& nativePath, const NextPart& next) {
    // The lock is taken on the file being replaced, for which a read-only descriptor is enough.
    // O_NONBLOCK keeps the open from waiting should the name be a pipe.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            throw std::runtime_error("cannot open " + nativePath + ": " + std::strerror(errno));
        // Nothing is there to lock, so the file is simply created.
        writeFileAtomically(nativePath, next, false);
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Does not wait for the other holder: a lock already held is reported as WorkFileBusy at once,
    // before a temp file is made. `closer` releases the lock when the function ends, whether the
    // write succeeded or threw.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK)
            throw WorkFileBusy(nativePath +
                               " is being changed by another program (songs being added to "
                               "the iPod); it was left as it is");
        throw std::runtime_error("cannot lock " + nativePath + ": " + std::strerror(errno));
    }
    // Renamed over while the lock is held: a writer waiting for it finds the name moved on
    // and opens the new file.
    writeFileAtomically(nativePath, next, false);
}

namespace {

// Reads errno when called, so it has to come right after the failing call, before any cleanup that
// could overwrite it.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A name beside `target` that no file holds yet; the temp mark lets a later write tidy it
// away should this program stop before it is renamed.
std::string freeNameBeside(const std::string& target) {
    std::string name = target + kTempMark + "XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) throw systemError("cannot create a file beside " + target);
    ::close(fd);
    ::unlink(name.c_str());
    return name;
}

// Every byte of `in` from its start into `out`, by the kernel where it can.
void copyBytes(int in, int out, std::uintmax_t size) {
    off_t from = 0;
    while (std::uintmax_t(from) < size) {
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, size - from, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) throw std::runtime_error("the work file became shorter while it was copied");
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            throw systemError("cannot copy the work file");
        // No copy by the kernel here: through a buffer.
        std::vector<char> buffer(1 << 20);
        while (std::uintmax_t(from) < size) {
            const ssize_t got = ::pread(in, buffer.data(), buffer.size(), from);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw systemError("cannot read the work file");
            // A write may take fewer bytes than offered, so the rest of the buffer is offered
            // again before more is read.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out, buffer.data() + done, std::size_t(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put < 0) throw systemError("cannot copy the work file");
                done += put;
            }
            from += got;
        }
    }
}

}  // namespace

// The result tells what `from` means afterwards: on true it names the file that was at `to`, and
// the caller has to deal with it; on false it was renamed away and no longer exists.
bool swapIntoPlace(const std::string& from, const std::string& to) {
    // A folder in the way is refused, as a rename refuses it: swapped, it would move.
    struct stat there {};
    const bool folder = ::lstat(to.c_str(), &there) == 0 && S_ISDIR(there.st_mode);
    if (!folder && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    // No file at `to` yet, or a file system that cannot swap names.
    if (!folder && errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throw systemError("cannot replace " + to);
    if (::rename(from.c_str(), to.c_str()) != 0) throw systemError("cannot replace " + to);
    return false;
}

// Frees a large file without making the caller wait: the name goes at once, the last close happens
// on another thread, or here if none can be started. If the open fails the name is still removed,
// just without the delay being moved elsewhere. O_NOFOLLOW makes that the case for a symbolic
// link. False means the name is still there.
bool removeLettingGoLater(const std::string& path) {
    // Held open, the file outlives its name: its last close is what gives the pages back.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (::unlink(path.c_str()) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (fd >= 0 && !platform::process::startUnwaited([fd] { ::close(fd); })) ::close(fd);
    return true;
}

// Makes the base a second name of the work file's own bytes where the file system allows it, which
// costs no copying. From then on a write into the work file in place would change the base as
// well; separateWorkFile has to come first. Returns the size of what was kept.
std::uintmax_t keepWorkFileBase(const std::string& workPath, const std::string& basePath) {
    const std::string name = freeNameBeside(basePath);
    if (::link(workPath.c_str(), name.c_str()) == 0) {
        struct stat kept {};
        bool swapped = false;
        try {
            if (::stat(name.c_str(), &kept) != 0)
                throw systemError("cannot keep the work file as " + basePath);
            swapped = swapIntoPlace(name, basePath);
        } catch (...) {
            ::unlink(name.c_str());
            throw;
        }
        // The base it replaces, unless the work file still holds it too.
        if (swapped) removeLettingGoLater(name);
        return std::uintmax_t(kept.st_size);
    }
    // A file system without second names: the bytes are copied, and a copy cut short counts
    // as none.
    std::error_code ec;
    std::filesystem::copy_file(workPath, name, std::filesystem::copy_options::overwrite_existing,
                               ec);
    const auto size = ec ? 0 : std::filesystem::file_size(name, ec);
    // The second file_size sets or clears `ec` anew, hence the test on both sides of it. A copy of
    // 4096 bytes from a work file of 5000 is removed and the earlier base stays.
    if (ec || size != std::filesystem::file_size(workPath, ec) || ec ||
        ::rename(name.c_str(), basePath.c_str()) != 0) {
        std::filesystem::remove(name, ec);
        throw std::runtime_error("cannot keep the work file as " + basePath);
    }
    return size;
}

// False means the file has a single name and nothing was done. On true the work path names a new
// copy, while `fd` still refers to the old file, now left to its other names: a caller that goes
// on to write must open the path again.
bool separateWorkFile(int fd, const std::string& workPath) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) throw systemError("cannot read the work file");
    if (held.st_nlink <= 1) return false;
    const std::string name = freeNameBeside(workPath);
    const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) throw systemError("cannot create a file beside " + workPath);
    try {
        copyBytes(fd, out, std::uintmax_t(held.st_size));
        // The same bytes at the same time: to every reader the work file is unchanged.
        const struct timespec times[2] = {held.st_atim, held.st_mtim};
        // Set after the copying, because each write moves the modification time. The copy is
        // private to the user until its mode is set here.
        if (::fchmod(out, held.st_mode & 07777) != 0 || ::futimens(out, times) != 0)
            throw systemError("cannot copy the work file");
    } catch (...) {
        ::close(out);
        ::unlink(name.c_str());
        throw;
    }
    if (::close(out) != 0 || ::rename(name.c_str(), workPath.c_str()) != 0) {
        // Built before the unlink, which could replace the errno that tells why the close or
        // rename failed.
        const auto error = systemError("cannot replace the work file " + workPath);
        ::unlink(name.c_str());
        throw error;
    }
    return true;
}

}  // namespace ipoddb
