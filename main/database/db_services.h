#pragma once
// What the database module needs of the program around it, and the few words its parts and
// the program pass between them. Below the module's face (mod_db.h): the parts include this,
// never the face.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace platform::process {
class Started;
}
namespace ModMainCode {
struct IPodIdentity;
}

namespace modDB {

// What a read or a write shows while it works: a label and a bar from 0 to 100. The
// progress window, frmLoading, is one; the model itself knows no window.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void setLabel(const QString& text) = 0;
    virtual void setValue(int percent) = 0;
    // Paints what was set at once, without running any other event: a long pass calls
    // it while the model's own threads hold the songs.
    virtual void repaintNow() = 0;
};

// Asks the user, as a message box asks: `buttons` and the answer are platform::ui::mb's. A
// window hands the module its own; a test answers without one.
using Answerer = std::function<int(const QString& text, int buttons, const QString& caption)>;

// What one database needs of the program around it, handed in once as the database is made
// (SongDatabase's constructor): the database reaches nothing of the process beyond these. Made
// empty, each is the program's plain default: the writer tool starts as
// ModMainCode::ShellHiddenTalking starts it, the end is at once, settings go to the per-user store,
// edits are allowed, and no splash, progress window or hold is shown.
struct Services {
    Services();
    // Text for the splash window's activity label while the main window loads.
    std::function<void(const QString&)> splashActivity;
    // Starts a batch file hidden and returns at once; its end is told by Started::finished.
    // The write-back runs the writer tool through it, handing its request to the program the
    // batch calls and hearing its answer (Started::send, heard): a start that takes no input
    // leaves the tool with nothing to write.
    std::function<std::unique_ptr<platform::process::Started>(const QString& batchPath)> startBatch;
    // Writes a value of the per-user settings store (application "Mellowin").
    std::function<void(const QString& section, const QString& key, const QString& value)>
        saveSetting;
    // Ends the program at once, without any window's close handling.
    std::function<void()> endProgram;
    // Opens the progress window for one read or write; it closes when the view is
    // destroyed. Null: no window (the program hands frmLoading's, see frm_loading.h).
    std::function<std::unique_ptr<ProgressView>()> openProgress;
    // False where no progress window may be shown even when one is handed in.
    bool showProgressWindow = true;
    // How often a long pass updates the progress window.
    std::chrono::milliseconds progressInterval{100};
    // Held for the length of each read of the work file: what the user does in the windows
    // that show songs, and the timers' steps, wait or are refused until the read is done.
    // Null: nothing is held (the program hands frmLoading's, see frm_loading.h).
    std::function<std::shared_ptr<void>()> holdWhileReading;
    // Where the program's start stands, as the database asks it. Whether the model's edits may
    // be written (the start has loaded the windows that make them); null: always.
    std::function<bool()> editsAllowed;
    // The start's own steps run: a read shows no progress window of its own, the splash tells
    // instead. Null: never.
    std::function<bool()> startingUp;
    // The splash stands over the load: a read tells it how far it came. Null: never.
    std::function<bool()> splashShowsLoad;
    // The database's identity changed (SongDatabase::changeIdentity), to what it is now: the
    // program's session keeps the discovery's record in step. Null: no one is told.
    std::function<void(const ModMainCode::IPodIdentity&)> identityChanged;
};
// Services whose every call goes to what `table` holds at the time of the call: for a program
// that fills in its table after the database is made, and changes it as it runs (a test in
// place of the writer tool). `table` outlives every database made with them.
Services Following(const Services& table);

// What the views that show songs do once the model was read again: keep the rows they
// show (each still naming its own song), or show "All songs" afresh.
enum class AfterReread { KeepRows, AllSongs };

// How a run of the writer tool on the iPod ended.
enum class WriterOutcome {
    Written,     // the iPod's database holds the work file
    NotWritten,  // the writer failed (a full iPod); the iPod is as it was
    Declined,    // another program changed the iPod since, and the user kept its songs
    Gone,        // the iPod is gone (before or during the write): nothing was written there
};

}  // namespace modDB
