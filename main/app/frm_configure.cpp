/*
 * Runs the options dialog and copies the cover art between the iPod and a backup folder.
 * showOptions reuses a dialog that is still open; otherwise the constructor builds the controls
 * from the layout tables, connects them and fills them in Form_Load. Ok writes the controls back
 * to two places, the per-user settings store and the iPod's settings file, while the skin, iTunes
 * and music folder buttons store their choice at once. For a cover art copy the handler sets the
 * dialog busy and starts a FolderCopyRun, and coverArtCopied ends the busy state. A close has to
 * wait while such a copy runs.
 */
#include "main/app/frm_configure.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/date_format.h"
#include "common/globals.h"
#include "common/ini.h"
#include "common/ipod_session.h"
#include "common/name_helpers.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "main/app/frm_bf.h"
#include "main/app/ipod_windows.h"
#include "main/app/mod_main_code.h"
#include "main/database/song_database.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace ModMainCode {

namespace stdfs = std::filesystem;

// The two roots are joined differently: iPodRoot comes without a trailing backslash, tempFolder
// with one. "D:" gives "D:\iPod_Control\Artwork"; "C:\Temp\" with the GUID "000A" gives
// "C:\Temp\000A.iPodCoverArt". The GUID in the name keeps the backups of different iPods apart.
CoverArtPaths coverArtPaths(const QString& iPodRoot, const QString& tempFolder,
                            const QString& firewireGuid) {
    CoverArtPaths p;
    p.artworkFolder = iPodRoot + QStringLiteral("\\iPod_Control\\Artwork");
    p.artworkDb = p.artworkFolder + QStringLiteral("\\ArtworkDB");
    p.backupFolder = tempFolder + firewireGuid + QStringLiteral(".iPodCoverArt");
    p.backupDb = p.backupFolder + QStringLiteral("\\ArtworkDB");
    return p;
}

namespace {

// The copy itself, on native paths: the drive letters are resolved by the caller, on the
// window's thread.
void copyNativeFolderFiles(const std::optional<stdfs::path>& src,
                           const std::optional<stdfs::path>& dst) {
    // Both folders must exist already, since the copy creates neither. An unresolved drive and a
    // missing folder end in the same message.
    if (!src || !dst || !stdfs::is_directory(*src) || !stdfs::is_directory(*dst))
        throw std::runtime_error("Path not found");
    // The iPod's side is listed, read and written beneath its root: a link planted in its
    // cover art folder leads the copy nowhere.
    std::vector<std::string> names;
    if (const auto ipod = IPodSessionHolding(*src)) {
        const auto entries = ipod->list(*src);
        if (!entries) throw std::runtime_error("Path not found");
        // Only plain files are taken: a subfolder and what it holds are left out of the copy, here
        // as in the branch below.
        for (const auto& e : *entries)
            if (e.file) names.push_back(e.name);
    } else {
        for (const auto& entry : stdfs::directory_iterator(*src))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // The names were gathered before the first write, so files made by the copy cannot turn up in
    // the listing.
    for (const std::string& name : names) {
        // The target is found without regard to case, as on the iPod's file system.
        const stdfs::path target = platform::fs::resolveCaseInsensitive(*dst, {name});
        // CopyFileWhole hands back a text when it fails. The first failure ends the run, and files
        // copied before it stay in the target.
        if (const auto failed = CopyFileWhole(*src / name, target))
            throw std::runtime_error(failed->toStdString());
    }
}

}  // namespace

// Copies on the calling thread and lets a failure out as an exception, whereas
// FolderCopyRun::start reports it as text through finished.
void copyFolderFiles(const QString& from, const QString& to) {
    copyNativeFolderFiles(platform::fs::toNative(from.toStdString()),
                          platform::fs::toNative(to.toStdString()));
}

// Returns what the thread's start returns; false means that no copy was begun, and
// startCoverArtCopy then takes no hold on the dialog's closing.
bool FolderCopyRun::start(const QString& from, const QString& to) {
    const auto src = platform::fs::toNative(from.toStdString());
    const auto dst = platform::fs::toNative(to.toStdString());
    // The paths are captured by value because start() returns, and its locals end, while the copy
    // may still be running.
    return thread_.start([this, src, dst] {
        QString failure;
        try {
            copyNativeFolderFiles(src, dst);
        } catch (const std::exception& e) {
            // The exception becomes text here so that it does not leave the thread's work. An
            // empty text is therefore the sign of success that coverArtCopied tests for.
            failure = QString::fromUtf8(e.what());
        }
        // The work does not emit the signal itself but returns a closure for it, which carries its
        // own copy of the failure text.
        return [this, failure] { emit finished(failure); };
    });
}

}  // namespace ModMainCode

namespace {

// The cover art backup outlives the run and is named by the iPod's FireWire GUID: it stays in
// the user's temp folder, found again whatever mount or drive letter the iPod has next time.
QString coverArtTempFolder() {
    QString folder =
        QString::fromStdString(platform::fs::toWindows(platform::fs::userTempFolderNative()));
    // coverArtPaths appends the GUID directly to this folder. Without the backslash "C:\Temp" and
    // "000A" would run together as "C:\Temp000A.iPodCoverArt".
    if (!folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
    return folder;
}

using designed::kept;
using designed::unkept;
using Window = ConfigureControls;
using Row = designed::Row<Window>;

// The frame has to fill its own background for the white that Form_Load gives its palette to be
// painted.
QWidget* panel(Window& w, QWidget* container) {
    w.frOther = new QFrame(container);
    w.frOther->setAutoFillBackground(true);
    return w.frOther;
}
// A box the user can read but not type in. Its text is set by Form_Load and by the browse button
// beside it, which checks that the chosen file exists.
template <auto Box>
QWidget* disabledBox(Window& w, QWidget* container) {
    w.*Box = new QLineEdit(container);
    (w.*Box)->setEnabled(false);
    return w.*Box;
}
// Wraps because the waiting texts are long sentences. The label's colour is not fixed here:
// setBusy picks it for each run, blue for a backup and red for a restore.
QWidget* pleaseWait(Window& w, QWidget* container) {
    w.lblWait = new QLabel(container);
    w.lblWait->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 9.75, true));
    w.lblWait->setWordWrap(true);
    return w.lblWait;
}
// Starts out of sight and is shown by Form_Load when the stored iTunes path leads nowhere;
// choosing an existing program hides it again.
QWidget* notFound(Window& w, QWidget* container) {
    w.lblNotFound = new QLabel(container);
    w.lblNotFound->setStyleSheet(QStringLiteral("color: red;"));
    w.lblNotFound->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25, true));
    return w.lblNotFound;
}

// The designed window, in twips.
constexpr int kWidth = 6945, kHeight = 7110;
// Each box is left, top, width and height, counted from the frame that holds the row. There are
// 1440 twips to the inch, so at 96 dots per inch 15 twips make a pixel and the window's 6945 by
// 7110 come to 463 by 474 pixels.
const Row kOther[] = {
    {{"chkEnableCDR",
      {120, 240, 6495, 255},
      "Disable CD writers - keep disabled if Mellowin crashes on start-up",
      "On some systems with damaged drives, its possible the program can crash."},
     kept<&Window::chkEnableCDR>},
    {{"chkEject",
      {120, 600, 6495, 255},
      "Show Eject iPod message on exit",
      "When you close the program, show the message to unmount the iPod."},
     kept<&Window::chkEject>},
    {{"Label3_2", {120, 960, 6495, 255}, "Select your own MsStyles Skin"}, kept<&Window::lblSkin>},
    {{"txtSkin", {120, 1200, 6015, 285}, "", "Location of skin file Mellowin will use"},
     disabledBox<&Window::txtSkin>},
    {{"cmdSelectSkin",
      {6240, 1200, 375, 255},
      "...",
      "Click here and select a new skin for Mellowin"},
     kept<&Window::cmdSelectSkin>},
    {{"Label3_6", {120, 1680, 6495, 255}, "Please change your iPod name in the field below.   "},
     kept<&Window::lblName>},
    {{"txtIpodName", {120, 2040, 6495, 285}, "", "Enter a name for your iPod"},
     kept<&Window::txtIpodName>},
    {{"Label2_4",
      {360, 4920, 6255, 615},
      "Please wait while the cover art is copied to the windows Temp folder...",
      nullptr,
      false},
     pleaseWait},
    {{"cmdBackupArtworkDB",
      {3360, 5640, 1575, 375},
      "Backup cover art",
      "Backup cover art database which is located on the iPod",
      false},
     kept<&Window::cmdBackupArtworkDB>},
    {{"cmdRestoreArtworkDB",
      {5040, 5640, 1575, 375},
      "Restore cover art",
      "Put cover art back on the iPod",
      false},
     kept<&Window::cmdRestoreArtworkDB>},
};
// These controls are built although their frame lies outside the window, because Form_Load fills
// txtiTunesPath and txtiPodMusic and Ok writes both back. Removing a row would leave that code
// without its control.
const Row kITunes[] = {
    {{"Label3_0",
      {120, 360, 6495, 255},
      "To change the location of iTunes.exe which is needed when Mellowin sync's music"},
     unkept<QLabel>},
    {{"txtiTunesPath", {120, 720, 6015, 285}}, disabledBox<&Window::txtiTunesPath>},
    {{"cmdSelectiTunes", {6240, 720, 375, 255}, "..."}, kept<&Window::cmdSelectiTunes>},
    {{"Label3_1", {120, 1080, 6495, 255}, "iTunes not found at this location", nullptr, false},
     notFound},
    {{"Label3_3",
      {120, 1440, 6495, 255},
      "Select the location where iTunes stores its music collection"},
     unkept<QLabel>},
    {{"txtiPodMusic", {120, 1800, 4815, 285}}, kept<&Window::txtiPodMusic>},
    {{"cmdSeliTunesMusicFolder", {5040, 1800, 375, 255}, "..."},
     kept<&Window::cmdSeliTunesMusicFolder>},
    {{"Command1",
      {5520, 1800, 1095, 255},
      "Use iTunes",
      "Use the folder which iTunes keeps its music"},
     kept<&Window::Command1>},
};
// The top level of the window. The rows for frOther and friTunes name a second table, whose
// controls become the children of that frame, so moving a frame moves its contents with it.
const Row kLayout[] = {
    {{"frOther", {120, 120, 6735, 6255}}, panel, kOther},
    {{"cmdOk", {3840, 6600, 1455, 375}, "&Ok", "Save changes and close screen"},
     kept<&Window::cmdOk>},
    {{"cmdCancel", {5400, 6600, 1455, 375}, "&Cancel", "Close this screen"},
     kept<&Window::cmdCancel>},
    // Outside the client area: never seen.
    {{"chkEnableCoverFlow",
      {7560, 1440, 6495, 255},
      "Add cover art if available to iPods which support this feature when Ripping CD's"},
     kept<&Window::chkEnableCoverFlow>},
    {{"friTunes", {11280, 7200, 6735, 3975}, "", nullptr, false}, kept<&Window::friTunes>, kITunes},
};

// Holds the two switches for CD writers and the eject message, which belong to the user's account.
// The other options are kept in the file that settingsFile() names.
platform::registry::SettingsStore settingsStore() {
    return platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication));
}

// Takes the path by value, so the check works on its own copy and callers can pass a const text.
// An empty path counts as missing without being looked up.
bool pathExists(QString path) {
    return !path.isEmpty() && ModMainCode::PathExists(path);
}
bool folderExists(QString path) {
    return !path.isEmpty() && ModMainCode::FolderExists(path);
}

// The dialog deletes itself on closing, and the QPointer then turns null by itself. A plain
// pointer would be left dangling for the next showOptions.
QPointer<frmConfigure>& theInstance() {
    static QPointer<frmConfigure> p;
    return p;
}

}  // namespace

// Returns a reference, so the pause after Ok, 1000 ms unless changed, can be set by a caller, for
// instance to 0.
int& frmConfigure::okPauseMs() {
    static int ms = 1000;
    return ms;
}

// The order matters: the controls do not exist until designed::build has run, so the connections
// come after it, and Form_Load comes last because it writes into them. enableScan may be an empty
// function; it is tested before each call.
frmConfigure::frmConfigure(modDB::SongDatabase& database, QWidget* mainWindow,
                           std::function<void(bool)> enableScan)
    : QDialog(mainWindow, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint),
      database_(database),
      ipod_(database.identity()),
      mainWindow_(mainWindow),
      enableScan_(std::move(enableScan)) {
    setObjectName(QStringLiteral("frmConfigure"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Mellowin"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    setAutoFillBackground(true);
    designed::sizeClient(this, kWidth, kHeight);
    designed::build<Window>(*this, this, kLayout);

    connect(cmdOk, &QPushButton::clicked, this, &frmConfigure::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfigure::cmdCancel_Click);
    connect(cmdSelectSkin, &QPushButton::clicked, this, &frmConfigure::cmdSelectSkin_Click);
    connect(cmdSelectiTunes, &QPushButton::clicked, this, &frmConfigure::cmdSelectiTunes_Click);
    connect(cmdSeliTunesMusicFolder, &QPushButton::clicked, this,
            &frmConfigure::cmdSeliTunesMusicFolder_Click);
    connect(Command1, &QPushButton::clicked, this, &frmConfigure::Command1_Click);
    connect(cmdBackupArtworkDB, &QPushButton::clicked, this,
            &frmConfigure::cmdBackupArtworkDB_Click);
    connect(cmdRestoreArtworkDB, &QPushButton::clicked, this,
            &frmConfigure::cmdRestoreArtworkDB_Click);
    coverArtCopy_ = new ModMainCode::FolderCopyRun(this);
    coverArtCopy_->setObjectName(QStringLiteral("coverArtCopy"));
    connect(coverArtCopy_, &ModMainCode::FolderCopyRun::finished, this,
            &frmConfigure::coverArtCopied);

    designed::keepFocusInView(this);
    // Enter is OK's, as in the suite's other dialogs, not the first button's in Tab order.
    cmdOk->setDefault(true);
    // Puts the window's centre on the centre of the free screen area. With 1920 by 1040 free and a
    // window of 463 by 474 that is (959, 519) less (231, 236), so the top left corner goes to
    // (728, 283).
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    Form_Load();
}

// When the dialog is already open it is only brought to the front. The arguments of that call are
// then ignored, and the first caller's database, window and callback stay in use.
frmConfigure* frmConfigure::showOptions(modDB::SongDatabase& database, QWidget* mainWindow,
                                        std::function<void(bool)> enableScan) {
    auto& p = theInstance();
    if (!p) p = new frmConfigure(database, mainWindow, std::move(enableScan));
    p->show();
    p->raise();
    p->activateWindow();
    return p;
}

QString frmConfigure::settingsFile() const {
    return ModMainCode::SettingsFilePath(ipod_.root);
}

// Fills the controls in separate steps, one for each group of settings. Step 3 must stay ahead of
// steps 4 to 7, because it gives ini the file they read from.
void frmConfigure::Form_Load() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmConfigure.Form_Load"));
    Ambertrail::INI ini;
    proc.step(1, [&] {
        const auto paths =
            ModMainCode::coverArtPaths(ipod_.root, coverArtTempFolder(), ipod_.firewireGuid);
        if (folderExists(paths.backupFolder))
            cmdRestoreArtworkDB->setEnabled(pathExists(paths.artworkDb));
    });
    // The comparison is exact: only the text "True" ticks a box, so a missing value or "true"
    // leaves it clear.
    proc.step(2, [&] {
        chkEnableCDR->setChecked(
            settingsStore().value(settings::kCheckCDRDIS.section(), settings::kCheckCDRDIS.key()) ==
            QLatin1String("True"));
        chkEject->setChecked(
            settingsStore().value(settings::kEject.section(), settings::kEject.key()) ==
            QLatin1String("True"));
    });
    // Each value is read into a fresh variable: a missing one is empty, never the last.
    const auto read = [&](const settings::Key& key) {
        QString value;
        ini.ReadValue(key.section(), key.key(), value);
        return value;
    };
    proc.step(3, [&] {
        ini.setFileName(settingsFile());
        chkEnableCoverFlow->setChecked(read(settings::kEnableCoverFlow) == QLatin1String("True"));
    });
    // The same fallback as in frmBF::LoadSkin, so the box names the skin that would be settled on
    // there. An empty setting counts as a missing file.
    proc.step(4, [&] {
        const QString skin = read(settings::kSkin);
        txtSkin->setText(pathExists(skin)
                             ? skin
                             : platform::process::programFolder() + QStringLiteral("\\Mlw1.sk"));
    });
    // A name stored in the settings file wins over the one in the iPod's identity, which serves
    // only while nothing is stored.
    proc.step(5, [&] {
        const QString name = read(settings::kIPodName);
        txtIpodName->setText(!name.isEmpty() ? name : ipod_.name);
    });
    proc.step(6, [&] {
        const QString iTunes = read(settings::kITunesPath);
        if (pathExists(iTunes))
            txtiTunesPath->setText(iTunes);
        else
            lblNotFound->setVisible(true);
    });
    proc.step(7, [&] {
        const QString music = read(settings::kITunesMusicPath);
        if (folderExists(music)) txtiPodMusic->setText(music);
    });
    proc.step(8, [&] {
        platform::ui::setColours(this, QPalette::Window, Qt::white);
        platform::ui::setColours(frOther, QPalette::Window, Qt::white);
    });
}

// Saves in a fixed order: the settings first, then the iPod's name in the database, then the
// window title, and the close at the end. The quotes are replaced in the box itself, so each later
// use sees the same text: My "Pod" becomes My 'Pod'.
void frmConfigure::cmdOk_Click() {
    // The name goes to the database writer between double quotes.
    txtIpodName->setText(txtIpodName->text().replace(QLatin1Char('"'), QLatin1Char('\'')));
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmConfigure.cmdOk_Click"));
    proc.step(2, [&] {
        settingsStore().setValue(
            settings::kCheckCDRDIS.section(), settings::kCheckCDRDIS.key(),
            chkEnableCDR->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
    });
    // A second Procedure under the same name, this time in Silent mode, runs the remaining writes;
    // only the CD writer switch above goes through the first.
    platform::errors::Procedure quiet(QStringLiteral("Mellowin.frmConfigure.cmdOk_Click"),
                                      platform::errors::Procedure::Mode::Silent);
    const QString name = txtIpodName->text().trimmed();
    Ambertrail::INI ini;
    // Sets the file for step 5 as well, which writes its value through the same ini object.
    quiet.step(3, [&] {
        ini.setFileName(settingsFile());
        ini.WriteValue(settings::kIPodName.section(), settings::kIPodName.key(), name);
        ini.WriteValue(settings::kITunesPath.section(), settings::kITunesPath.key(),
                       txtiTunesPath->text().trimmed());
        ini.WriteValue(settings::kITunesMusicPath.section(), settings::kITunesMusicPath.key(),
                       txtiPodMusic->text().trimmed());
    });
    quiet.step(4, [&] {
        settingsStore().setValue(
            settings::kEject.section(), settings::kEject.key(),
            chkEject->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
    });
    // The running program looks at the global and the next start at the file, so both are set from
    // the one box.
    quiet.step(5, [&] {
        ModMainCode::gEnableCoverFlow = chkEnableCoverFlow->isChecked();
        ini.WriteValue(
            settings::kEnableCoverFlow.section(), settings::kEnableCoverFlow.key(),
            ModMainCode::gEnableCoverFlow ? QStringLiteral("True") : QStringLiteral("False"));
    });
    // An empty name leaves the database alone. It is still written to the settings file above,
    // where Form_Load takes it as not stored and shows the identity's name again.
    if (!name.isEmpty() && name != ipod_.name)
        database_.changeIdentity([&](ModMainCode::IPodIdentity& mine) { mine.name = name; });
    if (mainWindow_) mainWindow_->setWindowTitle(txtIpodName->text());
    // Blocks the window's own thread: nothing is redrawn and no click is handled until the pause
    // is over.
    QThread::msleep(static_cast<unsigned long>(okPauseMs()));
    close();
}

// Drops what was typed or ticked since the dialog opened. A skin, iTunes program or music folder
// picked with its button was stored at that moment and stays.
void frmConfigure::cmdCancel_Click() {
    close();
}

// While closeDelay_ is held the event is ignored and the window stays open. This matters because
// closing deletes the dialog, and a running copy still reports back to it.
void frmConfigure::closeEvent(QCloseEvent* event) {
    if (!closeDelay_.closeNow()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches a dialog through reject() and not through a close event, so the same question has
// to be asked here.
void frmConfigure::reject() {
    if (closeDelay_.closeNow()) QDialog::reject();
}

// An empty answer and a path that does not exist get the same message, and the stored skin stays
// as it was.
void frmConfigure::cmdSelectSkin_Click() {
    QString chosen = platform::ui::Dialogs::instance()
                         .openFile(QStringLiteral("Select Skin"),
                                   QStringLiteral("Mellowin Skin|*.sk|MsStyles skins|*.msstyles"))
                         .trimmed();
    if (chosen.isEmpty() || !pathExists(chosen)) {
        platform::ui::MsgBox(QStringLiteral("Skin not found."));
        return;
    }
    Ambertrail::INI ini;
    ini.setFileName(settingsFile());
    ini.WriteValue(settings::kSkin.section(), settings::kSkin.key(), chosen);
    txtSkin->setText(chosen);
    // LoadSkin takes no argument and reads the name from the settings file, so the choice has to
    // be written before this call.
    frmBF::instance().LoadSkin();
}

// An unusable choice leaves the stored path and the box as they are, but still turns scanning off
// through enableScan_. A usable one is stored at once, without waiting for Ok, and turns scanning
// on.
void frmConfigure::cmdSelectiTunes_Click() {
    const QString chosen = platform::ui::Dialogs::instance().openFile(
        QStringLiteral("Find iTunes"),
        QStringLiteral("iTunes Applicatiom|iTunes.exe|All Applications|*.exe"));
    if (chosen.trimmed().isEmpty() || !pathExists(chosen.trimmed())) {
        ModMainCode::gITunesFound = false;
        platform::ui::MsgBox(QStringLiteral("iTunes.exe not found at this location."));
        if (enableScan_) enableScan_(false);
        return;
    }
    ModMainCode::gITunesExePath = chosen;
    Ambertrail::INI ini;
    ini.setFileName(settingsFile());
    ini.WriteValue(settings::kFlagITunes.section(), settings::kFlagITunes.key(),
                   QStringLiteral("True"));
    ini.WriteValue(settings::kITunesPath.section(), settings::kITunesPath.key(), chosen.trimmed());
    txtiTunesPath->setText(chosen.trimmed());
    lblNotFound->hide();
    if (enableScan_) enableScan_(true);
}

void frmConfigure::cmdSeliTunesMusicFolder_Click() {
    platform::errors::Procedure proc(
        QStringLiteral("Mellowin.frmConfigure.cmdSeliTunesMusicFolder_Click"),
        platform::errors::Procedure::Mode::Report, QString(), QString());
    // Declared outside the steps because step 1 fills it and step 4 uses it. If it is still empty
    // after step 1, the method ends with nothing stored.
    QString chosen;
    proc.step(1, [&] { chosen = modOpenDir::BrowseForFolder(this); });
    if (chosen.isEmpty()) return;
    proc.step(4, [&] {
        Ambertrail::INI ini;
        ini.setFileName(settingsFile());
        ini.WriteValue(settings::kITunesMusicPath.section(), settings::kITunesMusicPath.key(),
                       chosen);
        txtiPodMusic->setText(chosen.trimmed());
    });
}

// Only empties the box. The stored folder changes when Ok writes the empty text, so Cancel still
// keeps the old one.
void frmConfigure::Command1_Click() {
    txtiPodMusic->clear();
}

// Calls must come in pairs. Qt keeps override cursors on a stack, so each call with true needs
// exactly one with false, or the wait cursor would stay. Text and colour are read only when busy
// is true.
void frmConfigure::setBusy(bool busy, const QString& text, const QColor& colour) {
    for (QPushButton* b : {cmdBackupArtworkDB, cmdRestoreArtworkDB, cmdCancel, cmdOk})
        b->setEnabled(!busy);
    if (busy) {
        lblWait->setText(text);
        QPalette p = lblWait->palette();
        p.setColor(QPalette::WindowText, colour);
        lblWait->setPalette(p);
        lblWait->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
        lblWait->hide();
    }
}

// Expects setBusy(true) to have been called. Once the copy has begun, coverArtCopied takes over
// the duty of undoing it.
void frmConfigure::startCoverArtCopy(const QString& from, const QString& to) {
    // Never refused here: the buttons are off while a copy runs and their handlers refuse
    // a second one before anything is shown.
    if (!coverArtCopy_->start(from, to)) return;
    // Held in a member because the copy outlasts this method; a local hold would end at once and
    // let the dialog close in the middle of the copy.
    copying_ = std::make_unique<platform::ui::CloseDelay::Busy>(closeDelay_);
}

// Runs after each copy, good or bad. The message comes before setBusy(false), so the buttons are
// still off while it is shown and no second copy can be started from them.
void frmConfigure::coverArtCopied(const QString& failure) {
    if (!failure.isEmpty())
        platform::ui::MsgBox(failure, platform::ui::mb::OkOnly, QStringLiteral("Warning"));
    setBusy(false, {}, {});
    // Last: a close asked meanwhile is made now.
    copying_.reset();
}

// Makes the backup folder if needed and copies the iPod's artwork files into it. The busy state is
// set first and must be ended on each way out.
void frmConfigure::cmdBackupArtworkDB_Click() {
    if (coverArtCopy_->running()) return;
    platform::errors::Procedure proc(
        QStringLiteral("Mellowin.frmConfigure.cmdBackupArtworkDB_Click"));
    const auto paths =
        ModMainCode::coverArtPaths(ipod_.root, coverArtTempFolder(), ipod_.firewireGuid);
    setBusy(
        true,
        QStringLiteral("Please wait while the cover art is copied to the windows Temp folder..."),
        Qt::blue);
    proc.step(3, [&] {
        if (folderExists(paths.backupFolder)) return;
        const auto folder = platform::fs::toNative(paths.backupFolder.toStdString());
        // An unresolved drive has no native path; throwing here keeps the empty optional from
        // being dereferenced in the next line.
        if (!folder) throw std::runtime_error("Path not found");
        std::filesystem::create_directories(*folder);
    });
    // Looks at what exists now instead of trusting step 3. If the iPod has no ArtworkDB, no copy
    // starts and no finished signal will come, so the busy state has to be ended here.
    if (folderExists(paths.backupFolder) && pathExists(paths.artworkDb))
        startCoverArtCopy(paths.artworkFolder, paths.backupFolder);
    else
        setBusy(false, {}, {});
}

// Asks first and copies afterwards. Up to the answer nothing has been changed, so the early
// returns have nothing to undo, and the local hold on closing ends by itself.
void frmConfigure::cmdRestoreArtworkDB_Click() {
    if (coverArtCopy_->running()) return;
    // Held over the question too: a close while it is asked comes after the answer.
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    platform::errors::Procedure proc(
        QStringLiteral("Mellowin.frmConfigure.cmdRestoreArtworkDB_Click"));
    const auto paths =
        ModMainCode::coverArtPaths(ipod_.root, coverArtTempFolder(), ipod_.firewireGuid);
    // Tests the database file and not just its folder, because a backup of an iPod without cover
    // art creates the folder and leaves it empty.
    if (!pathExists(paths.backupDb)) {
        platform::ui::MsgBox(QStringLiteral("No backup is available to restore."));
        return;
    }
    QString taken;
    proc.step(2, [&] {
        const auto file = platform::fs::toNative(paths.backupDb.toStdString());
        taken = ModMainCode::GeneralDate(
            QFileInfo(QString::fromStdString(file->string())).lastModified());
    });
    if (platform::ui::MsgBox(
            QStringLiteral("Are you sure you wish to restore the album art back to the iPod "
                           "(backup taken on ") +
                taken + QStringLiteral("), all existing album art on the iPod will be removed."),
            platform::ui::mb::YesNo) != platform::ui::mb::Yes)
        return;
    // Set only after Yes; from here on the copy is always asked for, and its end clears the state
    // again.
    setBusy(true, QStringLiteral("Please wait while the cover art is restored to the iPod..."),
            Qt::red);
    // A drive that cannot be resolved is passed over without a message. The copy then fails with
    // "Path not found", and coverArtCopied shows that text.
    if (const auto folder = platform::fs::toNative(paths.artworkFolder.toStdString())) {
        // Made beneath the iPod's root, never where an unmounted iPod left its folder.
        if (const auto ipod = ModMainCode::IPodSessionHolding(*folder)) {
            try {
                ipod->makeFolder(*folder);
            } catch (const std::exception&) {
                // The copy below says what is wrong.
            }
        } else {
            // The error code form does not throw on a failed creation. The code is not read, since
            // the copy itself checks that the target is a folder.
            std::error_code ec;
            std::filesystem::create_directories(*folder, ec);
        }
    }
    // The copy's own hold on closing is taken in this call, before the local one ends with the
    // method, so there is no gap in which a close could slip through.
    startCoverArtCopy(paths.backupFolder, paths.artworkFolder);
}

// The selection runs as a modal dialog and its result is not looked at, so the message about
// restarting follows whichever way it was closed.
void frmConfigure::ShowSelectIPod() {
    frmSelectIPOD select(this);
    select.exec();
    platform::ui::MsgBox(QStringLiteral("Restart Mellowin for changes to take effect."));
}
