#pragma once
// The iPod's own database, read and written through libgpod, in the terms of the work file:
// every song attribute keeps the name and the meaning gnuPod gives it (times in the iPod's
// epoch, ratings 0 to 100, volume in percent, database ids as the bytes' hex).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/ipod_root.h"

namespace ipoddb {

// Seconds between the iPod's epoch (1904) and the Unix one.
constexpr long long kMacEpochOffset = 2082844800LL;

// The iPod's database file below the mount point, where libgpod finds it (its iTunesDB or
// compressed iTunesCDB, its folders in any case); "" when there is none.
std::string databasePathOf(const std::string& mountpoint);

// The work file's whole text for the iTunesDB below the mount point, in gnuPod's form.
std::string readITunesDBText(
    const std::string& mountpoint,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {});
// The same text in parts, in the file's order: joined, they are that text. A large database's
// text is written from its parts as they lie, never joined in memory.
std::vector<std::string> readITunesDBParts(
    const std::string& mountpoint,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {});
// A song as its record gives it, handed out beside the line made of it: the values the line
// was made from, before they became escaped text, so that a reader of the songs need not
// find them in the line again.
struct RecordSong {
    std::size_t index = 0;   // in the file's order, from 0
    std::size_t part = 0;    // the part of the text its line lies in, the head counted
    std::size_t worker = 0;  // the thread that made it: each makes one part at a time
    // Its line, indentation and line end left out: good during the call only. Empty when the
    // taker makes its songs without lines (RecordSongs::linesLater) and has not asked for it.
    std::string_view line;
    // A text of the record holds "=": a reader of the line then may find other values than
    // the record's.
    bool marked = false;
    // How many attributes the line names: each has one "=", so a line with more holds one
    // inside a value.
    std::size_t attributes = 0;
    // Texts as UTF-8, as the line holds them before escaping; a null view: the record has
    // none, and the line leaves the attribute out.
    std::string_view album, artist, comment, fdesc, genre, path, title;
    // Numbers as the line writes them in decimal.
    std::uint32_t artworkcnt = 0, bitrate = 0, cdnum = 0, cds = 0, filesize = 0, id = 0,
                  mediatype = 0, movieFlag = 0, rating = 0, songnum = 0, songs = 0, time = 0,
                  year = 0;
    std::uint64_t dbid = 0;  // dbid_1's value
};

// The song lines of a reading whose taker made its songs without them, made when asked from
// the same records: the database stays mapped meanwhile, its pages given back to the file.
class SongLinesLater {
public:
    struct State;
    explicit SongLinesLater(std::unique_ptr<State> state);
    ~SongLinesLater();
    SongLinesLater(const SongLinesLater&) = delete;
    SongLinesLater& operator=(const SongLinesLater&) = delete;

    // How many parts of song lines the text has between its head and its playlists.
    std::size_t parts() const;
    // Appends the lines of part `part` (from 0) to `out`, as the reading would have made
    // them, telling `made` of each: the song's index, its line (indentation and line end
    // left out, good during the call only) and its rating. Parts may be made on several
    // threads at once.
    using LineMade =
        std::function<void(std::size_t index, std::string_view line, std::uint32_t rating)>;
    void makePart(std::size_t part, std::string& out, const LineMade& made) const;

private:
    std::unique_ptr<State> state_;
};

// Takes the songs of a reading as their lines are made, on the reading's threads.
class RecordSongs {
public:
    virtual ~RecordSongs() = default;
    // Once, before any song: how many songs, parts and threads there will be. Only a reading
    // that makes every line from the records begins; when it began, every song is taken.
    virtual void begin(std::size_t songs, std::size_t parts, std::size_t workers) = 0;
    // Each song once; a thread's songs come one at a time, a part's in order. A taker of
    // songs without lines (linesLater) gives false for a song it cannot make from its values
    // alone: it is handed again, its line made.
    virtual bool take(const RecordSong& song) = 0;
    // The songs are wanted at once and their lines later: the reading leaves the song parts
    // of its text empty, and hands the means to make them to keepLinesLater once every song
    // was taken.
    virtual bool linesLater() const { return false; }
    virtual void keepLinesLater(std::unique_ptr<SongLinesLater> lines) {}
    // A part is complete, once each, in any order, on the thread that made it: the head
    // (0) right after begin(), each part of songs as it is done, the playlists never. The
    // taker may take its text (the result then holds it empty), to write it at once.
    virtual void partMade(std::size_t part, std::string& text) {}
};

// The same text for the start: read from the database's own bytes, once, when the database
// holds nothing that only libgpod's reading gives (which then reads it, as above). `stamp`,
// when given, gets the stamp (database_stamp.h) of the bytes the text was made from; `songs`,
// when given, gets each song of a reading from the own bytes beside its line.
std::vector<std::string> readWorkFileParts(
    const std::string& mountpoint,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {},
    std::string* stamp = nullptr, RecordSongs* songs = nullptr);
// The own reading alone: nothing when the database needs libgpod's (counts the iPod left to
// merge, a compressed or older, shorter form, smart playlists, bytes that do not hold
// together).
std::optional<std::vector<std::string>> readWorkFilePartsOnce(
    const std::string& mountpoint,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {},
    std::string* stamp = nullptr, RecordSongs* songs = nullptr);
// The same, parsed. Reads the iTunesDB below the mount point. `progress` is told the count of songs
// done. Throws std::runtime_error with libgpod's reason when the database cannot be read.
WorkFile readITunesDB(
    const std::string& mountpoint,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {});

struct WriteOptions {
    std::string ipodName;      // the master playlist's name; kept when empty
    std::string firewireGuid;  // lets libgpod sign the database of iPods that check it
    // The iPod as the tool found it at start: the database is written only onto that iPod,
    // and never through a linked folder.
    std::optional<platform::fs::IpodRoot> ipod;
    // The stamp (database_stamp.h) of the database the work file's edits were brought onto:
    // a database that no longer has it was written by another program meanwhile and is not
    // replaced (DatabaseChanged). Nothing: the database is replaced whatever it holds.
    std::optional<std::string> expectedDatabase;
    // Called once a write of the songs' values where they lie has all the new database's
    // bytes written and only waits for the disk to take them: the caller may do its own last
    // steps meanwhile. Not called by a write that fails before.
    std::function<void()> bytesOut;
    // Called with the stamp of the new database right before it takes the old one's place:
    // a caller whose tool ends before it can tell the outcome learns from the iPod whether
    // the new database is in place. Not called by a write that fails before.
    std::function<void(const std::string& stamp)> replacing;
    // Asked once the new database stands complete beside the old one, before the checks that
    // it may take the old one's place: a caller that handed its edits before its own work file
    // was put down says here whether that file now stands, and is waited for till it does.
    // Whatever it throws leaves the iPod's database as it was.
    std::function<void()> mayReplace;
};

// The iPod's database is no longer the one the caller expected: nothing was written.
class DatabaseChanged : public std::runtime_error {
public:
    DatabaseChanged()
        : std::runtime_error(
              "the iPod's database was changed by another program since it was read") {}
};

struct WriteReport {
    std::size_t songs = 0;
    std::size_t playlists = 0;
    std::vector<std::string> warnings;
    // Smart playlist rules that could not be written as the work file gives them.
    std::vector<std::string> rulesNotKept;
    // The stamp (database_stamp.h) of the database as written, when the write made it from
    // bytes it held; "" when it is not known without reading the file.
    std::string writtenStamp;
};

// Makes the iPod's database hold exactly the songs and playlists of the work file. What
// the work file does not describe (cover art, the device's settings, values of songs and
// playlists its lines have no place for) is kept from the database already on the iPod,
// songs matched by database id and playlists by id; so is a value the work file holds
// rounded or in its own terms (a volume, a smart rule) while it stands as it was read. libgpod
// writes the new file beside the old one and renames it into place; it is then flushed to the
// device before this returns.
WriteReport writeITunesDB(const std::string& mountpoint, const WorkFile& wf,
                          const WriteOptions& opts);
// The same from the work file's text, read as it goes. A text that does not parse throws
// ParseError before anything is written.
WriteReport writeITunesDB(const std::string& mountpoint, std::string_view text,
                          const WriteOptions& opts);

// The edit list (edit_list.h) that was to be written cannot be: it is damaged or cut short,
// names another state of the database or songs not where it says, or asks for more than
// values written where they lie. Nothing was written; the caller writes the whole work file.
class EditListUnusable : public std::runtime_error {
public:
    explicit EditListUnusable(const std::string& why)
        : std::runtime_error("the edit list cannot be used: " + why) {}
};

// The edit list gives a field a value the database cannot hold. No write makes that good: the
// caller asked for what cannot be stored, so nothing is written and the whole work file is not
// written in its place either.
class EditListValueRefused : public EditListUnusable {
public:
    using EditListUnusable::EditListUnusable;
};

// Makes the iPod's database what the edit list says, changing only the songs it names where
// they lie: the same bytes writeITunesDB makes of the whole work file the list was found from.
// The database must still be the one the list names (DatabaseChanged); a list that cannot be
// used throws EditListUnusable. Neither writes anything.
WriteReport writeITunesDBEdits(const std::string& mountpoint, std::string_view editList,
                               const WriteOptions& opts);
// The same for a list still being read while the database is: `database` is the stamp the
// list names (editListDatabase); `list`, called once, hands over the list read where it lies
// (readEditList), together with the bytes it lies in, waiting for it if need be, or throws
// EditListUnusable when it cannot be read. The write lets it go as soon as it is done with it.
using ListedEditsOf = std::function<std::shared_ptr<const ListedEdits>()>;
WriteReport writeITunesDBEdits(const std::string& mountpoint, const std::string& database,
                               const ListedEditsOf& list, const WriteOptions& opts);

}  // namespace ipoddb
