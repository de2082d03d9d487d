#pragma once
// The main program's start-up: from the first window of shared controls to the main
// window on the screen, with every check that can stop it on the way. It also holds the
// common module's error report and the iPod presence check.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "main/database/db_services.h"

class QWidget;
class frmSplash;

namespace platform::process {
class Started;
}
namespace platform::ui {
class IntervalTimer;
}

namespace ModMainCode {

class IPodSession;

// The free space below which the temp folder is too full to start.
inline constexpr std::uint64_t kMinimumTempSpace = 10485760;

// What the start-up needs of the machine around it. The program uses the defaults;
// tests replace single members to stand a machine up without changing the real one.
struct StartupServices {
    // The program folder in Windows form (a network share reads "\\server\share\...").
    std::function<QString()> programFolder;
    // Bytes free to this user on the file system holding the folder (Windows path); nothing
    // when unknown.
    std::function<std::optional<std::uint64_t>(const QString& folder)> freeSpace;
    // Whether a process of that executable name runs ("itunes.exe").
    std::function<bool(const QString& exeName)> isProcessRunning;
    // Whether what the windows need to be shown at all is installed.
    std::function<bool()> windowComponentsPresent;
    // Ends the program at once: no window's close handling runs, nothing is saved. The
    // program's version never returns; a test's may, and the caller then stops too.
    std::function<void()> endProgram;
    // Loads the main window on the session's iPod and model (the one the start made while the
    // songs were read, or one made now) and runs its load handling; the window stays hidden.
    std::function<QWidget*(IPodSession& session)> loadMainWindow;
    // Fills the song grid with a playlist (number, second argument).
    std::function<void(int, int)> displayPlaylist;
    // Stops the song player and the CD player before the program ends.
    std::function<void()> stopPlayers;
    // Starts a batch hidden and returns at once; its end comes as Started::finished. None
    // when it could not start.
    std::function<std::unique_ptr<platform::process::Started>(const QString& batchPath)> startBatch;
    // What the iPod session's song database needs of the program. The database is handed
    // calls that follow this table (modDB::Following): the start fills it in as it goes, a
    // test changes it as it runs.
    modDB::Services database;
};
StartupServices& startupServices();
// Puts the defaults back (for tests).
void resetStartupServices();

// The steps of the start, in their order, after each of which it can be asked to end
// (Startup::endAfter): the first checks, the splash shown, the iPod's session begun, the iPod
// prepared, its database read, the model loaded from it, the iPod's files tidied, the main
// window loaded and not yet shown.
inline constexpr std::array<std::string_view, 8> kStartSteps = {
    "checked", "splash", "session", "prepared", "read", "loaded", "tidied", "window"};

// The start-up, and what it makes and keeps for the program's life: the iPod session, the
// splash window, the database read ahead of the windows and the main window, where the
// windows and panels are built and handed what they use. main() owns it (a test owns its
// own); what it made goes when it goes, before the program's statics. The free functions
// the windows and timers call back (the presence check's tick, the error report, the info
// log's root, the raise of the open copy's window) reach the one at work, the last made.
class Startup {
public:
    Startup();
    // The work the start left running on other threads (the song lines and work file made
    // after the window) is waited for and settled, and the session ends: the iPod's lock is
    // let go. The windows are the program's to the end (reset() forgets them).
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // Before main, with the application object made: when the iPod is found, free for this
    // copy, and the checks that come before the extraction pass without a word, this copy's
    // session on it begins and the converter starts now, to run while the windows load;
    // main takes both over and waits for the converter where it would have run it.
    // Otherwise nothing is left behind and main does it all in its order. True when it
    // started.
    bool startExtractionEarly();
    // Begins the start-up steps in their order. Those that wait (for the splash's first paint,
    // for the iPod's read) go on from the event loop once what they wait for is there; `over`
    // is called from the event loop once the main window is shown, the program was ended or
    // the start stopped where endAfter asked.
    void main(std::function<void()> over = {});
    // Whether the start is over (see main).
    bool over() const;
    // What a test's end of the program threw to stop the start (the program's own end never
    // returns); nothing when it was not stopped so.
    std::exception_ptr stoppedBy() const;
    // For scripts and tests that end the program at a given moment of its start: main stops
    // after the step of kStartSteps named, and the program ends from there as it ends when
    // its window is closed. False for a name that is no step.
    bool endAfter(std::string_view step);
    // Whether main stopped where endAfter asked, the main window not shown.
    bool endedEarly() const;
    // Before the program returns from main, whichever way it ends: the work the start left
    // running on other threads is waited for and settled, so that none of it still runs
    // while the program's statics are destroyed.
    void endOfProgram();

    // The main window main loaded and showed; null before.
    QWidget* mainWindow() const;
    // The splash window while it is loaded; null otherwise.
    frmSplash* splash() const;
    // The iPod session main started once the iPod was claimed; null before.
    IPodSession* session() const;
    // Starts the session on the iPod the discovery found, without the rest of the start-up
    // (for tests that load the main window alone).
    void startSessionForTests();
    // Forgets the windows and the session (for tests).
    void reset();

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
    Parts* before_ = nullptr;
};

// Forgets the windows and the state the start-up at work left behind, and the shared
// windows of the start (for tests).
void resetStartup();

// The error report: logs the failure, shows it with the info log in the message window
// and returns when the user closed it.
void ReportError(QString message, QString& style, QString& title);

// True when the temp folder's drive has room enough to start: exactly the minimum passes.
bool EnoughTempSpace(std::uint64_t freeBytes);
// The message window's text for a temp folder with too little room.
QString NotEnoughStorageText(const QString& tempFolder, std::uint64_t freeBytes);
// The message window's text for a temp folder that cannot be written.
QString TempNotWritableText(const QString& tempFolder);
// The streaming server's default settings file, twelve lines each ended by CR LF.
QByteArray DefaultStreamConfig();
// Creates the settings file for the streaming server when it is missing; an existing
// file is never touched. True when it was created.
bool CreateDefaultStreamConfig(const QString& iPodRoot);

// Deletes every file that matches a Windows pattern ("E:\*.bat", "C:\dir\debug-*.txt");
// read-only files too. Failures are skipped. The number of files deleted.
int DeleteMatching(const QString& windowsPattern);

// The presence check's tick: when the iPod's drive has gone, stops the players, says
// so and ends the program.
void Timer_CheckMountedIPOD_Timer();
// Starts the one-second presence check on the main window (it lives as long as the window).
platform::ui::IntervalTimer* StartPresenceCheck(QWidget* mainWindow);

// The program's version, "major.minor.revision" numbers.
int VersionMajor();
int VersionMinor();
int VersionRevision();

}  // namespace ModMainCode
