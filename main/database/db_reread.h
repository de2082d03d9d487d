#pragma once
// The database read again after a change, and the guard every action on the songs asks first.
#include <functional>
#include <memory>

#include "main/database/db_services.h"
#include "main/database/song_database.h"

namespace modDB {

// The one way to read the database again. Edits of the model not yet written go to the
// work file first, so the read cannot drop them; then `change` runs (outside tools that
// add songs to the work file and write the iPod) and the work file is read again and
// every view told, unless `change` answers that it changed nothing. The read runs as
// ChangeRun::readAgain's does, and true comes back once it has begun: false when nothing
// is read. A change that asked for a write of the model is read once the write is over.
// Asked while a write, a read or another such change runs (it came among their events), it
// runs nothing: the user is told to try again once that work is over, and false comes back.
bool ReadAgain(SongDatabase& db, AfterReread after, const std::function<bool()>& change = {});
// The same for a change that runs on after the handler that starts it has returned (one
// outside tool at a time, each heard by its end): begin() refuses or writes the model's edits
// as ReadAgain does, the change counts as running (SongDatabase::changing) until readAgain() or the
// end of the run, and readAgain() reads the work file and tells every view.
class ChangeRun {
public:
    static std::unique_ptr<ChangeRun> begin(SongDatabase& db);
    ~ChangeRun();
    ChangeRun(const ChangeRun&) = delete;
    ChangeRun& operator=(const ChangeRun&) = delete;
    // Returns at once: the file is read on a thread of its own once a write the change asked
    // for is over, the model and the views stay as they are until the read's end, and `then`
    // follows the views' news of it. The run itself may go before.
    void readAgain(AfterReread after, std::function<void()> then);

private:
    explicit ChangeRun(SongDatabase& db);
    void end();
    SongDatabase& db_;
    bool running_ = true;
};
// Runs a command that reads the songs again (a playlist's deletion) now, or, asked while a
// write, a read or a change runs, once that work is over, from the event loop: among its
// events it would read a file about to change and take away the edits still to be written.
void WhenWorkIsOver(SongDatabase& db, std::function<void()> command);
// Reads back the work file this copy has just written. While the file is the one that
// write left and the write kept every song at its position, the model is brought to what
// the read would give without reading (DatabaseEvents::refreshed); otherwise the file is
// read as ReadAgain reads it, on a thread of its own, without writing first: the write has
// just happened. Nothing is read, and false returned, when that write could not put the
// work file down.
bool ReadBackWritten(SongDatabase& db, AfterReread after);

// What an action on the songs is to the work that may be under way.
enum class SongsAction {
    // Runs outside tools on the work file and reads it again at its end: the import, the rip's
    // hand-over to it, the clean-up's re-add (ChangeRun::begin).
    Change,
    // Changes the model that the next write takes: a new playlist, a deletion, a rating.
    Edit,
};
// The one guard every action on the songs asks before it touches anything. A change is refused
// while a read, a change or a write runs: its tools would work on a file about to change. An
// edit is refused while a change runs: the read at the change's end replaces the model and
// would take the edit away. Beside a write an edit goes on (the write runs again for it), and a
// read keeps the views busy until its end. Refused, the user is told to try again once the work
// is over, and nothing was touched.
bool MayStart(const SongDatabase& db, SongsAction action);

}  // namespace modDB
