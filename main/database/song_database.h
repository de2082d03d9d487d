#pragma once
// The song database of one iPod: its model, what this copy knows of the work file and of the
// iPod's database beside it, and its write-back. The program's iPod session owns one and
// hands it (or its model) to whoever works on the songs.
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/ipod_discovery.h"
#include "main/database/db_globals.h"
#include "main/database/db_services.h"

namespace modDB {

class WriteBackJob;
class DatabaseEvents;
class LinesGate;
namespace detail {
struct Work;
}
struct ModelForTests;

class SongDatabase {
public:
    // `program`: what the database needs of the program around it, for its whole life.
    // `ipod`: the iPod the database is of, which it keeps from then on (see changeIdentity); a
    // database made without one is of no iPod, as a model a test stands up by hand.
    explicit SongDatabase(Services program = {}, ModMainCode::IPodIdentity ipod = {});
    ~SongDatabase();
    SongDatabase(const SongDatabase&) = delete;
    SongDatabase& operator=(const SongDatabase&) = delete;

    const ModMainCode::IPodIdentity& identity() const { return ipod_; }
    // Every change of the identity once the database is made (the options window's rename,
    // the name the load reads from the iPod's settings, its FireWire GUID refresh, the type it
    // finds) comes through here, and the program hears of each (Services::identityChanged):
    // what the write-back signs and names the iPod with is what the windows show, and the
    // discovery's record follows.
    void changeIdentity(const std::function<void(ModMainCode::IPodIdentity&)>& change);
    // What the database was handed of the program as it was made.
    const Services& program() const { return program_; }
    // Whether the model's edits may be written now (the program's start has come far enough).
    bool editsAllowed() const { return !program_.editsAllowed || program_.editsAllowed(); }

    // The work file of this iPod: temp folder, drive letter, ".TMPtunesDB.xml".
    QString workFilePath() const;
    // The copy of the work file as the iPod's database last stood, which a merge with another
    // program's changes measures this copy's edits from (in the temp folder beside it).
    QString iPodDbTextPath() const;

    // Whether the work file is no longer the one this copy last read or wrote: another copy
    // of the program on the same iPod changed it since.
    bool workFileChangedElsewhere() const;
    // Whether the iPod's database is no longer what this copy last read or wrote: another
    // program (another machine) changed it since.
    bool iPodDatabaseChangedElsewhere() const;
    // The last write to the iPod failed: the work file holds edits the iPod lacks.
    bool iPodBehind() const { return writeBack_.iPodBehind(); }
    // Edits were written to the work file alone since the last write to the iPod.
    bool workFileAhead() const { return writeBack_.workFileAhead(); }
    // The write-back of this database: every write of the model goes through it.
    WriteBackJob& writeJob() const { return *writeJob_; }
    // True while a write-back runs: the writer tool runs among the windows' events, so a
    // close can arrive in the middle.
    bool writeRunning() const;
    // True while the model is read again (ParseDB, ReadWorkFileAgain, ReadIPodAgain): the songs
    // and playlists are then half read, and the numbers the views hold may name other songs or
    // none.
    bool reading() const { return reading_ > 0; }
    // True while a change runs (ReadAgain's, a ChangeRun): outside tools add to the work file
    // and write the iPod; the windows run meanwhile, so a close can arrive in the middle.
    bool changing() const { return changing_ > 0; }
    // Tells every view that shows this database's songs about its reads (mod_db.h).
    DatabaseEvents& events() const { return *events_; }
    // The one question the close asks: whether the iPod lacks anything of this copy's, an
    // edit not yet written, a work file this copy's tools changed since it was read, or a
    // write that failed.
    bool needsWrite() const;

    // A start makes the songs from the iPod's records at once and their lines and the work
    // file after its window: `settle` waits for those and does what follows them (the lines
    // into the songs, the file's stamps, or telling the write failed). It runs once, at the
    // first settleLines after it, on the thread that asks; one put off before and still
    // pending runs first.
    void putOffLines(std::function<void()> settle);
    // Whoever reads or changes a song's line, or names, reads or replaces the work file, asks
    // here first: edit(), the write-back, a new read, the work file's and merge base's paths.
    // Threads reach lines only once the window's thread passed here.
    void settleLines() const;
    // Whether lines put off have yet to settle.
    bool linesPending() const;

    // The songs and playlists, to read. The songs' values stand from the read on; their
    // lines only once settleLines passed. Every change of them goes through edit() or one of
    // the marks below: the database keeps for itself what the work file lacks.
    const SongModel& songs() const { return model_; }
    // What this copy knows of the work file and the iPod's database, to read.
    const WriteBack& writeBack() const { return writeBack_; }

    // Runs `change` on the model and marks it as holding what the work file lacks, so the next
    // write and the close carry it: marked before it runs, so that what a change that fails
    // halfway did is written too. A change that returns whether it made one marks only then.
    template <typename Change>
    void edit(Change&& change) {
        // A change may read a line or move the songs the late lines are put into by place.
        settleLines();
        if constexpr (std::is_void_v<std::invoke_result_t<Change&, SongModel&>>) {
            model_.changed = true;
            change(model_);
        } else if (change(model_)) {
            model_.changed = true;
        }
    }
    // Runs `tidy` on the model where it changes only how the songs show (the texts the views
    // strip of leading marks), which no file carries: nothing is marked.
    template <typename Tidy>
    decltype(auto) tidyForShow(Tidy&& tidy) {
        return tidy(model_);
    }
    // The songs are changed by a run that ends later (a rip, the song details, a burn): the
    // write that follows must carry whatever it leaves.
    void markEdited() { model_.changed = true; }
    // The work file holds the model as it stands: a load that wrote it, or the tools that
    // wrote it and the iPod together.
    void markInStep() { model_.changed = false; }
    // Whether the model holds edits the work file lacks.
    bool edited() const { return model_.changed; }
    // While an import, rip, export, scan or the sound editor runs: the mode buttons do nothing.
    void setBusy(bool busy) { model_.busy = busy; }
    // The work file's time as the tools left it, which the close compares.
    void noteWorkFileTime(QString time) { model_.dbModTime = std::move(time); }

private:
    friend struct detail::Work;
    friend struct ModelForTests;

    SongModel model_;
    WriteBack writeBack_;
    QSet<QString> songPathSet_;  // the lookup side of the model's songPathList
    // Paths read (in lower case) that are not in songPathSet_ yet: the set is made at its first
    // look-up, which the start never asks for, so that reading 80,000 songs hashes none.
    std::vector<QString> songPathsToIndex_;

    const Services program_;
    ModMainCode::IPodIdentity ipod_;
    std::unique_ptr<DatabaseEvents> events_;
    // The reads and changes of this database under way, and the commands that wait for them
    // (WhenWorkIsOver).
    int reading_ = 0, changing_ = 0;
    std::deque<std::function<void()>> afterWork_;
    std::unique_ptr<LinesGate> lines_;
    std::unique_ptr<WriteBackJob> writeJob_;
};

}  // namespace modDB
