/*
 * Lets the user browse for iTunes.exe or has the drives searched for it, and leaves the answer in
 * two globals. A search lists its drive roots first, then walks their folders on a worker thread,
 * which reaches the controls only through queued calls; the function that job returns leads to
 * searchEnded. stop_ is the flag by which the dialog asks the walk to end, so it is atomic.
 * searching_ tells the dialog's own handlers whether Close and the close box mean abort or leave.
 */
#include "main/itunes/frm_itunes.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "common/globals.h"
#include "common/ini.h"
#include "common/mod_find_itunes_xml.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace {

using designed::kept;
using platform::gdi::twipsToWholePixels;
using Dialog = ITunesControls;

// The designed dialog, in twips, in the order its controls stack and take the focus. The
// search's path, list, count and "Do not show again" show once a search starts; the count
// is as wide as its text.
const designed::Row<ITunesControls> kITunes[] = {
    {{"Image1", {120, 120, 1695, 1335}}, kept<&Dialog::Image1>},
    {{"lblConvertType",
      {2040, 60, 4935, 1455},
      "Mellowin has a Sync option which will sync any files on the iPod with iTunes on the PC.  "
      "Mellowin is unable to locate iTunes on the PC.  Please select one of the following "
      "options below. Windows Vista may hide the programs folder and if the search fails, you "
      "will manually need to locate iTunes.exe:"},
     kept<&Dialog::lblConvertType>},
    {{"", {120, 1560, 2415, 255}, "Search path:", nullptr, false}, kept<&Dialog::lblPathCaption>},
    {{"lblPath", {120, 1920, 7095, 1335}}, kept<&Dialog::lblPath>},
    {{"lstFound", {120, 1920, 7095, 1230}, "", nullptr, false}, kept<&Dialog::lstFound>},
    {{"", {120, 3360, 0, 0}, "Found: 0", nullptr, false}, kept<&Dialog::lblFound>},
    {{"", {120, 3600, 2295, 255}, "Do not show again", nullptr, false}, kept<&Dialog::chknoshow>},
    {{"", {2640, 3480, 1455, 375}, "&Select"}, kept<&Dialog::cmdOk>},
    {{"", {4200, 3480, 1455, 375}, "&Search"}, kept<&Dialog::cmdSearch>},
    {{"", {5760, 3480, 1455, 375}, "&Close", "Close this screen"}, kept<&Dialog::cmdCancel>},
};

// Found programs are listed in this form because "Use" stores the list's text in gITunesExePath as
// it stands.
QString windowsForm(const QString& native) {
    return QString::fromStdString(platform::fs::toWindows(native.toStdString()));
}

}  // namespace

// Keeps a reference to `ipod`, read again when the settings file is written, so the identity must
// outlive the dialog.
frmiTunes::frmiTunes(const ModMainCode::IPodIdentity& ipod, QWidget* parent)
    : QDialog(parent), ipod_(ipod) {
    setObjectName(QStringLiteral("frmiTunes"));
    setWindowTitle(QStringLiteral("Missing iTunes program file"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(twipsToWholePixels(7320), twipsToWholePixels(4020));
    setModal(true);

    // Has to come before the lines below: it creates the controls and fills the pointers they use.
    designed::build<ITunesControls>(*this, this, kITunes);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(style()
                          ->standardIcon(QStyle::SP_MessageBoxQuestion)
                          .pixmap(twipsToWholePixels(1335), twipsToWholePixels(1335)));
    QFont tahoma(QStringLiteral("DejaVu Sans"));
    tahoma.setPointSizeF(9.75);
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPointSizeF(8.25);
    lblConvertType->setWordWrap(true);
    lblConvertType->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblConvertType->setFont(tahoma);
    lblPathCaption->setFont(small);
    lblPath->setReadOnly(true);
    lblPath->setFrameShape(QFrame::NoFrame);
    lblFound->setFont(small);
    lblFound->adjustSize();
    chknoshow->setFont(small);
    // Qt makes the push buttons of a dialog auto-default, so Enter would otherwise press one of
    // them.
    for (auto* b : {cmdOk, cmdSearch, cmdCancel}) b->setAutoDefault(false);

    connect(cmdOk, &QPushButton::clicked, this, &frmiTunes::cmdOk_Click);
    connect(cmdSearch, &QPushButton::clicked, this, &frmiTunes::cmdSearch_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmiTunes::cmdCancel_Click);
    driveList = [] { return ModMainCode::GetDriveList(); };
    Form_Load();
}

// Gives the read-only path box the window's own colours, so it looks like a label rather than a
// field. The constructor calls it, and each search calls it again.
void frmiTunes::Form_Load() {
    platform::ui::setColours(lblPath, QPalette::Base, palette().color(QPalette::Window),
                             palette().color(QPalette::WindowText));
}

// Takes a pick only if it names an existing file, and then leaves the dialog open. With an empty
// name or no such file gITunesFound turns false, while gITunesExePath keeps what it held.
void frmiTunes::cmdOk_Click() {
    const QString name = platform::ui::Dialogs::instance().openFile(
        QStringLiteral("Find iTunes"),
        QStringLiteral("iTunes Applicatiom|iTunes.exe|All Applications|*.exe"));
    const QString native = platform::fs::nativePath(name.trimmed());
    if (!name.trimmed().isEmpty() && !native.isEmpty() && QFileInfo(native).isFile()) {
        ModMainCode::gITunesFound = true;
        ModMainCode::gITunesExePath = name.trimmed();
        return;
    }
    ModMainCode::gITunesFound = false;
    platform::ui::MsgBox(QStringLiteral("iTunes.exe not found at this location."));
}

void frmiTunes::cmdSearch_Click() {
    // The caption is the state: searchEnded writes "Use" once something was found, and from then
    // on this button takes the selected row and closes the dialog instead of searching.
    if (cmdSearch->text() == QLatin1String("Use")) {
        if (auto* item = lstFound->currentItem()) ModMainCode::gITunesExePath = item->text();
        ModMainCode::gITunesFound = true;
        accept();
        return;
    }
    // The button is off during a search, but this method is public and can be called without it.
    if (searching_) return;
    lblPathCaption->show();
    lblFound->show();
    cmdCancel->setText(QStringLiteral("Abort"));
    cmdOk->setEnabled(false);
    cmdSearch->setEnabled(false);
    Form_Load();
    searching_ = true;
    modFindiTunesXML::gStopSearch = false;
    // An earlier abort leaves the flag set, and SearchFolder would then return at its first line;
    // it must be cleared before the thread starts.
    stop_ = false;
    QStringList roots;
    const QString drives = driveList ? driveList() : QString();
    // Each entry takes four characters, three of root and a NUL: in "C:\<NUL>E:\<NUL>" the roots
    // are read at 0 and 4, and at 8 the length test ends the loop. A NUL where a root should begin
    // ends it too.
    for (int at = 0; at + 3 <= drives.size() && drives.at(at) != QChar(0); at += 4) {
        const QString root = drives.mid(at, 3);
        if (root.compare(QLatin1String("K:\\"), Qt::CaseInsensitive) == 0) break;
        if (root.compare(QLatin1String("A:\\"), Qt::CaseInsensitive) == 0) continue;
        const QString native = platform::fs::nativePath(root);
        // A drive with no native path is left out of the search.
        if (!native.isEmpty()) roots << native;
    }
    search_.start([this, roots] {
        // The result of SearchFolder is not looked at, so a drive given up halfway does not keep
        // the next one from being searched.
        for (const QString& root : roots) {
            if (stop_) break;
            if (QFileInfo(root).isDir()) SearchFolder(root);
        }
        return [this] { searchEnded(); };
    });
}

// The flag goes up before the join, which would otherwise wait for the whole walk. The join must
// be done before the members go, as the walk uses them through `this`.
frmiTunes::~frmiTunes() {
    stop_ = true;
    search_.join();
}

// Runs after an abort as well as after a full search, so programs found before the abort are still
// offered.
void frmiTunes::searchEnded() {
    searching_ = false;
    cmdOk->setEnabled(true);
    cmdSearch->setEnabled(true);
    cmdCancel->setEnabled(true);
    cmdCancel->setText(QStringLiteral("Close"));
    lblPathCaption->hide();
    if (lstFound->count() > 0) {
        // Selecting the first row gives "Use" a current item even when the user picks none.
        lstFound->setCurrentRow(0);
        lstFound->show();
        lblPath->hide();
        cmdSearch->setText(QStringLiteral("Use"));
    } else {
        lblPath->setPlainText(QStringLiteral("iTunes.exe not found on any drive."));
    }
}

// Goes depth first, a folder's files before its subfolders. True means "go on or stopped", not
// "searched to the end": a raised stop_ also returns true, and the callers then see the flag
// themselves.
bool frmiTunes::SearchFolder(const QString& folder) {
    if (stop_) return true;
    // The folder in hand is shown a few times a second: the search passes thousands of them.
    if (!pathShown_.isValid() || pathShown_.elapsed() >= 50) {
        // Restarting the timer here limits the display to one update per 50 ms, at most 20 a
        // second; the first folder shows at once because the timer is not yet valid.
        pathShown_.start();
        QMetaObject::invokeMethod(
            this, [this, folder] { lblPath->setPlainText(windowsForm(folder)); },
            Qt::QueuedConnection);
    }
    QDir dir(folder);
    if (!dir.isReadable()) return false;
    // Links are not followed: a loop of links must not keep the search going for ever.
    const QFileInfoList files = dir.entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& f : files) {
        if (stop_) return true;
        // Lower-casing the name finds "iTunes.exe" and "ITUNES.EXE" alike on file systems that
        // tell case apart. The count is raised inside the queued call, so it stays on the dialog's
        // thread and needs no lock.
        if (f.fileName().toLower() == QLatin1String("itunes.exe"))
            QMetaObject::invokeMethod(
                this,
                [this, path = f.absoluteFilePath()] {
                    lstFound->addItem(windowsForm(path));
                    ++foundCount_;
                    lblFound->setText(QStringLiteral("Found: ") + QString::number(foundCount_));
                    lblFound->adjustSize();
                },
                Qt::QueuedConnection);
    }
    const QFileInfoList folders = dir.entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
        QDir::Unsorted);
    for (const QFileInfo& d : folders) {
        if (stop_) return true;
        // A false climbs through all the levels above, up to the drive's root.
        if (!SearchFolder(d.absoluteFilePath())) return false;
    }
    return true;
}

// During a search this only asks for the end: the button goes off, and searchEnded puts it back
// once the walk has returned. Otherwise it closes the dialog.
void frmiTunes::cmdCancel_Click() {
    if (searching_) {
        modFindiTunesXML::gStopSearch = true;
        stop_ = true;
        cmdCancel->setEnabled(false);
        return;
    }
    // The tick is read on this path only; leaving by the close box or by "Use" writes nothing to
    // the iPod's settings.
    if (chknoshow->isChecked()) {
        Ambertrail::INI ini;
        ini.setFileName(ModMainCode::SettingsFilePath(ipod_.root));
        ini.WriteValue(settings::kITunesScan.section(), settings::kITunesScan.key(),
                       QStringLiteral("True"));
    }
    cmdOk->setEnabled(false);
    cmdSearch->setEnabled(false);
    cmdCancel->setEnabled(false);
    hide();
    done(QDialog::Rejected);
}

QString frmiTunes::messageText() const {
    return lblConvertType->text();
}

void frmiTunes::closeEvent(QCloseEvent* e) {
    if (searching_) {
        // The close box during a search is an abort; the dialog stays until it ends.
        modFindiTunesXML::gStopSearch = true;
        stop_ = true;
        // Ignoring the event keeps the dialog there for searchEnded; closing again after that goes
        // through.
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}
