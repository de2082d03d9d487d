/*
 * Builds the export window, lists the job's songs and runs their export. The first show or
 * activation arms a timer, and its one tick picks the way: a conversion goes to job_, whose
 * signals come back to the list and labels, while a plain copy is opened by job_, carried out by
 * copyRun_, followed by copyNews and closed by job_ again. Row n of the list and records_[n - 1]
 * are the same song, on which both ways rely. Form_Load comes before setChoices, as both write the
 * same settings, and ListRecords before the tick.
 */
#include "worker/export/frm_export.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "common/ini.h"
#include "common/ipod_discovery.h"
#include "common/name_helpers.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "platform/errors/errors.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/export/export_names.h"
#include "worker/export/frm_msg.h"

using platform::gdi::twipsToWholePixels;
using platform::ui::MsgBox;

namespace modExportWindow {

// The order is a contract with ListRecords: column 1 takes a row's text and the other twelve its
// sub-items. Columns 1 twip wide carry data the user is not meant to see. The vector is static, so
// the reference stays valid.
const std::vector<Column>& ListColumns() {
    static const std::vector<Column> columns = {
        {"Title", 3000},    {"Artist", 2000}, {"Album", 2000}, {"Genre", 1000},  {"Length", 1000},
        {"Filesize", 1000}, {"TrackNbr", 1},  {"Comments", 1}, {"Rating", 1000}, {"Filetype", 3000},
        {"Filename", 1},    {"Index", 1},     {"Year", 1},
    };
    return columns;
}

// Pure arithmetic in twips, with the picture kept at the bottom and the list given the rest. For
// 9480 x 6300 it gives picture1Top 6300 - 2435 = 3865, listHeight 3665, listWidth 9180,
// progressWidth 7580 and cancelLeft 9480 - 1655 = 7825. A small window gives negative values,
// picture1Top -435 at a height of 2000, so the caller has to check each one.
ResizedLayout LayoutFor(int W, int H) {
    const int pictureHeight = 1935, cancelWidth = 1455;
    ResizedLayout l{};
    l.picture1Top = H - (pictureHeight + 500);
    l.picture1Width = W;
    l.listHeight = H - (pictureHeight + 700);
    l.listWidth = W - 300;
    l.progressWidth = W - 1900;
    l.cancelLeft = W - (cancelWidth + 200);
    l.exportPathWidth = l.progressWidth;
    return l;
}

}  // namespace modExportWindow

namespace {

using designed::kept;
using designed::keptAt;
using Row = designed::Row<ExportWindowControls>;
using Window = ExportWindowControls;

// The designed window, in twips: the list, then the picture below it holding the rest. A
// height of 0 is a label's own height.
const Row kWindow[] = {
    {{"grdExportList", {120, 120, 9135, 3615}}, kept<&Window::grdExportList>},
    {{"Picture1", {0, 3825, 9360, 1935}}, kept<&Window::Picture1>},
};
// Places count from the corner of Picture1, which holds these controls. The number in keptAt is
// the index in the Label2 array and has to match the one in the row's name.
const Row kPicture[] = {
    {{"Label2(4)",
      {120, 0, 4740, 0},
      "Encrypted audio and movie files are exported without conversion."},
     keptAt<&Window::Label2, 4>},
    {{"Label2(0)", {120, 360, 1335, 0}, "Progress:"}, keptAt<&Window::Label2, 0>},
    {{"progTrackWrite", {1560, 360, 7695, 255}}, kept<&Window::progTrackWrite>},
    {{"Label2(1)", {120, 720, 1335, 0}, "Conversion:"}, keptAt<&Window::Label2, 1>},
    {{"lblConvertType", {1560, 720, 7695, 0}, "No conversion"}, kept<&Window::lblConvertType>},
    {{"Label2(2)", {120, 1080, 1335, 0}, "Export path:"}, keptAt<&Window::Label2, 2>},
    {{"lblExportPath", {1560, 1080, 7575, 0}}, kept<&Window::lblExportPath>},
    {{"Label2(3)", {120, 1440, 1335, 0}, "Processing:"}, keptAt<&Window::Label2, 3>},
    {{"lblInfo", {1560, 1440, 5895, 0}, "Waiting..."}, kept<&Window::lblInfo>},
    {{"cmdCancel", {7680, 1440, 1455, 375}, "&Cancel"}, kept<&Window::cmdCancel>},
};

}  // namespace

// Only builds and connects. Settings are read in Form_Load, and no export can start before
// Form_Activate arms the timer.
frmExport::frmExport(StartWindow startWindow, QWidget* parent)
    : QDialog(parent), startWindow_(std::move(startWindow)) {
    setObjectName(QStringLiteral("frmExport"));
    setWindowTitle(QStringLiteral("Exporting selected items"));
    const QFont tahoma = platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    setFont(tahoma);
    // The height given to rows whose table height is 0, taken from the font in use so that the
    // text is not cut off.
    const int labelHeight = QFontMetrics(tahoma).height() + 2;
    // The pictures of the list: the file kinds up to 24, then the three marks.
    for (int i = 1; i <= 24; ++i) {
        // Steps the hue by 37 degrees to keep neighbours apart: picture 1 has hue 37, picture 10
        // has 370 % 360 = 10.
        QColor c = QColor::fromHsv((i * 37) % 360, 90, 200);
        QString letter;
        // 21, 22 and 23 have to stay equal to kMarkWorking, kMarkExported and kMarkFailed, and 24
        // is the picture RowIcon gives for type code 34.
        if (i == 21)
            c = QColor(230, 160, 0), letter = QStringLiteral(">");
        else if (i == 22)
            c = QColor(0, 160, 0), letter = QStringLiteral("\u2713");
        else if (i == 23)
            c = QColor(200, 0, 0), letter = QStringLiteral("x");
        else if (i == 15)
            letter = QStringLiteral("3");
        else if (i == 12)
            letter = QStringLiteral("a");
        else if (i == 16)
            letter = QStringLiteral("w");
        else if (i == 24)
            letter = QStringLiteral("p");
        else if (i == 13 || i == 14)
            letter = QStringLiteral("v");
        // Rows name their pictures by number, so the order of adding is what ties number i to its
        // badge.
        imlTree.Add(platform::ui::letterBadge(c, letter));
    }
    auto build = [&](QWidget* container, const auto& rows) {
        for (const Row& row : rows) {
            // Making a control also stores its pointer in the field its table row names; the code
            // below uses those fields directly.
            QWidget* w = row.make(*this, container);
            if (auto* label = qobject_cast<QLabel*>(w)) label->setFont(tahoma);
            designed::dress(w, row.control);
            // The stand-in for Tahoma runs wider: a fixed text keeps its whole width.
            auto* label = qobject_cast<QLabel*>(w);
            // Only a label that already has text gets its whole width. lblExportPath starts empty
            // and is placed as designed, since its text changes with every song.
            designed::placeFitted(w, row.control.place, labelHeight,
                                  label && !label->text().isEmpty());
        }
    };
    // The window's own table comes first because it creates Picture1, the container of the second.
    build(this, kWindow);
    build(Picture1, kPicture);
    grdExportList->setAccessibleName(QStringLiteral("Songs to export"));
    designed::nameAfterCaptions(this);
    cmdCancel->setToolTip(QStringLiteral("Click this button to cancel operation"));
    progTrackWrite->setColor(platform::gdi::rgb(0, 192, 0));
    progTrackWrite->setScrolling(9);
    progTrackWrite->setShowText(true);
    grdExportList->setView(platform::ui::lvwReport);
    grdExportList->setSmallIcons(&imlTree);
    grdExportList->setIcons(&imlTree);
    resize(twipsToWholePixels(9480), twipsToWholePixels(6300));

    connect(cmdCancel, &QPushButton::clicked, this, &frmExport::cmdCancel_Click);
    // The signal only says that something is new; copyNews fetches it with take(), so one call can
    // cover several finished songs.
    connect(&copyRun_, &modPlainCopy::CopyRun::news, this, &frmExport::copyNews);
    connect(&Timer_Export, &platform::ui::IntervalTimer::Timer, this,
            &frmExport::Timer_Export_Timer);
    connectJob();
}

// Ties the signals of job_ to the window. The row numbers they carry count from 1, as the list's
// items do, and are used without conversion.
void frmExport::connectJob() {
    connect(&job_, &ExportJob::infoMessage, this, [this](const QString& text) {
        lblInfo->setText(text);
        UpdateCaption();
        // Some steps (the trial write on removable media) hold the event loop a while after
        // saying what they do: the line is drawn now, not when they are done.
        lblInfo->repaint();
    });
    connect(&job_, &ExportJob::exportPath, lblExportPath, &QLabel::setText);
    connect(&job_, &ExportJob::converting, lblConvertType, &QLabel::setText);
    connect(&job_, &ExportJob::progress, this,
            [this](int percent) { progTrackWrite->setValue(percent); });
    connect(&job_, &ExportJob::songStarted, this, [this](int row) {
        lngIndex = lngCurrentTrack = row;
        selectRow(row);
        markRow(row, modExportWindow::kMarkWorking);
    });
    connect(&job_, &ExportJob::songDone, this, [this](int row, bool exported) {
        markRow(row, exported ? modExportWindow::kMarkExported : modExportWindow::kMarkFailed);
    });
    connect(&job_, &ExportJob::songRemoved, this,
            [this](int row) { grdExportList->ListItems().Remove(row); });
    // The window is passed as the parent, so the list of errors belongs to it.
    connect(&job_, &ExportJob::errorList, this,
            [this](const QString& text) { frmMsg::ShowText(text, this); });
    connect(&job_, &ExportJob::message, this,
            [](const QString& text, int buttons, const QString& caption) {
                MsgBox(text, buttons, caption);
            });
    connect(&job_, &ExportJob::beep, this, [] { QApplication::beep(); });
    // The new caption also changes what the button does, since cmdCancel_Click goes by its text.
    // It is enabled again because a click on Cancel had disabled it.
    connect(&job_, &ExportJob::finished, this, [this] {
        lngCurrentTrack = 0;
        cmdCancel->setText(QStringLiteral("Close"));
        cmdCancel->setEnabled(true);
        UpdateCaption();
    });
}

frmExport::~frmExport() = default;

// The picture list ends at 24, so type code 34 is moved to the last picture; other codes are used
// as picture numbers as they are.
int frmExport::RowIcon(const QString& fileName, const QString& typeText) {
    const int code = ModMainCode::FileTypeCode(fileName, typeText);
    return code == 34 ? 24 : code;
}

// Puts the window into its starting state and reads the iPod's own settings as defaults. Called
// after setChoices it would replace the folder, format and layout of the request.
void frmExport::Form_Load() {
    platform::errors::Procedure proc(QStringLiteral("Quillane.frmExport.Form_Load"));
    // Kept off during the load; otherwise a tick could start an export before the songs are
    // listed.
    Timer_Export.setEnabled(false);
    Timer_Export.setInterval(0);
    lngCurrentTrack = 1;
    strFileErrors.clear();
    proc.step(3, [&] { job_.init(); });
    proc.step(4, [&] {
        grdExportList->ColumnHeaders().Clear();
        for (const auto& column : modExportWindow::ListColumns())
            grdExportList->ColumnHeaders().Add(0, {}, QString::fromLatin1(column.header),
                                               float(column.width));
    });
    progTrackWrite->show();
    proc.step(6, [&] {
        Ambertrail::INI ini;
        // The settings file is located from the iPod's root, so that root has to be known before
        // the load.
        ini.setFileName(ModMainCode::SettingsFilePath(ModMainCode::iPod().root));
        QString folder, format;
        ini.ReadValue(settings::kExportFolder.section(), settings::kExportFolder.key(), folder);
        ini.ReadValue(settings::kExportFormat.section(), settings::kExportFormat.key(), format);
        ini.ReadValue(settings::kExportLayout.section(), settings::kExportLayout.key(),
                      mNameLayout);
        format_ = modExportFormat::Parse(format);
        // Trimming serves the test alone: a folder of spaces becomes C:\, while " D:\Music" is
        // kept with its leading space.
        if (folder.trimmed().isEmpty()) folder = QStringLiteral("C:\\");
        lblExportPath->setText(folder);
        mExportFolder = folder;
    });
}

// Writes the same fields as Form_Load and so has to follow it, but come before the timer tick,
// which builds the targets from them. Only the quality goes straight to job_.
void frmExport::setChoices(const modJobFiles::ExportChoices& choices) {
    format_ = modExportFormat::Parse(choices.format);
    mNameLayout = choices.layout;
    QString folder = choices.folder;
    if (folder.trimmed().isEmpty()) folder = QStringLiteral("C:\\");
    lblExportPath->setText(folder);
    mExportFolder = folder;
    job_.setQuality(choices.quality);
}

void frmExport::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Offscreen and minimised starts may never bring an activation; the first show counts.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmExport::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Qt sends this event on losing the activation too, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) Form_Activate();
}

// Reached from both the show and each activation. The start window is hidden every time, but the
// timer is armed once only: without the flag, switching back to the window during an export would
// start a second one.
void frmExport::Form_Activate() {
    if (startWindow_.hide) startWindow_.hide();
    if (mbActivated) return;
    mbActivated = true;
    Timer_Export.setInterval(2000);
    Timer_Export.setEnabled(true);
}

void frmExport::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

// Turns the layout into pixels and applies it control by control. For 9480 x 6300 twips the
// picture starts at 3865 + 500 - 90 = 4275 and the list is 3665 + 500 - 210 = 3955 high; starting
// at 120 it ends at 4075, which leaves 200 twips above the picture.
void frmExport::Form_Resize() {
    // Picture1 is null until the constructor has built its tables, and a minimised window has no
    // size worth laying out.
    if (isMinimized() || !Picture1) return;
    const auto l = modExportWindow::LayoutFor(int(platform::gdi::pixelsToTwips(width())),
                                              int(platform::gdi::pixelsToTwips(height())));
    // The window's outer size includes a title bar the client area does not have.
    const int chrome = 500;
    // A value below the limit leaves the control where it was, so a very small window keeps its
    // last usable layout. The same holds for the checks that follow.
    if (l.picture1Top + chrome >= 0)
        Picture1->move(0, platform::gdi::twipsToWholePixels(l.picture1Top + chrome - 90));
    if (l.picture1Width > 0)
        Picture1->resize(platform::gdi::twipsToWholePixels(l.picture1Width), Picture1->height());
    if (l.listHeight + chrome > 0)
        grdExportList->resize(grdExportList->width(),
                              platform::gdi::twipsToWholePixels(l.listHeight + chrome - 90 - 120));
    // Width and height are set in separate steps, each keeping the other, so one can be applied
    // when the other is out of range.
    if (l.listWidth > 0)
        grdExportList->resize(platform::gdi::twipsToWholePixels(l.listWidth),
                              grdExportList->height());
    if (l.progressWidth > 0)
        progTrackWrite->resize(platform::gdi::twipsToWholePixels(l.progressWidth),
                               progTrackWrite->height());
    if (l.cancelLeft > 0)
        cmdCancel->move(platform::gdi::twipsToWholePixels(l.cancelLeft), cmdCancel->y());
    if (l.exportPathWidth > 0)
        lblExportPath->resize(platform::gdi::twipsToWholePixels(l.exportPathWidth),
                              lblExportPath->height());
}

// Close button and title bar both end here, so either way of closing the window ends the worker.
void frmExport::closeEvent(QCloseEvent* event) {
    event->accept();
    Form_Unload();
}

// exit only asks the event loop to return with code 0; the code that led here still runs to its
// end.
void frmExport::Form_Unload() {
    // Only this worker ends: other workers that run at the same time go on.
    QCoreApplication::exit(0);
}

// One button with two roles, told apart by its caption: "Close" closes the window, while "&Cancel"
// asks the run to stop. The caption text is therefore part of the logic and has to match the one
// set when the job finishes.
void frmExport::cmdCancel_Click() {
    if (cmdCancel->text() == QLatin1String("Close")) {
        close();
        return;
    }
    // Keeps copyNews from writing the next song's title over the cancel text while the last step
    // completes.
    mbCancel = true;
    // Both runs are told, since the click does not look at which one is active.
    copyRun_.cancel();
    job_.cancel();
    // One request is enough; the button comes back as "Close" when the job reports that it has
    // finished.
    cmdCancel->setEnabled(false);
    lblInfo->setText(QStringLiteral("Cancel in progress, completing current step..."));
    UpdateCaption();
}

// A minimised window shows only its caption, so the current activity goes there. It reads lblInfo,
// which has to be set before the call.
void frmExport::UpdateCaption() {
    setWindowTitle(isMinimized() ? lblInfo->text() : QStringLiteral("Exporting selected items"));
}

int frmExport::rowCount() const {
    return grdExportList->ListItems().Count();
}

// Adds to the list and to records_ in the same order, which keeps row n and records_[n - 1] the
// same song even when called more than once.
void frmExport::ListRecords(std::vector<modJobFiles::ExportRecord> records) {
    std::vector<platform::ui::ListRow> rows;
    rows.reserve(records.size());
    for (const auto& record : records) {
        platform::ui::ListRow row;
        const QStringList fields = record.fields();
        row.text = fields.value(0);
        row.icon = row.smallIcon = RowIcon(record.filename, record.filetype);
        // The columns end at Year: the bit rate is for the conversion alone.
        row.subItems = fields.mid(1, 12);
        rows.push_back(std::move(row));
    }
    grdExportList->ListItems().AddRows(std::move(rows));
    // Moves the records away, so it has to come after the rows have been made from them.
    records_.insert(records_.end(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
}

// Sets the large and the small picture together, so the mark shows in whichever view the list
// uses.
void frmExport::markRow(int row, int image) {
    auto item = grdExportList->ListItems().Item(row);
    item.setIcon(image);
    item.setSmallIcon(image);
}

// Selects at once, but while scrollWhenDrawn_ is set only remembers the row. Each call replaces
// the last, so a fast run of small files costs one scroll instead of one per song.
void frmExport::selectRow(int row) {
    auto item = grdExportList->ListItems().Item(row);
    item.setSelected(true);
    if (scrollWhenDrawn_)
        rowInHand_ = item;
    else
        item.EnsureVisible();
}

void frmExport::scrollToRowInHand() {
    if (rowInHand_.IsNothing()) return;
    platform::ui::ListItem item = rowInHand_;
    // Cleared before the scroll, so a call arriving while EnsureVisible runs finds nothing left to
    // do.
    rowInHand_ = {};
    item.EnsureVisible();
}

// The start of the export. It turns its own timer off before anything else, so a tick cannot come
// again while the run is being set up.
void frmExport::Timer_Export_Timer() {
    if (startWindow_.hide) startWindow_.hide();
    Timer_Export.setInterval(0);
    Timer_Export.setEnabled(false);
    if (startWindow_.stopTimer) startWindow_.stopTimer();
    mbCancel = false;
    progTrackWrite->setValue(0);
    lngCurrentTrack = 1;
    strIPodRoot = ModMainCode::iPod().root;
    // Filled by position: folder, pattern, format text, iPod root. Both kinds of run get these
    // same values.
    const modExportNames::TargetInputs targets{mExportFolder, mNameLayout, format_.text,
                                               strIPodRoot};
    // A conversion is left to job_ altogether: the songs are handed over first, then the run
    // starts, and the rest arrives through the signals of connectJob.
    if (format_.run == modExportFormat::Run::Conversion) {
        job_.setSongs(records_);
        job_.start(targets);
        return;
    }

    // copyNews adds to these from call to call, so they have to be at zero before the first news.
    exported_ = 0;
    doneUpTo_ = 0;
    strFileErrors.clear();
    // When job_ does not open the run, no copy is started and the list stays as it is.
    if (!job_.beginPlainCopy(targets)) return;
    lblInfo->setText(QStringLiteral("Ready for transfer - no conversion."));
    UpdateCaption();
    // The copies run on a thread of their own; the window shows how far they are each
    // time it gets its turn (copyNews), and ends the run when they are done.
    std::vector<modPlainCopy::CopyRun::Song> songs;
    songs.reserve(records_.size());
    // Rows count from 1 and records_ from 0. A skipped song keeps its number: with row 2 of three
    // damaged, the run gets rows 1 and 3, so its news still points at the right rows.
    for (int row = 1; row <= int(records_.size()); ++row) {
        const auto& r = records_[std::size_t(row - 1)];
        if (!r.damage().isEmpty()) {
            // Nothing is copied from the path a damaged record names; it is listed as failed.
            markRow(row, modExportWindow::kMarkFailed);
            strFileErrors += modExportJob::DamagedRecordLine(row, r) + QStringLiteral("\r\n");
            continue;
        }
        // The inner braces follow the field order of SongRow; swapping two would compile and put a
        // tag in the wrong part of the path.
        songs.push_back({row, {r.title, r.artist, r.album, r.genre, r.trackNbr, r.filename}});
    }
    // The list scrolls to the row in hand when the window is next drawn, not at every
    // copy; whichever way the run ends, the row is in view before a message shows.
    scrollWhenDrawn_ = true;
    // The second argument is the root of the target drive, the first two characters and a
    // backslash: D:\Music gives D:\.
    copyRun_.start(targets, mExportFolder.left(2) + QLatin1Char('\\'), std::move(songs));
}

// Brings the window up to date with all that has happened since the last call, and closes the run
// once it has ended.
void frmExport::copyNews() {
    using End = modPlainCopy::CopyRun::End;
    const auto news = copyRun_.take();
    const int count = rowCount();
    // 0 when no song was finished since the last call; doneUpTo_ keeps the highest row over all
    // calls.
    const int lastDone = news.done.empty() ? 0 : news.done.back().row;
    doneUpTo_ = std::max(doneUpTo_, lastDone);
    for (const auto& done : news.done) {
        // An empty error means success. A failed song gets its mark and a line in the text that
        // endPlainCopy receives at the end.
        if (done.error.isEmpty()) {
            ++exported_;
            markRow(done.row, modExportWindow::kMarkExported);
        } else {
            markRow(done.row, modExportWindow::kMarkFailed);
            strFileErrors += QStringLiteral("Copy failed for: ") + done.rowText +
                             QStringLiteral(" - ") + done.error + QStringLiteral("\r\n");
        }
    }
    // The row in hand is the song being copied, or the last one done when none is.
    const auto& hand = news.inHand;
    // With songs 3 and 4 done and 5 being copied this is 5; with none being copied it is 4.
    const int inHand = hand.row > lastDone ? hand.row : lastDone;
    if (inHand > 0 && inHand != lngCurrentTrack) {
        lngIndex = lngCurrentTrack = inHand;
        selectRow(inHand);
        // Guards the final mark: if the news names row 4 both as done and as in hand, doneUpTo_ is
        // 4 already and the row keeps its exported or failed picture instead of going back to
        // working.
        if (inHand == hand.row && hand.row > doneUpTo_) {
            markRow(inHand, modExportWindow::kMarkWorking);
            // After a click on Cancel the window says that, not the song in hand.
            if (!mbCancel) {
                lblInfo->setText(hand.title);
                UpdateCaption();
                lblExportPath->setText(hand.displayPath);
            }
        }
    }
    if (lastDone > 0) {
        // The bar draws itself at every write; most updates leave its percentage as it was.
        const int percent = modExportJob::ProgressPercent(lastDone, count);
        if (progTrackWrite->Value() < 100 && progTrackWrite->Value() != percent)
            progTrackWrite->setValue(percent);
    }
    // Everything below runs only when the run is over.
    if (news.end == End::Running) return;

    // Switched off before the last scroll, so a later selection scrolls directly again.
    scrollWhenDrawn_ = false;
    scrollToRowInHand();
    // The run is closed as the job closes its own.
    using CopyEnd = ExportJob::CopyEnd;
    // Any end other than a full disk or a cancel counts as completed, even with failed songs;
    // those are told through strFileErrors, which also holds the damaged records noted at the
    // start.
    job_.endPlainCopy(news.end == End::NoSpace     ? CopyEnd::NoSpace
                      : news.end == End::Cancelled ? CopyEnd::Cancelled
                                                   : CopyEnd::Completed,
                      exported_, strFileErrors);
}
