#pragma once
// Smart playlists in the work file's terms and in libgpod's: their settings and rules by
// gnuPod's names, what the database held of them before a write, and the rules libgpod
// writes with other values than it was given, mended in the file afterwards.
#include <gpod/itdb.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "outside/ipoddb/work_file.h"

namespace ipoddb {

Attributes ruleAttributes(const Itdb_SPLRule* r);
bool applyRule(Itdb_SPLRule* r, const Attributes& a, std::string& warning);
Attributes smartAttributes(const Itdb_Playlist* pl);
void applySmartAttributes(Itdb_Playlist* pl, const Attributes& a);
// Attributes compared without regard to their order.
bool sameAttributes(Attributes a, Attributes b);

// A playlist as the database had it before the write, for what the work file's line does
// not carry or holds in its own terms: the whole id, libgpod's flags and sort order, and
// each smart rule and setting exactly as stored (the relative dates of "in the last" rules,
// sort orders the line has no name for). What the line holds as it was read is written as
// it was; what the user changed is written from the line.
struct OldList {
    struct Rule {
        Itdb_SPLRule values{};
        std::string text;
        bool hasText = false;
        Attributes attrs;
    };
    std::uint64_t id = 0;
    bool smart = false;
    guint8 type = 0, flag1 = 0, flag2 = 0, flag3 = 0;
    time_t timestamp = 0;
    guint32 sortorder = 0;
    Itdb_SPLPref pref{};
    guint32 matchOperator = 0;
    Attributes settings;  // smartAttributes() without name and plid
    std::vector<Rule> rules;

    explicit OldList(const Itdb_Playlist* pl)
        : id(pl->id),
          smart(pl->is_spl),
          type(pl->type),
          flag1(pl->flag1),
          flag2(pl->flag2),
          flag3(pl->flag3),
          timestamp(pl->timestamp),
          sortorder(pl->sortorder),
          pref(pl->splpref),
          matchOperator(pl->splrules.match_operator) {
        if (!smart) return;
        settings = withoutNameAndId(smartAttributes(pl));
        for (GList* r = pl->splrules.rules; r; r = r->next) {
            const auto* rule = static_cast<const Itdb_SPLRule*>(r->data);
            Rule kept;
            kept.values = *rule;
            kept.values.string = nullptr;
            kept.hasText = rule->string != nullptr;
            if (rule->string) kept.text = rule->string;
            kept.attrs = ruleAttributes(rule);
            rules.push_back(std::move(kept));
        }
    }

    static Attributes withoutNameAndId(Attributes a) {
        std::erase_if(a, [](const auto& kv) { return kv.first == "name" || kv.first == "plid"; });
        return a;
    }

    void carryTo(Itdb_Playlist* pl) const {
        pl->type = type;
        pl->flag1 = flag1;
        pl->flag2 = flag2;
        pl->flag3 = flag3;
        pl->timestamp = timestamp;
        pl->sortorder = sortorder;
    }
    bool sameSettings(const Attributes& line) const {
        return sameAttributes(settings, withoutNameAndId(line));
    }
    void carrySettingsTo(Itdb_Playlist* pl) const {
        pl->splpref = pref;
        pl->splrules.match_operator = matchOperator;
    }
    bool sameRule(std::size_t k, const Attributes& line) const {
        return k < rules.size() && sameAttributes(rules[k].attrs, line);
    }
    void carryRuleTo(std::size_t k, Itdb_SPLRule* r) const {
        const Rule& kept = rules[k];
        g_free(r->string);
        *r = kept.values;
        r->string = kept.hasText ? g_strdup(kept.text.c_str()) : nullptr;
    }
};

// Why libgpod would write the rule other than it stands (it keeps no value for a yes/no
// field), or "" when it writes it as given.
std::string ruleChangedByLibgpod(const Itdb_SPLRule* r);

// A rule libgpod writes with other values than it was given, put right in the file.
struct RuleMend {
    const Itdb_Playlist* playlist;
    std::size_t rule;
    std::uint64_t from, to;
    std::string message;  // for the user when the file cannot be mended
};

// Writes the values of the rules into the database file libgpod wrote, in both playlist
// sections. A database that carries a signature is left alone: changing a byte would
// break it. False when the file was not mended.
bool mendRules(const std::string& path, const std::vector<RuleMend>& mends);

}  // namespace ipoddb
