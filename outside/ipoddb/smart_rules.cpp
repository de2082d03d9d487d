/*
 * Translates smart playlist rules and settings between libgpod's structures and the work file's
 * attribute lists, and patches rule values in a database file already written. One set of lookup
 * tables serves both directions, so a name written out is also a name that can be read back. The
 * two reading functions fill in fallbacks for numbers the tables lack, while applying a rule
 * refuses unknown names with a warning. Separately, a probe on a copy finds rules whose values
 * libgpod's validation would alter, and the mending step walks the binary file's nested records to
 * overwrite such values by playlist id and rule position.
 */
#include "outside/ipoddb/smart_rules.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "outside/ipoddb/database_files.h"
#include "outside/ipoddb/song_values.h"

namespace ipoddb {

namespace {

struct Named {
    std::uint32_t value;
    const char* name;
};

// The case of a name's first letter carries meaning: applyRule takes an upper-case name as a text
// field and a lower-case one as a number field. A new entry must follow this, or its value is
// parsed as the wrong kind. No entry may have the value 0, which applyRule uses for "not found".
const Named kSplFields[] = {
    {2, "TITLE"},       {3, "ALBUM"},      {4, "ARTIST"},     {5, "bitrate"},
    {6, "srate"},       {7, "year"},       {8, "GENRE"},      {9, "FDESC"},
    {10, "changetime"}, {11, "tracknum"},  {12, "size"},      {13, "time"},
    {14, "COMMENT"},    {16, "addtime"},   {18, "COMPOSER"},  {22, "playcount"},
    {23, "lastplay"},   {24, "cdnum"},     {25, "rating"},    {31, "compilation"},
    {35, "bpm"},        {39, "GROUP"},     {40, "playlist"},  {54, "DESCRIPTION"},
    {55, "CATEGORY"},   {57, "podcast"},   {60, "videokind"}, {62, "TVSHOW"},
    {63, "seasonnum"},  {68, "skipcount"}, {69, "lastskip"},  {71, "ALBUMARTIST"},
};
// These are the low 24 bits of an action; the top byte, which tells text from number and plain
// from negated, is added or split off by the callers.
const Named kStringActions[] = {{1, "IS"}, {2, "CONTAINS"}, {4, "STARTWITH"}, {8, "ENDWITH"}};
const Named kNumActions[] = {{0x01, "eq"},      {0x10, "gt"},        {0x20, "gtoreq"},
                             {0x40, "lt"},      {0x80, "ltoreq"},    {0x100, "range"},
                             {0x200, "within"}, {0x400, "binaryis"}, {0x800, "splunk1"}};
// Seconds in one unit; a month is a twelfth of 365 days: 31536000 / 12 = 2628000.
const Named kWithinUnits[] = {{86400, "day"}, {604800, "week"}, {2628000, "month"}};
const Named kLimitItems[] = {
    {1, "minute"}, {2, "megabyte"}, {3, "song"}, {4, "hour"}, {5, "gigabyte"}};
// A "_low" order is its "_high" partner with the top bit set, as 0x14 and 0x80000014 for the play
// count.
const Named kLimitSorts[] = {{2, "random"},
                             {3, "title"},
                             {4, "album"},
                             {5, "artist"},
                             {7, "genre"},
                             {0x10, "addtime_high"},
                             {0x80000010, "addtime_low"},
                             {0x14, "playcount_high"},
                             {0x80000014, "playcount_low"},
                             {0x15, "lastplay_high"},
                             {0x80000015, "lastplay_low"},
                             {0x17, "rating_high"},
                             {0x80000017, "rating_low"}};
// Indexed by two bits: 1 for a limit, 2 for rules, so both together give entry 3, "both".
const char* const kCheckRules[] = {"", "limit", "spl", "both"};

// Gives nullptr for a number the table lacks; each caller picks its own fallback.
template <std::size_t N>
const char* nameOf(const Named (&table)[N], std::uint32_t v) {
    for (const Named& n : table)
        if (n.value == v) return n.name;
    return nullptr;
}

// Writes `v` on a match and leaves it untouched otherwise, so callers must look at the result
// before using it.
template <std::size_t N>
bool valueOf(const Named (&table)[N], std::string_view name, std::uint32_t& v,
             bool ignoreCase = false) {
    for (const Named& n : table) {
        if (name == n.name ||
            (ignoreCase && g_ascii_strcasecmp(std::string(name).c_str(), n.name) == 0)) {
            v = n.value;
            return true;
        }
    }
    return false;
}

// Tells whether the rule's values are absolute dates that need shifting between the two epochs.
// "In the last" rules are left out because they count units back from now. It reads both the field
// and the action, so applyRule must set these before asking.
bool isDateRule(const Itdb_SPLRule* r) {
    return itdb_splr_get_field_type(r) == ITDB_SPLFT_DATE &&
           (r->action & 0xFFFFFF) != ITDB_SPLACTION_IS_IN_THE_LAST;
}

}  // namespace

Attributes ruleAttributes(const Itdb_SPLRule* r) {
    // The top byte is 1 for text, 3 for negated text, 2 for a negated number rule. For example
    // 0x03000002 splits into kind 3 and base 2 and becomes "NOT_CONTAINS", while 0x02000010
    // becomes "!gt".
    const std::uint32_t kind = r->action >> 24;
    const std::uint32_t base = r->action & 0xFFFFFF;
    std::string action = kind == 2 ? "!" : kind == 3 ? "NOT_" : "";
    std::string value;
    if (kind == 1 || kind == 3) {
        if (const char* n = nameOf(kStringActions, base)) action += n;
        value = r->string ? r->string : "";
    } else {
        if (const char* n = nameOf(kNumActions, base)) action += n;
        if (base == ITDB_SPLACTION_IS_IN_THE_LAST && r->fromvalue == ITDB_SPL_DATE_IDENTIFIER) {
            // The stored count is negative, as it reaches into the past: fromdate -2 with
            // fromunits 604800 gives "2_week". A unit without a name falls back to "1_day".
            const char* unit = nameOf(kWithinUnits, std::uint32_t(r->fromunits));
            value = unit ? std::to_string(-r->fromdate) + "_" + unit : "1_day";
        } else {
            std::uint64_t from = r->fromvalue, to = r->tovalue;
            if (isDateRule(r)) {
                // Zero stays zero instead of turning into the epoch offset, which would read as a
                // real date.
                from = from ? from + kMacEpochOffset : 0;
                to = to ? to + kMacEpochOffset : 0;
            }
            value = std::to_string(from & 0xFFFFFFFFU) + ":" + std::to_string(to & 0xFFFFFFFFU);
        }
    }
    const char* field = nameOf(kSplFields, r->field);
    return {{"action", action}, {"field", field ? field : ""}, {"string", value}};
}

// On false `warning` holds the reason, and the rule may already carry the new field or action, so
// the caller should not use it as a finished rule.
bool applyRule(Itdb_SPLRule* r, const Attributes& a, std::string& warning) {
    const std::string field = attributeOr(a, "field");
    std::string action = attributeOr(a, "action");
    const std::string value = attributeOr(a, "string");
    std::uint32_t fieldNo = 0;
    bool stringField = false;
    for (const Named& n : kSplFields) {
        const bool upper = n.name[0] >= 'A' && n.name[0] <= 'Z';
        if (g_ascii_strcasecmp(field.c_str(), n.name) == 0) {
            fieldNo = n.value;
            stringField = upper;
            break;
        }
    }
    if (fieldNo == 0) {
        warning = "unknown smart playlist field '" + field + "'";
        return false;
    }
    r->field = fieldNo;
    std::uint32_t act = 0;
    if (stringField) {
        // "NOT_CONTAINS" loses its first four letters, "CONTAINS" gives 2, and the action becomes
        // 0x03000002. The prefix must be in capitals; the name after it may be in either case.
        std::uint32_t prefix = 0x01000000;
        if (action.rfind("NOT_", 0) == 0) {
            prefix = 0x03000000;
            action.erase(0, 4);
        }
        if (!valueOf(kStringActions, action, act, true)) {
            warning = "unknown smart playlist action '" + action + "'";
            return false;
        }
        r->action = prefix | act;
        // The rule owns its text in GLib's memory, so the old one is freed before a fresh copy
        // takes its place.
        g_free(r->string);
        r->string = g_strdup(value.c_str());
        return true;
    }
    std::uint32_t prefix = 0;
    if (!action.empty() && action[0] == '!') {
        prefix = 0x02000000;
        action.erase(0, 1);
    }
    if (!valueOf(kNumActions, action, act, true)) {
        warning = "unknown smart playlist action '" + action + "'";
        return false;
    }
    r->action = prefix | act;
    // A number rule holds no text; what an earlier text rule left is freed and the pointer
    // cleared.
    g_free(r->string);
    r->string = nullptr;
    if (act == ITDB_SPLACTION_IS_IN_THE_LAST) {
        const auto us = value.find('_');
        std::uint32_t unit = 0;
        // Both the underscore and a known unit are required: "3_week" gives the count 3 and the
        // unit 604800.
        if (us == std::string::npos || !valueOf(kWithinUnits, value.substr(us + 1), unit, true)) {
            warning = "unknown time span '" + value + "'";
            return false;
        }
        // A count that is missing, negative or not a number becomes 1, so the span never is empty
        // or points into the future.
        const auto n = std::max<long long>(1, std::atoll(value.substr(0, us).c_str()));
        // The identifier in place of a value marks the rule as relative; ruleAttributes looks for
        // it in fromvalue. The span itself lies in fromdate, negated, and in fromunits.
        r->fromvalue = ITDB_SPL_DATE_IDENTIFIER;
        r->fromdate = -n;
        r->fromunits = unit;
        r->tovalue = ITDB_SPL_DATE_IDENTIFIER;
        r->todate = 0;
        r->tounits = 1;
        return true;
    }
    const auto colon = value.find(':');
    const std::string fromText = value.substr(0, colon);
    const std::string toText = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    std::uint64_t from = parseUnsigned(&fromText);
    // A single value stands for both ends: "5" and "5:" give 5 to 5, "5:10" gives 5 to 10.
    std::uint64_t to = toText.empty() ? from : parseUnsigned(&toText);
    if (isDateRule(r)) {
        // The values are unsigned, so a date at or before the offset is set to 0; subtracting
        // would wrap round to a huge number.
        from = from > std::uint64_t(kMacEpochOffset) ? from - kMacEpochOffset : 0;
        to = to > std::uint64_t(kMacEpochOffset) ? to - kMacEpochOffset : 0;
    }
    r->fromvalue = from;
    r->tovalue = to;
    r->fromdate = r->todate = 0;
    r->fromunits = r->tounits = 1;
    return true;
}

// An unnamed limit unit comes out empty and an unnamed sort order as "random". The id is cut to
// its low 32 bits, so it cannot stand in for the playlist's full id.
Attributes smartAttributes(const Itdb_Playlist* pl) {
    const Itdb_SPLPref& p = pl->splpref;
    const char* item = nameOf(kLimitItems, p.limittype);
    const char* sort = nameOf(kLimitSorts, p.limitsort);
    const unsigned check = (p.checklimits ? 1 : 0) + (p.checkrules ? 2 : 0);
    return {{"checkrule", kCheckRules[check]},
            {"limititem", item ? item : ""},
            {"limitsort", sort ? sort : "random"},
            {"limitval", num(p.limitvalue)},
            {"liveupdate", p.liveupdate ? "1" : ""},
            {"matchany", num(pl->splrules.match_operator)},
            {"moselected", p.matchcheckedonly ? "1" : ""},
            {"name", pl->name ? pl->name : ""},
            {"plid", num(pl->id & 0xFFFFFFFFU)}};
}

// Sets the preferences and the match operator alone; the name and id in the line are not applied
// here. A missing or unknown limit unit becomes songs, and a missing or unknown sort order becomes
// random.
void applySmartAttributes(Itdb_Playlist* pl, const Attributes& a) {
    Itdb_SPLPref& p = pl->splpref;
    p.liveupdate = flag(findAttribute(a, "liveupdate")) ? 1 : 0;
    p.matchcheckedonly = flag(findAttribute(a, "moselected")) ? 1 : 0;
    const std::string check = attributeOr(a, "checkrule");
    p.checklimits = (check == "limit" || check == "both") ? 1 : 0;
    p.checkrules = (check == "spl" || check == "both") ? 1 : 0;
    std::uint32_t v = 0;
    p.limittype = valueOf(kLimitItems, attributeOr(a, "limititem"), v, true)
                      ? v
                      : std::uint32_t(ITDB_LIMITTYPE_SONGS);
    p.limitsort = valueOf(kLimitSorts, attributeOr(a, "limitsort"), v, true)
                      ? v
                      : std::uint32_t(ITDB_LIMITSORT_RANDOM);
    p.limitvalue = clamp32(parseUnsigned(findAttribute(a, "limitval")));
    pl->splrules.match_operator =
        flag(findAttribute(a, "matchany")) ? guint32(ITDB_SPLMATCH_OR) : guint32(ITDB_SPLMATCH_AND);
}

// Attributes compared without regard to their order.
bool sameAttributes(Attributes a, Attributes b) {
    // The arguments are copies, so sorting leaves the callers' order alone. Repeated attributes
    // count: the lists must hold the same pairs equally often.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

std::string ruleChangedByLibgpod(const Itdb_SPLRule* r) {
    if (itdb_splr_get_field_type(r) == ITDB_SPLFT_STRING) return {};
    LibgpodMessages quiet;
    const ItdbSPLActionType type = itdb_splr_get_action_type(r);
    if (type == ITDB_SPLAT_UNKNOWN || type == ITDB_SPLAT_INVALID) return {};
    // Validation changes the rule it is given, so it runs on a copy. The copy's text pointer is
    // cleared so that it does not share the text the original owns.
    Itdb_SPLRule probe = *r;
    probe.string = nullptr;
    itdb_splr_validate(&probe);
    if (probe.fromvalue != r->fromvalue || probe.tovalue != r->tovalue ||
        probe.fromdate != r->fromdate || probe.todate != r->todate)
        return "is written by libgpod with the value " + std::to_string(probe.fromvalue) + ":" +
               std::to_string(probe.tovalue);
    return {};
}

bool mendRules(const std::string& path, const std::vector<RuleMend>& mends) {
    // The file this write just put there: one another program put in its place since stays.
    std::string b;
    std::optional<platform::fs::FileIdentity> written;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The identity comes from the same descriptor as the bytes, and is compared again when the
        // file is replaced.
        written = platform::fs::identityOf(fd);
        FileBytes read;
        if (!readFd(fd, read) || !written) return false;
        b.assign(read.view());
    }
    auto le32 = [&](std::size_t at, std::uint32_t& v) {
        if (at + 4 > b.size()) return false;
        v = std::uint32_t(static_cast<unsigned char>(b[at])) |
            std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
            std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
            std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
        return true;
    };
    // The smart rule block is big-endian, unlike the records around it, which are read with le32.
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    // Fills from the last byte backwards: 0x0102 puts 02 at offset 7, 01 at offset 6 and zeros
    // before them.
    auto putBe64 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) b[at + std::size_t(i)] = char(v & 0xFF);
    };
    std::uint32_t hdr = 0, children = 0;
    if (b.compare(0, 4, "mhbd") != 0 || !le32(4, hdr) || !le32(20, children) || hdr < 0x72 + 46)
        return false;
    // A non-zero byte in 0x58 to 0x6B or 0x72 to 0x9F means a signature, and the file is left as
    // it is. The bytes 0x6C to 0x71 between the two ranges are not looked at.
    for (std::size_t i = 0x58; i < 0x72 + 46; ++i)
        if (b[i] != 0 && (i < 0x58 + 20 || i >= 0x72)) return false;
    std::size_t done = 0;
    std::size_t at = hdr;
    for (std::uint32_t c = 0; c < children; ++c) {
        std::uint32_t h = 0, total = 0, type = 0;
        if (!le32(at + 4, h) || !le32(at + 8, total) || !le32(at + 12, type) || total < h)
            return false;
        // Both section types hold playlists, and a playlist may stand in each, so the walk goes on
        // after a match.
        if (type == 2 || type == 3) {
            std::uint32_t lh = 0, lists = 0;
            std::size_t p = at + h;
            if (!le32(p + 4, lh) || !le32(p + 8, lists)) return false;
            p += lh;
            for (std::uint32_t l = 0; l < lists; ++l) {
                std::uint32_t yh = 0, ytotal = 0, mhods = 0, lo = 0, hi = 0;
                if (!le32(p + 4, yh) || !le32(p + 8, ytotal) || !le32(p + 12, mhods) ||
                    !le32(p + 28, lo) || !le32(p + 32, hi) || p + ytotal > b.size())
                    return false;
                // The 64-bit id is stored as two little-endian halves, the low one first.
                const std::uint64_t id = (std::uint64_t(hi) << 32) | lo;
                std::size_t q = p + yh;
                for (std::uint32_t k = 0; k < mhods; ++k) {
                    std::uint32_t mtotal = 0, mtype = 0;
                    // A record of length zero would leave `q` where it is and have the same bytes
                    // read again for each remaining count.
                    if (!le32(q + 8, mtotal) || !le32(q + 12, mtype) || mtotal == 0) return false;
                    const std::size_t slst = q + 24;
                    // The rule block starts 24 bytes into a record of type 51, and its own head
                    // takes 136 bytes before the first rule.
                    if (mtype == 51 && slst + 136 <= b.size() && b.compare(slst, 4, "SLst") == 0) {
                        const std::uint32_t rules = be32(slst + 8);
                        std::size_t r = slst + 136;
                        for (std::uint32_t n = 0; n < rules && r + 56 <= q + mtotal; ++n) {
                            const std::uint32_t len = be32(r + 52);
                            for (const RuleMend& m : mends) {
                                // A mend matches by playlist id and by the rule's position in the
                                // list, so the rules must stand in the file in the order they had
                                // in memory. Rules whose data is not 0x44 bytes long are passed
                                // over.
                                if (m.playlist->id != id || m.rule != n || len != 0x44 ||
                                    r + 56 + 48 > b.size())
                                    continue;
                                // `from` opens the rule's data and `to` lies 24 bytes further on;
                                // the 16 bytes between them stay as written.
                                putBe64(r + 56, m.from);
                                putBe64(r + 56 + 24, m.to);
                                ++done;
                            }
                            // A rule is a 56-byte head and its data, so one with 0x44 bytes of
                            // data moves the walk on by 124.
                            r += 56 + len;
                        }
                    }
                    q += mtotal;
                }
                p += ytotal;
            }
        }
        at += total;
    }
    // With nothing patched the file is not replaced. `done` counts places written, so a rule found
    // in both sections counts twice.
    if (done == 0) return false;
    try {
        replaceDatabase(path, b, [&] { return platform::fs::NameHolds::theFile(*written); });
    } catch (const DatabaseChanged&) {
        // A database changed by another program reaches the caller as an exception, while other
        // standard failures of the replacement become a plain false.
        throw;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace ipoddb
