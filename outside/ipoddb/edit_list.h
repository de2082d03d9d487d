#pragma once
// What a write changes in the iPod's database, told as edits instead of a whole work file:
// the songs whose values changed (each named by its place in the database and its path, with
// each value as it was and as it is now), the songs deleted, and the playlists as they now
// stand. The program that holds the songs finds the edits by setting its new work file beside
// the work file the database was read as; the writer tool then changes those songs where they
// lie, without reading every song's line again. A list cut short or damaged is refused whole.
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/work_file.h"

namespace ipoddb {

// One value of a song, in the work file's form (escaped); nothing when the line lacks it.
struct ValueEdit {
    std::string name;
    std::optional<std::string> was, now;
};

struct SongEdit {
    std::size_t index = 0;            // the song's place in the database, from 0
    std::optional<std::string> path;  // its path as its line holds it, escaped
    std::vector<ValueEdit> values;    // empty for a song deleted
};

struct EditList {
    std::string database;   // the stamp (database_stamp.h) of the database the edits apply to
    std::size_t songs = 0;  // how many songs that database holds
    std::vector<SongEdit> changed;
    std::vector<SongEdit> deleted;
    // The work file's text after its songs: " </files>", the playlists, the end.
    std::string rest;
};

// A list that is damaged or cut short: the message says what is wrong with it.
class EditListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The same list read where it lies, as the writer reads one that names tens of thousands of
// songs: every text is a view into the list's bytes, which must stay as they are while it is
// used, and a song's values lie in an array shared by many songs, so that no song takes
// memory of its own.
struct ListedValue {
    std::string_view name;
    std::optional<std::string_view> was, now;
};
struct ListedSong {
    std::size_t index = 0;
    std::optional<std::string_view> path;
    std::span<const ListedValue> values;
};
struct ListedEdits {
    ListedEdits() = default;
    // Moved only: a copy's songs would name the values of the list it was copied from.
    ListedEdits(ListedEdits&&) = default;
    ListedEdits& operator=(ListedEdits&&) = default;
    ListedEdits(const ListedEdits&) = delete;
    ListedEdits& operator=(const ListedEdits&) = delete;

    std::string_view database;
    std::size_t songs = 0;
    std::vector<ListedSong> changed;
    std::vector<ListedSong> deleted;
    std::string_view rest;
    // Behind the changed songs' values, each song's after the one's before.
    std::vector<ListedValue> values;
};

std::string formatEditList(const EditList& list);
EditList parseEditList(std::string_view text);
// The same reading, each text left where it lies in `text`; refuses what parseEditList
// refuses, with the same message.
ListedEdits readEditList(std::string_view text);
// The stamp of the database the list names, from its first lines alone; throws as
// parseEditList throws for them.
std::string editListDatabase(std::string_view text);

// Finds the edits that make `base`, the work file the database stamped `database` was read
// as, into a new work file whose song lines are made one by one, on any thread. The caller
// gives up, and writes the whole work file, when a song is more than values changed (a song
// added or put in another place) or the base is not laid out as the
// database's songs in their order.
class EditListMaker {
public:
    // `base` must stay as it is while the maker is used.
    EditListMaker(std::string_view base, std::string database);
    // Whether the base is laid out so; nothing else may be asked when it is not.
    bool possible() const { return possible_; }
    // How many songs the base holds.
    std::size_t songs() const { return lines_.size(); }
    // The new line of the base's song `index` (indentation and line end allowed): its
    // changed values (none when the line changes nothing), or nothing when the line is not
    // that song with values changed.
    std::optional<SongEdit> compare(std::size_t index, std::string_view now) const;
    // The base's song `index`, whose id the new file wrote as `id`, deleted; nothing when the
    // base's song there is another.
    std::optional<SongEdit> deleted(std::size_t index, std::string_view id) const;
    // The list, from every song of the base, each changed or deleted one in the order of
    // the base, and the new file's text after its songs; nothing when that text's playlists
    // do not read as playlists or cannot stand in a database changed in place
    // (playlistsStandInPlace): the writer would refuse the list and take the whole file.
    std::optional<EditList> finish(std::vector<SongEdit> changed, std::vector<SongEdit> deleted,
                                   std::string_view rest) const;

    // The same list made as its text, piece by piece on any thread, as formatEditList writes
    // it: a write of tens of thousands of songs then never holds each song's edit apart.
    // head(), then each changed song's line in the base's order (compareInto), then each
    // deleted song's (deletedInto), then tail(): the parts are what compare, deleted and
    // finish give, and false or nothing where they give nothing.
    std::string head() const;
    bool compareInto(std::size_t index, std::string_view now, std::string& out) const;
    bool deletedInto(std::size_t index, std::string_view id, std::string& out) const;
    std::optional<std::string> tail(std::size_t changed, std::size_t deleted,
                                    std::string_view rest) const;

private:
    // One song's edit as it stands in its two lines, before it is a SongEdit or a line of
    // the list.
    struct Found;
    bool find(std::size_t index, std::string_view now, Found& out) const;
    bool findDeleted(std::size_t index, std::string_view id, Found& out) const;

    std::string database_;
    std::vector<std::string_view> lines_;
    bool possible_ = true;
};

// Whether a work file's playlists can stand in a database whose songs are changed where
// they lie: each an ordinary list named by its name and number alone. Smart lists and
// podcast lists are written by the whole write only.
bool playlistsStandInPlace(const std::vector<Playlist>& lists);

// Whether a song's attribute is a text of its record (title, path and the like): its record
// grows or shrinks with it.
bool isSongText(std::string_view attribute);
// Whether the writer puts a line's value of the attribute (or, with `leftOut`, its lack)
// into the database at all: values it keeps nowhere, and a few it keeps from the database
// when the line lacks them, change nothing there.
bool changesTheDatabase(std::string_view attribute, bool leftOut);

}  // namespace ipoddb
