/*
 * Shows the windows for erasing a rewritable disc, for viewing a disc's details and for warning
 * that no CD writer was found. Each constructor builds controls from a table measured in twips,
 * then shifts or widens them in pixels where the font needs more room. Erasing runs modally: a
 * click starts the engine, whose signals then drive the window until it closes, and a busy flag
 * blocks closing meanwhile. The details window reads the device once per request, fills its labels
 * and tree, and stays open without blocking. The warning saves its check box to the settings file
 * of the iPod it was given.
 */
#include "main/jobs/disc_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <algorithm>

#include "common/globals.h"
#include "common/ini.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "controls/choice_box.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/disc_texts.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

using platform::gdi::twipsToPixels;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

namespace {

using platform::gdi::twipsToWholePixels;

using designed::kept;

// The designed dialogs, in twips, in the order their controls stack and take the focus.
const designed::Row<EraseControls> kErase[] = {
    {{"lblEraseMsg",
      {240, 240, 3525, 960},
      "NOTE: If not performing a quick erase, it could take several minutes to completely erase "
      "the disc. This operation cannot be cancelled. A quick erase will erase the table of "
      "contents, but not the actual data."},
     kept<&EraseControls::lblEraseMsg>},
    {{"lblStatus", {240, 1320, 3210, 240}}, kept<&EraseControls::lblStatus>},
    {{"chkQuikErase", {240, 1680, 3615, 255}, "Perform Quick Erase"},
     kept<&EraseControls::chkQuikErase>},
    {{"prgEraseProgress", {240, 2040, 3615, 255}}, kept<&EraseControls::prgEraseProgress>},
    {{"cmdErase", {960, 2640, 1455, 375}, "&Erase", "Erase the CD to regain space"},
     kept<&EraseControls::cmdErase>},
    {{"cmdCancel", {2520, 2640, 1455, 375}, "&Cancel", "Close screen"},
     kept<&EraseControls::cmdCancel>},
};
// Below the captions and values the font places.
const designed::Row<DiscInfoControls> kDiscInfoBelow[] = {
    {{"tvwDiscContent", {240, 2565, 6450, 2175}}, kept<&DiscInfoControls::tvwDiscContent>},
    {{"cmdOk", {5280, 4920, 1455, 375}, "&Ok", "Click Ok to close this screen"},
     kept<&DiscInfoControls::cmdOk>},
};
const designed::Row<CDMessageControls> kCDMessage[] = {
    // Down to the check box: in the fonts drawn here the warning takes four lines.
    {{"Lblinfo", {120, 60, 4080, 780}}, kept<&CDMessageControls::Lblinfo>},
    {{"chkNoShow", {120, 840, 2600, 255}, "Do not show future warning"},
     kept<&CDMessageControls::chkNoShow>},
    {{"cmdClose", {2880, 840, 1335, 375}, "&Close"}, kept<&CDMessageControls::cmdClose>},
};

// Uses the widget's current size, so call it once the final size is set. Without a primary screen
// the widget stays where it is.
void centre(QWidget* w) {
    if (QScreen* s = QGuiApplication::primaryScreen())
        w->move(s->availableGeometry().center() - w->rect().center());
}

// CustomizeWindowHint drops the default title bar buttons, so the title and the close box are
// asked for by name.
Qt::WindowFlags fixedDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

}  // namespace

// ---- Erase ------------------------------------------------------------------------------

frmErase::frmErase(QWidget* parent) : QDialog(parent, fixedDialogFlags()) {
    setObjectName(QStringLiteral("frmErase"));
    setWindowTitle(QStringLiteral("Erase Re-Writable CD"));
    setFixedSize(twipsToWholePixels(4080), twipsToWholePixels(3180));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    // Creates the controls and fills the member pointers, so it has to run before the lines below
    // that use them.
    designed::build<EraseControls>(*this, this, kErase);
    lblEraseMsg->setWordWrap(true);
    lblEraseMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setAlignment(Qt::AlignCenter);
    QFont bold = font();
    bold.setBold(true);
    lblStatus->setFont(bold);
    chkQuikErase->setChecked(true);
    connect(cmdErase, &QPushButton::clicked, this, &frmErase::cmdErase_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmErase::cmdCancel_Click);
    // The stand-in for Tahoma runs wider: the note takes the width of the controls below it
    // and the lines its text needs, and what lies below moves down by what it grew.
    lblEraseMsg->resize(twipsToWholePixels(3615), lblEraseMsg->height());
    // The label needs its new width and word wrap first, because heightForWidth depends on both.
    // The max keeps the note from shrinking. If the label is 64 pixels high and the text needs 78,
    // grown is 14: the five controls below move down by 14 and the window gets 14 taller.
    const int grown =
        std::max(0, lblEraseMsg->heightForWidth(lblEraseMsg->width()) - lblEraseMsg->height());
    if (grown > 0) {
        lblEraseMsg->resize(lblEraseMsg->width(), lblEraseMsg->height() + grown);
        for (QWidget* w : {static_cast<QWidget*>(lblStatus), static_cast<QWidget*>(chkQuikErase),
                           static_cast<QWidget*>(prgEraseProgress), static_cast<QWidget*>(cmdErase),
                           static_cast<QWidget*>(cmdCancel)})
            w->move(w->x(), w->y() + grown);
        setFixedSize(width(), height() + grown);
    }
}

// Readies the dialog for one showing. The connections are recorded so that release() can undo
// exactly these. A null engine is accepted here and makes cmdErase_Click close the dialog. Buttons
// and flag are reset because an earlier showing may have left them otherwise.
void frmErase::prepare(std::shared_ptr<platform::disc::Device> device,
                       platform::disc::Engine* engine) {
    mobjDevice = std::move(device);
    mobjEngine = engine;
    if (mobjEngine) {
        connections_ << connect(mobjEngine, &platform::disc::Engine::EraseProgress, this,
                                &frmErase::EraseProgress);
        connections_ << connect(mobjEngine, &platform::disc::Engine::DeviceError, this,
                                &frmErase::DeviceError);
    }
    cmdCancel->setEnabled(true);
    cmdErase->setEnabled(true);
    mbErasing = false;
    centre(this);
}

// Blocks in exec() until a handler or the user closes the dialog. The engine's signals are
// connected just for that time, between prepare() and release().
void frmErase::ShowErase(std::shared_ptr<platform::disc::Device> device,
                         platform::disc::Engine* engine) {
    prepare(std::move(device), engine);
    exec();
    release();
}

// Undoes prepare(). If the connections stayed, the next showing would add a second set and each
// engine signal would run its handler twice. The dialog gives up its share of the device; the
// engine is a plain pointer that it does not own and merely forgets.
void frmErase::release() {
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    mobjDevice.reset();
    mobjEngine = nullptr;
}

// Checks from the cheapest to the most specific: device and engine present, disc loaded, disc
// erasable, drive able to erase this type. A failed check closes the dialog, with a message except
// when device or engine is missing. Once the erase has started, EraseProgress takes over.
void frmErase::cmdErase_Click() {
    if (!mobjDevice || !mobjEngine) {
        accept();
        return;
    }
    // The media details are read after this refresh, so the checks below do not work on those from
    // an earlier one.
    mobjDevice->refresh(false);
    const auto& media = mobjDevice->media();
    if (media.mediaType == 0) {
        MsgBox(QStringLiteral("No Media Loaded."), mb::Information);
        accept();
        return;
    }
    if (!media.erasable) {
        MsgBox(QStringLiteral("The current media is not re-writable."), mb::Information);
        accept();
        return;
    }
    // Each pair holds a media type and the drive capability it requires. Both must match in the
    // same pair: media type 4 passes only if the drive reports capability 19, and a type absent
    // from the list is refused whatever the drive can do.
    static const std::pair<int, int> kinds[] = {{9, 17}, {4, 19}, {2, 22}, {5, 23}, {15, 27}};
    bool supported = false;
    for (const auto& [type, capability] : kinds)
        if (mobjDevice->capability(capability) && type == media.mediaType) {
            supported = true;
            break;
        }
    if (!supported) {
        MsgBox(QStringLiteral("Selected drive does not support re-writable discs of this format."),
               mb::Information);
        accept();
        return;
    }
    const int value = mobjDevice->eraseValue();
    if (!mobjEngine->erase(mobjDevice, chkQuikErase->Checked(), value)) {
        MsgBox(QStringLiteral("Could not start Erase operation!!!"), mb::Critical);
        accept();
    }
}

void frmErase::cmdCancel_Click() {
    close();
}

// Status 0 starts the erase and locks the dialog, 1 moves the bar, 2 ends it with success and 3
// with an error. Both endings unlock the buttons and close the dialog; other values are ignored.
void frmErase::EraseProgress(int status, int percent) {
    switch (status) {
        case 0:
            mbErasing = true;
            lblStatus->setText(QStringLiteral("Erasing Disc...Please Wait!!"));
            cmdCancel->setEnabled(false);
            cmdErase->setEnabled(false);
            prgEraseProgress->setValue(percent);
            break;
        case 1:
            prgEraseProgress->setValue(percent);
            break;
        case 2:
            lblStatus->setText(QStringLiteral("Erase operation complete!!!"));
            // mbErasing is still true while this message is up, so the dialog behind it refuses to
            // close until the user has answered.
            MsgBox(QStringLiteral("Erase Completed!!!"), mb::Information);
            cmdCancel->setEnabled(true);
            cmdErase->setEnabled(true);
            // Clear the flag before accept(): in some Qt releases accept() also sends a close
            // event, which closeEvent ignores while the flag is set.
            mbErasing = false;
            accept();
            break;
        case 3:
            lblStatus->setText(QStringLiteral("Error Erasing Disc!!!"));
            cmdCancel->setEnabled(true);
            cmdErase->setEnabled(true);
            mbErasing = false;
            accept();
            break;
        default:
            break;
    }
}

// Unlocks the dialog but leaves it open, so the user can try again or cancel. Only the code goes
// through arg(); the device's texts are appended, so a percent sign in them is not taken for a
// placeholder. Code 5 with texts A, B and C gives "Device Error: (5)   A", then "(B) C" on the
// next line.
void frmErase::DeviceError(const platform::disc::ErrorInfo& error) {
    MsgBox(QStringLiteral("Device Error: (%1)   ").arg(error.code) + error.text1 +
               QStringLiteral("\r\n(") + error.text2 + QStringLiteral(") ") + error.text3,
           mb::Critical);
    cmdCancel->setEnabled(true);
    cmdErase->setEnabled(true);
    mbErasing = false;
}

// The close box and cmdCancel_Click arrive here, while Escape goes straight to reject(). Both
// functions therefore test the flag, and dropping either test would open a way out during an
// erase.
void frmErase::closeEvent(QCloseEvent* event) {
    if (mbErasing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmErase::reject() {
    if (mbErasing) return;  // the Escape key and the close box wait for the erase too
    QDialog::reject();
}

// ---- Disc information ------------------------------------------------------------------

frmDiscInfo::frmDiscInfo(QWidget* parent) : QDialog(parent, fixedDialogFlags()) {
    setObjectName(QStringLiteral("frmDiscInfo"));
    setWindowTitle(QStringLiteral("Disc Info"));
    setFixedSize(twipsToWholePixels(6930), twipsToWholePixels(5475));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    // The stand-in fonts run wider than the designed ones: a caption ends just before its
    // value, and a value reaches to the next caption, so that no text is cut.
    auto caption = [this](const char* text, int left, int top, int valueLeft = 0) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->adjustSize();
        // With a valueLeft the caption ends 4 pixels before that column and left is ignored;
        // without one it starts at left. If the value column is at pixel 91, a 60 pixel caption
        // starts at 27. One of 95 pixels would start at -8, so the max below holds it at 2.
        // adjustSize() must come first to give the real width.
        const int x =
            valueLeft ? twipsToWholePixels(valueLeft) - 4 - l->width() : twipsToWholePixels(left);
        l->move(std::max(2, x), twipsToWholePixels(top));
        return l;
    };
    // Mixed units: left and right are pixels already, top is in twips. The text "N/A" stays until
    // ShowDiscStatus replaces it.
    auto value = [this](const char* name, int left, int top, int right, bool alignRight = false) {
        auto* l = new QLabel(QStringLiteral("N/A"), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(left, twipsToWholePixels(top), right - left, twipsToWholePixels(240));
        if (alignRight) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    caption("Media Type:", 165, 240, 1365);
    caption("Disc Status:", 150, 480, 1365);
    caption("Open:", 120, 735, 1365);
    QLabel* sessions = caption("Number of Sessions:", 3060, 240);
    QLabel* last = caption("Last Session Status:", 3060, 480);
    QLabel* cdType = caption("CD Disc Type:", 3015, 735);
    caption("Physical:", 1455, 1125);
    caption("Logical:", 4020, 1125);
    caption("Free Space:", 120, 1410, 1440);
    caption("Used Space:", 120, 1665, 1440);
    caption("Capacity:", 120, 1920, 1440);
    caption("Disc Content:", 255, 2340);
    // The left column's values stop 6 pixels before the leftmost of the three right-hand captions.
    // The right column's values start at their designed place or 6 pixels past the widest of those
    // captions, whichever is further right.
    const int rightCaptions = std::min({sessions->x(), last->x(), cdType->x()}) - 6;
    const int rightValues =
        std::max({twipsToWholePixels(4635), sessions->geometry().right() + 6,
                  last->geometry().right() + 6, cdType->geometry().right() + 6});
    // The right column's values are as wide as their longest text; the window widens
    // for them rather than cut "CDROM / CDDA Format." short.
    int longest = 0;
    for (int code : {0, 16, 32, 255})
        longest =
            std::max(longest, fontMetrics().horizontalAdvance(modDiscTexts::CdDiscTypeText(code)));
    for (int code = 0; code <= 3; ++code)
        longest = std::max(
            longest, fontMetrics().horizontalAdvance(modDiscTexts::LastSessionStatusText(code)));
    // With rightValues at 309 and a longest text of 160, 477 pixels are needed, so a window of 462
    // grows to 477. This must precede edge and the value labels, which take their right ends from
    // width().
    if (rightValues + longest + 8 > width()) setFixedSize(rightValues + longest + 8, height());
    const int edge = width() - twipsToWholePixels(120);
    lblValueMediaType = value("lblValueMediaType", twipsToWholePixels(1365), 240, rightCaptions);
    lblValueDiscStatus = value("lblValueDiscStatus", twipsToWholePixels(1365), 480, rightCaptions);
    lblValueIsOpen = value("lblValueIsOpen", twipsToWholePixels(1365), 735, rightCaptions);
    lblValueSessions = value("lblValueSessions", rightValues, 240, width() - 4);
    lblValueLastSessionStatus = value("lblValueLastSessionStatus", rightValues, 480, width() - 4);
    lblValueCDDiscType = value("lblValueCDDiscType", rightValues, 735, width() - 4);
    // The six space figures share the width left of the captions: a slightly smaller face
    // keeps "9999.99 MB (00000000 Blocks)" whole in each column.
    QFont spaceFont = font();
    spaceFont.setPointSizeF(7.5);
    const int needed =
        QFontMetrics(spaceFont).horizontalAdvance(QStringLiteral("9999.99 MB (00000000 Blocks)")) +
        4;
    // Starts the logical column just far enough left for a full figure to end at edge, but no
    // further left than 3600 twips. With edge at 454, a needed width of 150 gives 304. The
    // physical column then ends 6 pixels before it.
    const int logicalLeft = std::max(twipsToWholePixels(3600), edge - needed);
    const int physicalLeft = twipsToWholePixels(1440) - 24;
    // Addresses of the member pointers, so the loop can store each new label in its field. This
    // list and names must keep the same order, physical before logical in each row. Index 3 gives
    // row 1, top 1410 + 255 = 1665, beside the "Used Space:" caption.
    QLabel** space[] = {&lblValuePhysicalFreeSpace, &lblValueLogicalFreeSpace,
                        &lblValuePhysicalUsedSpace, &lblValueLogicalUsedSpace,
                        &lblValuePhysicalCapacity,  &lblValueLogicalCapacity};
    const char* names[] = {"lblValuePhysicalFreeSpace", "lblValueLogicalFreeSpace",
                           "lblValuePhysicalUsedSpace", "lblValueLogicalUsedSpace",
                           "lblValuePhysicalCapacity",  "lblValueLogicalCapacity"};
    for (int i = 0; i < 6; ++i) {
        const int top = 1410 + (i / 2) * 255;
        *space[i] = i % 2 == 0 ? value(names[i], physicalLeft, top, logicalLeft - 6, true)
                               : value(names[i], logicalLeft, top, edge, true);
        (*space[i])->setFont(spaceFont);
    }
    designed::build<DiscInfoControls>(*this, this, kDiscInfoBelow);
    tvwDiscContent->setHeaderHidden(true);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::close);
    // The dialog deletes itself when closed, so it must be created with new, and a pointer to it
    // is invalid after that.
    setAttribute(Qt::WA_DeleteOnClose);
}

// Fills the labels before showing the window, with a wait cursor on the parent because the disc is
// read meanwhile. It returns without waiting for the window to close; raise() brings forward one
// that is already open.
void frmDiscInfo::ShowDiscInfo(std::shared_ptr<platform::disc::Device> device, QWidget* parent) {
    mobjDevice = std::move(device);
    if (parent) parent->setCursor(Qt::WaitCursor);
    ShowDiscStatus();
    if (parent) parent->setCursor(Qt::ArrowCursor);
    centre(this);
    show();
    raise();
}

// Without a device the labels keep the text they have.
void frmDiscInfo::ShowDiscStatus() {
    if (!mobjDevice) return;
    mobjDevice->refresh(true);
    const auto& m = mobjDevice->media();
    // DiscStatusText can report through this flag that it has no new text; the label then keeps
    // its old one, which is "N/A" on a first fill.
    bool unchanged = false;
    const QString status = modDiscTexts::DiscStatusText(m.discStatus, &unchanged);
    if (!unchanged) lblValueDiscStatus->setText(status);
    lblValueCDDiscType->setText(modDiscTexts::CdDiscTypeText(m.cdDiscType));
    lblValueMediaType->setText(modDiscTexts::MediaTypeText(m.mediaType));
    lblValueLastSessionStatus->setText(modDiscTexts::LastSessionStatusText(m.lastSessionStatus));
    lblValueSessions->setText(QString::number(m.sessions));
    lblValueIsOpen->setText(m.open ? QStringLiteral("Yes") : QStringLiteral("No"));
    lblValuePhysicalFreeSpace->setText(modDiscTexts::SpaceText(mobjDevice->freeBlocks(false)));
    lblValueLogicalFreeSpace->setText(modDiscTexts::SpaceText(mobjDevice->freeBlocks(true)));
    lblValuePhysicalUsedSpace->setText(modDiscTexts::SpaceText(mobjDevice->usedBlocks(false)));
    lblValueLogicalUsedSpace->setText(modDiscTexts::SpaceText(mobjDevice->usedBlocks(true)));
    lblValuePhysicalCapacity->setText(modDiscTexts::SpaceText(mobjDevice->capacityBlocks(false)));
    lblValueLogicalCapacity->setText(modDiscTexts::SpaceText(mobjDevice->capacityBlocks(true)));
    FillSessionTree();
}

// Builds disc, session and track levels from the device's track list. The disc and session nodes
// carry a key under UserRole, the track nodes none.
void frmDiscInfo::FillSessionTree() {
    // A second request while the dialog is open fills it afresh.
    tvwDiscContent->clear();
    auto* root = new QTreeWidgetItem(tvwDiscContent, {QStringLiteral("Disc")});
    root->setData(0, Qt::UserRole, QStringLiteral("DISC"));
    QTreeWidgetItem* parent = root;
    int lastSession = 0;
    for (int t = 1; t <= mobjDevice->media().tracks; ++t) {
        platform::disc::TrackInfo info;
        // The first track that cannot be read ends the list; those already added stay.
        if (!mobjDevice->trackInfo(t, info)) break;
        // A new session node opens whenever the number differs from the previous track's. Tracks
        // in sessions 1, 1, 2 give two nodes, with two tracks and one. This relies on a session's
        // tracks being consecutive.
        if (info.session != lastSession) {
            lastSession = info.session;
            const QString key =
                QStringLiteral("Session ") + modDiscTexts::ZeroPadded(info.session, 2);
            parent = new QTreeWidgetItem(root, {key});
            parent->setData(0, Qt::UserRole, key);
        }
        // Audio tracks count as 0 file systems, and the device is not asked about them.
        const int fs = info.audio ? 0 : mobjDevice->fileSystems(t);
        new QTreeWidgetItem(
            parent, {modDiscTexts::TrackNodeText(t, info.startBlock, info.sizeBlocks, info.audio,
                                                 fs, info.empty)});
    }
    root->setExpanded(true);
    tvwDiscContent->expandAll();
}

// ---- No-writer warning -----------------------------------------------------------------

frmCDmessage::frmCDmessage(const ModMainCode::IPodIdentity& ipod, QWidget* parent)
    : QDialog(parent, fixedDialogFlags()), ipodRoot_(ipod.root) {
    setObjectName(QStringLiteral("frmCDmessage"));
    setWindowTitle(QStringLiteral("CDR Warning"));
    setFixedSize(twipsToWholePixels(4410 - 90), twipsToWholePixels(1830 - 400));
    const QFont tahoma = platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    setFont(tahoma);
    designed::build<CDMessageControls>(*this, this, kCDMessage);
    Lblinfo->setWordWrap(true);
    Lblinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ticked from the start, so pressing Close without touching it turns future warnings off.
    chkNoShow->setChecked(true);
    chkNoShow->setTransparent(true);
    Lblinfo->setText(
        QStringLiteral("Some older CDR drives are not currently supported.\r\nThere "
                       "are no compatible CDR drives reported or another application "
                       "has locked the Cd Writer."));
    connect(cmdClose, &QPushButton::clicked, this, &frmCDmessage::cmdClose_Click);
    centre(this);
}

// The dialog is shown only when the active dialog service is the Qt one. Any other service gets
// the same text and title through MsgBox; cmdClose_Click does not run then, so no setting is
// written.
void frmCDmessage::ShowWarning(const ModMainCode::IPodIdentity& ipod, QWidget* parent) {
    frmCDmessage dialog(ipod, parent);
    if (dynamic_cast<platform::ui::QtDialogs*>(&platform::ui::Dialogs::instance())) {
        dialog.exec();
        return;
    }
    MsgBox(dialog.Lblinfo->text(), mb::OkOnly, dialog.windowTitle());
}

// Writes the choice either way, so clearing the box stores "False" over an earlier "True". Leaving
// by Escape or the close box skips this and keeps the stored setting.
void frmCDmessage::cmdClose_Click() {
    Ambertrail::INI ini;
    ini.setFileName(ModMainCode::SettingsFilePath(ipodRoot_));
    ini.WriteValue(settings::kNoCDRmsg.section(), settings::kNoCDRmsg.key(),
                   chkNoShow->Checked() ? QStringLiteral("True") : QStringLiteral("False"));
    accept();
}
