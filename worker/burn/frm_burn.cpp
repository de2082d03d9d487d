#include "worker/burn/frm_burn.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

#include "audio-info/clsAudioFile.h"
#include "common/paths.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/disc_texts.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "worker/burn/burn_texts.h"
#include "worker/export/worker_state.h"

using platform::gdi::twipsToWholePixels;
using platform::ui::DoEvents;
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

namespace modBurnWindow {

bool gBurnAbort = false;

const std::vector<ControlPlace>& DesignedPlaces() {
    static const std::vector<ControlPlace> places = {
        {"grdBurnList", 120, 120, 10095, 3615},
        {"Label3", 120, 3960, 1395, 0},
        {"progConversion", 1560, 3960, 8655, 255},
        {"Label2", 120, 4320, 1395, 0},
        {"progTrackWrite", 1560, 4320, 8655, 255},
        {"Label4", 120, 4680, 1395, 0},
        {"progTrackProgress", 1560, 4680, 8655, 255},
        {"Label5", 120, 5040, 1395, 0},
        {"ProgTotalTrackWritten", 1560, 5040, 8655, 255},
        {"Label1", 120, 5520, 1395, 0},
        {"lblBurnInfo", 1560, 5520, 7095, 615},
        {"cmdAbort", 8760, 5760, 1455, 375},
        {"cmdClose", 8760, 5760, 1455, 375},
    };
    return places;
}

const std::vector<Column>& ListColumns() {
    static const std::vector<Column> columns = {
        {"Title", 2000},    {"Artist", 2000}, {"Album", 2000}, {"Genre", 1000}, {"Length", 1000},
        {"Filesize", 1000}, {"TrackNbr", 1},  {"Comments", 1}, {"Rating", 800}, {"Filetype", 3000},
        {"Filename", 1},    {"Index", 1},     {"Wav Loc", 1},
    };
    return columns;
}

}  // namespace modBurnWindow

using modBurnWindow::gBurnAbort;

namespace {

constexpr int kIconConverting = 6;
constexpr int kIconConverted = 1;
constexpr int kIconWriting = 7;
constexpr int kColumnFilename = 10;
constexpr int kColumnWavLoc = 12;

QPixmap rowPicture(const QColor& color, const QString& letter) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(color.darker());
    p.drawRoundedRect(1, 1, 14, 14, 3, 3);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return pm;
}

// Whole percent, halves to the even neighbour.
int percentOf(int done, int count) {
    if (count <= 0) return 0;
    return int(std::nearbyint(double(done) / count * 100.0));
}

}  // namespace

frmBurn::frmBurn(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmBurn"));
    setWindowTitle(QStringLiteral("Create music CD"));
    const QFont tahoma = platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25);
    setFont(tahoma);
    const int labelHeight = QFontMetrics(tahoma).height() + 2;
    // Pictures 1 to 7: WAV, MP4, MOV, MP3, AAC, being converted, being written.
    const std::pair<QColor, const char*> pictures[] = {
        {QColor(70, 110, 200), "w"},    {QColor(120, 80, 170), "v"}, {QColor(150, 90, 160), "m"},
        {QColor(60, 150, 90), "3"},     {QColor(40, 140, 160), "a"}, {QColor(230, 160, 0), ">"},
        {QColor(200, 40, 40), "\u25CF"}};
    for (const auto& [color, letter] : pictures)
        iml16.Add(rowPicture(color, QString::fromUtf8(letter)));

    for (const auto& place : modBurnWindow::DesignedPlaces()) {
        const QString name = QString::fromLatin1(place.name);
        QWidget* w = nullptr;
        auto bar = [&](XP_ProgressBar*& target) {
            target = new XP_ProgressBar(this);
            target->setColor(platform::gdi::rgb(0, 192, 0));
            target->setScrolling(9);
            target->setShowText(true);
            return target;
        };
        if (name == QLatin1String("grdBurnList")) {
            w = grdBurnList = new platform::ui::ListView(this);
        } else if (name == QLatin1String("progConversion")) {
            w = bar(progConversion);
        } else if (name == QLatin1String("progTrackWrite")) {
            w = bar(progTrackWrite);
        } else if (name == QLatin1String("progTrackProgress")) {
            w = bar(progTrackProgress);
        } else if (name == QLatin1String("ProgTotalTrackWritten")) {
            w = bar(ProgTotalTrackWritten);
        } else if (name == QLatin1String("cmdAbort")) {
            w = cmdAbort = new QPushButton(QStringLiteral("&Cancel"), this);
        } else if (name == QLatin1String("cmdClose")) {
            w = cmdClose = new QPushButton(QStringLiteral("C&lose"), this);
            w->setToolTip(QStringLiteral("Click this button to cancel operation"));
        } else {
            auto* label = new QLabel(this);
            static const std::pair<const char*, const char*> captions[] = {
                {"Label3", "File conversion:"}, {"Label2", "Total conversion:"},
                {"Label4", "Track write:"},     {"Label5", "Total written:"},
                {"Label1", "Action:"},          {"lblBurnInfo", "CD writer ready"}};
            for (const auto& [n, c] : captions)
                if (name == QLatin1String(n)) label->setText(QString::fromUtf8(c));
            if (name == QLatin1String("lblBurnInfo")) {
                lblBurnInfo = label;
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            }
            w = label;
        }
        w->setObjectName(name);
        const int h = place.height ? twipsToWholePixels(place.height) : labelHeight;
        int width = twipsToWholePixels(place.width);
        // The stand-in for Tahoma runs wider: a fixed caption keeps its whole width.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap())
            width = std::max(width, label->sizeHint().width());
        w->setGeometry(twipsToWholePixels(place.left), twipsToWholePixels(place.top), width, h);
    }
    // The columns exist from the start, so that a job's rows find their cells even when the
    // load ends early.
    for (const auto& column : modBurnWindow::ListColumns())
        grdBurnList->ColumnHeaders().Add(0, {}, QString::fromLatin1(column.header),
                                         float(column.width));
    grdBurnList->setSmallIcons(&iml16);
    grdBurnList->setIcons(&iml16);
    grdBurnList->setFullRowSelect(true);
    // The window keeps its designed size: the title bar and frame are outside the client.
    setFixedSize(twipsToWholePixels(10485 - 90), twipsToWholePixels(6840 - 500));

    connect(cmdAbort, &QPushButton::clicked, this, &frmBurn::cmdAbort_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmBurn::cmdClose_Click);
    connect(&Timer1, &platform::ui::IntervalTimer::Timer, this, &frmBurn::Timer1_Timer);
    connect(&tmrbut, &platform::ui::IntervalTimer::Timer, this, &frmBurn::tmrbut_Timer);
    connect(&TimerNextConversion, &platform::ui::IntervalTimer::Timer, this,
            &frmBurn::TimerNextConversion_Timer);
    using platform::media::PlaybackControl;
    using platform::media::SoundRecorder;
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingStarted, this,
            &frmBurn::RecordingStarted);
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingSize, this, &frmBurn::RecordingSize);
    connect(&ActiveSoundRecorder1, &SoundRecorder::RecordingStopped, this,
            &frmBurn::RecordingStopped);
    connect(&Amp3dj1, &PlaybackControl::SoundLoaded, this, [this] { SoundLoaded(); });
    connect(&Amp3dj1, &PlaybackControl::SoundExportStarted, this, [this] { ExportStarted(); });
    connect(&Amp3dj1, &PlaybackControl::SoundExportPerc, this,
            [this](int, int percent) { ExportPerc(percent); });
    connect(&Amp3dj1, &PlaybackControl::SoundExportDone, this, [this] { ExportDone(); });
    using platform::disc::Engine;
    connect(&DVDEngineX1, &Engine::WriteProgress, this, &frmBurn::WriteProgress);
    connect(&DVDEngineX1, &Engine::FileWarning, this, &frmBurn::FileWarning);
    connect(&DVDEngineX1, &Engine::WriteError, this, &frmBurn::WriteError);
    connect(&DVDEngineX1, &Engine::VerifyStarted, this, &frmBurn::VerifyStarted);
    connect(&DVDEngineX1, &Engine::VerifyResult, this, &frmBurn::VerifyResult);
    connect(&DVDEngineX1, &Engine::ItemAdded, this, &frmBurn::ItemAdded);
}

frmBurn::~frmBurn() {
    removeTemporaryWavs();
}

// ---- Window ------------------------------------------------------------------------------

void frmBurn::addRow(const QStringList& fields) {
    auto item = grdBurnList->ListItems().Add(0, {}, fields.value(0));
    for (int k = 1; k <= 12; ++k) item.setSubItems(k, fields.value(k));
}

void frmBurn::clearRows() {
    grdBurnList->ListItems().Clear();
}

QString frmBurn::settingsValue(const settings::Key& key) const {
    return settings::userValue(key);
}

void frmBurn::Form_Load() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmBurn.Form_Load"));
    lngWavNumber = 1;
    cmdClose->hide();
    cmdAbort->show();
    proc.step(2, [&] { ActiveSoundRecorder1.InitRecorder(0, 0, true); });
    lngWrittenTrack = 0;
    bActivated = false;
    lngCurrentRow = 1;
    proc.step(4, [&] { Amp3dj1.InitPlayer(2, 0, 0, 0, 0, 0); });
    proc.step(5, [&] { intWriterIndex = GetWriterIndex(); });
    mbEngineReady = DVDEngineX1.start(false) || DVDEngineX1.start(true);
    if (!mbEngineReady) {
        MsgBox(QStringLiteral("Unable to init CD Writer."), mb::OkOnly, QStringLiteral("Mellowin"));
        cmdAbort->hide();
        cmdClose->show();
        ClearWriterBusy();
        return;
    }
    DVDEngineX1.dataFiles().prepare();
    // The data writer verifies what it wrote unless told otherwise.
    DVDEngineX1.dataSettings().verify = true;
    grdBurnList->setView(platform::ui::lvwReport);
    grdBurnList->ColumnHeaders().Clear();
    for (const auto& column : modBurnWindow::ListColumns())
        grdBurnList->ColumnHeaders().Add(0, {}, QString::fromLatin1(column.header),
                                         float(column.width));
    progTrackWrite->setValue(0);
    ProgTotalTrackWritten->setValue(0);
    proc.step(10, [&] {
        setWindowTitle(QStringLiteral("Writing to ") + settingsValue(settings::kWriteDrive));
    });
}

void frmBurn::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Offscreen and minimised starts may never bring an activation; the first show counts.
    QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmBurn::Form_Activate() {
    if (bActivated) return;
    bActivated = true;
    DoEvents();
    for (int i = 1; i <= rowCount(); ++i) {
        QString fileName = cell(i, kColumnFilename);
        setRowIcons(i, modMutex::GetBurnFileType(cell(i, 9), fileName));
    }
    if (mbEngineReady) Timer1.setEnabled(true);
}

void frmBurn::Timer1_Timer() {
    Timer1.setEnabled(false);
    WriteDisc();
}

void frmBurn::tmrbut_Timer() {
    tmrbut.setEnabled(false);
    cmdAbort->hide();
    cmdClose->show();
    lblBurnInfo->setText(QStringLiteral("Click close to exit."));
}

void frmBurn::cmdAbort_Click() {
    gBurnAbort = true;
    lblBurnInfo->setText(QStringLiteral("Cancel in progress, please wait..."));
    DVDEngineX1.abort();
    gBurnAbort = true;
    cmdAbort->setEnabled(false);
    tmrbut.setEnabled(true);
    ClearWriterBusy();
}

void frmBurn::CancelJob() {
    if (cmdClose->isVisible()) return;
    cmdAbort->hide();
    cmdClose->show();
    for (XP_ProgressBar* b :
         {progConversion, ProgTotalTrackWritten, progTrackProgress, progTrackWrite})
        b->setValue(100);
    lblBurnInfo->setText(QStringLiteral("Operation cancelled"));
    cmdClose->setFocus();
    removeTemporaryWavs();
    MsgBox(QStringLiteral("Operation cancelled."), mb::OkOnly, QStringLiteral("Mellowin"));
}

void frmBurn::cmdClose_Click() {
    lngWrittenTrack = 0;
    bActivated = true;  // a close must not start the job again through a late activation
    ClearWriterBusy();
    close();
}

void frmBurn::closeEvent(QCloseEvent* event) {
    event->accept();
    Form_Unload();
}

void frmBurn::Form_Unload() {
    // A closed window ends its job: a write still building its image stops and leaves no
    // image behind, and the program does not linger on without a window.
    closing_ = true;
    DVDEngineX1.abort();
    Timer1.setEnabled(false);
    TimerNextConversion.setEnabled(false);
    DVDEngineX1.dataFiles().prepare();
    mobjDevice.reset();
    ClearWriterBusy();
    removeTemporaryWavs();
}

bool frmBurn::IsDataDisc() const {
    return settingsValue(settings::kWriteCDdata) == QLatin1String("True");
}

bool frmBurn::IsTestWrite() const {
    return settingsValue(settings::kWriteCDtest) == QLatin1String("True");
}

int frmBurn::GetWriterIndex() {
    const QString text = settingsValue(settings::kWriteCDidx).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) throw platform::errors::Error(13, QStringLiteral("Type mismatch"));
    lngWriterIndex = value;
    return value;
}

void frmBurn::ClearWriterBusy() {
    try {
        platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
            .setValue(settings::kWriterBusy.section(), settings::writerBusyKey(lngWriterIndex),
                      QString());
    } catch (...) {
    }
}

// ---- Rows and files -----------------------------------------------------------------------

int frmBurn::rowCount() const {
    return grdBurnList->ListItems().Count();
}

QString frmBurn::cell(int row, int subItem) const {
    auto item = grdBurnList->ListItems().Item(row);
    return subItem == 0 ? item.Text() : item.SubItems(subItem);
}

void frmBurn::setCell(int row, int subItem, const QString& text) {
    grdBurnList->ListItems().Item(row).setSubItems(subItem, text);
}

void frmBurn::setRowIcons(int row, int icon) {
    auto item = grdBurnList->ListItems().Item(row);
    item.setIcon(icon);
    item.setSmallIcon(icon);
}

void frmBurn::selectRow(int row) {
    grdBurnList->setSelectedItem(grdBurnList->ListItems().Item(row));
}

QString frmBurn::sourcePath(int row) const {
    return Quillane::gIPodRoot.left(2) + cell(row, kColumnFilename);
}

QString frmBurn::Getpath_TEMP() const {
    return ModMainCode::GetTempFolder();
}

QString frmBurn::wavFolder() {
    if (wavFolder_.isEmpty()) {
        // Each run keeps its WAV files in a folder of its own, so that two workers writing at
        // the same time never share a file name.
        const QString temp = platform::fs::nativePath(Getpath_TEMP());
        QTemporaryDir dir((temp.isEmpty() ? QDir::tempPath() : temp) +
                          QStringLiteral("/Quillane-burn-XXXXXX"));
        dir.setAutoRemove(false);
        if (dir.isValid()) wavFolder_ = dir.path();
    }
    return wavFolder_;
}

QString frmBurn::nextWavPath() {
    const QString folder = wavFolder();
    const QString path = QString::fromStdString(platform::fs::toWindows(folder.toStdString())) +
                         QStringLiteral("\\I") + QString::number(lngWavNumber) +
                         QStringLiteral(".wav");
    ++lngWavNumber;
    return path;
}

void frmBurn::removeTemporaryWavs() {
    if (wavFolder_.isEmpty()) return;
    QDir(wavFolder_).removeRecursively();
    wavFolder_.clear();
}

bool frmBurn::loadSong(int row, const QString& target) {
    ActiveSoundRecorder1.SoundEditor.CloseSound();
    ActiveSoundRecorder1.SetSessionMode(0);
    return ActiveSoundRecorder1.LoadSoundFile(44100, 2, 16, target, sourcePath(row)) == 0;
}

// ---- Write procedure ----------------------------------------------------------------------

void frmBurn::WriteDisc() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmBurn.Timer1_Timer"));
    gBurnAbort = false;
    // A job without songs (an empty or unreadable job file) writes nothing: an empty data
    // disc would waste a blank and still be reported as written.
    if (rowCount() == 0) {
        ClearWriterBusy();
        lblBurnInfo->setText(QStringLiteral("Nothing to write"));
        cmdAbort->hide();
        cmdClose->show();
        MsgBox(QStringLiteral("The disc job holds no songs. Nothing was written to the disc."),
               mb::OkOnly | mb::Exclamation, QStringLiteral("Mellowin"));
        return;
    }
    proc.step(2, [&] {
        bool ok = false;
        lngWriteSpeed = settingsValue(settings::kWriteCDspeed).toInt(&ok);
        if (!ok) throw platform::errors::Error(13, QStringLiteral("Type mismatch"));
    });
    proc.step(3, [&] {
        mobjDevice = DVDEngineX1.device(intWriterIndex);
        if (!mobjDevice)
            throw platform::errors::Error(5, QStringLiteral("Invalid procedure call or argument"));
    });
    proc.step(4, [&] {
        const QString volume = settingsValue(settings::kWriteCDVolName);
        DVDEngineX1.dataSettings().volumeName = volume;
        DVDEngineX1.audioSettings().volumeName = volume;
    });
    if (!IsDataDisc()) {
        proc.step(6, [&] {
            auto& s = DVDEngineX1.audioSettings();
            s.speed = lngWriteSpeed;
            s.underrunProof =
                mobjDevice && mobjDevice->capability(platform::disc::CapUnderrunProof);
            s.testWrite = IsTestWrite();
        });
        if (!CheckWriteDiscAudio()) return;
        const QString wav = nextWavPath();
        setCell(lngCurrentRow, kColumnWavLoc, wav);
        QFile::remove(platform::fs::nativePath(wav));
        setRowIcons(lngCurrentRow, kIconConverting);
        if (gBurnAbort) {
            CancelJob();
            return;
        }
        lblBurnInfo->setText(QStringLiteral("Converting Song..."));
        DoEvents();
        if (lngCurrentRow > rowCount() || !loadSong(lngCurrentRow, QString())) {
            MsgBox(QStringLiteral("Cannot load file ") +
                       (lngCurrentRow <= rowCount() ? sourcePath(lngCurrentRow) : QString()),
                   mb::OkOnly, QStringLiteral("Error"));
            ClearWriterBusy();
        }
        return;
    }
    progConversion->setValue(100);
    progTrackWrite->setValue(100);
    proc.step(12, [&] {
        auto& s = DVDEngineX1.dataSettings();
        s.speed = lngWriteSpeed;
        s.underrunProof = mobjDevice && mobjDevice->capability(platform::disc::CapUnderrunProof);
        s.testWrite = IsTestWrite();
    });
    clsAudioFile tags;
    QElapsedTimer sinceYield;
    sinceYield.start();
    for (int row = 1; row <= rowCount(); ++row) {
        // Reading the tags of thousands of songs takes a while: Cancel and Close are heard
        // between songs.
        if (sinceYield.elapsed() >= 50) {
            DoEvents();
            sinceYield.restart();
            if (gBurnAbort || closing_) break;
        }
        proc.step(13, [&] {
            const QString source = sourcePath(row);
            const bool read = tags.LoadInfo(source);
            const QString name =
                modMutex::DataDiscName(cell(row, 0), read, tags.title, cell(row, kColumnFilename));
            DVDEngineX1.dataFiles().addFile(platform::fs::nativePath(source), name);
        });
    }
    if (closing_) return;
    if (gBurnAbort) {
        CancelJob();
        ClearWriterBusy();
        return;
    }
    if (!DVDEngineX1.writeData(mobjDevice)) {
        MsgBox(QStringLiteral("Disc Write could not be started."), mb::OkOnly | mb::Critical,
               QStringLiteral("Error"));
        cmdAbort->hide();
        cmdClose->show();
    }
}

bool frmBurn::CheckWriteDiscAudio() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmBurn.CheckWriteDiscAudio"));
    if (!mobjDevice) return false;
    mobjDevice->refresh(false);
    const auto& media = mobjDevice->media();
    if (!(media.mediaType != 0 && media.open && media.discStatus == 0)) {
        MsgBox(QStringLiteral("Please insert a blank disc before continuing!"), mb::Information,
               QStringLiteral("Mellowin"));
        return false;
    }
    const std::int64_t freeBlocks = mobjDevice->freeBlocks(false);
    const std::int64_t needed = DVDEngineX1.audioImageBlocks();
    if (std::int32_t(freeBlocks) < std::int32_t(needed)) {
        MsgBox(QStringLiteral("Free Space on the loaded disc is ") +
                   modBurnTexts::TimeText(freeBlocks) +
                   QStringLiteral("\r\nThis audio image requires ") +
                   modBurnTexts::TimeText(needed) + QStringLiteral(" of Free Space!"),
               mb::Information, QStringLiteral("Mellowin"));
        return false;
    }
    return true;
}

bool frmBurn::CheckDataDiscSpace() {
    if (!mobjDevice) return false;
    mobjDevice->refresh(true);
    const auto& media = mobjDevice->media();
    if (media.mediaType != 0 && media.open) {
        const double freeBytes = double(mobjDevice->freeBlocks(true)) * DVDEngineX1.bytesPerBlock();
        const double needed = DVDEngineX1.dataImageBytes();
        if (freeBytes < needed) {
            MsgBox(QStringLiteral("Free Space on the loaded disc is ") +
                       modDiscTexts::ConvertBytesToMBString(freeBytes) +
                       QStringLiteral("!\r\nThis data image requires ") +
                       modDiscTexts::ConvertBytesToMBString(needed) +
                       QStringLiteral(" of Free Space!"),
                   mb::Information, QStringLiteral("Mutex"));
            return false;
        }
        return true;
    }
    MsgBox(QStringLiteral("Please Insert Writable Media before continuing!"), mb::Information,
           QStringLiteral("Mutex"));
    return false;
}

// ---- Conversion chain ---------------------------------------------------------------------

void frmBurn::RecordingStarted() {
    lblBurnInfo->setText(QStringLiteral("Rebuilding audio file structure..."));
    if (lngCurrentRow >= 1 && lngCurrentRow <= rowCount()) {
        setRowIcons(lngCurrentRow, kIconConverting);
        selectRow(lngCurrentRow);
    }
    progConversion->setValue(0);
}

void frmBurn::RecordingSize(int size) {
    lblBurnInfo->setText(QStringLiteral("Created audio file of size: ") + QString::number(size));
}

void frmBurn::RecordingStopped(int result) {
    if (result == 1) {
        Amp3dj1.LoadSoundFromRecorder(0, &ActiveSoundRecorder1);
        return;
    }
    const int code = ActiveSoundRecorder1.LastErrorCode();
    MsgBox(QStringLiteral("Failed to generate audio file structure.\r\n\r\nSong: ") +
               (lngCurrentRow <= rowCount() ? cell(lngCurrentRow, 0) : QString()) +
               QStringLiteral("\r\nReason: ") + modBurnTexts::RecorderErrorText(code),
           mb::OkOnly, QStringLiteral("Mellowin"));
    cmdAbort_Click();
}

void frmBurn::SoundLoaded() {
    if (gBurnAbort) {
        CancelJob();
        return;
    }
    const int k = lngCurrentRow;
    if (Amp3dj1.ExportSound(0, cell(k, kColumnWavLoc), 0, -1) != 0) {
        MsgBox(QStringLiteral("There was an error trying to export the MP3 to a WAV audio file. "
                              "Please check available space and restart the application."),
               mb::OkOnly, QStringLiteral("Mellowin"));
        close();
        return;
    }
    selectRow(k);
    const auto selected = grdBurnList->SelectedItem();
    if (selected) lngCurrentRow = selected.Index();
    if (lngCurrentRow >= 1) progTrackWrite->setValue(percentOf(lngCurrentRow, rowCount()));
    DoEvents();
}

void frmBurn::ExportStarted() {
    lblBurnInfo->setText(QStringLiteral("Writing song to temp file..."));
    progConversion->setValue(0);
    DoEvents();
}

void frmBurn::ExportPerc(int percent) {
    if (gBurnAbort && !cmdClose->isVisible()) {
        CancelJob();
        return;
    }
    if (percent % 10 == 0) progConversion->setValue(percent);
    if (gBurnAbort) {
        Amp3dj1.CancelExport(0);
        cmdAbort->hide();
        cmdClose->show();
    }
}

void frmBurn::ExportDone() {
    if (gBurnAbort) {
        CancelJob();
        return;
    }
    progConversion->setValue(100);
    lblBurnInfo->setText(QStringLiteral("Temp file export complete..."));
    TimerNextConversion.setEnabled(true);
}

void frmBurn::TimerNextConversion_Timer() {
    TimerNextConversion.setEnabled(false);
    const int k = lngCurrentRow;
    grdBurnList->ListItems().Item(k).EnsureVisible();
    setRowIcons(k, kIconConverting);
    if (gBurnAbort) {
        CancelJob();
        return;
    }
    progConversion->setValue(100);
    setRowIcons(k, kIconConverted);
    lngCurrentRow = k + 1;
    if (lngCurrentRow <= rowCount()) {
        const QString wav = nextWavPath();
        setCell(lngCurrentRow, kColumnWavLoc, wav);
        if (!loadSong(lngCurrentRow, wav))
            MsgBox(QStringLiteral("Cannot load file ") + sourcePath(lngCurrentRow), mb::OkOnly,
                   QStringLiteral("Mellowin"));
        return;
    }
    progConversion->setValue(100);
    progTrackWrite->setValue(100);
    QString refused = QStringLiteral(
        "Files which have an invalid file format and will not be written to the CD.  This is a "
        "common error is the source file has become corrupted or has a very low compression "
        "level like 64k:\r\n\r\n");
    bool anyRefused = false;
    for (int i = 1; i <= rowCount(); ++i) {
        const QString title = cell(i, 0);
        if (DVDEngineX1.addAudioTrack(platform::fs::nativePath(cell(i, kColumnWavLoc)), title) ==
            0) {
            lblBurnInfo->setText(title + QStringLiteral(" invalid file format."));
            refused += title + QStringLiteral("\r\n");
            anyRefused = true;
        }
    }
    if (anyRefused && MsgBox(refused + QStringLiteral("Do you want to continue?"), mb::YesNo,
                             QStringLiteral("File error")) != mb::Yes) {
        cmdAbort_Click();
        return;
    }
    if (!CheckDataDiscSpace()) return;
    for (;;) {
        mobjDevice->refresh(true);
        const int type = mobjDevice->media().mediaType;
        const bool accepted = type == 9 || type == 10 || (type > 16 && type != 255);
        if (accepted) break;
        if (MsgBox(QStringLiteral("Please insert a writable Audio CD."), mb::RetryCancel,
                   QStringLiteral("Invalid disc in drive")) != mb::Retry) {
            cmdAbort_Click();
            return;
        }
    }
    if (!DVDEngineX1.writeAudio(mobjDevice))
        MsgBox(QStringLiteral("Disc Write could not be started."), mb::OkOnly | mb::Critical,
               QStringLiteral("Mellowin"));
}

// ---- Engine events ------------------------------------------------------------------------

void frmBurn::WriteProgress(int totalPercent, int track, int trackPercent, int status) {
    if (gBurnAbort) DVDEngineX1.abort();
    const QString text = modBurnTexts::WriteStatusText(status, track);
    switch (status) {
        case 0:
            lblBurnInfo->setText(text);
            cmdAbort->show();
            cmdClose->hide();
            break;
        case 1:
        case 2:
            cmdAbort->show();
            cmdClose->hide();
            break;
        case 3:
            cmdAbort->show();
            cmdClose->hide();
            ProgTotalTrackWritten->setValue(totalPercent);
            progTrackProgress->setValue(trackPercent);
            lblBurnInfo->setText(text);
            if (track >= 1 && track <= rowCount()) {
                if (!grdBurnList->ListItems().Item(track).Selected()) selectRow(track);
                if (track != lngWrittenTrack) {
                    if (!IsDataDisc()) setRowIcons(track, kIconWriting);
                    lngWrittenTrack = track;
                    grdBurnList->ListItems().Item(track).EnsureVisible();
                }
            }
            break;
        // Cancel stays usable through lead-in, track closes and lead-out: the engine stops a
        // running write at any of them, and a user who sees a wrong disc being written must
        // be able to stop it. It is greyed only by the user's own click.
        case 4:
            lblBurnInfo->setText(text);
            break;
        case 5:
            cmdAbort->show();
            cmdClose->hide();
            if (IsDataDisc()) ProgTotalTrackWritten->setValue(50);
            lblBurnInfo->setText(text);
            break;
        case 6:
        case 8:
            lblBurnInfo->setText(text);
            break;
        case 9:
            cmdAbort->setEnabled(false);
            cmdClose->setEnabled(false);
            lblBurnInfo->setText(text);
            removeTemporaryWavs();
            for (XP_ProgressBar* b : {progTrackWrite, ProgTotalTrackWritten, progTrackProgress})
                b->setValue(100);
            MsgBox(DVDEngineX1.dataVerified() ? QStringLiteral("Write and Verify Complete!")
                                              : QStringLiteral("Write Complete!"),
                   mb::OkOnly | mb::Information, QStringLiteral("Mellowin"));
            for (XP_ProgressBar* b :
                 {progConversion, ProgTotalTrackWritten, progTrackProgress, progTrackWrite})
                b->setValue(100);
            cmdAbort->hide();
            cmdClose->show();
            cmdClose->setEnabled(true);
            break;
        case 10:
            lblBurnInfo->setText(text);
            removeTemporaryWavs();
            progTrackWrite->setValue(100);
            ProgTotalTrackWritten->setValue(100);
            cmdAbort->hide();
            cmdClose->show();
            MsgBox(QStringLiteral("Write Cancelled!"), mb::OkOnly | mb::Information,
                   QStringLiteral("Mellowin"));
            break;
        case 11:
            lblBurnInfo->setText(text);
            removeTemporaryWavs();
            MsgBox(modBurnTexts::kWriteErrorCauses, mb::OkOnly, QStringLiteral("Mellowin"));
            cmdAbort_Click();
            break;
        default:
            break;
    }
}

void frmBurn::FileWarning(int code, const QString& fileName, const QString& description) {
    MsgBox(QStringLiteral("File Warning(%1):").arg(code) + fileName + QStringLiteral("\r\n") +
               description,
           mb::OkCancel | mb::Exclamation, QStringLiteral("Mellowin"));
    lblBurnInfo->setText(QStringLiteral("File Warning!"));
}

void frmBurn::WriteError(const platform::disc::ErrorInfo& error) {
    MsgBox(modBurnTexts::GetWriteErrorMsg(error), mb::OkOnly | mb::Critical);
}

void frmBurn::VerifyStarted(int files) {
    lblBurnInfo->setText(QStringLiteral("Auto-Verify... %1 new files.").arg(files));
}

void frmBurn::VerifyResult(int compared, int matched) {
    lblBurnInfo->setText(
        QStringLiteral("Auto-Verify...Complete (%1 of %2 MATCHED)").arg(matched).arg(compared));
}

void frmBurn::ItemAdded(const QString& name) {
    lblBurnInfo->setText(QStringLiteral("Adding....") + name);
}

void PlugBurnWindow() {
    setBurnWindowFactory([] {
        auto w = std::make_unique<frmBurn>();
        w->Form_Load();
        return std::unique_ptr<JobWindow>(std::move(w));
    });
}
