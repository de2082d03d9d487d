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

// What the module needs of the windows around it; the main program fills these in,
// tests replace them.
struct Services {
    // Text for the splash window's activity label while the main window loads.
    std::function<void(const QString&)> splashActivity;
    // Rows in the song grid (the playlist delete asks about songs only when there are any).
    std::function<int()> songGridRows;
    // Starts a batch file hidden and returns at once; its end is told by Started::finished.
    // The write-back runs the writer tool through it; the program's own starts it as
    // ModMainCode::ShellHidden does.
    std::function<std::unique_ptr<platform::process::Started>(const QString& batchPath)> startBatch;
    // Writes a value of the per-user settings store (application "Mellowin").
    std::function<void(const QString& section, const QString& key, const QString& value)>
        saveSetting;
    // Ends the program at once, without any window's close handling.
    std::function<void()> endProgram;
    // Opens the progress window for one read or write; it closes when the view is
    // destroyed. Null: no window (the program installs frmLoading's, see frm_loading.h).
    std::function<std::unique_ptr<ProgressView>()> openProgress;
    // False where no progress window may be shown even when one is installed.
    bool showProgressWindow = true;
    // How often a long pass updates the progress window.
    std::chrono::milliseconds progressInterval{100};
    // Held for the length of each read of the work file: what the user does in the windows
    // that show songs, and the timers' steps, wait or are refused until the read is done.
    // Null: nothing is held (the program installs frmLoading's, see frm_loading.h).
    std::function<std::shared_ptr<void>()> holdWhileReading;
};
Services& services();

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
