/*
 * Builds a fixed-size dialog from a table of rows, fills it from the iPod's Mellowin.ini and
 * writes the edited values back. showWindow keeps at most one dialog alive: it constructs it, runs
 * Form_Load and then shows it without blocking. OK goes through storeSettings, which tidies the
 * texts, checks the port, writes the ini and then config.xml, and reports the port to the
 * callback. Both ways of closing ask the same CloseDelay, so the dialog is not freed while OK is
 * still at work.
 */
#include "main/streaming/frm_stream_info.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <algorithm>

#include "common/globals.h"
#include "common/ini.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "main/streaming/stream_files.h"
#include "platform/errors/errors.h"
#include "platform/fs/native_path.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace streaming {

namespace {

using platform::gdi::twipsToWholePixels;

// The QPointer turns null by itself when the closed dialog is deleted, which is how showWindow
// knows to build a new one.
QPointer<frmStreamInfo>& instance() {
    static QPointer<frmStreamInfo> dialog;
    return dialog;
}

// Joined without a separator: the root "E:" gives "E:Mellowin.ini". The path of config.xml is
// formed the same way.
QString iniFile(const QString& root) {
    return root + QStringLiteral("Mellowin.ini");
}

using designed::kept;
using Window = StreamInfoControls;
using Row = designed::Row<Window>;

QWidget* intro(Window&, QWidget* container) {
    auto* text = new QLabel(container);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return text;
}
// Any text may be typed, but NoInsert keeps Enter from adding it to the entries.
QComboBox* entryList(QWidget* container) {
    auto* box = new QComboBox(container);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}
// The text given here is the default that stays when Form_Load finds no stored name; the url and
// port fields work alike.
QWidget* name(Window& w, QWidget* container) {
    return w.txtName = new QLineEdit(QStringLiteral("Mellowin Radio"), container);
}
QWidget* genre(Window& w, QWidget* container) {
    return w.txtGenre = entryList(container);
}
QWidget* url(Window& w, QWidget* container) {
    return w.TxtUrl = new QLineEdit(makerWebAddress(), container);
}
QWidget* bitrate(Window& w, QWidget* container) {
    return w.cboMP3Bitrate = entryList(container);
}
QWidget* port(Window& w, QWidget* container) {
    w.txtPort = new QLineEdit(QStringLiteral("5555"), container);
    w.txtPort->setAlignment(Qt::AlignRight);
    return w.txtPort;
}
// A field's caption, made after the field it names.
template <auto Field>
QWidget* captionOf(Window& w, QWidget* container) {
    // The member is read while the row is being built, so a caption row placed ahead of its field
    // would get a null buddy.
    auto* label = new QLabel(container);
    label->setBuddy(w.*Field);
    return label;
}
QWidget* ok(Window& w, QWidget* container) {
    w.cmdOK = new QPushButton(container);
    w.cmdOK->setDefault(true);
    return w.cmdOK;
}

// The designed window, in twips: the fields, then their captions, then the buttons (the
// captions and buttons go by their members alone).
constexpr designed::Place kWindow{0, 0, 5430, 4560};
// Row order matters: captions need their fields to exist. Fields stand 450 twips apart and each
// caption 45 below its field's top, as 1320 and 1365 for the name. Fields and Cancel share the
// right edge 5295 (1500 + 3795 and 4080 + 1215).
const Row kLayout[] = {
    {{"",
      {120, 120, 5175, 1095},
      "The  Stream server needs some basic information to provide the client. If you are "
      "running a radio station, give it a name, genre and url to your web site. You need to "
      "provide the bit rate even if your MP3 bit rates are different"},
     intro},
    {{"txtName", {1500, 1320, 3795, 315}, "", "Name of your streaming service"}, name},
    {{"txtGenre", {1500, 1770, 3795, 315}, "", "Genre of your music or show"}, genre},
    {{"TxtUrl", {1500, 2220, 3795, 315}, "", "URL to your web site"}, url},
    {{"cboMP3Bitrate", {1500, 2670, 3795, 315}, "", "Let clients know the bitrate of your music"},
     bitrate},
    {{"txtPort",
      {1500, 3120, 3795, 315},
      "",
      "Set port number for clients like media player can connect"},
     port},
    {{"", {120, 1365, 1335, 225}, "Name"}, captionOf<&Window::txtName>},
    {{"", {120, 1815, 1335, 225}, "Genre"}, captionOf<&Window::txtGenre>},
    {{"", {120, 2265, 1335, 225}, "Url"}, captionOf<&Window::TxtUrl>},
    {{"", {120, 2715, 1335, 225}, "MP3 Bit rate"}, captionOf<&Window::cboMP3Bitrate>},
    {{"", {120, 3165, 1335, 225}, "Port"}, captionOf<&Window::txtPort>},
    {{"", {2775, 3720, 1215, 420}, "&Ok", "Click ok to save changes and close this screen"}, ok},
    {{"", {4080, 3720, 1215, 420}, "&Cancel", "Click cancel to close this sreen"},
     kept<&Window::cmdCancel>},
};

}  // namespace

// Only a reference to the identity is kept, so it must outlive the dialog. The stored values are
// not read here; that is left to Form_Load.
frmStreamInfo::frmStreamInfo(const ModMainCode::IPodIdentity& ipod, QWidget* parent)
    : QDialog(parent), ipod_(ipod) {
    setObjectName(QStringLiteral("frmStreamInfo"));
    setWindowTitle(QStringLiteral("Stream info"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // At 15 twips to the pixel, 5430 x 4560 comes to 362 x 304 pixels.
    setFixedSize(twipsToWholePixels(kWindow.width), twipsToWholePixels(kWindow.height));
    setFont(QFont(QStringLiteral("DejaVu Sans"), 8));

    // The control members are null until this call fills them, so the connections have to follow
    // it.
    designed::build<Window>(*this, this, kLayout);
    connect(cmdOK, &QPushButton::clicked, this, &frmStreamInfo::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmStreamInfo::cmdCancel_Click);
}

void frmStreamInfo::Form_Load() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmStreamInfo.Form_Load"));
    proc.step(2, [&] {
        // The list keeps its entries in alphabetical order, whatever order they came in.
        QStringList genres = genreNames();
        // A stable sort, so names that differ only in case keep the order they came in.
        std::stable_sort(genres.begin(), genres.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        txtGenre->clear();
        txtGenre->addItems(genres);
        // Filling an empty combo box makes its first entry current; -1 undoes that, so the last
        // step can tell whether a stored genre was found.
        txtGenre->setCurrentIndex(-1);
    });
    proc.step(4, [&] {
        cboMP3Bitrate->clear();
        cboMP3Bitrate->addItems(bitrateEntries());
        cboMP3Bitrate->setCurrentIndex(0);
        // Changes the text shown but not the entry chosen, and holds unless a stored bit rate
        // selects an entry below.
        cboMP3Bitrate->setEditText(QStringLiteral("Best Quality (320 kbps)"));
    });
    Ambertrail::INI ini;
    ini.setFileName(iniFile(ipod_.root));
    QString value;
    proc.step(6, [&] {
        if (ini.ReadValue(settings::kStreamPort.section(), settings::kStreamPort.key(), value))
            txtPort->setText(value);
    });
    proc.step(8, [&] {
        // The steps share this variable, so it is emptied to keep one setting's text out of the
        // next.
        value.clear();
        if (ini.ReadValue(settings::kStreamName.section(), settings::kStreamName.key(), value))
            txtName->setText(value);
    });
    proc.step(10, [&] {
        value.clear();
        if (ini.ReadValue(settings::kStreamUrl.section(), settings::kStreamUrl.key(), value))
            TxtUrl->setText(value);
    });
    proc.step(12, [&] {
        value.clear();
        if (!ini.ReadValue(settings::kStreamGenre.section(), settings::kStreamGenre.key(), value))
            return;
        // The match is exact, case included; without one the index stays at -1 for the last step
        // to settle.
        for (int i = 0; i < txtGenre->count(); ++i)
            if (txtGenre->itemText(i) == value) {
                txtGenre->setCurrentIndex(i);
                break;
            }
    });
    proc.step(14, [&] {
        value.clear();
        if (!ini.ReadValue(settings::kStreamBitrate.section(), settings::kStreamBitrate.key(),
                           value))
            return;
        // The stored value is only a part of an entry's text: "320" is found in "Best Quality (320
        // kbps)". The first entry containing it wins, and an empty value, being contained in any
        // text, selects the first.
        for (int i = 0; i < cboMP3Bitrate->count(); ++i)
            if (cboMP3Bitrate->itemText(i).contains(value, Qt::CaseInsensitive)) {
                cboMP3Bitrate->setCurrentIndex(i);
                break;
            }
    });
    proc.step(16, [&] {
        // Falls back to the alphabetically first genre; the count check covers an empty list.
        if (txtGenre->currentIndex() < 0 && txtGenre->count() > 0) txtGenre->setCurrentIndex(0);
    });
}

// Closes only after storeSettings has returned and its Busy guard is gone; a close from inside it
// would be put off.
void frmStreamInfo::cmdOk_Click() {
    if (storeSettings()) close();
}

// A close that comes while OK runs (a message it shows) would free the dialog under it; it
// waits instead, and what OK was storing is stored.
bool frmStreamInfo::storeSettings() {
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmStreamInfo.cmdOk_Click"));
    // Keeps OK from being pressed again while a message is open. Only the refused port enables the
    // buttons again, since success ends in a close.
    cmdOK->setEnabled(false);
    cmdCancel->setEnabled(false);
    // Turns double quotes into single ones: My "Best" Mix becomes My 'Best' Mix. The port is not
    // passed through it.
    const auto apostrophes = [](QString s) {
        return s.replace(QLatin1Char('"'), QLatin1Char('\''));
    };
    txtName->setText(apostrophes(txtName->text()));
    TxtUrl->setText(apostrophes(TxtUrl->text()));
    txtGenre->setEditText(apostrophes(txtGenre->currentText()));
    cboMP3Bitrate->setEditText(apostrophes(cboMP3Bitrate->currentText()));

    // A port the server cannot listen on is never stored: the buttons come back so the
    // user can correct it and press OK again.
    const QString problem = portProblem(txtPort->text());
    if (!problem.isEmpty()) {
        platform::ui::MsgBox(problem);
        cmdOK->setEnabled(true);
        cmdCancel->setEnabled(true);
        txtPort->setFocus();
        return false;
    }
    // A text of spaces alone counts as empty. The defaults go into the controls themselves,
    // because the settings are read back from there below.
    if (txtName->text().trimmed().isEmpty()) txtName->setText(QStringLiteral("Mellowin radio"));
    if (TxtUrl->text().trimmed().isEmpty()) TxtUrl->setText(makerWebAddress());
    if (txtGenre->currentText().trimmed().isEmpty())
        txtGenre->setEditText(QStringLiteral("Various"));
    const QString bitrate = bitrateNumber(cboMP3Bitrate->currentText());

    StationSettings s;
    s.name = txtName->text().trimmed();
    s.url = TxtUrl->text().trimmed();
    s.genre = txtGenre->currentText().trimmed();
    s.bitrate = bitrate;
    s.port = txtPort->text().trimmed();
    // The ini is written before the next step fills in a missing bit rate, so an empty one is
    // stored there as empty.
    proc.step(20, [&] {
        Ambertrail::INI ini;
        ini.setFileName(iniFile(ipod_.root));
        ini.WriteValue(settings::kStreamName.section(), settings::kStreamName.key(), s.name);
        ini.WriteValue(settings::kStreamUrl.section(), settings::kStreamUrl.key(), s.url);
        ini.WriteValue(settings::kStreamGenre.section(), settings::kStreamGenre.key(), s.genre);
        ini.WriteValue(settings::kStreamBitrate.section(), settings::kStreamBitrate.key(),
                       s.bitrate);
        ini.WriteValue(settings::kStreamPort.section(), settings::kStreamPort.key(), s.port);
    });
    proc.step(22, [&] {
        // Only config.xml receives this fallback of 192.
        if (s.bitrate.isEmpty()) s.bitrate = QStringLiteral("192");
        // An empty native path means the file's place was not found, and a true result from
        // WriteFileWhole means the write failed; both end in the same error.
        const QString file = platform::fs::nativePath(ipod_.root + QStringLiteral("config.xml"));
        if (file.isEmpty() || ModMainCode::WriteFileWhole(file.toStdString(), configXml(s)))
            throw std::runtime_error("Path/File access error");
    });
    platform::ui::MsgBox(
        QStringLiteral("Stop and restart the stream server to apply the changes."));
    // The callback may be empty, and it gets the field's text untrimmed, unlike the stored port.
    if (portChanged) portChanged(txtPort->text());
    return true;
}

void frmStreamInfo::cmdCancel_Click() {
    close();
}

// While OK is at work the event is ignored and the dialog stays open; closeDelay_ holds the call
// that closes it later.
void frmStreamInfo::closeEvent(QCloseEvent* event) {
    if (!closeDelay_.closeNow()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches a QDialog through reject, not through the Cancel button, so the delay has to be
// asked here as well.
void frmStreamInfo::reject() {
    if (closeDelay_.closeNow()) QDialog::reject();
}

// When a dialog is already open it is only brought to the front: the identity and callback passed
// in are then not used, and edits in progress are not reloaded.
frmStreamInfo* frmStreamInfo::showWindow(const ModMainCode::IPodIdentity& ipod,
                                         std::function<void(const QString&)> portChanged) {
    auto& dialog = instance();
    if (!dialog) {
        dialog = new frmStreamInfo(ipod, nullptr);
        // Closing frees the dialog, so a pointer returned from here must not be kept past that.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->portChanged = std::move(portChanged);
        dialog->Form_Load();
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

frmStreamInfo* frmStreamInfo::openWindow() {
    return instance();
}

}  // namespace streaming
