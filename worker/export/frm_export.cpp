#include "worker/export/frm_export.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/ini.h"
#include "common/name_helpers.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "drawn/xp_progress_bar.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/export/export_names.h"
#include "worker/export/frm_msg.h"
#include "worker/export/plain_copy.h"
#include "worker/export/player_errors.h"
#include "worker/export/worker_state.h"

using platform::gdi::twipsToWholePixels;
using platform::ui::DoEvents;
using platform::ui::MsgBox;

namespace modExportWindow {

const std::vector<ControlPlace>& DesignedPlaces() {
    static const std::vector<ControlPlace> places = {
        {"grdExportList", false, 120, 120, 9135, 3615}, {"Picture1", false, 0, 3825, 9360, 1935},
        {"Label2(4)", true, 120, 0, 4740, 0},           {"Label2(0)", true, 120, 360, 1335, 0},
        {"progTrackWrite", true, 1560, 360, 7695, 255}, {"Label2(1)", true, 120, 720, 1335, 0},
        {"lblConvertType", true, 1560, 720, 7695, 0},   {"Label2(2)", true, 120, 1080, 1335, 0},
        {"lblExportPath", true, 1560, 1080, 7575, 0},   {"Label2(3)", true, 120, 1440, 1335, 0},
        {"lblInfo", true, 1560, 1440, 5895, 0},         {"cmdCancel", true, 7680, 1440, 1455, 375},
    };
    return places;
}

const std::vector<Column>& ListColumns() {
    static const std::vector<Column> columns = {
        {"Title", 3000},    {"Artist", 2000}, {"Album", 2000}, {"Genre", 1000},  {"Length", 1000},
        {"Filesize", 1000}, {"TrackNbr", 1},  {"Comments", 1}, {"Rating", 1000}, {"Filetype", 3000},
        {"Filename", 1},    {"Index", 1},     {"Year", 1},
    };
    return columns;
}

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

int ProgressPercent(int done, int count) {
    if (count <= 0) return 0;
    return int(std::nearbyint(double(done) / count * 100.0));
}

}  // namespace modExportWindow

namespace {

QString settingsValue(const settings::Key& key) {
    try {
        return settings::userValue(key);
    } catch (...) {
        return key.fallback();
    }
}

}  // namespace

frmExport::frmExport(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmExport"));
    setWindowTitle(QStringLiteral("Exporting selected items"));
    const QFont tahoma = platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    setFont(tahoma);
    const int labelHeight = QFontMetrics(tahoma).height() + 2;
    // The pictures of the list: the file kinds up to 24, then the three marks.
    for (int i = 1; i <= 24; ++i) {
        QColor c = QColor::fromHsv((i * 37) % 360, 90, 200);
        QString letter;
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
        imlTree.Add(platform::ui::letterBadge(c, letter));
    }
    for (const auto& place : modExportWindow::DesignedPlaces()) {
        const QString name = QString::fromLatin1(place.name);
        QWidget* parentWidget = place.inPanel ? Picture1 : static_cast<QWidget*>(this);
        QWidget* w = nullptr;
        if (name == QLatin1String("grdExportList")) {
            w = grdExportList = new platform::ui::ListView(this);
        } else if (name == QLatin1String("Picture1")) {
            w = Picture1 = new QWidget(this);
        } else if (name == QLatin1String("progTrackWrite")) {
            w = progTrackWrite = new XP_ProgressBar(parentWidget);
        } else if (name == QLatin1String("cmdCancel")) {
            w = cmdCancel = new QPushButton(QStringLiteral("&Cancel"), parentWidget);
            w->setToolTip(QStringLiteral("Click this button to cancel operation"));
        } else {
            auto* label = new QLabel(parentWidget);
            label->setFont(tahoma);
            if (name == QLatin1String("Label2(4)")) {
                label->setText(QStringLiteral(
                    "Encrypted audio and movie files are exported without conversion."));
                Label2[4] = label;
            } else if (name == QLatin1String("Label2(0)")) {
                label->setText(QStringLiteral("Progress:"));
                Label2[0] = label;
            } else if (name == QLatin1String("Label2(1)")) {
                label->setText(QStringLiteral("Conversion:"));
                Label2[1] = label;
            } else if (name == QLatin1String("Label2(2)")) {
                label->setText(QStringLiteral("Export path:"));
                Label2[2] = label;
            } else if (name == QLatin1String("Label2(3)")) {
                label->setText(QStringLiteral("Processing:"));
                Label2[3] = label;
            } else if (name == QLatin1String("lblConvertType")) {
                label->setText(QStringLiteral("No conversion"));
                lblConvertType = label;
            } else if (name == QLatin1String("lblExportPath")) {
                lblExportPath = label;
            } else if (name == QLatin1String("lblInfo")) {
                label->setText(QStringLiteral("Waiting..."));
                lblInfo = label;
            }
            w = label;
        }
        w->setObjectName(name);
        const int h = place.height ? twipsToWholePixels(place.height) : labelHeight;
        int width = twipsToWholePixels(place.width);
        // The stand-in for Tahoma runs wider: a fixed text keeps its whole width.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty())
            width = std::max(width, label->sizeHint().width());
        w->setGeometry(twipsToWholePixels(place.left), twipsToWholePixels(place.top), width, h);
    }
    progTrackWrite->setColor(platform::gdi::rgb(0, 192, 0));
    progTrackWrite->setScrolling(9);
    progTrackWrite->setShowText(true);
    grdExportList->setView(platform::ui::lvwReport);
    grdExportList->setSmallIcons(&imlTree);
    grdExportList->setIcons(&imlTree);
    resize(twipsToWholePixels(9480), twipsToWholePixels(6300));

    connect(cmdCancel, &QPushButton::clicked, this, &frmExport::cmdCancel_Click);
    connect(&Timer1, &platform::ui::IntervalTimer::Timer, this, [] { DoEvents(); });
    connect(&copyRun_, &modPlainCopy::CopyRun::news, this, &frmExport::copyNews);
    connect(&Timer_Export, &platform::ui::IntervalTimer::Timer, this,
            &frmExport::Timer_Export_Timer);
    connect(&tmrNextTrack, &platform::ui::IntervalTimer::Timer, this,
            &frmExport::tmrNextTrack_Timer);
    connect(&ActiveSoundRecorder1, &platform::media::SoundRecorder::RecordingStarted, this,
            &frmExport::ActiveSoundRecorder1_RecordingStarted);
    connect(&ActiveSoundRecorder1, &platform::media::SoundRecorder::RecordingStopped, this,
            &frmExport::ActiveSoundRecorder1_RecordingStopped);
    connect(&ActiveSoundRecorder1, &platform::media::SoundRecorder::SoundExportDone, this,
            &frmExport::ActiveSoundRecorder1_SoundExportDone);
}

frmExport::~frmExport() = default;

int frmExport::RowIcon(const QString& fileName, const QString& typeText) {
    const int code = ModMainCode::FileTypeCode(fileName, typeText);
    return code == 34 ? 24 : code;
}

void frmExport::Form_Load() {
    platform::errors::Procedure proc(QStringLiteral("Quillane.frmExport.Form_Load"));
    Timer_Export.setEnabled(false);
    Timer_Export.setInterval(0);
    lngCurrentTrack = 1;
    strFileErrors.clear();
    proc.step(3, [&] {
        ActiveSoundRecorder1.InitRecorder(0, 0, true);
        ActiveSoundRecorder1.SetSessionMode(0);
    });
    proc.step(4, [&] {
        grdExportList->ColumnHeaders().Clear();
        for (const auto& column : modExportWindow::ListColumns())
            grdExportList->ColumnHeaders().Add(0, {}, QString::fromLatin1(column.header),
                                               float(column.width));
    });
    progTrackWrite->show();
    proc.step(6, [&] {
        Ambertrail::INI ini;
        ini.setFileName(ModMainCode::SettingsFilePath(Quillane::gIPodRoot));
        QString folder;
        ini.ReadValue(settings::kExportFolder.section(), settings::kExportFolder.key(), folder);
        ini.ReadValue(settings::kExportFormat.section(), settings::kExportFormat.key(),
                      mExportFormat);
        ini.ReadValue(settings::kExportLayout.section(), settings::kExportLayout.key(),
                      mNameLayout);
        if (mExportFormat.isEmpty()) mExportFormat = QStringLiteral("No Conversion");
        if (folder.trimmed().isEmpty()) folder = QStringLiteral("C:\\");
        lblExportPath->setText(folder);
        mExportFolder = folder;
    });
}

void frmExport::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Offscreen and minimised starts may never bring an activation; the first show counts.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmExport::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) Form_Activate();
}

void frmExport::Form_Activate() {
    if (hideStartWindow) hideStartWindow();
    DoEvents();
    if (mbActivated) return;
    mbActivated = true;
    for (int i = 0; i < 5000; ++i) DoEvents();
    Timer_Export.setInterval(2000);
    Timer_Export.setEnabled(true);
}

void frmExport::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

void frmExport::Form_Resize() {
    if (isMinimized() || !Picture1) return;
    const auto l = modExportWindow::LayoutFor(int(platform::gdi::pixelsToTwips(width())),
                                              int(platform::gdi::pixelsToTwips(height())));
    // The window's outer size includes a title bar the client area does not have.
    const int chrome = 500;
    if (l.picture1Top + chrome >= 0)
        Picture1->move(0, platform::gdi::twipsToWholePixels(l.picture1Top + chrome - 90));
    if (l.picture1Width > 0)
        Picture1->resize(platform::gdi::twipsToWholePixels(l.picture1Width), Picture1->height());
    if (l.listHeight + chrome > 0)
        grdExportList->resize(grdExportList->width(),
                              platform::gdi::twipsToWholePixels(l.listHeight + chrome - 90 - 120));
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

void frmExport::closeEvent(QCloseEvent* event) {
    event->accept();
    Form_Unload();
}

void frmExport::Form_Unload() {
    // Only this worker ends: other workers that run at the same time go on.
    QCoreApplication::exit(0);
}

void frmExport::cmdCancel_Click() {
    if (cmdCancel->text() == QLatin1String("Close")) {
        close();
        return;
    }
    mbCancel = true;
    copyRun_.cancel();
    cmdCancel->setEnabled(false);
    lblInfo->setText(QStringLiteral("Cancel in progress, completing current step..."));
    UpdateCaption();
    DoEvents();
}

void frmExport::ShowFinished() {
    lblInfo->clear();
    progTrackWrite->setValue(100);
    cmdCancel->setText(QStringLiteral("Close"));
    cmdCancel->setEnabled(true);
}

void frmExport::UpdateCaption() {
    setWindowTitle(isMinimized() ? lblInfo->text() : QStringLiteral("Exporting selected items"));
}

int frmExport::rowCount() const {
    return grdExportList->ListItems().Count();
}

QString frmExport::cell(int row, int subItem) const {
    auto item = grdExportList->ListItems().Item(row);
    return subItem == 0 ? item.Text() : item.SubItems(subItem);
}

void frmExport::markRow(int row, int image) {
    auto item = grdExportList->ListItems().Item(row);
    item.setIcon(image);
    item.setSmallIcon(image);
}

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
    rowInHand_ = {};
    item.EnsureVisible();
}

void frmExport::applyTargetRule(int row) {
    modExportNames::SongRow song{cell(row, 0), cell(row, 1), cell(row, 2),
                                 cell(row, 3), cell(row, 6), cell(row, 10)};
    const auto t =
        modExportNames::BuildTarget({mExportFolder, mNameLayout, mExportFormat, strIPodRoot}, song,
                                    modExportNames::Use::Convert);
    strSourceFile = t.sourceFile;
    strTitle = t.title;
    strAlbum = t.album;
    strTrackNbr = t.trackNbr;
    strGenre = t.genre;
    strArtist = t.artist;
    strLayout = t.layout;
    displayPath_ = t.displayPath;
    strTargetFile = makeFolders(t.targetFile);
}

bool frmExport::exportFolderWritable(QString* why) {
    const auto native = platform::fs::toNative(mExportFolder.toStdString());
    // A folder the drive map does not know is left to each song's own message.
    if (!native) return true;
    std::error_code ec;
    std::filesystem::create_directories(*native, ec);
    if (ec) {
        *why = QString::fromStdString(ec.message());
        return false;
    }
    // Permissions, a read-only mount or a locked folder: only a file made there tells.
    QTemporaryFile probe(QString::fromStdString((*native / ".mlw-probe-XXXXXX").string()));
    if (!probe.open()) {
        *why = probe.errorString();
        return false;
    }
    return true;
}

QString frmExport::finishedText(const QString& usual) const {
    if (exported_ == 0 && !strFileErrors.trimmed().isEmpty())
        return QStringLiteral("None of the songs was exported.");
    return usual;
}

QString frmExport::makeFolders(const QString& path) {
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('\\')) + 1);
    if (folder.isEmpty() || foldersMade_.contains(folder)) return path;
    modExportNames::CreateFolderPath(path);
    foldersMade_.insert(folder);
    return path;
}

bool frmExport::spaceFor(const QString& file) {
    if (source_.open(file)) lastSize_ = source_.size();
    if (auto space = platform::fs::space((mExportFolder.left(2) + QLatin1Char('\\')).toStdString()))
        lastFree_ = static_cast<qint64>(space->free);
    return lastFree_ >= lastSize_;
}

void frmExport::Timer_Export_Timer() {
    if (hideStartWindow) hideStartWindow();
    Timer_Export.setInterval(0);
    Timer_Export.setEnabled(false);
    if (stopStartWindowTimer) stopStartWindowTimer();
    mbCancel = false;
    progTrackWrite->setValue(0);
    lngCurrentTrack = 1;
    strIPodRoot = Quillane::gIPodRoot;
    const QString storedFormat = settingsValue(settings::kUserExportFormat).toLower();
    bool numeric = false;
    const int quality = settingsValue(settings::kUserExportQuality).toInt(&numeric);
    const int qualitySetting = numeric ? quality : 0;
    lastSize_ = lastFree_ = 0;
    foldersMade_.clear();
    exported_ = 0;
    // A folder that takes no files would fail every song alike: said once, before any.
    if (QString why; !exportFolderWritable(&why)) {
        lngCurrentTrack = 0;
        lblInfo->clear();
        lblExportPath->clear();
        ShowFinished();
        QApplication::beep();
        MsgBox(QStringLiteral("The export folder cannot be written: ") + mExportFolder +
                   QStringLiteral("\r\n") + why + QStringLiteral("\r\n\r\nNo song was exported."),
               platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
               QStringLiteral("Mellowin"));
        return;
    }
    const QString format = mExportFormat.toLower();
    const bool noConversion =
        format.contains(QLatin1String("no con")) || format.contains(QLatin1String("none"));
    const QString noSpace = QStringLiteral(
        "Not enough space available on destination device to complete export process.");

    if (noConversion) {
        lblInfo->setText(QStringLiteral("Ready for transfer - no conversion."));
        UpdateCaption();
        // The copies run on a thread of their own; the window shows how far they are each
        // time it gets its turn (copyNews), and ends the run when they are done.
        std::vector<modPlainCopy::CopyRun::Song> songs;
        const int count = rowCount();
        songs.reserve(size_t(count));
        for (int row = 1; row <= count; ++row)
            songs.push_back({row,
                             {cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3), cell(row, 6),
                              cell(row, 10)}});
        // The list scrolls to the row in hand when the window is next drawn, not at every
        // copy; whichever way the run ends, the row is in view before a message shows.
        scrollWhenDrawn_ = true;
        copyRun_.start({mExportFolder, mNameLayout, mExportFormat, strIPodRoot},
                       mExportFolder.left(2) + QLatin1Char('\\'), std::move(songs));
        return;
    }

    const int count = rowCount();
    for (lngIndex = 1; lngIndex <= count; ++lngIndex) {
        lblInfo->setText(QStringLiteral("Building file list, please wait..."));
        UpdateCaption();
        mbCopyOnly = false;
        strFileType = cell(lngIndex, 9).trimmed();
        strSourceFile = strIPodRoot + cell(lngIndex, 10);
        const int code = AudioGenie1.AUDIOAnalyzeFile(strSourceFile);
        if (code == 1 || code == 8 || code == 9) {
            const bool sameFormat = (code == 1 && storedFormat.contains(QLatin1String("mp3"))) ||
                                    (code == 9 && storedFormat.contains(QLatin1String("m4"))) ||
                                    (code == 8 && storedFormat.contains(QLatin1String("aac")));
            if (sameFormat && AudioGenie1.AUDIOGetBitrate() <= qualitySetting) {
                mbCopyOnly = true;
                lblInfo->setText(QStringLiteral("Bit rate of file is less than your setting of ") +
                                 QString::number(qualitySetting) +
                                 QStringLiteral(". File will only be copied."));
                UpdateCaption();
            }
        }
        const QString type = strFileType.toLower();
        for (const char* word : {"movie", "video", "film"})
            if (type.contains(QLatin1String(word))) mbCopyOnly = true;
        if (strFileType.isEmpty()) {
            strFileType = cell(lngIndex, 10).trimmed();
            for (const char* ext : {".m4p", ".mov", ".mp4", ".div", ".avi"})
                if (strFileType.contains(QLatin1String(ext), Qt::CaseInsensitive))
                    mbCopyOnly = true;
        }
        if (mbCopyOnly) {
            if (!spaceFor(strIPodRoot + cell(lngIndex, 10).trimmed())) {
                QApplication::beep();
                MsgBox(noSpace, platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
                ShowFinished();
                return;
            }
            CopyOnly(lngIndex);
            grdExportList->ListItems().Item(lngIndex).setSubItems(10, QStringLiteral("DEL"));
            DoEvents();
            setProgressFromSelection();
        }
        if (mbCancel) return endCancelledRun();
        DoEvents();
    }
    for (lngIndex = rowCount(); lngIndex >= 1; --lngIndex) {
        mbCopyOnly = false;
        strFileType = cell(lngIndex, 9).trimmed();
        const QString type = strFileType.toLower();
        for (const char* word : {"movie", "video", "film"})
            if (type.contains(QLatin1String(word))) mbCopyOnly = true;
        if (strFileType.isEmpty()) {
            strFileType = cell(lngIndex, 10).trimmed();
            for (const char* ext : {".m4p", ".mov", ".mp4", ".div", ".avi"})
                if (strFileType.contains(QLatin1String(ext), Qt::CaseInsensitive))
                    mbCopyOnly = true;
        }
        if (cell(lngIndex, 10) == QLatin1String("DEL")) mbCopyOnly = true;
        if (mbCopyOnly) grdExportList->ListItems().Remove(lngIndex);
    }
    progTrackWrite->setValue(0);
    if (rowCount() == 0) {
        lblInfo->clear();
        UpdateCaption();
        if (!strFileErrors.trimmed().isEmpty()) frmMsg::ShowText(strFileErrors, this);
        MsgBox(finishedText(QStringLiteral("Export process completed.")), platform::ui::mb::OkOnly,
               QStringLiteral("Mellowin"));
        progTrackWrite->setValue(100);
        lblExportPath->clear();
        lblInfo->setText(QStringLiteral("Completed, click the close button to exit."));
        UpdateCaption();
        cmdCancel->setText(QStringLiteral("Close"));
        cmdCancel->setEnabled(true);
        return;
    }
    loadCurrentTrack(true);
}

// Loads the song of the current row into the recorder; the recorder's events carry the
// export on. A song that cannot be loaded ends the run as cancelled.
void frmExport::loadCurrentTrack(bool showInCaption) {
    lblConvertType->setText(mExportFormat);
    lblInfo->setText(QStringLiteral("Loading track to memory..."));
    if (showInCaption) UpdateCaption();
    ActiveSoundRecorder1.SoundEditor.CloseSound();
    ActiveSoundRecorder1.SetSessionMode(0);
    strSourceFile = strIPodRoot + cell(lngCurrentTrack, 10);
    if (ActiveSoundRecorder1.LoadSoundFile(44100, 2, 16, QString(), strSourceFile) == 0) return;
    lblInfo->setText(QStringLiteral("Cannot load file ") + strSourceFile);
    showCancelled();
}

void frmExport::showCancelled() {
    lblInfo->clear();
    MsgBox(QStringLiteral("Export process cancelled."), platform::ui::mb::OkOnly,
           QStringLiteral("Mellowin"));
    progTrackWrite->setValue(100);
    cmdCancel->setText(QStringLiteral("Close"));
    cmdCancel->setEnabled(true);
}

void frmExport::setProgressFromSelection() {
    if (progTrackWrite->Value() >= 100) return;
    const auto item = grdExportList->SelectedItem();
    const int position = item ? item.Index() : lngIndex;
    progTrackWrite->setValue(modExportWindow::ProgressPercent(position, rowCount()));
}

void frmExport::CopyOnly(int idx) {
    platform::errors::Procedure proc(QStringLiteral("Quillane.frmExport.CopyOnly"));
    proc.step(1, [&] {
        selectRow(idx);
        markRow(idx, modExportWindow::kMarkWorking);
    });
    QString rowText;
    proc.step(2, [&] {
        rowText = cell(idx, 0);
        modExportNames::SongRow song{rowText,      cell(idx, 1), cell(idx, 2),
                                     cell(idx, 3), cell(idx, 6), cell(idx, 10)};
        const auto t =
            modExportNames::BuildTarget({mExportFolder, mNameLayout, mExportFormat, strIPodRoot},
                                        song, modExportNames::Use::CopyOnly);
        strSourceFile = t.sourceFile;
        strTitle = t.title;
        strAlbum = t.album;
        strTrackNbr = t.trackNbr;
        strGenre = t.genre;
        strArtist = t.artist;
        strLayout = t.layout;
        // The folders are made for the cleaned path, the one the copy is written to.
        strTargetFile = makeFolders(t.targetFile);
        lblExportPath->setText(t.displayPath);
        lblInfo->setText(rowText);
    });
    yieldBetweenCopies();
    source_.open(strSourceFile);
    auto copy = [&] {
        return modPlainCopy::CopyUnlessSame(source_,
                                            modPlainCopy::TargetPath(strTargetFile, strSourceFile));
    };
    QString error = copy();
    if (error == QLatin1String("Path not found") && !foldersMade_.isEmpty()) {
        // Folders made earlier in the run went away meanwhile: made again, as they would
        // be for a song that needs them for the first time.
        foldersMade_.clear();
        modPlainCopy::ForgetFolderLookups();
        makeFolders(strTargetFile);
        error = copy();
    }
    source_.close();
    if (!error.isEmpty()) {
        lblInfo->setText(QStringLiteral("Error: ") + error);
        markRow(idx, modExportWindow::kMarkFailed);
        strFileErrors += QStringLiteral("Copy failed for: ") + rowText + QStringLiteral(" - ") +
                         error + QStringLiteral("\r\n");
    } else {
        ++exported_;
        lblInfo->setText(QStringLiteral("Exported ") + strTitle);
        markRow(idx, modExportWindow::kMarkExported);
    }
    lblInfo->clear();
    yieldBetweenCopies();
}

// A copy takes far less time than drawing the window again, so the window is given its
// turn between copies ten times a second, enough for the bar and the list to move
// smoothly; a click on Cancel still stops the run within that time.
void frmExport::yieldBetweenCopies() {
    if (lastYield_.isValid() && lastYield_.elapsed() < 100) return;
    scrollToRowInHand();
    DoEvents();
    lastYield_.restart();
}

void frmExport::endCancelledRun() {
    lngCurrentTrack = 0;
    progTrackWrite->setValue(100);
    cmdCancel->setText(QStringLiteral("Close"));
    cmdCancel->setEnabled(true);
    lblInfo->clear();
    MsgBox(QStringLiteral("Export process cancelled."), platform::ui::mb::OkOnly,
           QStringLiteral("Mellowin"));
}

void frmExport::copyNews() {
    using End = modPlainCopy::CopyRun::End;
    const auto news = copyRun_.take();
    const int count = rowCount();
    const int lastDone = news.done.empty() ? 0 : news.done.back().row;
    for (const auto& done : news.done) {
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
    const int inHand = hand.row > lastDone ? hand.row : lastDone;
    if (inHand > 0 && inHand != lngCurrentTrack) {
        lngIndex = lngCurrentTrack = inHand;
        selectRow(inHand);
        if (inHand == hand.row) {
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
        const int percent = modExportWindow::ProgressPercent(lastDone, count);
        if (progTrackWrite->Value() < 100 && progTrackWrite->Value() != percent)
            progTrackWrite->setValue(percent);
    }
    if (news.end == End::Running) return;

    scrollWhenDrawn_ = false;
    scrollToRowInHand();
    if (news.end == End::NoSpace) {
        QApplication::beep();
        MsgBox(QStringLiteral("Not enough space available on destination device to complete export "
                              "process."),
               platform::ui::mb::OkOnly);
        ShowFinished();
        return;
    }
    if (news.end == End::Cancelled || mbCancel) return endCancelledRun();
    progTrackWrite->setValue(100);
    cmdCancel->setText(QStringLiteral("Close"));
    lngCurrentTrack = 0;
    lblExportPath->clear();
    lblInfo->clear();
    // A run that lost songs says so before it says it is done.
    if (!strFileErrors.trimmed().isEmpty()) frmMsg::ShowText(strFileErrors, this);
    QApplication::beep();
    MsgBox(finishedText(QStringLiteral("Export completed.")), platform::ui::mb::OkOnly,
           QStringLiteral("Mellowin"));
}

void frmExport::ExportTrack(double rowArgument) {
    const int n = int(rowArgument);
    bool numeric = false;
    const int stored = settingsValue(settings::kUserExportQuality).toInt(&numeric);
    if (numeric) quality_ = stored;
    platform::errors::Procedure proc(QStringLiteral("Mutex.frmExport.ExportTrack"));
    proc.step(2, [&] {
        selectRow(n);
        markRow(n, modExportWindow::kMarkWorking);
    });
    proc.step(3, [&] { applyTargetRule(n); });
    lblExportPath->setText(mExportFolder);
    DoEvents();
    modExportEncoding::SongRecord song;
    proc.step(5, [&] {
        song = {cell(n, 0), cell(n, 1), cell(n, 2), cell(n, 3), cell(n, 4),  cell(n, 5),
                cell(n, 6), cell(n, 7), cell(n, 8), cell(n, 9), cell(n, 10), cell(n, 12)};
    });
    lblInfo->setText(song.title);
    qint64 size = 0;
    if (!strTargetFile.contains(QLatin1String(".wav"), Qt::CaseInsensitive))
        modPlainCopy::FileSize(strSourceFile, size);
    else
        size = ActiveSoundRecorder1.SoundEditor.GetSoundSize();
    qint64 freeSpace = 0;
    if (auto space = platform::fs::space((mExportFolder.left(2) + QLatin1Char('\\')).toStdString()))
        freeSpace = static_cast<qint64>(space->free);
    if (freeSpace <= size) {
        QApplication::beep();
        MsgBox(QStringLiteral("Not enough space available on destination device to complete "
                              "export process."),
               platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
        ShowFinished();
        return;
    }
    QString drive = mExportFolder.left(2);
    if (platform::fs::DriveMap::current().driveType(drive[0].toUpper().toLatin1()) ==
        platform::fs::DriveType::Removable) {
        lblInfo->setText(
            QStringLiteral("Exporting to removable media, pre-allocating space for new file..."));
        DoEvents();
        // The trial file lies beside the target, so an older file of that name survives,
        // and is written in large blocks.
        bool ok = false;
        const auto target = platform::fs::toNative(strTargetFile.toStdString());
        if (target) {
            const auto trial =
                target->parent_path() / (".mlw-trial-" + target->filename().string());
            {
                std::ofstream out(trial, std::ios::binary | std::ios::trunc);
                const std::string block(1 << 20, '@');
                qint64 left = qint64(std::nearbyint(size / 10.0)) * 10;
                ok = out.is_open();
                while (ok && left > 0) {
                    const auto chunk = std::min<qint64>(left, qint64(block.size()));
                    ok = bool(out.write(block.data(), chunk));
                    left -= chunk;
                }
                if (ok) out.close(), ok = !out.fail();
            }
            std::error_code ec;
            std::filesystem::remove(trial, ec);
        }
        if (!ok) {
            MsgBox(QStringLiteral("Unable to pre-allocate space on the removable media, possible "
                                  "problem with removable media, please reformat or run chkdsk."),
                   platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
            ShowFinished();
            return;
        }
    }
    DoEvents();
    const auto branch = modExportEncoding::BranchOf(mExportFormat);
    modExportEncoding::ApplyTo(ActiveSoundRecorder1, branch, quality_, song);
    strTargetFile = modExportNames::FinishConversionTarget(strTargetFile, mExportFormat);
    lblInfo->setText(strTitle);
    // The recorder writes beside the target and renames over it only when the new file is
    // complete, so an older file is kept until then and a failed conversion loses nothing.
    if (platform::fs::exists(strTargetFile.toStdString())) {
        const auto native = platform::fs::toNative(strTargetFile.toStdString());
        std::error_code ec;
        bool replaceable = false;
        if (native && !std::filesystem::is_directory(*native, ec)) {
            const auto probe = native->parent_path() / ".mlw-probe";
            std::ofstream out(probe, std::ios::binary);
            replaceable = out.is_open();
            out.close();
            std::filesystem::remove(probe, ec);
        }
        if (!replaceable) {
            strFileErrors += QStringLiteral(
                                 "The following file was skipped because it was being used by "
                                 "another program: ") +
                             strTargetFile + QStringLiteral("\r\n");
            lblInfo->setText(QStringLiteral("Export failed"));
            markRow(lngCurrentTrack, modExportWindow::kMarkFailed);
            endSkippedOrFailed();
            return;
        }
    } else if (modExportNames::FileLocked(strTargetFile)) {
        strFileErrors += strTargetFile + QStringLiteral(" - Track (") + song.title +
                         QStringLiteral("), Album (") + song.album + QStringLiteral("), Artist (") +
                         song.artist +
                         QStringLiteral(
                             ") was skipped because it was being used by another "
                             "program.\r\n");
        lblInfo->setText(QStringLiteral("Export failed"));
        markRow(lngCurrentTrack, modExportWindow::kMarkFailed);
        endSkippedOrFailed();
        return;
    }
    ActiveSoundRecorder1.SoundEditor.ExportRange(44100, 2, 16, 0, -1, strTargetFile);
}

void frmExport::endSkippedOrFailed() {
    if (lngCurrentTrack < rowCount()) {
        tmrNextTrack.setEnabled(true);
        return;
    }
    finishAfterLastSong();
}

void frmExport::finishAfterLastSong() {
    lblInfo->clear();
    UpdateCaption();
    if (!strFileErrors.trimmed().isEmpty()) frmMsg::ShowText(strFileErrors, this);
    MsgBox(finishedText(QStringLiteral("Export process completed.")), platform::ui::mb::OkOnly,
           QStringLiteral("Mellowin"));
    progTrackWrite->setValue(100);
    lblExportPath->clear();
    lblInfo->setText(QStringLiteral("Completed, click the close button to exit."));
    cmdCancel->setText(QStringLiteral("Close"));
    UpdateCaption();
    cmdCancel->setEnabled(true);
}

void frmExport::ActiveSoundRecorder1_RecordingStarted() {
    if (lngCurrentTrack < 1 || lngCurrentTrack > rowCount()) return;
    grdExportList->ListItems().Item(lngCurrentTrack).setSelected(true);
    DoEvents();
    markRow(lngCurrentTrack, modExportWindow::kMarkWorking);
}

void frmExport::ActiveSoundRecorder1_RecordingStopped(int result) {
    DoEvents();
    if (lngCurrentTrack < 1 || lngCurrentTrack > rowCount()) return;
    if (result == 0) {
        // The song could not be read: it ends with its error and the job goes on, rather
        // than exporting whatever sound the recorder held before under this song's name.
        lblInfo->setText(QStringLiteral("Export failed"));
        UpdateCaption();
        markRow(lngCurrentTrack, modExportWindow::kMarkFailed);
        strFileErrors += cell(lngCurrentTrack, 0) + QStringLiteral(" - ") +
                         ModMainCode::PlayerErrorText(ActiveSoundRecorder1.LastErrorCode()) +
                         QStringLiteral("\r\n");
        setProgressFromSelection();
        endSkippedOrFailed();
        return;
    }
    ExportTrack(double(lngCurrentTrack));
}

void frmExport::ActiveSoundRecorder1_SoundExportDone(int r) {
    platform::errors::Procedure proc(
        QStringLiteral("Mutex.frmExport.ActiveSoundRecorder1_SoundExportDone"));
    lblInfo->setText(QStringLiteral("Exporting of song complete."));
    UpdateCaption();
    proc.step(2, [&] { setProgressFromSelection(); });
    if (r != 0) {
        const int code = ActiveSoundRecorder1.LastErrorCode();
        lblInfo->setText(QStringLiteral("Export failed"));
        UpdateCaption();
        markRow(lngCurrentTrack, modExportWindow::kMarkFailed);
        strFileErrors += cell(lngCurrentTrack, 0) + QStringLiteral(" - ") +
                         ModMainCode::PlayerErrorText(code < 0 ? code : -1) +
                         QStringLiteral("\r\n");
        DoEvents();
    } else {
        ++exported_;
        markRow(lngCurrentTrack, modExportWindow::kMarkExported);
        lblInfo->setText(QStringLiteral("Export completed."));
        UpdateCaption();
    }
    if (mbCancel) {
        lblInfo->clear();
        UpdateCaption();
        progTrackWrite->setValue(100);
        cmdCancel->setText(QStringLiteral("Close"));
        if (!strFileErrors.trimmed().isEmpty()) frmMsg::ShowText(strFileErrors, this);
    }
    if (lngCurrentTrack >= rowCount()) {
        finishAfterLastSong();
        return;
    }
    tmrNextTrack.setEnabled(true);
}

void frmExport::tmrNextTrack_Timer() {
    tmrNextTrack.setInterval(100);
    tmrNextTrack.setEnabled(false);
    progTrackWrite->show();
    if (mbCancel) {
        showCancelled();
        return;
    }
    lngCurrentTrack += 1;
    loadCurrentTrack(false);
}
