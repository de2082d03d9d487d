/*
 * Runs the CD burning panel: it fills the writer and speed boxes, keeps the list of songs to burn
 * with its totals, and hands a burn to a separate worker process. Songs come from the host as grid
 * rows, and CalcBurnMinutes sums their cells into the labels and `lastTotals_`. A burn passes from
 * cmdBurnCD_Click, which checks writer, length and medium, through waitForClaim to writeBurnJob,
 * which writes the job file and the settings before it starts the worker. A busy mark per writer
 * in the user settings keeps a second burn off that writer. LoadDriveCombo has to run before a
 * writer can be chosen.
 */
#include "main/jobs/burn_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "common/name_helpers.h"
#include "common/process_helpers.h"
#include "common/settings_keys.h"
#include "controls/choice_box.h"
#include "job-files/job_choices.h"
#include "job-files/job_files.h"
#include "main/jobs/disc_dialogs.h"
#include "platform/errors/errors.h"
#include "platform/fs/native_path.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

using platform::gdi::twipsToPixels;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

namespace {

using designed::kept;
using designed::keptAt;
using designed::unkept;
using Row = designed::Row<BurnPanelControls>;
using Panel = BurnPanelControls;

// The designed panel, in twips inside picBurnCD, in the order its controls stack and take the
// focus.
const Row kBurnPanel[] = {
    {{"", {120, 150, 2055, 225}, "Select recorder"}, unkept<QLabel>},
    {{"cboDevices", {120, 390, 2055, 315}}, kept<&Panel::cboDevices>},
    {{"", {120, 780, 2055, 225}, "Select record speed"}, unkept<QLabel>},
    {{"cboWriteSpeed", {120, 1020, 2055, 315}}, kept<&Panel::cboWriteSpeed>},
    {{"", {120, 1410, 2055, 225}, "Volume name"}, unkept<QLabel>},
    {{"txtVolIdentifier", {120, 1650, 2055, 315}}, kept<&Panel::txtVolIdentifier>},
    {{"", {120, 2040, 2055, 225}, "Recording type"}, unkept<QLabel>},
    {{"OptCDwriteDataTypeA(0)", {120, 2280, 2055, 255}, "Audio music CD"},
     keptAt<&Panel::OptCDwriteDataTypeA, 0>},
    {{"OptCDwriteDataTypeA(1)", {120, 2580, 2055, 255}, "Data CD"},
     keptAt<&Panel::OptCDwriteDataTypeA, 1>},
    {{"chkBurnTest", {120, 2940, 2055, 255}, "Test only (no write)"}, kept<&Panel::chkBurnTest>},
    {{"lblSelectedMins", {120, 3360, 2055, 240}, "Play time 00:00"}, kept<&Panel::lblSelectedMins>},
    {{"lblSizeMB", {120, 3630, 2055, 240}, "Size 0 MB"}, kept<&Panel::lblSizeMB>},
    {{"cmdDiskInfo",
      {120, 4080, 2055, 375},
      "Disk info",
      "Get information from CD placed in drive"},
     kept<&Panel::cmdDiskInfo>},
    {{"cmdEraseDisk", {120, 4560, 2055, 375}, "Erase CD media", "Erase CDRW CD"},
     kept<&Panel::cmdEraseDisk>},
    {{"cmdBurnDel", {120, 5040, 2055, 375}, "Remove tracks", "Remove selected tracks from list"},
     kept<&Panel::cmdBurnDel>},
    {{"cmdBurnCD", {120, 5520, 2055, 375}, "Burn CD", "Burn selected tracks to blank CD"},
     kept<&Panel::cmdBurnCD>},
};

platform::registry::SettingsStore store() {
    return platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication));
}

// The order is a contract: the title is the row's text and the name at place k is SubItems(k).
// CalcBurnMinutes reads Length and Filesize as 4 and 5, and addSongRows, moveRow and writeBurnJob
// copy cells by the same numbers, so a new or moved column has to be followed there.
const char* const kColumns[] = {"Title",    "Artist",   "Album",    "Genre",  "Length",
                                "Filesize", "TrackNbr", "Comments", "Rating", "Filetype",
                                "Filename", "Index",    "Year"};
// Widths in twips, matching kColumns by place. A width of 1 keeps Comments, Filename and Index
// practically out of sight while their cells still travel into the job record.
const int kWidths[] = {2500, 2000, 2000, 1000, 1000, 1000, 1000, 1, 1000, 3000, 1, 1, 1000};

}  // namespace

BurnPanel::BurnPanel(BurnPanelHost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
    setObjectName(QStringLiteral("picBurnCD"));
    const QFont tahoma = platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    setFont(tahoma);
    // Badges are added in order, so the loop number is the picture's number. Rows pick theirs by
    // the code FileTypeCode returns. The hue moves 37 degrees per step and wraps at 360: number 10
    // gets 370 - 360 = 10.
    for (int i = 1; i <= 34; ++i) {
        QString letter;
        QColor c = QColor::fromHsv((i * 37) % 360, 90, 200);
        if (i == 16) letter = QStringLiteral("w");
        if (i == 15) letter = QStringLiteral("3");
        if (i == 12) letter = QStringLiteral("a");
        if (i == 13 || i == 14) letter = QStringLiteral("v");
        if (i == 34) letter = QStringLiteral("p");
        imlTree.Add(platform::ui::letterBadge(c, letter));
    }
    // The list belongs to the panel's parent, not to the panel, so it is laid out, shown and
    // destroyed with the parent's other children.
    grdBurnList = new platform::ui::ListView(parent);
    grdBurnList->setObjectName(QStringLiteral("grdBurnList"));
    grdBurnList->setView(platform::ui::lvwReport);
    grdBurnList->setMultiSelect(true);
    grdBurnList->setFullRowSelect(true);
    grdBurnList->setSmallIcons(&imlTree);
    grdBurnList->setIcons(&imlTree);
    grdBurnList->setOLEDragMode(1);
    grdBurnList->setOLEDropMode(1);
    for (int i = 0; i < 13; ++i)
        grdBurnList->ColumnHeaders().Add(0, {}, QString::fromLatin1(kColumns[i]),
                                         float(kWidths[i]));

    // Creates the controls of the table and stores them in the members it names; the lines below
    // use those pointers, so nothing may touch them earlier.
    designed::build<BurnPanelControls>(*this, this, kBurnPanel);
    txtVolIdentifier->setText(QStringLiteral("Music"));
    txtVolIdentifier->setMaxLength(32);
    for (int i = 0; i < 2; ++i)
        connect(OptCDwriteDataTypeA[i], &corvalen::ChoiceBox::Click, this,
                [this, i] { OptCDwriteDataTypeA_Click(i); });
    // Set after the list and the labels exist, because a Click from this button runs
    // CalcBurnMinutes, which reads the one and writes the others.
    OptCDwriteDataTypeA[0]->setChecked(true);
    cmdBurnCD->setEnabled(false);

    // `activated` comes from a choice by the user, not from setCurrentIndex, so code that selects
    // a writer has to call cboDevices_Click itself, as LoadDriveCombo does.
    connect(cboDevices, qOverload<int>(&QComboBox::activated), this,
            [this] { cboDevices_Click(); });
    // A writer's name is often wider than the panel: the closed box tells it whole as its tip
    // (the open list is as wide as its names).
    connect(cboDevices, &QComboBox::currentTextChanged, cboDevices, &QWidget::setToolTip);
    connect(cmdBurnDel, &QPushButton::clicked, this, &BurnPanel::cmdBurnDel_Click);
    connect(cmdBurnCD, &QPushButton::clicked, this, &BurnPanel::cmdBurnCD_Click);
    connect(cmdDiskInfo, &QPushButton::clicked, this, &BurnPanel::cmdDiskInfo_Click);
    connect(cmdEraseDisk, &QPushButton::clicked, this, &BurnPanel::cmdEraseDisk_Click);
    connect(grdBurnList, &platform::ui::ListView::KeyUp, this,
            [this](short& key, short shift) { grdBurnList_KeyUp(key, shift); });
    connect(grdBurnList, &platform::ui::ListView::MouseDown, this,
            [this](short button, short, float, float) { grdBurnList_MouseDown(button); });
    mnuOther = new QMenu(QStringLiteral("menuOther"), this);
    mnuOther->setObjectName(QStringLiteral("mnuOther"));
    mnuRemoveSelected = mnuOther->addAction(QStringLiteral("&Remove select files"), this,
                                            &BurnPanel::mnuRemoveSelected_Click);
    mnuRemoveSelected->setObjectName(QStringLiteral("mnuRemoveSelected"));
    mnuEditSong = mnuOther->addAction(QStringLiteral("&Edit Song description"));
    mnuEditSong->setVisible(false);
    connect(grdBurnList, &platform::ui::ListView::ColumnClick, this,
            [this](platform::ui::ColumnHeader h) { grdBurnList_ColumnClick(h.Index()); });
    connect(grdBurnList, &platform::ui::ListView::OLEStartDrag, this,
            [this](platform::ui::DataObject&, int&) {
                const auto item = grdBurnList->SelectedItem();
                // Remembers the dragged row by its number from 1; 0 stands for no drag. With fewer
                // than two rows there is nothing to reorder.
                dragRow_ = grdBurnList->ListItems().Count() >= 2 && item ? item.Index() : 0;
            });
    connect(grdBurnList, &platform::ui::ListView::OLEDragDrop, this,
            [this](platform::ui::DataObject&, int&, short, short, float x, float y) {
                if (!dragRow_) return;
                const auto target = grdBurnList->HitTest(x, y);
                if (target) {
                    moveRow(dragRow_, target.Index());
                } else {
                    // Below the last row only: the drop point must lie under it.
                    const int n = grdBurnList->ListItems().Count();
                    const auto last = grdBurnList->ListItems().Item(n);
                    // Target 0 means the end of the list. A drop beside the rows but not under the
                    // last one leaves the order as it is.
                    if (y > last.Top() + last.Height()) moveRow(dragRow_, 0);
                }
                // Cleared after a drop so that a later one without a new drag moves nothing.
                dragRow_ = 0;
            });
}

BurnPanel::~BurnPanel() = default;

// The writer box may have been filled while the panel was hidden, so the buttons are set anew
// whenever it is shown.
void BurnPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    EnableForBurnMode();
}

// ---- Writer selection ---------------------------------------------------------------------

void BurnPanel::LoadDriveCombo() {
    // Leaves before the box is cleared, so a skipped search keeps the present entries.
    if (host_.skipCDWriter && host_.skipCDWriter()) return;
    cboDevices->clear();
    const int n = DVDEngineX1.deviceCount();
    for (int i = 0; i < n; ++i) {
        // The item's data holds the engine's own number, because devices that cannot record are
        // left out and box positions differ from it: with a reader at 0 and a writer at 1, the
        // box's first entry carries 1.
        auto device = DVDEngineX1.device(i);
        if (device && device->canRecord()) cboDevices->addItem(device->name(), i);
    }
    if (cboDevices->count() == 0) {
        if (host_.setWriterAvailable) host_.setWriterAvailable(false);
        if (!(host_.hideNoWriterWarning && host_.hideNoWriterWarning()) &&
            host_.showNoWriterWarning)
            host_.showNoWriterWarning();
        return;
    }
    if (host_.setWriterAvailable) host_.setWriterAvailable(true);
    cboDevices->setCurrentIndex(0);
    // Setting the index in code raises no `activated`, so the device and its speeds are loaded by
    // this call.
    cboDevices_Click();
}

// Gives the engine's number of the chosen writer, or -1 for none. The test comes first because the
// data of an empty box converts to 0, which would pass for the engine's first device.
int BurnPanel::selectedWriterIndex() const {
    if (cboDevices->currentIndex() < 0) return -1;
    return cboDevices->currentData().toInt();
}

void BurnPanel::cboDevices_Click() {
    const int index = selectedWriterIndex();
    mWriterDevice = index >= 0 ? DVDEngineX1.device(index) : nullptr;
    LoadWriteSpeedCombo();
}

// Refreshes the device before asking for its speeds, so the entries fit what the drive reports
// now. "MAX" goes in first where it is offered, and the first entry becomes the choice: a paced
// writer with 48 and 24 starts at "48.0x", one without speeds at "MAX". Callers set mWriterDevice
// beforehand; null is allowed and gives "MAX" alone.
void BurnPanel::LoadWriteSpeedCombo() {
    cboWriteSpeed->clear();
    std::vector<double> speeds;
    if (mWriterDevice) {
        mWriterDevice->refresh(true);
        speeds = mWriterDevice->writeSpeeds();
    }
    // An image drive writes as fast as the machine can as well as at a burner's speeds.
    if (speeds.empty() || (mWriterDevice && mWriterDevice->writesUnpaced()))
        cboWriteSpeed->addItem(QStringLiteral("MAX"));
    for (double s : speeds) cboWriteSpeed->addItem(modBurnList::SpeedText(s));
    if (cboWriteSpeed->count() > 0) cboWriteSpeed->setCurrentIndex(0);
}

// The index is not needed: the sum reads the data button itself, and the disc type decides whether
// the 80-minute limit marks the play time.
void BurnPanel::OptCDwriteDataTypeA_Click(int) {
    CalcBurnMinutes();
}

void BurnPanel::EnableForBurnMode() {
    const bool any = cboDevices->count() > 0;
    cmdBurnDel->setEnabled(any);
    cmdDiskInfo->setEnabled(any);
    cmdEraseDisk->setEnabled(any);
    // Without a writer the Burn button goes off, but having one does not turn it on: that also
    // takes rows, which updateBurnButton checks.
    if (!any) cmdBurnCD->setEnabled(false);
}

// ---- Burn list ----------------------------------------------------------------------------

void BurnPanel::addSongRows(const std::vector<library::SongGridRow>& rows) {
    // Gathers the rows and adds them in a single call. Totals and the Burn button are left alone,
    // so callers follow up with CalcBurnMinutes and updateBurnButton.
    std::vector<platform::ui::ListRow> list;
    list.reserve(rows.size());
    for (const library::SongGridRow& song : rows) {
        platform::ui::ListRow row;
        row.text = song.title;
        // The picture follows the file's name, which stands for its type too.
        row.icon = row.smallIcon = ModMainCode::FileTypeCode(song.filename, song.filename);
        // The burn list's columns after the title (kColumns).
        row.subItems = {song.artist,   song.album,    song.genre,    song.length,
                        song.filesize, song.trackNbr, song.comments, song.rating,
                        song.filetype, song.filename, song.index,    song.year};
        list.push_back(std::move(row));
    }
    grdBurnList->ListItems().AddRows(std::move(list));
}

void BurnPanel::updateBurnButton() {
    cmdBurnCD->setEnabled(grdBurnList->ListItems().Count() > 0);
}

// The totals are taken after the rows are in, and the wait cursor covers both steps. Override
// cursors stack in Qt, so a return added between set and restore would leave the wait cursor on.
void BurnPanel::mnuBurnCD_Click() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (host_.songRows) addSongRows(host_.songRows(true));
    CalcBurnMinutes();
    QApplication::restoreOverrideCursor();
    updateBurnButton();
}

void BurnPanel::mnuBurnPlayList_Click() {
    // A host without `songRows` ends in the same message as an empty selection, before the list is
    // touched.
    const auto rows = host_.songRows ? host_.songRows(false) : std::vector<library::SongGridRow>{};
    if (rows.empty()) {
        MsgBox(QStringLiteral("Make sure your select playlist which contains songs before "
                              "selecting the option to burn to CD."),
               mb::OkOnly, QStringLiteral("Mellowin"));
        return;
    }
    // A missing hook counts as permission; only a host that answers no stops the songs from being
    // added.
    if (host_.burnButtonEnabled && !host_.burnButtonEnabled()) {
        MsgBox(QStringLiteral("Burn to CD is not available."), mb::OkOnly,
               QStringLiteral("Mellowin"));
    } else {
        addSongRows(rows);
        CalcBurnMinutes();
        if (host_.openBurnMode) host_.openBurnMode();
    }
    updateBurnButton();
}

void BurnPanel::grdBurnList_KeyUp(int keyCode, int) {
    // 46 is the delete code mnuRemoveSelected_Click passes in, so the menu and the key share one
    // path: remove, sum again, then set the Burn button by what is left.
    if (keyCode == Qt::Key_Delete || keyCode == 46) {
        grdBurnList->ListItems().RemoveSelected();
        CalcBurnMinutes();
    }
    updateBurnButton();
}

void BurnPanel::cmdBurnDel_Click() {
    grdBurnList->ListItems().RemoveSelected();
}

void BurnPanel::grdBurnList_MouseDown(int button) {
    // Button 2 is the right one; the menu opens at the mouse pointer.
    if (button == 2) mnuOther->popup(QCursor::pos());
}

// Goes through the key handler so that the totals and the Burn button follow the removal, then
// tells the host of the change.
void BurnPanel::mnuRemoveSelected_Click() {
    grdBurnList_KeyUp(46, 0);
    if (host_.markDatabaseChanged) host_.markDatabaseChanged();
}

void BurnPanel::grdBurnList_ColumnClick(int column) {
    // Clears the old sort picture wherever it stands, so that just the clicked header carries one
    // afterwards.
    for (int i = 1; i <= grdBurnList->ColumnHeaders().Count(); ++i)
        grdBurnList->ColumnHeaders().Item(i).setIcon(0);
    // Headers count from 1 and sort keys from 0, where 0 is the row's text: a click on Length,
    // header 5, sorts by key 4.
    const int key = column - 1;
    if (grdBurnList->Sorted() && grdBurnList->SortKey() == key)
        grdBurnList->setSortOrder(grdBurnList->SortOrder() == 0 ? 1 : 0);
    else
        grdBurnList->setSortOrder(0);
    grdBurnList->setSortKey(key);
    grdBurnList->setSorted(true);
    grdBurnList->ColumnHeaders().Item(column).setIcon(grdBurnList->SortOrder() == 1 ? 2 : 1);
    // The order stays as sorted; rows moved or added later keep their places.
    grdBurnList->setSorted(false);
}

// Moves a row by inserting a copy at `target` and then removing the original; target 0 appends.
// The moved row lands just before the one it was dropped on: row 2 dropped on row 4 is copied to 4
// and ends at 3 once the original is gone. A source number out of range, or a drop on itself,
// changes nothing.
void BurnPanel::moveRow(int from, int target) {
    auto& items = grdBurnList->ListItems();
    if (from < 1 || from > items.Count() || from == target) return;
    const auto source = items.Item(from);
    const QString text = source.Text();
    QStringList cells;
    // The cells are read into a list of their own before the insertion; 1 to 12 are the columns
    // after the title.
    for (int k = 1; k <= 12; ++k) cells << source.SubItems(k);
    const int icon = source.Icon(), small = source.SmallIcon();
    auto copy = items.Add(target, {}, text, icon, small);
    for (int k = 1; k <= 12; ++k) copy.setSubItems(k, cells[k - 1]);
    // Removed by its handle rather than by `from`, because an insertion above shifts it: with row
    // 4 moved to 2, the original stands at 5.
    items.Remove(source);
    grdBurnList->SelectAll(false);
    copy.setSelected(true);
}

// Sums the Length and Filesize cells, shows both texts and keeps the result in `lastTotals_`,
// where cmdBurnCD_Click finds the seconds too; the return value is the minutes alone. An audio
// list beyond 80:00 turns the play time bold and red, and font and colour are set on each run so
// that the mark also goes away again.
int BurnPanel::CalcBurnMinutes() {
    QStringList lengths, sizes;
    auto& items = grdBurnList->ListItems();
    for (int i = 1; i <= items.Count(); ++i) {
        const auto row = items.Item(i);
        lengths << row.SubItems(4);
        sizes << row.SubItems(5);
    }
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.CalcBurnMinutes"),
                                     platform::errors::Procedure::Mode::Report, {}, {});
    const auto totals = modBurnList::CalcBurnMinutes(
        lengths, sizes, OptCDwriteDataTypeA[1]->Checked(), [&](const QString& why) {
            // The throw stays inside the step, which hands the bad cell to the Report-mode error
            // handling, and the sum continues with the next cell.
            proc.step(2, [&] { throw std::runtime_error(why.toStdString()); });
        });
    QFont f = lblSelectedMins->font();
    f.setBold(totals.overLimit);
    lblSelectedMins->setFont(f);
    QPalette pal = lblSelectedMins->palette();
    pal.setColor(QPalette::WindowText, totals.overLimit ? QColor(255, 0, 0) : QColor(0, 0, 0));
    lblSelectedMins->setPalette(pal);
    lblSelectedMins->setText(modBurnList::PlayTimeText(totals));
    lblSizeMB->setText(modBurnList::SizeText(totals));
    lastTotals_ = totals;
    return totals.minutes;
}

void BurnPanel::removeSong(const QString& title, const QString& artist, const QString& album) {
    auto& items = grdBurnList->ListItems();
    // Goes from the end so that a removal does not shift rows still to be looked at. It does not
    // stop at the first match: a song listed twice is removed twice.
    for (int i = items.Count(); i >= 1; --i) {
        const auto row = items.Item(i);
        if (row.Text().compare(title, Qt::CaseInsensitive) == 0 &&
            row.SubItems(1).compare(artist, Qt::CaseInsensitive) == 0 &&
            row.SubItems(2).compare(album, Qt::CaseInsensitive) == 0)
            items.Remove(i);
    }
}

// ---- Requests -----------------------------------------------------------------------------

void BurnPanel::setBusyFlag(int writer, const QString& value) {
    // Without a writer there is no key to write to, so callers may pass -1. "True" marks the
    // writer as busy and an empty value frees it.
    if (writer < 0) return;
    settings::setUserValueOrTell(settings::kWriterBusy.section(), settings::writerBusyKey(writer),
                                 value);
}

void BurnPanel::cmdBurnCD_Click() {
    // While an earlier click still waits for its job file to be claimed, a further one is ignored,
    // so one request does not become two.
    if (claimPending_) return;
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdBurnCD_Click"));
    const int writer = selectedWriterIndex();
    QString busy;
    proc.step(1, [&] {
        busy = store().value(settings::kWriterBusy.section(), settings::writerBusyKey(writer),
                             settings::kWriterBusy.fallback());
    });
    // The mark lives as long as the worker that writes: one left by a worker that died
    // mid-write, with no worker running now, holds the writer for nobody.
    if (busy.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 &&
        !ModMainCode::IsProcessRunning(QStringLiteral("Quillane.exe"))) {
        setBusyFlag(writer, QString());
        busy.clear();
    }
    // Still set at this point means that the worker is running as well, since a mark left without
    // one was cleared above.
    if (busy.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        MsgBox(QStringLiteral("This write is already in use. Wait until the drive is free before "
                              "trying again."),
               mb::OkOnly, QStringLiteral("Mellowin"));
        return;
    }
    // Starts as a refusal; an OK in one of the two confirmations below is what lets the burn go
    // on.
    int answer = mb::Cancel;
    if (OptCDwriteDataTypeA[0]->Checked()) {
        proc.step(3, [&] {
            store().setValue(settings::kWriteCDdata.section(), settings::kWriteCDdata.key(),
                             QStringLiteral("False"));
        });
        // Summed afresh so that the length check sees the rows as they are now and not as they
        // were at the last sum.
        CalcBurnMinutes();
        // An audio disc takes 80:00 at most; 80:59 would not fit either.
        if (!modBurnList::FitsAudioDisc(lastTotals_)) {
            MsgBox(
                QStringLiteral("Your selection of tracks exceeds 80 minutes. You can only burn a "
                               "CD 80 minutes long.  To continue, select some of the tracks and "
                               "delete them by pressing the DEL key."),
                mb::OkOnly, QStringLiteral("Error"));
            return;
        }
        answer = MsgBox(QStringLiteral("You have selected to create an Audio CD. Insert a black CD "
                                       "and Click OK to continue."),
                        mb::OkCancel, QStringLiteral("Confirm create Audio CD"));
    } else {
        proc.step(4, [&] {
            store().setValue(settings::kWriteCDdata.section(), settings::kWriteCDdata.key(),
                             QStringLiteral("True"));
        });
        answer = MsgBox(QStringLiteral("You have selected to create an Data CD. Insert a black CD "
                                       "and Click OK to continue."),
                        mb::OkCancel, QStringLiteral("Confirm create Data CD"));
    }
    if (answer != mb::Ok) {
        setBusyFlag(writer, {});
        return;
    }
    // The engine is asked again, because the device may have gone since the box was filled.
    if (writer < 0 || !DVDEngineX1.device(writer)) {
        MsgBox(QStringLiteral("A drive is not selected or does not exist."), mb::Information,
               QStringLiteral("Mellowin"));
        setBusyFlag(writer, {});
        return;
    }
    // The user's speed stays chosen when the list is filled again from the writer.
    const QString chosenSpeed = cboWriteSpeed->currentText();
    mWriterDevice = DVDEngineX1.device(writer);
    LoadWriteSpeedCombo();
    // findText gives -1 when the writer no longer offers that speed; the first entry then stays
    // chosen.
    if (const int at = cboWriteSpeed->findText(chosenSpeed); at >= 0)
        cboWriteSpeed->setCurrentIndex(at);
    // Read anew before the medium is checked, so that a disc put in while the confirmation was
    // open is seen.
    mWriterDevice->refresh(true);
    const auto& media = mWriterDevice->media();
    if (media.mediaType == 0 || !media.open) {
        MsgBox(QStringLiteral("Please Insert Writable Media before continuing!"), mb::Information,
               QStringLiteral("Mellowin"));
        setBusyFlag(writer, {});
        return;
    }
    auto& items = grdBurnList->ListItems();
    // An empty list ends the request before a job exists: the writer is freed and the disc type
    // setting goes back to audio.
    if (items.Count() == 0) {
        setBusyFlag(writer, {});
        proc.step(8, [&] {
            store().setValue(settings::kWriteCDdata.section(), settings::kWriteCDdata.key(),
                             QStringLiteral("False"));
        });
        return;
    }
    // Stays off until writeBurnJob turns it on again. The clock has to start before the first
    // waitForClaim, which measures its limit from here.
    cmdBurnCD->setEnabled(false);
    claimWaited_.start();
    waitForClaim(writer);
}

void BurnPanel::waitForClaim(int writer) {
    // A worker started by an earlier request takes its job file away when it starts; until it
    // has, the file is not replaced, so that two workers never read one job. The panel looks
    // again on its clock, its Burn button held meanwhile.
    const QString jobNative = platform::fs::nativePath(modJobFiles::BurnJobPath());
    // Waits while the old job file is there and the host's limit has not run out; after that the
    // file is replaced even if nobody took it. With no file present the job is written at once,
    // within the click.
    claimPending_ = QFile::exists(jobNative) && claimWaited_.elapsed() < host_.jobClaimWaitMs;
    if (claimPending_) {
        // Looks again from the event loop, so the window stays responsive. With `this` as context,
        // Qt drops the timer when the panel is destroyed. The writer confirmed at the click
        // travels along as a value.
        QTimer::singleShot(20, this, [this, writer] { waitForClaim(writer); });
        return;
    }
    writeBurnJob(writer);
}

// Writes the job file and the settings before the worker starts, so that it finds both in place.
// The step numbers carry on from cmdBurnCD_Click, whose name the error reports share.
void BurnPanel::writeBurnJob(int writer) {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdBurnCD_Click"));
    auto& items = grdBurnList->ListItems();
    const QString jobPath = modJobFiles::BurnJobPath();
    // The worker acts on what the panel shows now, carried in the job itself.
    modJobFiles::BurnChoices choices;
    choices.dataDisc = OptCDwriteDataTypeA[1]->Checked();
    choices.writer = writer;
    choices.writerName = cboDevices->currentText();
    choices.volumeName = txtVolIdentifier->text();
    // The entry's text becomes a whole number: "MAX" gives 0, "48.0x" gives 48.
    choices.speed = modBurnList::SpeedOfText(cboWriteSpeed->currentText());
    choices.testWrite = chkBurnTest->Checked();
    // The choices are the job's first record; the songs follow in list order.
    QStringList records{choices.compose()};
    for (int i = 1; i <= items.Count(); ++i) {
        auto row = items.Item(i);
        QStringList cells{row.Text()};
        for (int k = 1; k <= 12; ++k) cells << row.SubItems(k);
        const modJobFiles::BurnRecord record = modBurnList::BurnRecordOf(cells);
        // The row shows what was written: its columns are the record's fields in order.
        const QStringList shown = record.fields();
        row.setText(record.title);
        for (int k = 1; k <= 12; ++k) row.setSubItems(k, shown[k]);
        // A row whose title cleans to empty is left out of the job but stays in the list.
        if (!record.title.isEmpty()) records << record.compose();
    }
    proc.step(11, [&] {
        QString error;
        if (!modJobFiles::WriteJobFile(jobPath, records, &error))
            throw std::runtime_error(error.toStdString());
    });
    // The busy mark is set before the start, so a click that follows finds the writer taken. The
    // worker clears it when it is done; a failed start is undone below.
    proc.step(12, [&] {
        auto s = store();
        s.setValue(settings::kWriterBusy.section(), settings::writerBusyKey(writer),
                   QStringLiteral("True"));
        s.setValue(settings::kWriteCDidx.section(), settings::kWriteCDidx.key(),
                   QString::number(writer));
        s.setValue(settings::kWriteCDVolName.section(), settings::kWriteCDVolName.key(),
                   choices.volumeName);
        s.setValue(settings::kWriteCDspeed.section(), settings::kWriteCDspeed.key(),
                   QString::number(choices.speed));
        s.setValue(settings::kWriteDrive.section(), settings::kWriteDrive.key(),
                   choices.writerName);
        s.setValue(settings::kWriteCDtest.section(), settings::kWriteCDtest.key(),
                   choices.testWrite ? QStringLiteral("True") : QStringLiteral("False"));
    });
    QString error;
    // Reset first, so that a failed start does not leave an earlier worker's number behind.
    workerPid_ = 0;
    // A host without the hook counts as a failed start; as it leaves no error text, the general
    // message is shown.
    if (!host_.startWorker || !host_.startWorker(QStringLiteral("/burn"), &error, &workerPid_)) {
        // Nobody would ever clear the flag of a worker that never ran, nor take its job: left
        // behind, that job would hold the next request until its claim wait ran out.
        setBusyFlag(writer, {});
        QFile::remove(platform::fs::nativePath(jobPath));
        MsgBox(error.isEmpty() ? QStringLiteral("Quillane could not be started.") : error,
               mb::OkOnly | mb::Critical, QStringLiteral("Mellowin"));
    }
    // Turned on again after success as well as failure; after a start it is the busy mark, not the
    // button, that holds back a second burn on this writer.
    cmdBurnCD->setEnabled(true);
}

void BurnPanel::cmdDiskInfo_Click() {
    const int writer = selectedWriterIndex();
    // Fetches the device again instead of trusting the kept pointer. The speed box is filled even
    // without a writer and then shows "MAX".
    mWriterDevice = writer >= 0 ? DVDEngineX1.device(writer) : nullptr;
    LoadWriteSpeedCombo();
    if (!mWriterDevice) return;
    // Made at the first use with the main window as parent, then shown again for later requests.
    if (!discInfo_) discInfo_ = new frmDiscInfo(window());
    discInfo_->ShowDiscInfo(mWriterDevice, window());
}

void BurnPanel::cmdEraseDisk_Click() {
    const int writer = selectedWriterIndex();
    mWriterDevice = writer >= 0 ? DVDEngineX1.device(writer) : nullptr;
    LoadWriteSpeedCombo();
    if (!mWriterDevice) return;
    // Made anew for each request and gone when this method returns, so ShowErase must not leave
    // anything that still uses it.
    frmErase dialog(window());
    dialog.ShowErase(mWriterDevice, &DVDEngineX1);
}

void BurnPanel::setDiscButtonsEnabled(bool on) {
    // The Burn button is left out because it depends on the rows in the list, not on the disc.
    for (QPushButton* b : {cmdDiskInfo, cmdEraseDisk, cmdBurnDel}) b->setEnabled(on);
}

void BurnPanel::setDiskInfoEnabled(bool on) {
    cmdDiskInfo->setEnabled(on);
}
