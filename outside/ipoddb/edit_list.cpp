#include "outside/ipoddb/edit_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/byte_masks.h"

namespace ipoddb {

namespace {

constexpr std::string_view kFirstLine = "mellowin edits 1";
// libgpod numbers the songs from 52 in their order; a base numbered so names each song's
// place in the database by its id.
constexpr std::size_t kFirstId = 52;

// --- writing and reading the list --------------------------------------------------------

void appendValue(std::string& out, std::optional<std::string_view> v) {
    out += ' ';
    if (!v) {
        out += '-';
        return;
    }
    out += '"';
    out += *v;
    out += '"';
}
std::optional<std::string_view> viewOf(const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
}
std::optional<std::string_view> viewOf(std::optional<std::string_view> v) {
    return v;
}
// A song's edit told in views into a text, as texts of its own.
template <typename Values>
SongEdit ownedEdit(std::size_t index, std::optional<std::string_view> path, const Values& values) {
    const auto owned = [](std::optional<std::string_view> v) {
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    SongEdit e;
    e.index = index;
    e.path = owned(path);
    e.values.reserve(values.size());
    for (const auto& v : values)
        e.values.push_back({std::string(v.name), owned(v.was), owned(v.now)});
    return e;
}
void appendNumber(std::string& out, std::size_t n) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

// The list's lines, as formatEditList and the list made piece by piece both write them.
void appendHead(std::string& out, std::string_view database, std::size_t songs) {
    out += kFirstLine;
    out += "\ndatabase ";
    out += database;
    out += "\nsongs ";
    appendNumber(out, songs);
    out += '\n';
}
template <typename Path, typename Values>
void appendSong(std::string& out, std::size_t index, const Path& path, const Values& values) {
    out += "song ";
    appendNumber(out, index);
    appendValue(out, viewOf(path));
    for (const auto& v : values) {
        out += ' ';
        out += v.name;
        appendValue(out, viewOf(v.was));
        appendValue(out, viewOf(v.now));
    }
    out += '\n';
}
template <typename Path>
void appendGone(std::string& out, std::size_t index, const Path& path) {
    out += "gone ";
    appendNumber(out, index);
    appendValue(out, viewOf(path));
    out += '\n';
}
void appendEnd(std::string& out, std::string_view rest, std::size_t changed, std::size_t deleted) {
    out += "rest ";
    appendNumber(out, rest.size());
    out += '\n';
    out += rest;
    out += "\nend ";
    appendNumber(out, changed);
    out += ' ';
    appendNumber(out, deleted);
    out += '\n';
}

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // The line last read is at fault.
    [[noreturn]] void fail(const std::string& why) const { failAt(line_, why); }
    // The line that starts at `at` is, told by its number: counted only now, as a list of
    // tens of thousands of lines is read without a fault.
    [[noreturn]] void failAt(std::size_t at, const std::string& why) const {
        const std::size_t number = 1 + std::size_t(std::count(s_.begin(), s_.begin() + at, '\n'));
        throw EditListError("the edit list " + why + " (line " + std::to_string(number) + ")");
    }
    bool atEnd() const { return p_ >= s_.size(); }
    std::size_t at() const { return p_; }
    // The next line without its line end; a list cut inside a line is cut short.
    std::string_view line() {
        const std::size_t end = s_.find('\n', p_);
        if (end == std::string_view::npos) failAt(p_, "is cut short");
        const std::string_view l = s_.substr(p_, end - p_);
        line_ = p_;
        p_ = end + 1;
        return l;
    }
    std::string_view bytes(std::size_t n) {
        if (s_.size() - p_ < n) failAt(p_, "is cut short");
        const std::string_view b = s_.substr(p_, n);
        line_ = p_;
        p_ += n;
        return b;
    }

private:
    std::string_view s_;
    std::size_t p_ = 0;
    std::size_t line_ = 0;  // where the line last read starts
};

// The words of one line: bare words and quoted values ("-" for none).
class Words {
public:
    Words(const Reader& r, std::string_view line) : r_(r), s_(line) {}
    bool done() const { return p_ >= s_.size(); }
    std::string_view word() {
        skip();
        const std::size_t end = std::min(s_.find(' ', p_), s_.size());
        if (end == p_) r_.fail("lacks a word");
        const std::string_view w = s_.substr(p_, end - p_);
        p_ = end;
        return w;
    }
    std::size_t number() {
        const std::string_view w = word();
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
        if (ec != std::errc() || end != w.data() + w.size()) r_.fail("holds a broken number");
        return n;
    }
    std::optional<std::string_view> value() {
        skip();
        if (p_ < s_.size() && s_[p_] == '-' && (p_ + 1 == s_.size() || s_[p_ + 1] == ' ')) {
            ++p_;
            return std::nullopt;
        }
        if (p_ >= s_.size() || s_[p_] != '"') r_.fail("holds a value without quotes");
        const std::size_t end = s_.find('"', p_ + 1);
        if (end == std::string_view::npos) r_.fail("holds a value that is not closed");
        const std::string_view v = s_.substr(p_ + 1, end - p_ - 1);
        p_ = end + 1;
        if (p_ < s_.size() && s_[p_] != ' ') r_.fail("holds a broken value");
        return v;
    }

private:
    void skip() {
        if (p_ < s_.size() && s_[p_] == ' ') ++p_;
    }
    const Reader& r_;
    std::string_view s_;
    std::size_t p_ = 0;
};

// --- the new file set beside the base ------------------------------------------------------

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

bool isSongLine(std::string_view line) {
    return line.size() >= 8 && line.substr(0, 6) == "<file " &&
           line.substr(line.size() - 2) == "/>";
}

// A song line's values by name, as they stand in it: its values hold no quote, so the quotes
// alternate between opening and closing one, and ` name=` stands before each opening one.
struct Values {
    std::vector<std::pair<std::string_view, std::string_view>> all;
    void clear() {
        all.clear();
        seen.fill(0);
        twice.fill(0);
    }
    void add(std::string_view name, std::string_view value) {
        all.emplace_back(name, value);
        const unsigned bit = bitOf(name);
        std::uint64_t& word = seen[bit / 64];
        const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
        if (word & mask) twice[bit / 64] |= mask;
        word |= mask;
    }
    std::optional<std::string_view> value(std::string_view name) const {
        if (!marked(seen, name)) return std::nullopt;
        for (const auto& [n, v] : all)
            if (n == name) return v;
        return std::nullopt;
    }
    bool heldTwice(std::string_view name) const {
        return marked(twice, name) && std::count_if(all.begin(), all.end(), [&](const auto& x) {
                                          return x.first == name;
                                      }) > 1;
    }

private:
    // A few bits of each name mark the names the line may hold, and those that came twice:
    // a name whose bit is not marked is not there, without a look at every value of the line
    // (a line lacking several values is set beside one of fifty, at every write).
    static unsigned bitOf(std::string_view n) {
        if (n.empty()) return 0;
        const auto c = [&](std::size_t i) { return unsigned(static_cast<unsigned char>(n[i])); };
        return (unsigned(n.size()) * 131 + c(0) * 31 + c(n.size() / 2) * 7 + c(n.size() - 1)) % 256;
    }
    static bool marked(const std::array<std::uint64_t, 4>& bits, std::string_view name) {
        const unsigned bit = bitOf(name);
        return (bits[bit / 64] >> (bit % 64)) & 1;
    }
    std::array<std::uint64_t, 4> seen{}, twice{};
};

// The bytes that end a value's name.
constexpr auto kEndsName = [] {
    std::array<bool, 256> ends{};
    for (const char c : {'=', ' ', '"', '<', '>', '/'}) ends[static_cast<unsigned char>(c)] = true;
    return ends;
}();

// False when the line is not `<file` followed by ` name="value"` pairs and `/>`. Every song
// line of a large iPod is read here at every write: one plain pass over its bytes.
bool valuesOf(std::string_view line, Values& out) {
    out.clear();
    const char* p = line.data() + 5;                        // past "<file"
    const char* const end = line.data() + line.size() - 2;  // at "/>"
    for (;;) {
        while (p < end && *p == ' ') ++p;
        if (p == end) return true;
        const char* name = p;
        while (p < end && !kEndsName[static_cast<unsigned char>(*p)]) ++p;
        if (p == name || end - p < 2 || p[0] != '=' || p[1] != '"') return false;
        const char* open = p + 1;
        const auto* close =
            static_cast<const char*>(std::memchr(open + 1, '"', std::size_t(end - open - 1)));
        if (!close) return false;
        out.add(std::string_view(name, std::size_t(p - name)),
                std::string_view(open + 1, std::size_t(close - open - 1)));
        p = close + 1;
        if (p < end && *p != ' ') return false;
    }
}

// The value of the first ` name="` of a song line that stands outside every value (an even
// number of quotes before it: its values hold no quote), and how often ` name="` stands in
// the line at all, inside a text or not.
struct Found {
    std::optional<std::string_view> value;
    std::size_t spelt = 0;
};
Found lookUp(std::string_view line, std::string_view name) {
    Found out;
    char pattern[32];
    if (name.size() + 3 > sizeof pattern) return out;
    pattern[0] = ' ';
    std::memcpy(pattern + 1, name.data(), name.size());
    pattern[name.size() + 1] = '=';
    pattern[name.size() + 2] = '"';
    const std::string_view spelt(pattern, name.size() + 3);
    std::size_t quotes = 0, counted = 0;
    // glibc's memmem skips ahead on the pattern's bytes; a find would stop at every blank.
    const auto next = [&](std::size_t from) {
        if (from > line.size()) return std::string_view::npos;
        const void* hit =
            ::memmem(line.data() + from, line.size() - from, spelt.data(), spelt.size());
        return hit ? std::size_t(static_cast<const char*>(hit) - line.data())
                   : std::string_view::npos;
    };
    for (std::size_t at = next(0); at != std::string_view::npos; at = next(at + 1)) {
        ++out.spelt;
        if (out.value) continue;
        quotes += std::size_t(std::count(line.begin() + counted, line.begin() + at, '"'));
        counted = at;
        if (quotes % 2) continue;
        const std::size_t open = at + spelt.size();
        const std::size_t close = line.find('"', open);
        if (close == std::string_view::npos) return Found{};
        out.value = line.substr(open, close - open);
    }
    return out;
}

// Where two song lines differ within one value alone: its name and its two texts. Nothing
// when they differ anywhere else, or in more than one value; the caller then reads both
// lines' values whole.
struct OneValue {
    std::string_view name, was, now;
};
std::optional<OneValue> oneValueChanged(std::string_view a, std::string_view b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    const std::size_t p = std::size_t(
        std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(shorter), b.begin()).first - a.begin());
    std::size_t s = 0;
    while (s < shorter - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    const std::string_view da = a.substr(p, a.size() - s - p), db = b.substr(p, b.size() - s - p);
    if (p == 0 || da.find('"') != std::string_view::npos || db.find('"') != std::string_view::npos)
        return std::nullopt;
    // Inside a value: an odd number of quotes before the change, the last of them opening it.
    const std::size_t open = a.rfind('"', p - 1);
    if (open == std::string_view::npos || open < 2 || a[open - 1] != '=' ||
        std::count(a.begin(), a.begin() + std::ptrdiff_t(open), '"') % 2 != 0)
        return std::nullopt;
    const std::size_t blank = a.rfind(' ', open - 1);
    if (blank == std::string_view::npos || blank + 1 >= open - 1) return std::nullopt;
    const std::string_view name = a.substr(blank + 1, open - 1 - blank - 1);
    if (name.find_first_of("=\"<>/") != std::string_view::npos) return std::nullopt;
    const std::size_t closeA = a.find('"', a.size() - s), closeB = b.find('"', b.size() - s);
    if (closeA == std::string_view::npos || closeB == std::string_view::npos) return std::nullopt;
    return OneValue{name, a.substr(open + 1, closeA - open - 1),
                    b.substr(open + 1, closeB - open - 1)};
}

// How many quotes stand in the bytes, and where two texts first differ, sixteen bytes at a
// time: every line of a large iPod passes here at every write.
std::size_t quotesIn(std::string_view text) {
    std::size_t n = 0, i = 0;
    for (; i + 16 <= text.size(); i += 16)
        n += bytemasks::bitsIn(bytemasks::masksOf(text.data() + i).quote);
    for (; i < text.size(); ++i) n += text[i] == '"';
    return n;
}
std::size_t sameBytes(std::string_view a, std::string_view b) {
    return bytemasks::sameBytes(a.data(), b.data(), std::min(a.size(), b.size()));
}

// One attribute of a song line at `at`, where a blank stands before its name, or the line's
// end (" />" or "/>") there.
struct AttributeAt {
    bool ok = false, end = false;
    std::string_view name, value;
    std::size_t next = 0;  // where the attribute after it starts
};
AttributeAt attributeAt(std::string_view line, std::size_t at) {
    AttributeAt out;
    const std::string_view rest = line.substr(std::min(at, line.size()));
    if (rest == " />" || rest == "/>") {
        out.ok = out.end = true;
        return out;
    }
    if (rest.size() < 4 || rest[0] != ' ') return out;
    std::size_t p = 1;
    while (p < rest.size() && !kEndsName[static_cast<unsigned char>(rest[p])]) ++p;
    if (p == 1 || rest.size() - p < 2 || rest[p] != '=' || rest[p + 1] != '"') return out;
    const std::size_t close = rest.find('"', p + 2);
    if (close == std::string_view::npos) return out;
    const std::string_view after = rest.substr(close + 1);
    if (after.empty() || (after[0] != ' ' && after != "/>")) return out;
    out.ok = true;
    out.name = rest.substr(1, p - 1);
    out.value = rest.substr(p + 2, close - p - 2);
    out.next = at + close + 1;
    return out;
}

// A value one line changes, leaves out (no `now`) or adds (no `was`) against the other.
struct ValueChange {
    std::string_view name;
    std::optional<std::string_view> was, now;
};

// Where two song lines differ in a few values, each changed, left out or added, told from
// the bytes where they differ: the bytes both hold alike are passed over without reading
// their values. False when they differ otherwise (values in another order, a line not laid
// out as blank, name, quoted value); the caller then reads both lines' values whole. The
// lines' values hold no quotes (their quotes pair up), which is what tells a value's bytes
// from a name's.
bool valuesChanged(std::string_view a, std::string_view b, std::vector<ValueChange>& out) {
    out.clear();
    constexpr std::size_t kHead = 5;  // "<file"
    // At most this many values in a row left out or added.
    constexpr std::size_t kRun = 8;
    std::size_t i = kHead, j = kHead;
    for (;;) {
        const std::size_t same = sameBytes(a.substr(i), b.substr(j));
        if (i + same == a.size() && j + same == b.size()) return true;
        // Back to the start of the attribute the difference lies in: the blank before the
        // name of the value it lies in, or the one after the last value both hold whole.
        const std::size_t quotes = quotesIn(a.substr(i, same));
        std::size_t start = i;
        if (quotes % 2 == 1) {
            const std::size_t open = a.rfind('"', i + same - 1);
            const std::size_t blank = a.rfind(' ', open);
            if (blank == std::string_view::npos || blank < i) return false;
            start = blank;
        } else if (quotes > 0) {
            start = a.rfind('"', i + same - 1) + 1;
        }
        j += start - i;
        i = start;
        const AttributeAt x = attributeAt(a, i), y = attributeAt(b, j);
        if (!x.ok || !y.ok) return false;
        // Only the end's blank differs: no value does.
        if (x.end && y.end) return true;
        if (!x.end && !y.end && x.name == y.name) {
            if (x.value == y.value) return false;  // the difference lies elsewhere: not laid out so
            out.push_back({x.name, x.value, y.value});
            i = x.next;
            j = y.next;
            continue;
        }
        // Values one line lacks, up to the value (or the end) the other holds next.
        const auto leftOut = [&](std::string_view line, std::size_t at, const AttributeAt& until,
                                 bool fromA) {
            std::array<AttributeAt, kRun> skipped;
            AttributeAt z = attributeAt(line, at);
            for (std::size_t k = 0; k < kRun && z.ok && !z.end; ++k) {
                skipped[k] = z;
                z = attributeAt(line, z.next);
                if (z.ok && (z.end ? until.end : (!until.end && z.name == until.name))) {
                    for (std::size_t g = 0; g <= k; ++g)
                        out.push_back(
                            fromA ? ValueChange{skipped[g].name, skipped[g].value, std::nullopt}
                                  : ValueChange{skipped[g].name, std::nullopt, skipped[g].value});
                    return z.end ? line.size() : skipped[k].next;
                }
            }
            return std::string_view::npos;
        };
        if (const std::size_t to = x.end ? std::string_view::npos : leftOut(a, i, y, true);
            to != std::string_view::npos) {
            i = to == a.size() ? i : to;
            if (to == a.size()) return y.end;
            continue;
        }
        if (const std::size_t to = y.end ? std::string_view::npos : leftOut(b, j, x, false);
            to != std::string_view::npos) {
            if (to == b.size()) return x.end;
            j = to;
            continue;
        }
        return false;
    }
}

// Whether two names are the same: a loop over the few bytes of a name, where a call to
// compare them costs more than the comparison, asked for every pair of values a line changes.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// How often each of a few names is spelt (` name="`) in a song line, and the value of the
// first spelling that stands outside every value (an even number of quotes before it), with
// the line's count of quotes: found in one pass over the line, sixteen bytes at a time, where
// a look-up of each name and a count of the quotes would each pass over it again. Every
// spelling ends in `="`, so only the quotes after an "=" are looked at, and of those only
// the ones whose name ends in a name's last byte.
struct Spelling {
    std::string_view name;
    std::size_t count = 0;
    std::optional<std::string_view> value;
    bool decided = false;  // the first spelling outside every value is found
};
constexpr std::size_t kMostNames = 18;
std::size_t spellingsIn(std::string_view line, std::span<Spelling> names) {
    // The names, by their last byte: a name's bit in the entry of that byte, cleared again
    // at the end.
    thread_local std::array<std::uint32_t, 256> byLast{};
    for (std::size_t k = 0; k < names.size(); ++k) {
        names[k].count = 0;
        names[k].value.reset();
        names[k].decided = false;
        if (!names[k].name.empty())
            byLast[static_cast<unsigned char>(names[k].name.back())] |= std::uint32_t(1) << k;
    }
    const char* const d = line.data();
    const std::size_t n = line.size();
    std::size_t quotes = 0;
    std::uint32_t equalsBefore = 0;  // the last byte of the block before was an "="
    const auto scan = [&](std::size_t i, const bytemasks::Masks& m) {
        std::uint32_t after = m.quote & ((m.equals << 1) | equalsBefore);
        equalsBefore = (m.equals >> 15) & 1;
        while (after) {
            const int bit = std::countr_zero(after);
            after &= after - 1;
            const std::size_t q = i + std::size_t(bit);  // the quote of `="`
            if (q < 2) continue;
            std::uint32_t maybe = byLast[static_cast<unsigned char>(d[q - 2])];
            if (!maybe) continue;
            // The quotes before this one: those of the blocks before and of this one below it.
            const std::size_t before =
                quotes + bytemasks::bitsIn(m.quote & ((std::uint32_t(1) << bit) - 1));
            while (maybe) {
                const int k = std::countr_zero(maybe);
                maybe &= maybe - 1;
                Spelling& s = names[std::size_t(k)];
                const std::size_t len = s.name.size();
                if (q < len + 2 || d[q - 2 - len] != ' ' ||
                    !sameName(std::string_view(d + q - 1 - len, len), s.name))
                    continue;
                ++s.count;
                if (s.decided || before % 2) continue;
                s.decided = true;
                const auto* close =
                    static_cast<const char*>(std::memchr(d + q + 1, '"', n - q - 1));
                if (close) s.value = std::string_view(d + q + 1, std::size_t(close - d - q - 1));
            }
        }
        quotes += bytemasks::bitsIn(m.quote);
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) scan(i, bytemasks::masksOf(d + i));
    if (i < n) {
        char tail[16] = {};  // zeros past the end: neither quote nor "="
        std::memcpy(tail, d + i, n - i);
        scan(i, bytemasks::masksOf(tail));
    }
    for (const Spelling& s : names)
        if (!s.name.empty()) byLast[static_cast<unsigned char>(s.name.back())] = 0;
    return quotes;
}

// How often ` name="` stands in one value as a line holds it, ` its="value"`: as its own
// name, and at its end when its text ends in ` name=`. A spelling cannot reach past such a
// value into the bytes around it: it holds one blank, at its start, and one quote, at its end.
std::ptrdiff_t speltIn(std::string_view its, std::string_view value, std::string_view name) {
    std::ptrdiff_t n = sameName(its, name) ? 1 : 0;
    if (!value.empty() && value.back() == '=' && value.size() >= name.size() + 2 &&
        value[value.size() - name.size() - 2] == ' ' &&
        sameName(value.substr(value.size() - name.size() - 1, name.size()), name))
        ++n;
    return n;
}

// What the writer makes of a value's name (changesTheDatabase), kept by each
// thread for the few names a write's lines differ in: asked of every song, a look-up walks
// the writer's tables name by name.
struct NameWeight {
    bool given, leftOut;
};
const NameWeight& weightOf(std::string_view name) {
    thread_local std::vector<std::pair<std::string, NameWeight>> known;
    for (const auto& [n, w] : known)
        if (sameName(n, name)) return w;
    if (known.size() > 64) known.clear();
    known.emplace_back(std::string(name),
                       NameWeight{changesTheDatabase(name, false), changesTheDatabase(name, true)});
    return known.back().second;
}

// The number an id written as plain decimal digits stands for, or nothing.
std::optional<std::size_t> idNumber(std::string_view raw) {
    if (raw.empty() || (raw.size() > 1 && raw.front() == '0')) return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
    if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
    return n;
}

}  // namespace

std::string formatEditList(const EditList& list) {
    std::string out;
    out.reserve(256 + list.rest.size() + list.changed.size() * 64 + list.deleted.size() * 48);
    appendHead(out, list.database, list.songs);
    for (const SongEdit& e : list.changed) appendSong(out, e.index, e.path, e.values);
    for (const SongEdit& e : list.deleted) appendGone(out, e.index, e.path);
    appendEnd(out, list.rest, list.changed.size(), list.deleted.size());
    return out;
}

namespace {

// The list's first lines: what it is, and the stamp of the database it names.
std::string_view readHead(Reader& r, std::string_view text) {
    if (text.empty()) r.failAt(0, "is empty");
    if (r.line() != kFirstLine) r.fail("is not one this program writes");
    const std::string_view l = r.line();
    Words w(r, l);
    if (w.word() != "database") r.fail("names no database");
    const std::string_view database = w.word();
    if (!w.done()) r.fail("holds more than the database's stamp");
    return database;
}

}  // namespace

std::string editListDatabase(std::string_view text) {
    Reader r(text);
    return std::string(readHead(r, text));
}

ListedEdits readEditList(std::string_view text) {
    Reader r(text);
    ListedEdits list;
    list.database = readHead(r, text);
    {
        const std::string_view l = r.line();
        Words w(r, l);
        if (w.word() != "songs") r.fail("gives no count of songs");
        list.songs = w.number();
    }
    // The song lines, up to the line that starts the rest. About a song a line and a value
    // a song: the arrays seldom grow.
    const std::size_t guess = (text.size() - r.at()) / 48;
    list.changed.reserve(guess);
    list.values.reserve(guess);
    std::vector<std::size_t> counts;
    counts.reserve(guess);
    for (;;) {
        const std::string_view l = r.line();
        Words w(r, l);
        const std::string_view kind = w.word();
        if (kind == "rest") {
            const std::size_t n = w.number();
            list.rest = r.bytes(n);
            break;
        }
        if (kind != "song" && kind != "gone") r.fail("holds a line it does not know");
        ListedSong e;
        e.index = w.number();
        if (e.index >= list.songs) r.fail("names a song the database does not hold");
        e.path = w.value();
        if (kind == "gone") {
            if (!w.done()) r.fail("holds more than a deleted song");
            list.deleted.push_back(e);
            continue;
        }
        std::size_t values = 0;
        while (!w.done()) {
            ListedValue v;
            v.name = w.word();
            v.was = w.value();
            v.now = w.value();
            list.values.push_back(v);
            ++values;
        }
        if (values == 0) r.fail("holds a song without a change");
        list.changed.push_back(e);
        counts.push_back(values);
    }
    // Where each song's values lie is told once they no longer move: after the song before's.
    for (std::size_t k = 0, first = 0; k < list.changed.size(); first += counts[k++])
        list.changed[k].values =
            std::span<const ListedValue>(list.values.data() + first, counts[k]);
    if (r.line() != "") r.fail("holds more after the playlists than it says");
    const std::string_view l = r.line();
    Words w(r, l);
    if (w.word() != "end" || w.number() != list.changed.size() ||
        w.number() != list.deleted.size() || !w.done())
        r.fail("does not end as it began: it is damaged or cut short");
    if (!r.atEnd()) r.failAt(r.at(), "goes on after its end");
    return list;
}

EditList parseEditList(std::string_view text) {
    const ListedEdits read = readEditList(text);
    const auto songOf = [](const ListedSong& e) { return ownedEdit(e.index, e.path, e.values); };
    EditList list;
    list.database = std::string(read.database);
    list.songs = read.songs;
    for (const ListedSong& e : read.changed) list.changed.push_back(songOf(e));
    for (const ListedSong& e : read.deleted) list.deleted.push_back(songOf(e));
    list.rest = std::string(read.rest);
    return list;
}

EditListMaker::EditListMaker(std::string_view base, std::string database)
    : database_(std::move(database)) {
    const std::size_t files = base.find("<files>");
    std::size_t at = files == std::string_view::npos ? files : base.find('\n', files);
    if (at == std::string_view::npos || database_.empty()) {
        possible_ = false;
        return;
    }
    ++at;
    for (;;) {
        const std::size_t end = base.find('\n', at);
        if (end == std::string_view::npos) {
            possible_ = false;
            return;
        }
        const std::string_view line = trimmed(base.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        if (line.substr(0, 8) == "</files>") return;
        if (!isSongLine(line)) {
            possible_ = false;
            return;
        }
        lines_.push_back(line);
    }
}

struct EditListMaker::Found {
    std::optional<std::string_view> path;
    std::vector<ValueChange> values;
    void clear() {
        path.reset();
        values.clear();
    }
    SongEdit edit(std::size_t index) const { return ownedEdit(index, path, values); }
};

bool EditListMaker::findDeleted(std::size_t index, std::string_view id, Found& out) const {
    out.clear();
    if (index >= lines_.size()) return false;
    thread_local Values was;
    if (!valuesOf(lines_[index], was)) return false;
    const std::optional<std::string_view> raw = was.value("id");
    // Each song of the base stands at its place in the database, numbered from there.
    if (!raw || *raw != id || idNumber(*raw) != kFirstId + index) return false;
    out.path = was.value("path");
    return true;
}

std::optional<SongEdit> EditListMaker::deleted(std::size_t index, std::string_view id) const {
    Found found;
    if (!findDeleted(index, id, found)) return std::nullopt;
    return found.edit(index);
}

bool EditListMaker::deletedInto(std::size_t index, std::string_view id, std::string& out) const {
    thread_local Found found;
    if (!findDeleted(index, id, found)) return false;
    appendGone(out, index, found.path);
    return true;
}

std::optional<SongEdit> EditListMaker::compare(std::size_t index, std::string_view now) const {
    Found found;
    if (!find(index, now, found)) return std::nullopt;
    return found.edit(index);
}

bool EditListMaker::compareInto(std::size_t index, std::string_view now, std::string& out) const {
    thread_local Found found;
    if (!find(index, now, found)) return false;
    if (!found.values.empty()) appendSong(out, index, found.path, found.values);
    return true;
}

bool EditListMaker::find(std::size_t index, std::string_view now, Found& out) const {
    out.clear();
    now = trimmed(now);
    if (index >= lines_.size() || !isSongLine(now)) return false;
    // Most lines of a write are their base's, or it with a few values changed: told from the
    // bytes where they differ, without reading either line's values. Anything less plain
    // is read whole below.
    const std::string_view base = lines_[index];
    // Where the lines differ, first: the one pass over the base that tells its place then
    // also counts the spellings of the names the lines differ in.
    thread_local std::vector<ValueChange> changes;
    const bool fewValues = valuesChanged(base, now, changes) && changes.size() + 2 <= kMostNames;
    std::array<Spelling, kMostNames> spelt;
    spelt[0].name = "id";
    spelt[1].name = "path";
    const std::size_t names = fewValues ? changes.size() + 2 : 2;
    for (std::size_t k = 2; k < names; ++k) spelt[k].name = changes[k - 2].name;
    const std::size_t quotes = spellingsIn(base, std::span(spelt.data(), names));
    const bool here = quotes % 2 == 0 && spelt[0].value && spelt[0].count == 1 &&
                      idNumber(*spelt[0].value) == kFirstId + index;
    // A few values changed, left out or added (a rating beside the cover-art values a write
    // leaves out): each value told stands once in the line that holds it and nowhere in the
    // one that lacks it, or the line is read another way. The lines' bytes outside those
    // values are the same (and their quotes pair up alike).
    if (here && fewValues) {
        bool asTold = true;
        for (std::size_t k = 2; k < names && asTold; ++k)
            asTold = spelt[k].count == (changes[k - 2].was ? 1u : 0u);
        // The new line's spellings, from the base's: the lines differ in those values alone.
        for (std::size_t k = 0; k < changes.size() && asTold; ++k) {
            const std::string_view name = changes[k].name;
            std::ptrdiff_t inNow = std::ptrdiff_t(spelt[k + 2].count);
            for (const ValueChange& c : changes) {
                if (c.was) inNow -= speltIn(c.name, *c.was, name);
                if (c.now) inNow += speltIn(c.name, *c.now, name);
            }
            asTold = inNow == (changes[k].now ? 1 : 0);
        }
        if (asTold) {
            for (const ValueChange& c : changes) {
                // The song's id is its place, never edited.
                if (c.name == "id") return false;
                const NameWeight& w = weightOf(c.name);
                if (!(c.now ? w.given : w.leftOut)) continue;
                out.values.push_back(c);
            }
            if (!out.values.empty()) out.path = spelt[1].value;
            return true;
        }
    }
    if (here) {
        const std::optional<OneValue> one = oneValueChanged(base, now);
        if (one && one->name != "id" && lookUp(base, one->name).spelt == 1 &&
            lookUp(now, one->name).spelt == 1) {
            if (!changesTheDatabase(one->name, false)) return true;
            out.path = lookUp(base, "path").value;
            out.values.push_back({one->name, one->was, one->now});
            return true;
        }
    }
    thread_local Values a, b;
    if (!valuesOf(lines_[index], a)) return false;
    const std::optional<std::string_view> id = a.value("id");
    if (!id || idNumber(*id) != kFirstId + index) return false;
    if (lines_[index] == now) return true;
    if (!valuesOf(now, b) || b.value("id") != id) return false;
    out.path = a.value("path");
    bool more = false;
    const auto note = [&](std::string_view name, std::optional<std::string_view> before,
                          std::optional<std::string_view> after) {
        if (before == after || !changesTheDatabase(name, !after)) return;
        // A value named twice is not one value.
        if (name == "id" || a.heldTwice(name) || b.heldTwice(name)) more = true;
        out.values.push_back({name, before, after});
    };
    // Both lines name their values in the same order, but for a value one of them lacks.
    const auto& x = a.all;
    const auto& y = b.all;
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        if (i < x.size() && j < y.size() && x[i].first == y[j].first) {
            if (x[i].second != y[j].second) note(x[i].first, x[i].second, y[j].second);
            ++i, ++j;
            continue;
        }
        if (i < x.size() && !b.value(x[i].first)) {
            note(x[i].first, x[i].second, std::nullopt);
            ++i;
            continue;
        }
        if (j < y.size() && !a.value(y[j].first)) {
            note(y[j].first, std::nullopt, y[j].second);
            ++j;
            continue;
        }
        // The same values in another order.
        return false;
    }
    return !more;
}

bool playlistsStandInPlace(const std::vector<Playlist>& lists) {
    return std::all_of(lists.begin(), lists.end(), [](const Playlist& in) {
        return in.kind == Playlist::Kind::Ordinary && in.attrs.size() == 2 &&
               findAttribute(in.attrs, "name") && findAttribute(in.attrs, "plid");
    });
}

namespace {

// The new file's text after its songs as the list holds it; nothing when its playlists do
// not read, or cannot stand in a database changed in place.
std::optional<std::string> restInPlace(std::string_view rest) {
    try {
        const std::string head = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
        if (!playlistsStandInPlace(parseWorkFile(head + std::string(rest)).playlists))
            return std::nullopt;
    } catch (const ParseError&) {
        return std::nullopt;
    }
    std::string kept(rest);
    kept.erase(std::remove(kept.begin(), kept.end(), '\r'), kept.end());
    return kept;
}

}  // namespace

std::optional<EditList> EditListMaker::finish(std::vector<SongEdit> changed,
                                              std::vector<SongEdit> deleted,
                                              std::string_view rest) const {
    std::optional<std::string> kept = restInPlace(rest);
    if (!kept) return std::nullopt;
    EditList list;
    list.database = database_;
    list.songs = lines_.size();
    list.changed = std::move(changed);
    list.deleted = std::move(deleted);
    list.rest = std::move(*kept);
    return list;
}

std::string EditListMaker::head() const {
    std::string out;
    appendHead(out, database_, lines_.size());
    return out;
}

std::optional<std::string> EditListMaker::tail(std::size_t changed, std::size_t deleted,
                                               std::string_view rest) const {
    const std::optional<std::string> kept = restInPlace(rest);
    if (!kept) return std::nullopt;
    std::string out;
    out.reserve(kept->size() + 64);
    appendEnd(out, *kept, changed, deleted);
    return out;
}

}  // namespace ipoddb
