/*
 * Turns encoder command-line text into encoder settings and tags. Each parser lists the options
 * that take a value and those that do not, and hands both lists to tokenizeSwitches, which cuts
 * the text into tokens in order. The parser then walks the tokens and fills one SwitchParse, where
 * a repeated option overwrites its earlier value. An error does not end that walk: the other
 * settings are still filled in and a later error replaces an earlier one, so a caller has to look
 * at ok() before using the settings.
 */
#include "platform/media/switches.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace platform::media {

namespace {

// Compares with fixed characters instead of calling std::isspace, which depends on the locale and
// is undefined for negative char values such as the bytes of UTF-8 text.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool contains(const std::vector<std::string_view>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// True when text at pos is blanks then a known option followed by a blank or the end.
bool knownOptionFollows(std::string_view text, std::size_t pos,
                        const std::vector<std::string_view>& valueOptions,
                        const std::vector<std::string_view>& flagOptions) {
    std::size_t i = pos;
    // At least one blank has to come first: a quote directly followed by -b does not close the
    // value.
    if (i >= text.size() || !isSpace(text[i])) return false;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '-') return false;
    std::size_t e = i;
    while (e < text.size() && !isSpace(text[e])) ++e;
    // The whole word has to match a listed option, so -b192 does not count as -b.
    std::string_view opt = text.substr(i, e - i);
    return contains(valueOptions, opt) || contains(flagOptions, opt);
}

// A position at or past the end counts as blank, which lets a quote that is the last character
// close its value.
bool restIsBlank(std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos)
        if (!isSpace(text[pos])) return false;
    return true;
}

// The number has to fill the whole text: "192k", "+5", an empty text and a value too large for int
// all give nullopt.
std::optional<int> toInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// std::stod throws on text without a number and on overflow, and stops quietly at trailing
// characters. The catch handles the first two, the count of used characters the last: "8x" uses 1
// of 2 and is refused.
std::optional<double> toNumber(const std::string& s) {
    try {
        std::size_t used = 0;
        double v = std::stod(s, &used);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// On an error it returns the tokens completed so far, without the one that failed. The error text
// is written only then, and the pointer may be null.
std::vector<SwitchToken> tokenizeSwitches(std::string_view text,
                                          const std::vector<std::string_view>& valueOptions,
                                          const std::vector<std::string_view>& flagOptions,
                                          std::string* error) {
    std::vector<SwitchToken> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size()) break;
        std::size_t e = i;
        while (e < text.size() && !isSpace(text[e])) ++e;
        SwitchToken tok;
        tok.option = std::string(text.substr(i, e - i));
        i = e;
        // Flags and unknown words become tokens without a value. An unknown option therefore
        // leaves its value behind as a token of its own: "--bogus 3" gives "--bogus" and "3".
        if (!contains(valueOptions, tok.option)) {
            out.push_back(std::move(tok));
            continue;
        }
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size()) {
            if (error) *error = "missing value after " + tok.option;
            return out;
        }
        // The next word is the value whatever it looks like: "-b -V 2" gives -b the value "-V" and
        // leaves "2" as a separate token.
        tok.hasValue = true;
        if (text[i] == '"') {
            std::size_t start = i + 1;
            std::size_t close = std::string_view::npos;
            // Tries each quote in turn until one ends the text or precedes a listed option. In
            // "Say "Hi"" --tl, the quote before Hi is followed by a letter and the one after it by
            // another quote, so the third closes and the value is Say "Hi".
            for (std::size_t j = start; j < text.size(); ++j) {
                if (text[j] != '"') continue;
                if (restIsBlank(text, j + 1) ||
                    knownOptionFollows(text, j + 1, valueOptions, flagOptions)) {
                    close = j;
                    break;
                }
            }
            // With no such quote, the first one closes the value. This happens when an unlisted
            // option follows: "A" --bogus 3 still gives A.
            if (close == std::string_view::npos) close = text.find('"', start);
            if (close == std::string_view::npos) {
                if (error) *error = "unterminated quote after " + tok.option;
                return out;
            }
            tok.value = std::string(text.substr(start, close - start));
            i = close + 1;
        } else {
            std::size_t ve = i;
            while (ve < text.size() && !isSpace(text[ve])) ++ve;
            tok.value = std::string(text.substr(i, ve - i));
            i = ve;
        }
        out.push_back(std::move(tok));
    }
    return out;
}

SwitchParse parseLameSwitches(std::string_view text) {
    // Options without a case below are listed as well. Being in this list keeps an option and its
    // value in one token, and being in either list lets it end a quoted value before it.
    static const std::vector<std::string_view> values = {
        "-b",   "-B",   "-V",   "-q",   "-m",   "--resample", "--ta",     "--tt", "--tl",
        "--ty", "--tc", "--tn", "--tg", "--ti", "--tv",       "--preset", "-o"};
    static const std::vector<std::string_view> flags = {"--add-id3v2",
                                                        "--id3v2-only",
                                                        "--id3v1-only",
                                                        "--ignore-tag-errors",
                                                        "-p",
                                                        "-h",
                                                        "-f",
                                                        "--cbr",
                                                        "--vbr-new",
                                                        "--nohist",
                                                        "--quiet",
                                                        "--silent",
                                                        "-S",
                                                        "--noreplaygain",
                                                        "--strictly-enforce-ISO"};
    SwitchParse r;
    r.settings.format = Format::Mp3;
    auto toks = tokenizeSwitches(text, values, flags, &r.error);
    for (const auto& t : toks) {
        const std::string& o = t.option;
        if (o == "-b") {
            auto v = toInt(t.value);
            static const int rates[] = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                        96, 112, 128, 144, 160, 192, 224, 256, 320};
            // Only the listed rates pass: 192 is taken, 191 is an error and leaves bitrateKbps
            // unchanged.
            if (!v || std::find(std::begin(rates), std::end(rates), *v) == std::end(rates)) {
                r.error = "invalid MP3 bit rate " + t.value;
                continue;
            }
            r.settings.bitrateKbps = *v;
        } else if (o == "-V") {
            auto v = toInt(t.value);
            if (!v || *v < 0 || *v > 9)
                r.error = "invalid VBR quality " + t.value;
            else
                r.settings.vbrQuality = *v;
        } else if (o == "--ta") {
            r.settings.tags["artist"] = t.value;
        } else if (o == "--tt") {
            r.settings.tags["title"] = t.value;
        } else if (o == "--tl") {
            r.settings.tags["album"] = t.value;
        } else if (o == "--ty") {
            // The tag keys are shared by the three parsers: the year lands under "date" here, for
            // --year and for --date.
            r.settings.tags["date"] = t.value;
        } else if (o == "--tc") {
            r.settings.tags["comment"] = t.value;
        } else if (o == "--tn") {
            r.settings.tags["track"] = t.value;
        } else if (o == "--tg") {
            r.settings.tags["genre"] = t.value;
        } else if (o == "--ti") {
            r.settings.coverArtPath = t.value;
        } else if (o == "-m" && t.value == "m") {
            // Only the value m has an effect. Any other mode falls through to the last branch and
            // is noted as ignored.
            r.settings.channels = 1;
        } else {
            // The output always goes where the export names it, never where a switch says.
            r.ignored.push_back(o);
        }
    }
    return r;
}

SwitchParse parseFaacSwitches(std::string_view text) {
    static const std::vector<std::string_view> values = {
        "-b",      "-q",     "-c",        "--artist",    "--title",  "--album", "--genre",
        "--track", "--year", "--comment", "--cover-art", "--writer", "--disc",  "-o"};
    static const std::vector<std::string_view> flags = {"-w", "--compilation", "--no-tns",
                                                        "--no-midside"};
    SwitchParse r;
    r.settings.format = Format::Aac;
    auto toks = tokenizeSwitches(text, values, flags, &r.error);
    for (const auto& t : toks) {
        const std::string& o = t.option;
        if (o == "-b") {
            auto v = toInt(t.value);
            // Any whole number from 8 to 512 is accepted here, unlike the fixed list of MP3 rates.
            if (!v || *v < 8 || *v > 512)
                r.error = "invalid AAC bit rate " + t.value;
            else
                r.settings.bitrateKbps = *v;
        } else if (o == "--artist") {
            r.settings.tags["artist"] = t.value;
        } else if (o == "--title") {
            r.settings.tags["title"] = t.value;
        } else if (o == "--album") {
            r.settings.tags["album"] = t.value;
        } else if (o == "--genre") {
            r.settings.tags["genre"] = t.value;
        } else if (o == "--track") {
            r.settings.tags["track"] = t.value;
        } else if (o == "--year") {
            r.settings.tags["date"] = t.value;
        } else if (o == "--comment") {
            r.settings.tags["comment"] = t.value;
        } else if (o == "--writer") {
            r.settings.tags["composer"] = t.value;
        } else if (o == "--disc") {
            r.settings.tags["disc"] = t.value;
        } else if (o == "--cover-art") {
            r.settings.coverArtPath = t.value;
        } else {
            // Only the option's name is kept, not its value. Listed flags such as -w end up here
            // too.
            r.ignored.push_back(o);
        }
    }
    return r;
}

SwitchParse parseOggencSwitches(std::string_view text) {
    static const std::vector<std::string_view> values = {
        "-q",      "--quality",  "-b",      "--bitrate", "-a",      "--artist", "-t",
        "--title", "-l",         "--album", "-G",        "--genre", "-d",       "--date",
        "-N",      "--tracknum", "-c",      "--comment", "-o",      "--output", "--resample"};
    static const std::vector<std::string_view> flags = {"--quiet", "-Q", "--managed"};
    SwitchParse r;
    r.settings.format = Format::Ogg;
    auto toks = tokenizeSwitches(text, values, flags, &r.error);
    for (const auto& t : toks) {
        const std::string& o = t.option;
        if (o == "-q" || o == "--quality") {
            // Fractions are read but cut toward zero when stored: 7.9 becomes 7 and -0.5 becomes
            // 0.
            auto v = toNumber(t.value);
            if (!v || *v < -1 || *v > 10)
                r.error = "invalid Ogg quality " + t.value;
            else
                r.settings.oggQuality = static_cast<int>(*v);
        } else if (o == "-b" || o == "--bitrate") {
            auto v = toInt(t.value);
            if (!v || *v < 32 || *v > 500)
                r.error = "invalid Ogg bit rate " + t.value;
            else
                r.settings.bitrateKbps = *v;
        } else if (o == "-a" || o == "--artist") {
            r.settings.tags["artist"] = t.value;
        } else if (o == "-t" || o == "--title") {
            r.settings.tags["title"] = t.value;
        } else if (o == "-l" || o == "--album") {
            r.settings.tags["album"] = t.value;
        } else if (o == "-G" || o == "--genre") {
            r.settings.tags["genre"] = t.value;
        } else if (o == "-d" || o == "--date") {
            r.settings.tags["date"] = t.value;
        } else if (o == "-N" || o == "--tracknum") {
            r.settings.tags["track"] = t.value;
        } else if (o == "-c" || o == "--comment") {
            // oggenc takes NAME=value; a bare text is the comment itself.
            auto eq = t.value.find('=');
            std::string name = eq == std::string::npos ? "" : t.value.substr(0, eq);
            // A name is printable ASCII up to 0x7D, the rule for Vorbis comment field names. If it
            // is empty or holds other bytes, as in "=x", the whole text is kept as the comment.
            bool validName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return c >= 0x20 && c <= 0x7D && c != '=';
            });
            if (validName) {
                // Lower case makes the name meet the keys used above, so ARTIST=A sets the same
                // tag as --artist. Only the first equals sign splits: "a=b=c" stores "b=c" under
                // "a".
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                r.settings.tags[name] = t.value.substr(eq + 1);
            } else {
                r.settings.tags["comment"] = t.value;
            }
        } else {
            r.ignored.push_back(o);
        }
    }
    return r;
}

}  // namespace platform::media
