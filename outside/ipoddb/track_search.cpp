#include "outside/ipoddb/track_search.h"

namespace ipoddb {

namespace {
// The search in effect on this thread; libgpod writes on the thread that called it.
thread_local QuickTrackSearch* tActive = nullptr;
}  // namespace

QuickTrackSearch::QuickTrackSearch(Itdb_iTunesDB* db) : db_(db), outer_(tActive) {
    tActive = this;
}

QuickTrackSearch::~QuickTrackSearch() {
    tActive = outer_;
}

GList* QuickTrackSearch::find(GList* list, gconstpointer data) {
    if (setAside_ || !db_ || list != db_->tracks) return nullptr;
    if (!indexed_) {
        indexed_ = true;
        links_.reserve(g_list_length(list));
        for (GList* l = list; l; l = l->next) {
            // A track listed twice has two links: which one a walk finds first is the
            // list's to say.
            if (!links_.emplace(l->data, l).second) {
                setAside_ = true;
                links_.clear();
                return nullptr;
            }
        }
    }
    const auto it = links_.find(data);
    if (it == links_.end()) {
        setAside_ = true;
        links_.clear();
        return nullptr;
    }
    GList* link = it->second;
    // Each track is searched for once and its link taken out of the list; a second search
    // for it would find the link put in its place, which the index does not know.
    links_.erase(it);
    const bool holds = link->data == data &&
                       (link->prev ? link->prev->next == link : link == list) &&
                       (!link->next || link->next->prev == link);
    if (!holds) {
        setAside_ = true;
        links_.clear();
        return nullptr;
    }
    ++answered_;
    return link;
}

bool tracksInMasterOrder(const Itdb_iTunesDB* db) {
    Itdb_Playlist* mpl = nullptr;
    for (GList* l = db->playlists; l && !mpl; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (pl && itdb_playlist_is_mpl(pl)) mpl = pl;
    }
    if (!mpl) return true;
    GList* t = db->tracks;
    for (GList* m = mpl->members; m; m = m->next, t = t->next)
        if (!t || t->data != m->data) return false;
    return true;
}

}  // namespace ipoddb

// glib's list search, as glib has it, except where a QuickTrackSearch answers for it. The
// program's own definition is the one libgpod's calls reach.
extern "C" GList* g_list_find(GList* list, gconstpointer data) {
    if (ipoddb::QuickTrackSearch* quick = ipoddb::tActive; quick && list) {
        if (GList* link = quick->find(list, data)) return link;
    }
    while (list && list->data != data) list = list->next;
    return list;
}
