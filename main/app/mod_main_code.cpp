#include "main/app/mod_main_code.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoopLocker>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "common/info_log.h"
#include "common/ipod_discovery.h"
#include "common/ipod_session.h"
#include "common/paths.h"
#include "common/process_helpers.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "drawn/xp_progress_bar.h"
#include "main/app/frm_bf.h"
#include "main/app/frm_configure.h"
#include "main/app/frm_splash.h"
#include "main/app/ipod_lock.h"
#include "main/app/ipod_session.h"
#include "main/app/small_dialogs.h"
#include "main/database/frm_cleanup.h"
#include "main/database/frm_loading.h"
#include "main/database/mod_db.h"
#include "main/database/song_files.h"
#include "main/editor/editor_plug.h"
#include "main/importing/frm_import_panel.h"
#include "main/itunes/plug_itunes.h"
#include "main/jobs/burn_plug.h"
#include "main/jobs/export_panel_plug.h"
#include "main/library/music_view_install.h"
#include "main/player/song_player.h"
#include "main/ripping/frm_rip_panel.h"
#include "main/shell/frm_main.h"
#include "main/shell/frm_message.h"
#include "main/streaming/frm_stream_panel.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/media/codec.h"
#include "platform/memory/heap.h"
#include "platform/process/batch.h"
#include "platform/process/process.h"
#include "platform/process/shell.h"
#include "platform/process/worker_thread.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/timer/timer.h"

namespace ModMainCode {

namespace {

using platform::errors::Procedure;
const QString kCrLf = QStringLiteral("\r\n");
const QString kSupportAddress = QStringLiteral("support@mellowin.org");

}  // namespace

struct Startup::Parts {
    QPointer<frmSplash> splash;
    // The iPod session main started, kept for the program's life.
    std::unique_ptr<IPodSession> session;
    // The iPod's database read ahead of the windows (startExtractionEarly), until main waits
    // for it; then, with its lines made, until the model is read from them.
    std::unique_ptr<modDB::IPodRead> early;
    std::unique_ptr<modDB::IPodRead> made;
    QPointer<QWidget> mainWindow;
    // The main window made with its panels while the iPod's songs were read, for the session
    // it was made on; the load takes it (see makeMainWindowAhead).
    QPointer<frmMain> madeWindow;
    IPodSession* madeFor = nullptr;
    // The step of the start after which it stops (endAfter), and whether it stopped there.
    std::string endAfter;
    bool endedEarly = false;
    // The steps that wait (for the splash's first paint, for the iPod's read) go on from the
    // event loop through this object: what is queued to it goes when the start goes.
    QObject steps;
    // Told once the start is over; and what a test's end of the program threw to stop it.
    std::function<void()> over;
    bool isOver = false;
    std::exception_ptr stoppedBy;
    // While the start runs in the event loop, a message box closed with no main window shown
    // yet must not end that loop.
    std::optional<QEventLoopLocker> loopKept;
};

namespace {

// The start-up at work: the one main() (or a test) made last. The steps of the start reach
// its parts through it, and so do the free functions called back later (see Startup).
Startup::Parts* running = nullptr;

Startup::Parts& parts() {
    if (!running) throw std::logic_error("no start-up at work");
    return *running;
}
QPointer<frmSplash>& splash() {
    return parts().splash;
}
std::unique_ptr<IPodSession>& ipodSession() {
    return parts().session;
}
// The song database of the iPod the program works on: the session's, which is made before
// any step that reads or writes the songs.
modDB::SongDatabase& database() {
    return ipodSession()->database();
}
std::unique_ptr<modDB::IPodRead>& earlyExtraction() {
    return parts().early;
}
std::unique_ptr<modDB::IPodRead>& madeRead() {
    return parts().made;
}
QPointer<QWidget>& mainWindow() {
    return parts().mainWindow;
}

// The session goes, and first the main window made ahead on it that no load took, which reads
// its iPod and model.
void endSession(Startup::Parts& p) {
    delete p.madeWindow.data();
    p.madeWindow = nullptr;
    p.madeFor = nullptr;
    p.session.reset();
}

// Whether the start stops after this step, as asked (Startup::endAfter).
bool stopsAfter(std::string_view step) {
    if (!running || running->endAfter != step) return false;
    running->endedEarly = true;
    return true;
}

// The iPod this copy works on: the session's once main started it; before, what the
// discovery found (the session is made from it).
const IPodIdentity& workingIPod() {
    return running && running->session ? running->session->identity() : iPod();
}

std::optional<std::filesystem::path> native(const QString& windowsPath) {
    return platform::fs::toNative(windowsPath.toStdString());
}

// The text is drawn at once: the start-up goes on with its next step before the window has its
// events again.
void setSplashText(const QString& text) {
    if (running && running->splash) running->splash->setActivity(text);
}

void unloadSplash() {
    if (!running) return;
    delete running->splash.data();
    running->splash = nullptr;
}

// Whether the platform plugin the windows are shown through is installed: without it
// no window of the program can appear.
bool platformPluginPresent() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QString name = QGuiApplication::platformName();
    if (name.isEmpty()) return false;
    QStringList folders = QCoreApplication::libraryPaths();
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    for (const QString& folder : folders) {
        QDir platforms(folder + QStringLiteral("/platforms"));
        if (!platforms
                 .entryList({QStringLiteral("libq") + name + QStringLiteral(".so*")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

// What this copy kept in the temp folder goes as it ends, at a close as at a quick exit: the
// work file too (15 MB at 20,000 songs), unless it holds edits the iPod lacks.
void removeOwnTempFiles() {
    try {
        if (running && running->session)
            modDB::RemoveWorkFileHeldByIPod(running->session->database());
    } catch (const std::exception&) {
        // Kept: the next start reads the iPod into it afresh.
    }
    try {
        modDB::RemoveOwnMergeBases(GetTempFolder());
    } catch (const std::exception&) {
        // The next start removes what an ended copy left.
    }
}

// The deletions the last run left, run on a thread of their own: a list of thousands of files
// held the splash still for as long as they took. The delete batch holds deletions alone (the
// runner refuses any other line in it), so nothing of it waits on the window's loop.
class DeletionsAside : public platform::process::Started {
public:
    explicit DeletionsAside(const QString& batchPath) {
        thread_.start([this, batchPath]() -> platform::process::WorkerThread::Then {
            // A delete batch that cannot run is deleted all the same, once this is over.
            QString error;
            int code = -1;
            if (const auto run = platform::process::BatchRun::load(batchPath, &error)) {
                run->start();
                code = run->exitCode();
            }
            return [this, code] {
                running_ = false;
                exitCode_ = code;
                emit finished();
                if (released_) deleteLater();
            };
        });
    }
    bool running() const override { return running_; }
    int exitCode() const override { return exitCode_; }
    void releaseWhenDone() override {
        released_ = true;
        if (!running_) deleteLater();
    }

private:
    platform::process::WorkerThread thread_;
    bool running_ = true, released_ = false;
    int exitCode_ = 0;
};

// What the clean-up window asks of the main window: its re-add shows the import's transfer
// window, and stops the player first.
frmCleanup::Hooks cleanupHooks(frmMain* w) {
    frmCleanup::Hooks hooks;
    hooks.openProgress = [](QWidget* owner) {
        auto* t = new frmImportToIpod(owner);
        t->setAttribute(Qt::WA_DeleteOnClose);
        t->show();
        QPointer<frmImportToIpod> guard(t);
        frmCleanup::ReAddProgress p;
        p.log = [guard](const QString& line) {
            if (guard) guard->AddLine(line);
        };
        p.setValue = [guard](int percent) {
            if (guard) guard->setProgress(percent);
        };
        p.cancelled = [guard] { return guard && guard->cancelRequested(); };
        p.close = [guard] {
            if (!guard) return;
            guard->setProgress(100);
            guard->close();
        };
        return p;
    };
    hooks.stopPlayback = [w] {
        if (w->hooks().cmdStopMP3_Click) w->hooks().cmdStopMP3_Click();
    };
    return hooks;
}

std::unique_ptr<platform::process::Started> startDeleteBatch(const QString& batchPath) {
    return std::make_unique<DeletionsAside>(batchPath);
}

// The main window on the session's iPod and model, with every panel plugged in; hidden and not
// loaded. Nothing of it reads the songs: it may be made before they are loaded.
frmMain* makeMainWindow(IPodSession& session) {
    // The window works on the session's iPod and model: main starts it before.
    auto* w = new frmMain(session.identity(), session.database());
    // Each panel is handed the view and the panels it uses: the order below decides none
    // of them.
    library::LibraryBrowser* music = library::installMusicView(*w);
    frmImportPanel* importPanel = importing::PlugImportPanel(*w);
    streaming::PlugStreamPanel(*w, *music);
    frmRipPanel* ripPanel = ripping::PlugRipPanel(*w);
    player::PlugPlayer(*w, *music);
    jobs::PlugExportPanel(*w, *music);
    itunes::PlugITunes(*w, importPanel, [] {
        if (running && running->splash) running->splash->hide();
    });
    editor::PlugEditor(*w, *importPanel);
    BurnPanel* burnPanel = jobs::PlugBurnPanel(*w, *music);
    ripPanel->setHeldPanels(importPanel, burnPanel);
    // The window's seams that belong to the start-up: the splash and the tools panel's windows.
    w->services().splashActivity = [](const QString& text) { setSplashText(text); };
    w->hooks().showAbout = [w] {
        frmAbout about(w);
        about.exec();
    };
    w->hooks().showConfigure = [w] {
        frmConfigure::showOptions(w->database(), w, [w](bool on) {
            // Read when asked: the import panel's own button stands in the designed one.
            if (QPushButton* scan = w->optionsControls().cmdScaniTunes) scan->setEnabled(on);
        });
    };
    w->hooks().showCleanup = [w] { frmCleanup::showWindow(w->database(), w, cleanupHooks(w)); };
    // F2 to F5 on the import list ask for the new value in the "Change info" window.
    if (auto* panel = qobject_cast<frmImportPanel*>(w->importControls().picImport))
        panel->hooks().askValue = [w](const QString& name, const QString& value) {
            frmGetInfo ask(w);
            ask.setData(name, value);
            ask.exec();
            return ask.dataValue();
        };
    return w;
}

// The main window made ahead for the session, taken by its load; null when none was made for
// it (a test's load of its own, a start that made none).
frmMain* takeMadeWindow(IPodSession& session) {
    if (!running || running->madeFor != &session) return nullptr;
    frmMain* made = running->madeWindow;
    running->madeWindow = nullptr;
    running->madeFor = nullptr;
    return made;
}

StartupServices defaultServices() {
    StartupServices s;
    s.programFolder = [] { return platform::process::programFolder(); };
    s.freeSpace = [](const QString& folder) -> std::optional<std::uint64_t> {
        if (auto space = platform::fs::space(folder.toStdString())) return space->free;
        return std::nullopt;
    };
    s.isProcessRunning = [](const QString& name) { return IsProcessRunning(name); };
    s.windowComponentsPresent = platformPluginPresent;
    s.endProgram = [] {
        removeOwnTempFiles();
        std::fflush(nullptr);
        std::quick_exit(1);
    };
    // Where the start stands, as the database asks it.
    s.database.editsAllowed = dbEditEnabled;
    s.database.startingUp = startingUp;
    s.database.splashShowsLoad = formLoading;
    s.loadMainWindow = [](IPodSession& session) -> QWidget* {
        // From the main window on, the database's reads and writes show their progress window,
        // and a read holds the windows' input while it runs.
        startupServices().database.openProgress = [] { return frmLoading::Open(); };
        startupServices().database.holdWhileReading = frmLoading::HoldInput;
        frmMain* w = takeMadeWindow(session);
        if (!w) w = makeMainWindow(session);
        // The first fill of the song grid.
        if (!startupServices().displayPlaylist)
            startupServices().displayPlaylist = [w](int playlist, int mode) {
                w->displayPlaylist(playlist, mode);
            };
        // Its load may show it; the user sees it only once start-up is done. Nor is it
        // painted meanwhile: the splash's events during the load would draw the whole
        // window that no one sees, and the start draws it again when it shows it.
        w->setAttribute(Qt::WA_DontShowOnScreen, true);
        w->setUpdatesEnabled(false);
        w->Form_Load();
        w->hide();
        w->setUpdatesEnabled(true);
        w->setAttribute(Qt::WA_DontShowOnScreen, false);
        return w;
    };
    s.startBatch = startDeleteBatch;
    return s;
}

void showMessageWindow(const QString& text) {
    // With no one at the screen the window's text is logged, as every prompt is.
    if (auto* log =
            dynamic_cast<platform::ui::LoggingDialogs*>(&platform::ui::Dialogs::instance())) {
        log->logWindow(QStringLiteral("Mellowin"), text);
        return;
    }
    frmMessage& m = frmMessage::instance();
    m.setText(text);
    m.exec();
}

// A statement that may fail and is then skipped without a word.
template <typename F>
void quietly(F&& statement) {
    try {
        statement();
    } catch (const std::exception&) {
        // Skipped without a word, as the callers ask (see above).
    }
}

// The read begun ahead of the windows is waited for, so that it never goes on writing for an
// iPod this copy no longer holds.
void finishEarlyExtraction() {
    if (!running) return;
    for (auto* held : {&running->early, &running->made})
        if (auto read = std::move(*held))
            quietly([&] {
                read->waitForLines();
                read->waitForWorkFile();
            });
    if (ipodSession()) quietly([] { database().settleLines(); });
}

QString fileTimeText(const QString& windowsPath) {
    const auto path = native(windowsPath);
    if (!path) throw std::runtime_error("File not found");
    QFileInfo info(QString::fromStdString(path->string()));
    if (!info.exists()) throw std::runtime_error("File not found");
    return GeneralDate(info.lastModified());
}

// The iPod's database on a drive ("E:"), as the start looks for it.
QString databaseOnDrive(const QString& drive) {
    return drive + QStringLiteral("\\ipod_control\\itunes\\itunesdb");
}

// Creates, writes, closes and deletes a file in the temp folder. A copy of the program
// started at the same moment may delete the same file first; the write had worked then.
bool tempFolderWritable(const QString& tempFolder) {
    const auto path = native(tempFolder + QStringLiteral("dummy.txt"));
    if (!path) return false;
    QFile f(QString::fromStdString(path->string()));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray line = "ddd\r\n";
    const bool written = f.write(line) == line.size();
    f.close();
    if (!written || f.error() != QFileDevice::NoError) return false;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return !ec;
}

}  // namespace

StartupServices& startupServices() {
    static StartupServices s = [] {
        frmMessage::endProgram() = [] { startupServices().endProgram(); };
        return defaultServices();
    }();
    return s;
}

void resetStartupServices() {
    startupServices() = defaultServices();
}

namespace {

// The session's database follows the program's table, whatever the start or a test puts there
// after it is made.
modDB::Services sessionDatabaseNeeds() {
    return modDB::Following(startupServices().database);
}

}  // namespace

int VersionMajor() {
    return MLW_VERSION_MAJOR;
}
int VersionMinor() {
    return MLW_VERSION_MINOR;
}
int VersionRevision() {
    return MLW_VERSION_REVISION;
}

bool EnoughTempSpace(std::uint64_t freeBytes) {
    return freeBytes >= kMinimumTempSpace;
}

QString NotEnoughStorageText(const QString& tempFolder, std::uint64_t freeBytes) {
    return QStringLiteral("NOT ENOUGH STORAGE AVAILABLE") + kCrLf + kCrLf +
           QStringLiteral(
               "Mellowin needs to write to the windows temp folder which is located at ") +
           tempFolder + QStringLiteral(".") + kCrLf +
           QStringLiteral(
               "Because this folder does not have enough free space accessable, Mellowin "
               "will not be able to run and will now close.  Space available is ") +
           formatByteSize(static_cast<double>(freeBytes)) +
           QStringLiteral(". Mellowin needs atleast ") +
           formatByteSize(static_cast<double>(kMinimumTempSpace)) +
           QStringLiteral(". Please free up more space on drive ") + tempFolder.left(2) +
           QStringLiteral(" before starting Mellowin.");
}

QString TempNotWritableText(const QString& tempFolder) {
    return QStringLiteral("ERROR WRITING TO WINDOWS TEMP FOLDER") + kCrLf + kCrLf +
           QStringLiteral(
               "Mellowin needs to write to the windows temp folder which is located at ") +
           tempFolder + QStringLiteral(".") + kCrLf +
           QStringLiteral(
               "Because this folder is not accessable, Mellowin will not be able to run "
               "and will now close.  Please make sure any Anti-Virus software (if "
               "enabled) is configured to allow Mellowin to write to this temp folder.");
}

QByteArray DefaultStreamConfig() {
    const QString web = QString::fromLatin1(kMakerWebAddress);
    QString bare = web;
    bare.remove(QRegularExpression(QStringLiteral("^[a-z]+://")));
    const QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<vellory_config>"),
        QStringLiteral("<server>Mellowin Streaming Server</server>"),
        QStringLiteral("<port>5555</port>"),
        QStringLiteral("<icy-name>Mellowin</icy-name>"),
        QStringLiteral("<icy-notice1>This music is streaming from Mellowin and is running and "
                       "streaming music from an iPod.</icy-notice1>"),
        QStringLiteral("<icy-notice2>Want the best iPod music application then visit ") + web +
            QStringLiteral(" today</icy-notice2>"),
        QStringLiteral("<icy-genre>Other</icy-genre>"),
        QStringLiteral("<icy-url>") + bare + QStringLiteral("</icy-url>"),
        QStringLiteral("<icy-br>128</icy-br>"),
        QStringLiteral("<icy-pub>0</icy-pub>"),
        QStringLiteral("</vellory_config>"),
    };
    QByteArray out;
    for (const QString& l : lines) out += l.toUtf8() + "\r\n";
    return out;
}

bool CreateDefaultStreamConfig(const QString& iPodRoot) {
    QString path = iPodRoot + QStringLiteral("config.xml");
    if (PathExists(path)) return false;
    const auto file = native(path);
    if (!file) return false;
    return !WriteFileWhole(*file, DefaultStreamConfig());
}

int DeleteMatching(const QString& windowsPattern) {
    const qsizetype cut = windowsPattern.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0) return 0;
    const auto dir = native(windowsPattern.left(cut + 1));
    if (!dir) return 0;
    // Windows matches names without regard to case, and so does the iPod's file system.
    const QRegularExpression match(
        QRegularExpression::wildcardToRegularExpression(windowsPattern.mid(cut + 1)),
        QRegularExpression::CaseInsensitiveOption);
    const auto matches = [&](const std::string& name) {
        return match.match(QString::fromStdString(name)).hasMatch();
    };
    int deleted = 0;
    // On the iPod the folder is read and emptied beneath its root: never through a link,
    // and nothing at all in the folder an iPod unmounted meanwhile left behind.
    if (const auto ipod = IPodSessionHolding(*dir)) {
        try {
            const auto entries = ipod->list(*dir);
            if (!entries) return 0;
            for (const auto& entry : *entries)
                if (entry.file && matches(entry.name) && ipod->remove(*dir / entry.name)) ++deleted;
        } catch (const platform::fs::IpodGone&) {
            // Told by the presence check.
        }
        return deleted;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
        std::error_code typeEc;
        if (!entry.is_regular_file(typeEc)) continue;
        if (!matches(entry.path().filename().string())) continue;
        std::error_code rmEc;
        if (std::filesystem::remove(entry.path(), rmEc)) ++deleted;
    }
    return deleted;
}

void ReportError(QString message, QString& style, QString& title) {
    const QString line = message + QStringLiteral(", ") + style + QStringLiteral(", ") + title;
    quietly([&] { debugLog(line, QString(), QString()); });
    QString text =
        QStringLiteral("Please copy and paste this error message in to an email and send it to: ") +
        kSupportAddress + QStringLiteral(" ") + kCrLf + kCrLf + line;
    if (VersionMinor() == 0)
        text += QStringLiteral("Mellowin V%1.%2 Build %3)")
                    .arg(VersionMajor())
                    .arg(VersionMinor())
                    .arg(VersionRevision()) +
                kCrLf + QStringLiteral("Please also email Mellowin 'debug file located in ") +
                workingIPod().root + kCrLf;
    // With no iPod root yet the log is the bare name in the current folder.
    const QString log = workingIPod().root + QStringLiteral("Mellowin-Info.txt");
    const auto file =
        workingIPod().root.isEmpty()
            ? std::optional<std::filesystem::path>(QDir::current().filePath(log).toStdString())
            : native(log);
    QFile f(file ? QString::fromStdString(file->string()) : QString());
    if (file && f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            QByteArray l = f.readLine();
            while (l.endsWith('\n') || l.endsWith('\r')) l.chop(1);
            text += QString::fromStdString(platform::fs::toUtf8(l.toStdString())) + kCrLf;
        }
    }
    showMessageWindow(text);
}

void Timer_CheckMountedIPOD_Timer() {
    if (IPodPresent(workingIPod().root)) return;
    const QString left = RunIPodGoneHook();
    StartupServices& s = startupServices();
    if (s.stopPlayers) s.stopPlayers();
    // An iPod in its place is not this one: nothing of this copy's is written to it. Nor to
    // an iPod whose lock this copy no longer holds: another copy may be writing to it.
    platform::ui::MsgBox(IPodGoneText(workingIPod().root) +
                         QStringLiteral("  Mellowin will now close.") +
                         (left.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + left));
    s.endProgram();
}

platform::ui::IntervalTimer* StartPresenceCheck(QWidget* window) {
    // A tick that comes while the message of an earlier one is open is dropped, so the
    // user is told once.
    auto* timer = new platform::ui::IntervalTimer(window, 1000, false);
    timer->setObjectName(QStringLiteral("Timer_CheckMountedIPOD"));
    QObject::connect(timer, &platform::ui::IntervalTimer::Timer, timer,
                     [] { Timer_CheckMountedIPOD_Timer(); });
    timer->setEnabled(true);
    return timer;
}

namespace {

// The windows and the session of the start-up at work go (for tests).
void forgetWindowsAndSession() {
    if (!running) return;
    finishEarlyExtraction();
    unloadSplash();
    delete running->mainWindow.data();
    running->mainWindow = nullptr;
    endSession(*running);
}

}  // namespace

Startup::Startup() : parts_(std::make_unique<Parts>()), before_(running) {
    running = parts_.get();
}

Startup::~Startup() {
    endOfProgram();
    // A start that stopped early leaves its splash standing.
    delete parts_->splash.data();
    endSession(*parts_);
    running = before_;
}

QWidget* Startup::mainWindow() const {
    return parts_->mainWindow;
}

IPodSession* Startup::session() const {
    return parts_->session.get();
}

frmSplash* Startup::splash() const {
    return parts_->splash;
}

void Startup::startSessionForTests() {
    HeldIPodLock lock;
    if (const auto root = native(iPod().root.left(2) + QStringLiteral("\\")))
        TakeIPodLock(QString::fromStdString(root->string()), lock);
    endSession(*parts_);
    parts_->session =
        std::make_unique<IPodSession>(iPod(), std::move(lock), sessionDatabaseNeeds());
    // A test goes on to write at once, as a start does only once its sweep is over.
    parts_->session->waitForStalePartsSwept();
}

void Startup::reset() {
    forgetWindowsAndSession();
}

void resetStartup() {
    forgetWindowsAndSession();
    frmMessage::unload();
    frmBF::unload();
    ReleaseIPodLocks();
}

namespace {

// The start-up's phases, in their order. A phase that returns false has ended the program
// (or has found that it must end, when it leaves that to Main).

// Where the neighbours report to and how they end the program.
void connectNeighbours(StartupServices& s) {
    const auto endProgram = [&s] { s.endProgram(); };
    setInfoLogRootSource([] { return workingIPod().root; });
    platform::errors::setSink([](const QString& m, const QString& style, const QString& title) {
        QString st = style, ti = title;
        ReportError(m, st, ti);
    });
    s.database.splashActivity = setSplashText;
    s.database.endProgram = endProgram;
    // The write-back hears of the writer tool's end by signal, the windows answering meanwhile.
    s.database.startBatch = ShellHiddenTalking;
    discoveryServices().endProgram = endProgram;
}

// The shared controls' window (which applies the skin), and a program folder that is not
// on a network share.
bool checkProgramFolder(StartupServices& s, QString& programFolder) {
    Procedure first(QStringLiteral("Mellowin.ModMainCode.Main"));
    first.step(1, [] { frmBF::instance(); });
    advanceStartPhase(StartPhase::Checking);
    first.step(3, [&] { programFolder = s.programFolder(); });
    if (programFolder.left(2) == QStringLiteral("\\\\")) {
        platform::ui::MsgBox(QStringLiteral(
            "You are unable to run Mellowin from a network drive.  Please install or copy the "
            "program to a physical disk."));
        return false;
    }
    advanceStartPhase(StartPhase::LoadingData);
    Procedure(QStringLiteral("Mellowin.ModMainCode.Main")).step(5, [&] {
        if (s.isProcessRunning(QStringLiteral("itunes.exe")))
            platform::ui::MsgBox(QStringLiteral(
                "iTunes is running. We recommend you close iTunes before using Mellowin."));
    });
    return true;
}

// The windows need their components to be shown at all.
bool checkWindowComponents(StartupServices& s) {
    if (!s.windowComponentsPresent()) {
        showMessageWindow(
            QStringLiteral("Some files needed to run Mellowin are missing from your Windows "
                           "installation (mscomctl.ocx and comdlg32.ocx).") +
            kCrLf + kCrLf +
            QStringLiteral("Mellowin requires the missing file to be installed on your PC.  "
                           "Please re-install Mellowin.") +
            kCrLf + kCrLf);
        return false;
    }
    return true;
}

// Leftovers of earlier runs go and the iPod's type is asked afresh. Only once this copy has
// won the iPod: the files and the setting belong to the copy that runs, and a second start
// that is then refused must not take them from under it.
void clearLeftovers(const QString& programFolder, const QString& temp) {
    for (const QString& pattern :
         {programFolder + QStringLiteral("\\debug-*.txt"),
          programFolder + QStringLiteral("\\Trace-*.txt"),
          programFolder + QStringLiteral("\\iTunes*.txt"), temp + QStringLiteral("I*.wav"),
          QStringLiteral("C:\\dump_mlw.txt"), QStringLiteral("C:\\Mellowin_TracingResults.txt"),
          temp + QStringLiteral("Mellowin_TracingResults.txt")})
        quietly([&] { DeleteMatching(pattern); });
    quietly([&] { modDB::RemoveStaleMergeBases(temp); });
    quietly([] {
        platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
            .setValue(settings::kIPodType.section(), settings::kIPodType.key(), QString());
    });
}

// How long the start waits at most for the splash's first paint: a window system that never
// shows it must not hold the start.
constexpr int kSplashPaintWaitMs = 500;

// Shows the splash and goes on with `next` once it has painted on the screen, before the
// long steps.
void showSplash(std::function<void()> next) {
    splash() = new frmSplash();
    QObject::connect(splash(), &frmSplash::unloadRequested, [shown = splash().data()] {
        // Gone at once for start-up; deleted once its key press has been handled.
        shown->deleteLater();
        if (running && running->splash == shown) running->splash = nullptr;
    });
    auto once = std::make_shared<std::function<void()>>(std::move(next));
    const auto goOn = [once] {
        if (auto step = std::exchange(*once, nullptr)) step();
    };
    QObject::connect(splash(), &frmSplash::firstPainted, &parts().steps, goOn,
                     Qt::QueuedConnection);
    QTimer::singleShot(kSplashPaintWaitMs, &parts().steps, goOn);
    splash()->show();
}

// One copy works on an iPod at a time: a second model of the same database, written back
// later, would undo what this copy wrote. A second start brings the open copy's window to
// the front instead, or says why it ends.
bool claimIPod(HeldIPodLock& held) {
    const auto root =
        iPod().root.isEmpty() ? std::nullopt : native(iPod().root.left(2) + QStringLiteral("\\"));
    if (!root) return true;
    const QString nativeRoot = QString::fromStdString(root->string());
    QString why;
    IPodLock lock = TakeIPodLock(nativeRoot, held, &why);
    bool raised = false;
    if (lock == IPodLock::HeldElse) {
        raised = RaiseIPodHolder(nativeRoot);
        // A holder that did not answer is usually ending: its lock is waited for a while.
        for (int tries = 0; !raised && lock == IPodLock::HeldElse && tries < 50; ++tries) {
            QThread::msleep(100);
            lock = TakeIPodLock(nativeRoot, held, &why);
        }
    }
    // Without the lock no copy can be kept off the iPod: the start ends, saying why.
    if (lock == IPodLock::Refused) {
        unloadSplash();
        const QString text =
            QStringLiteral(
                "Mellowin cannot work on the iPod on drive %1, as %2.\r\n\r\nMellowin "
                "will now close.")
                .arg(iPod().root.left(2), why);
        platform::ui::MsgBox(text);
        return false;
    }
    if (lock == IPodLock::HeldElse) {
        unloadSplash();
        if (raised) {
            std::fprintf(stderr,
                         "Mellowin is already open on this iPod: its window was brought to "
                         "the front.\n");
        } else {
            platform::ui::MsgBox(
                QStringLiteral("Mellowin is already open on the iPod on drive %1. Only one "
                               "copy of Mellowin can work on an iPod at a time.")
                    .arg(iPod().root.left(2)));
        }
        return false;
    }
    ListenForRaise(nativeRoot, [] {
        if (!running) return;
        QWidget* w = running->mainWindow && running->mainWindow->isVisible()
                         ? running->mainWindow.data()
                         : running->splash.data();
        if (!w) return;
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
    });
    return true;
}

// The hundred music folders, a fresh info log, and a database to read.
bool prepareIPod(const QString& drive) {
    // Made on the session's iPod only, beneath its root: never through a linked folder, and
    // never in the folder an iPod unmounted meanwhile left behind.
    const auto session = IPodSessionOf(workingIPod().root);
    const auto folderName = [](int n) {
        return workingIPod().root +
               QStringLiteral("iPod_Control\\Music\\F%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    if (session) {
        // One look that the iPod is still the one found holds for all the folders: a
        // hundred looks would read its device files a hundred times.
        quietly([&] {
            const platform::fs::HeldIpodRoot held(*session);
            const auto music = native(workingIPod().root + QStringLiteral("iPod_Control\\Music"));
            if (!music) return;
            held.makeFolder(*music);
            // The folders there are read in one look, whatever case the iPod's FAT gives their
            // names, and only those missing are made.
            std::set<QString> present;
            if (const auto entries = held.list(*music))
                for (const auto& entry : *entries)
                    if (entry.folder) present.insert(QString::fromStdString(entry.name).toUpper());
            for (int n = 0; n <= 99; ++n) {
                const QString name = QStringLiteral("F%1").arg(n, 2, 10, QLatin1Char('0'));
                if (!present.count(name)) held.makeFolder(*music / name.toStdString());
            }
        });
    } else {
        for (int n = 0; n <= 99; ++n)
            quietly([&] {
                std::error_code ec;
                if (auto folder = native(folderName(n)))
                    std::filesystem::create_directories(*folder, ec);
            });
    }
    quietly([&] { DeleteMatching(drive + QStringLiteral("\\Mellowin-info*.txt")); });
    QString database = databaseOnDrive(drive);
    if (!PathExists(database)) {
        platform::ui::MsgBox(QStringLiteral(
            "Please make sure your iPod is connected and appears as a drive, click on My "
            "Computer to locate your iPod."));
        unloadSplash();
        return false;
    }
    return true;
}

// The temp folder has room and takes a file.
bool checkTempFolder(const StartupServices& s, const QString& temp) {
    setSplashText(QStringLiteral("Check PC environment..."));
    Procedure space(QStringLiteral("Mellowin.ModMainCode.Main"));
    std::optional<std::uint64_t> freeBytes;
    space.step(15, [&] {
        // The temp folder may lie on a file system of its own (a tmpfs, a quota'd home),
        // so it is measured where it is, not by its drive letter.
        freeBytes = s.freeSpace(temp);
        if (!freeBytes) throw std::runtime_error("Path not found");
    });
    if (freeBytes && !EnoughTempSpace(*freeBytes)) {
        unloadSplash();
        showMessageWindow(NotEnoughStorageText(temp, *freeBytes));
        return false;
    }
    if (!tempFolderWritable(temp)) {
        unloadSplash();
        showMessageWindow(TempNotWritableText(temp));
        return false;
    }
    return true;
}

// Once the work file holds the iPod's database, the times it is compared by later are noted.
void noteWorkFile(const QString& temp) {
    // Where this copy's own edits are measured from when another program changes the iPod.
    quietly([] { modDB::NoteWorkFileIsIPods(database()); });
    quietly([] {
        platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
            .setValue(settings::kModTime.section(), settings::kModTime.key(),
                      fileTimeText(workingIPod().root +
                                   QStringLiteral("iPod_Control\\iTunes\\iTunesDB")));
    });
    const QString workFile = database().workFilePath();
    quietly([&] { database().noteWorkFileTime(fileTimeText(workFile)); });
    quietly([&] {
        if (auto load = native(temp + QStringLiteral("load.txt"))) {
            std::error_code ec;
            std::filesystem::remove(*load, ec);
        }
    });
}

// The main window for the session, made while its songs are read: its load takes it.
void makeMainWindowAhead() {
    IPodSession* session = ipodSession().get();
    if (!session || running->madeWindow) return;
    running->madeWindow = makeMainWindow(*session);
    running->madeFor = session;
}

// The iPod's database is read into the work file's lines at every start, the work file
// written from them beside the model's read. Goes on with `next` once the lines are made, the
// windows alive meanwhile.
void extractDatabase(std::function<void()> next) {
    setSplashText(QStringLiteral("Extract song data from iPod..."));
    // Begun before the windows, or now.
    std::unique_ptr<modDB::IPodRead> read = std::move(earlyExtraction());
    if (!read)
        quietly([&] {
            read = modDB::IPodRead::start(workingIPod().root, true, modDB::IPodRead::Lines::Late);
        });
    // Meanwhile a core is free for a moment: the window's pictures are looked up now, and the
    // main window is made with its panels, none of which reads the songs before its load.
    quietly([] { frmMain::prepareToolPictures(); });
    quietly([] { makeMainWindowAhead(); });
    if (!read) return next();
    // Kept where the end of the program finds it to wait for, until the lines are made.
    modDB::IPodRead& reading = *read;
    madeRead() = std::move(read);
    reading.whenLinesReady([steps = &parts().steps, next = std::move(next)] {
        QMetaObject::invokeMethod(steps, next, Qt::QueuedConnection);
    });
}

// Once the lines are made: the database's stamp is noted, or, with nothing read, the work
// file's absence. Gives the work file's path.
QString extractedDatabase(const QString& temp) {
    std::unique_ptr<modDB::IPodRead> read = std::move(madeRead());
    bool made = false;
    quietly([&] { made = read && read->waitForLines(); });
    if (made) {
        // What the model is read from: a write that finds the iPod's database otherwise
        // later was changed by another program meanwhile.
        modDB::NoteIPodDatabaseStamp(database(), read->stamp());
        madeRead() = std::move(read);
    } else {
        // Nothing read: the work file is gone, and the load says so.
        quietly([] { modDB::NoteIPodDatabaseRead(database()); });
        noteWorkFile(temp);
    }
    return database().workFilePath();
}

const QString kNotWritten = QStringLiteral(
    "The application is not able to read the data file extracted from the iPod. Please "
    "check available disk space on your PC.");

// Says why the work file does not hold the iPod's songs: another program of the suite at
// work on it (the song adder, for a copy still open on this iPod) is no want of disk space.
void tellWorkFileNotWritten(const std::string& why) {
    const std::string_view busy = modDB::IPodRead::kWorkFileBusy;
    if (why.rfind(busy, 0) != 0) {
        platform::ui::MsgBox(kNotWritten);
        return;
    }
    const QString text =
        QStringLiteral(
            "The iPod's songs could not be read into Mellowin's work file: %1. Another "
            "copy of Mellowin or one of its tools is adding songs to this iPod; "
            "start Mellowin again once it is done.")
            .arg(QString::fromStdString(why.substr(busy.size())));
    platform::ui::MsgBox(text);
}

// The songs' lines and the work file of the model's read are made while the window is built
// and used: every user of a line or of the file waits for them at the song database's gate,
// where they go into the model and the file's stamps are noted. A write that failed ends the
// program as it does before the window: the model is never taken for a file that does not
// hold it.
void putOffWorkFile(std::unique_ptr<modDB::IPodRead> made, const QString& temp) {
    std::shared_ptr<modDB::IPodRead> read = std::move(made);
    // The settle is the session's database's own: it goes with the database it settles.
    modDB::SongDatabase& db = database();
    db.putOffLines([&db, read, temp] {
        bool settled = false;
        quietly([&] { settled = modDB::SettleLateLines(db, *read); });
        if (!settled) {
            tellWorkFileNotWritten(read->waitForWorkFile());
            return startupServices().endProgram();
        }
        noteWorkFile(temp);
    });
    // Settled as soon as the lines are made, without waiting for a user of them: the lines
    // go into the model and a failed write is told while the user works. The read lives as
    // long as its settle waits in the database: once it is gone, so may the database be.
    read->whenLateLinesDone([&db, pending = std::weak_ptr<modDB::IPodRead>(read)] {
        QMetaObject::invokeMethod(
            qApp,
            [&db, pending] {
                if (const auto stillPending = pending.lock()) quietly([&db] { db.settleLines(); });
            },
            Qt::QueuedConnection);
    });
    // Settled at the latest when the program ends, before the event loop is gone.
    static const bool once = [] {
        if (qApp)
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
                if (ipodSession()) quietly([] { database().settleLines(); });
            });
        return true;
    }();
    (void)once;
}

bool loadDatabase(const QString& workFile, const QString& temp) {
    setSplashText(QStringLiteral("Loading song data..."));
    const QString& notWritten = kNotWritten;
    bool loaded = false;
    if (auto read = std::move(madeRead())) {
        quietly([&] { loaded = modDB::ParseDB(database(), *read); });
        if (loaded && read->linesLate()) {
            putOffWorkFile(std::move(read), temp);
        } else {
            if (const std::string why = read->waitForWorkFile(); !why.empty()) {
                tellWorkFileNotWritten(why);
                return false;
            }
            noteWorkFile(temp);
        }
    } else {
        QString probe = workFile;
        if (!PathExists(probe)) {
            platform::ui::MsgBox(notWritten);
            return false;
        }
        quietly([&] { loaded = modDB::ParseDB(database(), workFile); });
    }
    if (!loaded) {
        platform::ui::MsgBox(QStringLiteral(
            "Failed to load data extracted from iPod. Check iPod works with iTunes and available "
            "disk space on your PC."));
        return false;
    }
    setSplashText(QStringLiteral("Data loaded..."));
    return true;
}

// Files marked for deletion in the last run go: the batch the last run left is started, and
// `then` runs at its end. True when it goes on later; false when nothing was left to wait for.
bool deleteMarkedFiles(const StartupServices& s, std::function<void()> then) {
    // Deletions whose write the last run may not have seen end: the database read now tells
    // which of their songs left the iPod. Before the batch, which takes what cannot go now.
    quietly([] { modDB::FinishDeletionsOfEarlierRun(database()); });
    QString deleteBatch = workingIPod().root + QStringLiteral("Mlwdel.bat");
    if (!PathExists(deleteBatch)) return false;
    setSplashText(QStringLiteral("Deleting marked music files..."));
    std::unique_ptr<platform::process::Started> started;
    quietly([&] { started = s.startBatch ? s.startBatch(deleteBatch) : nullptr; });
    const auto over = [] {
        quietly([] { DeleteMatching(workingIPod().root + QStringLiteral("\\Mlwdel.*")); });
    };
    if (!started || !started->running()) {
        over();
        return false;
    }
    platform::process::Started* running = started.release();
    QObject::connect(
        running, &platform::process::Started::finished, &parts().steps,
        [running, over, then = std::move(then)] {
            running->deleteLater();
            over();
            then();
        },
        Qt::QueuedConnection);
    return true;
}

// The settings files are made when missing.
void tidyIPodFiles() {
    setSplashText(QStringLiteral("Reading Stream data..."));
    quietly([] { CreateDefaultSettingsFile(workingIPod().root); });
    quietly([] { CreateDefaultStreamConfig(workingIPod().root); });
}

// Loads the codec's libraries (FFmpeg and all it brings) on a thread of their own a moment
// after the window shows: the window's export list, the player and the editor ask for them
// soon after. Loaded while the window was made, or while it took its first input, they held
// either back by about as long as their load took, even with a core to spare: the loader's
// lock and the program's memory map are one for every thread.
void loadCodecAfterShown() {
    constexpr int kAfterShownMs = 1000;
    QTimer::singleShot(kAfterShownMs, QCoreApplication::instance(),
                       [] { platform::media::loadCodecAhead(); });
}

// The main window loads (from then on the presence check runs), the batches of this run
// go, the song grid is filled and the window takes the splash window's place.
void loadMainWindowAndFinish(StartupServices& s) {
    setSplashText(QStringLiteral("Starting application load..."));
    Procedure load(QStringLiteral("Mellowin.ModMainCode.Main"));
    load.step(29, [&] {
        mainWindow() = ipodSession() ? s.loadMainWindow(*ipodSession()) : nullptr;
        if (mainWindow()) StartPresenceCheck(mainWindow());
    });
    if (stopsAfter("window")) return;
    // A window whose load broke off still ends the splash's share of the progress.
    advanceStartPhase(StartPhase::Finishing);
    setSplashText(QStringLiteral("Running final tasks..."));
    quietly([] { DeleteMatching(workingIPod().root + QStringLiteral("\\*.bat")); });
    quietly([&] {
        if (s.displayPlaylist) s.displayPlaylist(0, 0);
    });
    advanceStartPhase(StartPhase::Running);
    if (mainWindow()) mainWindow()->show();
    unloadSplash();
    loadCodecAfterShown();
}

}  // namespace

bool Startup::startExtractionEarly() {
    if (earlyExtraction()) return false;
    const StartupServices& s = startupServices();
    quietly([&] {
        if (FindIPodDrive().isEmpty()) return;
        const auto root = native(iPod().root.left(2) + QStringLiteral("\\"));
        if (!root) return;
        HeldIPodLock held;
        if (TakeIPodLock(QString::fromStdString(root->string()), held) != IPodLock::Ours ||
            !held.holds())
            return;
        // Asked only now: the session, kept for the program's life, ends at its exit after
        // the locks' own records, which must be made before it for that.
        if (ipodSession()) return;
        ipodSession() =
            std::make_unique<IPodSession>(iPod(), std::move(held), sessionDatabaseNeeds());
        // The checks that come before the extraction, asked without a word: when one fails,
        // Main asks again in its place and says why.
        const QString temp = GetTempFolder();
        const auto freeBytes = s.freeSpace(temp);
        QString database = databaseOnDrive(iPod().root.left(2));
        if (!PathExists(database) || !freeBytes || !EnoughTempSpace(*freeBytes) ||
            !tempFolderWritable(temp))
            return;
        earlyExtraction() =
            modDB::IPodRead::start(workingIPod().root, false, modDB::IPodRead::Lines::Late);
    });
    if (earlyExtraction()) return true;
    // Nothing runs: the iPod is let go, and Main takes it in its order.
    endSession(parts());
    return false;
}

namespace {

// The session of the iPod found now: the one begun before the windows when it is on the
// same iPod, else a new one with the lock claimed.
bool beginSession(HeldIPodLock& lock) {
    if (ipodSession() && ipodSession()->identity().root != iPod().root) {
        // Another iPod stands on the drive now: what started early was for the one before.
        finishEarlyExtraction();
        endSession(parts());
    }
    if (!claimIPod(lock)) return false;
    // The session keeps the lock for as long as it works on the iPod. Its iPod gives this
    // copy a temp folder of its own: the leftovers cleared are this iPod's, never the files
    // a copy working on another iPod is using.
    if (!ipodSession())
        ipodSession() =
            std::make_unique<IPodSession>(iPod(), std::move(lock), sessionDatabaseNeeds());
    else
        // Begun before the windows on this iPod: the drive was found again since, its label
        // and size read anew. The root stays: the early read works from it.
        ipodSession()->database().changeIdentity([](IPodIdentity& mine) {
            mine.name = iPod().name;
            mine.capacity = iPod().capacity;
        });
    return true;
}

}  // namespace

void Startup::endOfProgram() {
    finishEarlyExtraction();
    // The rest of the start's work on other threads: the codec's load begun ahead, the base
    // of the next write being mapped, and what the model's read handed aside to be freed.
    platform::media::waitForCodecLoad();
    modDB::WaitForWorkAside();
    platform::memory::waitForReleases();
    removeOwnTempFiles();
}

bool Startup::endAfter(std::string_view step) {
    if (std::find(kStartSteps.begin(), kStartSteps.end(), step) == kStartSteps.end()) return false;
    parts_->endAfter = std::string(step);
    return true;
}

bool Startup::endedEarly() const {
    return parts_->endedEarly;
}

namespace {

// Ends the program from a step of the start (a test's end may return: the start is over then).
bool endStart() {
    finishEarlyExtraction();
    startupServices().endProgram();
    return false;
}

// Runs a stretch of the start's steps: true from `steps` when it goes on later, from the
// event loop, once what it waits for is there. A test's end of the program that throws stops
// the start there; what it threw is kept for the test.
void runSteps(Startup::Parts& p, const std::function<bool()>& steps) {
    bool goesOn = false;
    try {
        goesOn = steps();
    } catch (...) {
        p.stoppedBy = std::current_exception();
    }
    if (goesOn) return;
    p.isOver = true;
    p.loopKept.reset();
    if (p.over) QMetaObject::invokeMethod(&p.steps, p.over, Qt::QueuedConnection);
}

// Once the files marked for deletion are gone: the iPod's files are tidied and the main window
// takes the splash window's place.
bool finishAfterDeletions() {
    // The session went meanwhile (a test forgot the start): nothing is left to load.
    if (!ipodSession()) return false;
    tidyIPodFiles();
    if (stopsAfter("tidied")) return false;
    loadMainWindowAndFinish(startupServices());
    return false;
}

// Once the lines are made: the model is loaded from them, the iPod's files are tidied and the
// main window takes the splash window's place.
bool finishStart(const QString& temp) {
    // The session went meanwhile (a test forgot the start): nothing is left to load.
    if (!ipodSession()) return false;
    StartupServices& s = startupServices();
    const QString workFile = extractedDatabase(temp);
    // The session's sweep of unfinished copies ran beside the converter; it is over before
    // the windows that may start writing new ones exist.
    ipodSession()->waitForStalePartsSwept();
    if (stopsAfter("read")) return false;
    if (!loadDatabase(workFile, temp)) {
        s.endProgram();
        return false;
    }
    if (stopsAfter("loaded")) return false;
    if (deleteMarkedFiles(s, [] { runSteps(parts(), finishAfterDeletions); })) return true;
    return finishAfterDeletions();
}

// Once the splash is on the screen: the iPod is claimed and prepared and its read begins.
bool readIPod(Startup::Parts& p, const QString& programFolder) {
    if (stopsAfter("splash")) return false;
    StartupServices& s = startupServices();
    QString drive;
    quietly([&] { drive = FindIPodDrive(); });
    HeldIPodLock lock;
    if (!beginSession(lock)) return endStart();
    if (stopsAfter("session")) return false;
    const QString temp = GetTempFolder();
    clearLeftovers(programFolder, temp);
    if (!prepareIPod(drive) || !checkTempFolder(s, temp)) return endStart();
    if (stopsAfter("prepared")) return false;
    extractDatabase([&p, temp] { runSteps(p, [temp] { return finishStart(temp); }); });
    return true;
}

// The first checks, and the splash shown.
bool beginStart(Startup::Parts& p) {
    StartupServices& s = startupServices();
    connectNeighbours(s);
    QString programFolder;
    if (!checkProgramFolder(s, programFolder)) return endStart();
    GetTempFolder();
    if (!checkWindowComponents(s)) return endStart();
    if (stopsAfter("checked")) return false;
    showSplash([&p, programFolder] {
        runSteps(p, [&p, programFolder] { return readIPod(p, programFolder); });
    });
    return true;
}

}  // namespace

void Startup::main(std::function<void()> over) {
    Parts& p = *parts_;
    p.over = std::move(over);
    p.isOver = false;
    p.stoppedBy = nullptr;
    if (QCoreApplication::instance()) p.loopKept.emplace();
    runSteps(p, [&p] { return beginStart(p); });
}

bool Startup::over() const {
    return parts_->isOver;
}

std::exception_ptr Startup::stoppedBy() const {
    return parts_->stoppedBy;
}

}  // namespace ModMainCode
