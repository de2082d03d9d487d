/*
 * Builds four small modal dialogs from tables of control rows and turns what the user enters into
 * a stored answer. Each constructor sets up the window, builds the rows, which fills the control
 * pointers, and only then sets start values and connects the buttons. OK copies the answer from
 * the controls into members before it accepts, so the caller can read it once the dialog has
 * closed. Cancel leaves or restores the value that stands for no answer. The encoder dialog also
 * queries the recorder while it is open.
 */
#include "main/editor/editor_dialogs.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

#include "controls/choice_box.h"
#include "main/editor/editor_logic.h"
#include "platform/media/recorder.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace editor {

namespace {
using platform::gdi::twipsToWholePixels;
// Centred, with no close box: OK and Cancel are the only ways out.
void setUp(QDialog* d, const char* name, const char* caption, int width, int height) {
    d->setObjectName(name);
    d->setWindowTitle(caption);
    // CustomizeWindowHint turns off the default title bar buttons, so just the hints listed here
    // apply.
    d->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    d->setFixedSize(twipsToWholePixels(width), twipsToWholePixels(height));
    d->setModal(true);
}
using designed::kept;
using designed::unkept;

// The designed dialogs, in twips, in the order their controls stack and take the focus.
const designed::Row<SilenceControls> kSilence[] = {
    {{"", {120, 120, 3960, 255}, "Enter silence length in milliseconds"}, unkept<QLabel>},
    {{"TextSilenceLength", {120, 480, 3960, 315}, "", "1000 = 1 second"},
     kept<&SilenceControls::TextSilenceLength>},
    {{"CommandOK",
      {120, 1080, 1320, 420},
      "&Ok",
      "Click Ok to accept new value and close this screen"},
     kept<&SilenceControls::CommandOK>},
    {{"CommandCancel", {2760, 1080, 1320, 420}, "&Cancel", "Click cancel to close this screen"},
     kept<&SilenceControls::CommandCancel>},
};
// A row whose control the code uses later names the struct member that receives its pointer; a
// plain caption has no name and goes through unkept. A new control that the code must reach needs
// both a member in the struct and a row here.
const designed::Row<BackgroundFileControls> kBackgroundFile[] = {
    {{"", {120, 120, 5760, 255}, "Enter sound file's full pathname or press the Browse button"},
     unkept<QLabel>},
    {{"TextPathname", {120, 480, 5160, 315}}, kept<&BackgroundFileControls::TextPathname>},
    {{"CommandBrowse", {5400, 465, 480, 345}, "..."}, kept<&BackgroundFileControls::CommandBrowse>},
    {{"CheckLoop", {120, 960, 3000, 315}, "Apply in loop"},
     kept<&BackgroundFileControls::CheckLoop>},
    {{"CommandOK", {3120, 1440, 1320, 420}, "&Ok"}, kept<&BackgroundFileControls::CommandOK>},
    {{"CommandCancel", {4560, 1440, 1320, 420}, "&Cancel"},
     kept<&BackgroundFileControls::CommandCancel>},
};
const designed::Row<UrlControls> kUrl[] = {
    {{"", {120, 120, 5760, 255}, "Enter a valid URL (HTTP, FTP or MMS)"}, unkept<QLabel>},
    {{"TextURL", {120, 480, 5760, 315}}, kept<&UrlControls::TextURL>},
    {{"CommandOK", {3120, 1080, 1320, 420}, "&Ok", "Accept change and close screen"},
     kept<&UrlControls::CommandOK>},
    {{"CommandCancel", {4560, 1080, 1320, 420}, "&Cancel", "Close this screen"},
     kept<&UrlControls::CommandCancel>},
};
// Both lists start empty; the constructor and FillCodecFormats supply their items from the
// recorder.
const designed::Row<CodecChoiceControls> kCodecChoice[] = {
    {{"", {120, 120, 5160, 255}, "Audio Encoder  (Codec)"}, unkept<QLabel>},
    {{"ComboCodecs", {120, 400, 5160, 315}}, kept<&CodecChoiceControls::ComboCodecs>},
    {{"", {120, 840, 5160, 255}, "Audio Encoder Format"}, unkept<QLabel>},
    {{"ComboCodecFormats", {120, 1120, 5160, 315}}, kept<&CodecChoiceControls::ComboCodecFormats>},
    {{"CommandOK", {2520, 1920, 1320, 420}, "&Ok", "Click Ok to save options"},
     kept<&CodecChoiceControls::CommandOK>},
    {{"CommandCancel", {3960, 1920, 1320, 420}, "&Cancel", "Click cancel to close this screen"},
     kept<&CodecChoiceControls::CommandCancel>},
};
}  // namespace

frmSilence::frmSilence(QWidget* parent) : QDialog(parent) {
    setUp(this, "frmSilence", "Silence length", 4200, 1800);
    // Must come before the first use of TextSilenceLength or the buttons, whose pointers are null
    // until the rows are built.
    designed::build<SilenceControls>(*this, this, kSilence);
    TextSilenceLength->setText("1000");
    TextSilenceLength->setAlignment(Qt::AlignRight);
    // Only digits can be typed.
    TextSilenceLength->setValidator(new QIntValidator(0, INT_MAX, TextSilenceLength));
    CommandOK->setDefault(true);
    m_nSilenceLengthInMs = -1;
    connect(CommandOK, &QPushButton::clicked, this, &frmSilence::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The validator on the field still lets 0 or 3600001 through, so the range is checked here by
// ParseSilenceLength, which answers -1 for both.
void frmSilence::CommandOK_Click() {
    const int length = ParseSilenceLength(TextSilenceLength->text());
    if (length < 0) {
        // A length the editor cannot insert is refused here, not passed on.
        platform::ui::MsgBox(QStringLiteral("The silence length must be a whole number of "
                                            "milliseconds from 1 to %1.")
                                 .arg(kMaxSilenceMs),
                             platform::ui::mb::OkOnly);
        // The dialog stays open with the typed text in place, and the stored length remains -1.
        TextSilenceLength->setFocus();
        return;
    }
    m_nSilenceLengthInMs = length;
    accept();
}

frmChooseBackgroundFile::frmChooseBackgroundFile(QWidget* parent) : QDialog(parent) {
    setUp(this, "frmChooseBackgroundFile", "Choose background file", 6000, 2040);
    designed::build<BackgroundFileControls>(*this, this, kBackgroundFile);
    // Just the starting tick: loop() answers false until OK copies the box.
    CheckLoop->setChecked(true);
    connect(CommandBrowse, &QPushButton::clicked, this,
            &frmChooseBackgroundFile::CommandBrowse_Click);
    connect(CommandOK, &QPushButton::clicked, this, &frmChooseBackgroundFile::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmChooseBackgroundFile::CommandBrowse_Click() {
    const QString name =
        platform::ui::Dialogs::instance().openFile("Choose a sound file", SoundFileFilter(true));
    // An empty name means no file was picked; the path already typed is then kept.
    if (!name.isEmpty()) TextPathname->setText(name);
}

// The path is taken as typed, with no test that the file exists, and may be empty.
void frmChooseBackgroundFile::CommandOK_Click() {
    m_strPathname = TextPathname->text();
    m_bLoop = CheckLoop->Checked();
    accept();
}

frmUrl::frmUrl(QWidget* parent) : QDialog(parent) {
    setUp(this, "frmUrl", "Form1", 6000, 1680);
    designed::build<UrlControls>(*this, this, kUrl);
    TextURL->setText("http://");
    CommandOK->setDefault(true);
    TextURL->setSelection(0, static_cast<int>(TextURL->text().size()));
    connect(CommandOK, &QPushButton::clicked, this, &frmUrl::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &frmUrl::CommandCancel_Click);
}

void frmUrl::CommandOK_Click() {
    // Stored as typed, spaces included; IsReadableAddress is the test for a usable address.
    m_strUrl = TextURL->text();
    accept();
}

void frmUrl::CommandCancel_Click() {
    m_strUrl.clear();
    reject();
}

// The recorder is kept as a plain pointer and asked again at each change of encoder, so it must
// outlive the dialog.
frmACMCodecs::frmACMCodecs(platform::media::SoundRecorder* recorder, QWidget* parent)
    : QDialog(parent), r_(recorder) {
    setUp(this, "frmACMCodecs", "Choose an encoder and a format", 5400, 2520);
    designed::build<CodecChoiceControls>(*this, this, kCodecChoice);
    // The codec list is refreshed before it is counted, and the names are added in index order, so
    // a row in the combo box is also the recorder's codec index.
    r_->AcmCodecs.Refresh();
    const int n = static_cast<qint16>(r_->AcmCodecs.GetCodecCount());
    for (int i = 0; i < n; ++i) ComboCodecs->addItem(r_->AcmCodecs.GetCodecName(i));
    if (n > 0) ComboCodecs->setCurrentIndex(0);
    // The change signal is not connected yet, so the first format list is filled by hand.
    // Connecting afterwards keeps the adding of codecs from triggering extra fills. With no codec
    // the index is -1 and the list stays empty.
    FillCodecFormats(ComboCodecs->currentIndex());
    connect(ComboCodecs, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { FillCodecFormats(i); });
    connect(CommandOK, &QPushButton::clicked, this, [this] {
        // With no encoder listed there is nothing to choose: OK acts as Cancel.
        if (ComboCodecs->currentIndex() >= 0 && ComboCodecFormats->currentIndex() >= 0) {
            // Both indexes are stored together because a format number has meaning only within its
            // codec.
            chosenCodec_ = static_cast<qint16>(ComboCodecs->currentIndex());
            chosenFormat_ = static_cast<qint16>(ComboCodecFormats->currentIndex());
            accept();
        } else {
            reject();
        }
    });
    connect(CommandCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmACMCodecs::FillCodecFormats(int codec) {
    // Cleared before the early return, so formats of the previous encoder cannot remain. An
    // encoder without formats leaves the index at -1, and OK then rejects.
    ComboCodecFormats->clear();
    if (codec < 0) return;
    const int m = static_cast<qint16>(r_->AcmCodecs.GetFormatCount(codec));
    for (int j = 0; j < m; ++j) ComboCodecFormats->addItem(r_->AcmCodecs.GetFormatName(codec, j));
    if (m > 0) ComboCodecFormats->setCurrentIndex(0);
}

}  // namespace editor
