/*
 * Builds the export panel and turns what it shows into a job for a worker process. The constructor
 * makes the controls from a layout table whose functions store the pointers the other methods use,
 * then connects the signals and fills the lists. The chosen format decides which quality list is
 * visible, and that visibility later decides which quality goes into the job. Both export buttons
 * end in BramwynExportFiles, which writes the selected songs and choices to a job file, stores the
 * choices and only then starts the worker. The surrounding window is reached through the callbacks
 * and grid in host_.
 */
#include "main/jobs/export_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/globals.h"
#include "common/ini.h"
#include "common/name_helpers.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "job-files/job_choices.h"
#include "job-files/job_files.h"
#include "main/jobs/export_request.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace modExportPanel {

// The text of the chosen entry is what BramwynExportFiles hands to QualityNumber, so rewording an
// entry changes that input as well as the display. The first entry, 320 kbps, is preselected.
QStringList Mp3QualityItems() {
    return {
        QStringLiteral("Best Quality (320 kbps)"),   QStringLiteral("Higher Quality (192 kbps)"),
        QStringLiteral("High Quality (160 kbps)"),   QStringLiteral("Good Quality (128 kbps)"),
        QStringLiteral("Average Quality (96 kbps)"), QStringLiteral("Low Quality (64 kbps)")};
}

QStringList AacQualityItems() {
    return {QStringLiteral("High Quality (152 kbps)"), QStringLiteral("Good Quality (128 kbps)"),
            QStringLiteral("Average Quality (96 kbps)"), QStringLiteral("Low Quality (64 kbps)")};
}

// Serves both the OGG and the WMA list. The top entry is a word, not a number, and reaches
// QualityNumber as it stands.
QStringList OggWmaQualityItems() {
    return {QStringLiteral("MAX"), QStringLiteral("90"), QStringLiteral("80"), QStringLiteral("70"),
            QStringLiteral("60"),  QStringLiteral("50"), QStringLiteral("40"), QStringLiteral("30"),
            QStringLiteral("20"),  QStringLiteral("10")};
}

}  // namespace modExportPanel

namespace {

// The list must not be empty, since its first item becomes the starting text. The box is editable,
// so a user can also type text that is not among the items, and BramwynExportFiles has to cope
// with that.
QComboBox* makeQualityList(QWidget* parent, const QStringList& items, const QString& tip) {
    auto* box = new QComboBox(parent);
    // A combo box has a line edit only once it is editable, so this must come before the
    // lineEdit() call below.
    box->setEditable(true);
    box->addItems(items);
    box->setEditText(items.first());
    box->lineEdit()->setCursorPosition(0);
    box->setToolTip(tip);
    return box;
}

using designed::kept;
using designed::unkept;
using Row = designed::Row<ExportPanelControls>;
using Panel = ExportPanelControls;

// The help lines under the name pattern are italic.
QWidget* helpLabel(Panel&, QWidget* container) {
    // No field keeps a help label, so the panel argument goes unused; the container owns the label
    // as its parent.
    auto* label = new QLabel(container);
    label->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25, false, true));
    return label;
}
QWidget* exportFolder(Panel& p, QWidget* container) {
    // The assignment inside the return does two jobs: the panel keeps the typed pointer, and the
    // constructor's loop gets the widget to dress and place. The other functions that take `p`
    // work the same way.
    return p.txtExportFolder = new QLineEdit(ModMainCode::DefaultExportFolder(), container);
}
QWidget* namePattern(Panel& p, QWidget* container) {
    // After C++ escaping the pattern is %A\%L\%T, which by the help lines below it means artist,
    // album and title.
    return p.txtFormat = new QLineEdit(QStringLiteral("%A\\%L\\%T"), container);
}
QWidget* mp3Quality(Panel& p, QWidget* container) {
    return p.cboMP3 =
               makeQualityList(container, modExportPanel::Mp3QualityItems(),
                               QStringLiteral("Set Bit Rate (quality) for MP3 export/conversion."));
}
QWidget* aacQuality(Panel& p, QWidget* container) {
    return p.cboAAC =
               makeQualityList(container, modExportPanel::AacQualityItems(),
                               QStringLiteral("Set Bit Rate (quality) for aac export/conversion."));
}
// OGG and WMA share items and tip but get a box each, so a level set for one does not change the
// other.
QComboBox* levelList(QWidget* container) {
    return makeQualityList(container, modExportPanel::OggWmaQualityItems(),
                           QStringLiteral("Set quality level -  100 best, 10 worst."));
}
QWidget* oggQuality(Panel& p, QWidget* container) {
    return p.cboOGG = levelList(container);
}
QWidget* wmaQuality(Panel& p, QWidget* container) {
    return p.cboWMA = levelList(container);
}

// The designed panel, in twips; a height of 0 is a label's own height.

const Row kLayout[] = {
    {{"Label6(9)", {120, 1800, 2010, 0}, "Export path for tracks"}, unkept<QLabel>},
    {{"txtExportFolder", {120, 2040, 1575, 285}}, exportFolder},
    {{"cmdSelectFolder", {1800, 2040, 315, 315}, "..."}, kept<&Panel::cmdSelectFolder>},
    {{"Label6(10)", {120, 2520, 2010, 0}, "Export Format"}, unkept<QLabel>},
    {{"txtFormat", {120, 2760, 2010, 285}}, namePattern},
    {{"Label6(11)", {240, 3240, 1890, 0}, "%T (title)"}, helpLabel},
    {{"Label6(12)", {240, 3480, 1890, 0}, "%L (album)"}, helpLabel},
    {{"Label6(13)", {240, 3720, 1890, 0}, "%N (track number)"}, helpLabel},
    {{"Label6(14)", {240, 3960, 1890, 0}, "%G (genre)"}, helpLabel},
    {{"Label6(15)", {240, 4200, 1890, 0}, "%A (artist)"}, helpLabel},
    {{"Label6(16)", {120, 4560, 2010, 0}, "Export Conversion"}, unkept<QLabel>},
    {{"cboExportFormat", {120, 4800, 2010, 315}}, kept<&Panel::cboExportFormat>},
    {{"Label6(0)", {120, 5280, 2010, 0}, "Set quality"}, kept<&Panel::lblSetQuality>},
    {{"cboMP3", {120, 5520, 1995, 315}}, mp3Quality},
    {{"cboAAC", {120, 5520, 1995, 315}}, aacQuality},
    {{"cboOGG", {120, 5520, 1995, 315}}, oggQuality},
    {{"cboWMA", {120, 5520, 2010, 315}}, wmaQuality},
    {{"cmdExportFiles", {240, 6000, 1780, 375}, "Export Songs"}, kept<&Panel::cmdExportFiles>},
    {{"cmdExportAllFiles", {240, 6480, 1780, 375}, "Export Playlist"},
     kept<&Panel::cmdExportAllFiles>},
};

}  // namespace

// The order matters: the font comes before the label height measured from it, the rows before the
// code that uses their pointers, and the lists are filled last.
ExportPanel::ExportPanel(ExportPanelHost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
    setObjectName(QStringLiteral("Picture7"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    const int labelHeight = fontMetrics().height() + 2;
    // The panel is passed twice, once as the struct that receives the control pointers and once as
    // the parent widget.
    for (const Row& row : kLayout) {
        QWidget* w = row.make(*this, this);
        designed::dress(w, row.control);
        designed::placeFitted(w, row.control.place, labelHeight, false);
    }
    designed::nameAfterCaptions(this);
    cmdExportFiles->setToolTip(QStringLiteral("Export selected songs to disk"));
    cmdExportAllFiles->setToolTip(QStringLiteral("Export entire playlist to disk"));
    // The minimum covers the whole layout in twips: the lowest button ends at 6480 + 375 = 6855
    // and the widest controls at 120 + 2010 = 2130.
    setMinimumSize(platform::gdi::twipsToWholePixels(2250),
                   platform::gdi::twipsToWholePixels(7000));

    connect(cmdExportFiles, &QPushButton::clicked, this, &ExportPanel::cmdExportFiles_Click);
    connect(cmdExportAllFiles, &QPushButton::clicked, this, &ExportPanel::cmdExportAllFiles_Click);
    connect(cmdSelectFolder, &QPushButton::clicked, this, &ExportPanel::cmdSelectFolder_Click);
    // Any change of the entry, by the user or by the settings put back at start-up, shows
    // the quality list that goes with it.
    connect(cboExportFormat, &QComboBox::currentIndexChanged, this,
            &ExportPanel::cboExportFormat_Click);
    // activated fires only when the user picks an entry, so a change made by code does not move
    // the focus through this handler.
    for (QComboBox* box : {cboMP3, cboAAC, cboOGG, cboWMA}) {
        connect(box, &QComboBox::activated, this, &ExportPanel::cboQuality_Click);
        // A chosen entry reads from its start, as the narrow box cannot show it whole.
        connect(box, &QComboBox::currentIndexChanged, box,
                [box] { box->lineEdit()->setCursorPosition(0); });
    }
    // Filling the format list already emits currentIndexChanged and so runs cboExportFormat_Click,
    // which needs the quality lists, their label and host_ to be in place.
    FillLists(true);
}

// Rebuilds the format list and goes back to "No Conversion". Without WMA the OGG entry moves from
// index 5 to 4, which is why the rest of the panel identifies a format by its text and not by its
// index.
void ExportPanel::FillLists(bool wmaAvailable) {
    cboExportFormat->clear();
    cboExportFormat->addItem(QStringLiteral("No Conversion"));
    cboExportFormat->addItem(QStringLiteral("Convert to MP3"));
    cboExportFormat->addItem(QStringLiteral("Convert to WAV"));
    cboExportFormat->addItem(QStringLiteral("Convert to AAC"));
    if (wmaAvailable) cboExportFormat->addItem(QStringLiteral("Convert to WMA"));
    cboExportFormat->addItem(QStringLiteral("Convert to OGG Vorbis"));
    cboExportFormat->setCurrentIndex(0);
    // setCurrentIndex(0) emits nothing when the index is 0 already, so the lists are hidden here
    // explicitly.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cboMP3, cboAAC, cboOGG, cboWMA, lblSetQuality})
        w->hide();
}

QString ExportPanel::exportFolder() const {
    return txtExportFolder->text();
}
void ExportPanel::setExportFolder(const QString& text) {
    txtExportFolder->setText(text);
}
QString ExportPanel::nameLayout() const {
    return txtFormat->text();
}
void ExportPanel::setNameLayout(const QString& text) {
    txtFormat->setText(text);
}
QString ExportPanel::exportFormat() const {
    return cboExportFormat->currentText();
}

void ExportPanel::setExportFormat(const QString& text) {
    // The whole entry must match, ignoring case: "convert to mp3" is found, "mp3" alone is not. A
    // text that is not in the list, such as the WMA entry when it was left out, keeps the present
    // choice.
    const int at = cboExportFormat->findText(text, Qt::MatchFixedString);
    if (at < 0) return;
    cboExportFormat->setCurrentIndex(at);
    // The signal comes only when the index changes. The direct call brings the quality list into
    // line when the entry was selected already; after a real change it just repeats the same
    // result.
    cboExportFormat_Click();
}

void ExportPanel::setExportButtonsEnabled(bool on) {
    cmdExportFiles->setEnabled(on);
    cmdExportAllFiles->setEnabled(on);
}

// Leaves the focus alone while the host reports that it is starting up. A host without that
// callback counts as started.
void ExportPanel::focusSongList() {
    if (host_.startingUp && host_.startingUp()) return;
    if (host_.grdMusic) host_.grdMusic->setFocus();
}

// Looks for a format word in the lower-cased entry: "Convert to OGG Vorbis" contains "ogg" and
// shows cboOGG. "No Conversion" and "Convert to WAV" contain none of the words, so no quality list
// shows.
void ExportPanel::cboExportFormat_Click() {
    const QString text = cboExportFormat->currentText().toLower();
    // The four lists lie on the same spot, so all are hidden before one is shown.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cboWMA, cboMP3, cboOGG, cboAAC, lblSetQuality})
        w->hide();
    const std::pair<const char*, QComboBox*> lists[] = {
        {"mp3", cboMP3}, {"aac", cboAAC}, {"wma", cboWMA}, {"ogg", cboOGG}};
    for (const auto& [word, box] : lists)
        if (text.contains(QLatin1String(word))) {
            lblSetQuality->show();
            box->show();
        }
    focusSongList();
}

void ExportPanel::cboQuality_Click() {
    focusSongList();
}

void ExportPanel::cmdExportFiles_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdExportFiles_Click"));
    // Clears a cancel request left from an earlier run, which would otherwise still be set for
    // this one.
    if (host_.cancelRequested) *host_.cancelRequested = false;
    // Starts as false, so a missing grid is treated like an empty selection and the user gets the
    // message.
    bool any = false;
    proc.step(2, [&] { any = host_.grdMusic && !host_.grdMusic->selectedRows().empty(); });
    if (!any) {
        platform::ui::MsgBox(QStringLiteral("Please selected atleast one track to export."));
        return;
    }
    BramwynExportFiles();
}

void ExportPanel::cmdExportAllFiles_Click() {
    if (host_.cancelRequested) *host_.cancelRequested = false;
    // Exporting the playlist is an ordinary export with every row selected; the selection stays
    // that way afterwards. An empty grid is caught by the check for no records in
    // BramwynExportFiles.
    if (host_.grdMusic) host_.grdMusic->selectAll();
    BramwynExportFiles();
}

// Runs in a fixed order: try the folder, lock the controls, collect the records, read the quality,
// write the job file, unlock, store the choices, start the worker. The worker comes last because
// its job file must be complete by then.
void ExportPanel::BramwynExportFiles() {
    const QString folderText = platform::fs::typedPath(txtExportFolder->text());
    // The folder is tried before anything is locked or written, so answering No leaves nothing to
    // undo. Answering Yes goes on with the same folder.
    if (!modExportRequest::TrialWrite(folderText)) {
        const int answer = platform::ui::MsgBox(
            QStringLiteral("The was a problem writing a test file to export path ") + folderText +
                QStringLiteral(". Do you wish to continue the export process?"),
            platform::ui::mb::YesNo, QStringLiteral("Warning"));
        if (answer == platform::ui::mb::No) return;
    }
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.BramwynExportFiles"));
    // Whatever is disabled here has to be enabled again in step 8, or the panel stays locked after
    // the run.
    proc.step(3, [&] {
        if (host_.setModeButtonsEnabled) host_.setModeButtonsEnabled(false);
        cmdExportAllFiles->setEnabled(false);
        cmdExportFiles->setEnabled(false);
        setEnabled(false);
    });
    if (host_.setBusyPointer) host_.setBusyPointer(true);
    QStringList records;
    proc.step(5, [&] {
        if (!host_.grdMusic) return;
        // The row is a copy. It is written back once the record is made, so that changes made to
        // it on the way reach the grid.
        for (int row : host_.grdMusic->selectedRows()) {
            library::SongGridRow shown = host_.grdMusic->row(row);
            auto record = modExportRequest::RecordOfRow(shown, QString());
            // The host's bit rate, looked up by the song's index, replaces the one in the record;
            // without the callback the record keeps its own.
            if (host_.songBitrate) record.bitrate = host_.songBitrate(record.index.toInt());
            host_.grdMusic->setRow(row, shown);
            records.append(record.compose());
        }
    });
    // Stays 0 when no quality list is showing, as with "No Conversion" or WAV.
    int quality = 0;
    proc.step(10, [&] {
        using modExportRequest::QualityList;
        const std::pair<QComboBox*, QualityList> lists[] = {{cboMP3, QualityList::Mp3},
                                                            {cboAAC, QualityList::Aac},
                                                            {cboOGG, QualityList::Ogg},
                                                            {cboWMA, QualityList::Wma}};
        for (const auto& [box, kind] : lists) {
            // isHidden tells whether the box itself was hidden by cboExportFormat_Click. isVisible
            // would also be false whenever the panel or its window is not on screen, and the
            // quality would be missed.
            if (box->isHidden()) continue;
            bool ok = true;
            const int q = modExportRequest::QualityNumber(kind, box->currentText(), &ok);
            // Typed text can fail to convert. The error is raised before the assignment, so
            // quality does not take the failed value.
            if (!ok) throw std::runtime_error("Type mismatch");
            quality = q;
        }
    });
    // The worker acts on the choices the panel shows now, carried in the job itself.
    modJobFiles::ExportChoices choices;
    choices.folder = folderText.trimmed();
    choices.layout = txtFormat->text().trimmed();
    choices.format = cboExportFormat->currentText().trimmed();
    choices.quality = quality;
    // The choices come first in the file and the song records follow, so two songs make three
    // entries.
    proc.step(6, [&] {
        QString error;
        if (!modJobFiles::WriteJobFile(modJobFiles::ExportJobPath(),
                                       QStringList{choices.compose()} + records, &error))
            throw std::runtime_error(error.toStdString());
    });
    if (host_.setBusyPointer) host_.setBusyPointer(false);
    if (host_.setBusy) host_.setBusy(false);
    // The controls are released before the checks below, so the early returns there leave the
    // panel usable.
    proc.step(8, [&] {
        if (host_.setModeButtonsEnabled) host_.setModeButtonsEnabled(true);
        cmdExportAllFiles->setEnabled(true);
        cmdExportFiles->setEnabled(true);
        setEnabled(true);
    });
    // With nothing selected, the job file now holds the choices alone; returning here keeps the
    // worker from being started on it.
    if (records.isEmpty()) {
        platform::ui::MsgBox(QStringLiteral("Please select music to export"),
                             platform::ui::mb::OkOnly, QStringLiteral("Export warning"));
        return;
    }
    bool stored = true;
    QString storeError;
    proc.step(11, [&] {
        stored = modExportRequest::StoreExportChoices(
            host_.ipod->root, folderText, txtFormat->text(), cboExportFormat->currentText(),
            quality, &storeError);
    });
    if (!stored) {
        // What the user chose would not be there the next time.
        platform::ui::MsgBox(storeError + QStringLiteral(". The export was not started."),
                             platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                             QStringLiteral("Export warning"));
        return;
    }
    proc.step(12, [&] {
        QString error;
        // A host can supply its own way to start the worker. Both ways take the same argument and
        // report failure through the same error text.
        const bool started = host_.startWorker
                                 ? host_.startWorker(QStringLiteral("/export"), &error)
                                 : modExportRequest::StartWorker(QStringLiteral("/export"), &error);
        if (!started) throw std::runtime_error(error.toStdString());
    });
}

// An existing folder in the box opens the folder browser there, and the choice only goes into the
// box. Otherwise the general folder picker opens, and its choice must be on a fixed or removable
// drive and is also written to the iPod's settings file.
void ExportPanel::cmdSelectFolder_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmMain.cmdSelectFolder_Click"));
    QString folder = platform::fs::typedPath(txtExportFolder->text());
    if (ModMainCode::FolderExists(folder)) {
        // BrowseForFolder is given only the window, so the starting folder is set beforehand
        // through this shared variable.
        modOpenDir::gBrowseStartFolder = folder;
        QString chosen = modOpenDir::BrowseForFolder(window());
        if (!chosen.isEmpty() && ModMainCode::FolderExists(chosen))
            txtExportFolder->setText(chosen);
        return;
    }
    const QString chosen = platform::ui::Dialogs::instance().pickFolder(
        QStringLiteral("Browsing Select folder to copy iPod music"), QString());
    if (chosen.trimmed().isEmpty()) return;
    // The first two characters are the drive: "D:\Music" gives "D:".
    QString drive = chosen.left(2);
    const int type = ModMainCode::GetDriveTypeCode(drive);
    if (type != int(platform::fs::DriveType::Fixed) &&
        type != int(platform::fs::DriveType::Removable))
        return;
    QString path = chosen;
    // The path is kept with one closing backslash: "D:\Music" becomes "D:\Music\", while "D:\"
    // stays as it is.
    if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
    txtExportFolder->setText(path);
    // The box has the new path already, so if the write fails the user is told but the choice
    // still holds for this session's export.
    proc.step(6, [&] {
        Ambertrail::INI ini;
        ini.setFileName(ModMainCode::SettingsFilePath(host_.ipod->root));
        if (!ini.WriteValue(settings::kExportFolder.section(), settings::kExportFolder.key(), path))
            platform::ui::MsgBox(QStringLiteral("Unable to change export folder."));
    });
}
