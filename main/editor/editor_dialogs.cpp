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
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace editor {

namespace {
using platform::gdi::twipsToWholePixels;
void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsToWholePixels(left), twipsToWholePixels(top), twipsToWholePixels(width),
                   twipsToWholePixels(height));
}
// Centred, with no close box: OK and Cancel are the only ways out.
void setUp(QDialog* d, const char* name, const char* caption, int width, int height) {
    d->setObjectName(name);
    d->setWindowTitle(caption);
    d->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    d->setFixedSize(twipsToWholePixels(width), twipsToWholePixels(height));
    d->setModal(true);
}
QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* tip) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    if (*tip) b->setToolTip(tip);
    return b;
}
}  // namespace

frmSilence::frmSilence(QWidget* parent) : QDialog(parent) {
    setUp(this, "frmSilence", "Silence length", 4200, 1800);
    place(new QLabel("Enter silence length in milliseconds", this), 120, 120, 3960, 255);
    TextSilenceLength = new QLineEdit("1000", this);
    TextSilenceLength->setObjectName("TextSilenceLength");
    TextSilenceLength->setAlignment(Qt::AlignRight);
    TextSilenceLength->setToolTip("1000 = 1 second");
    // Only digits can be typed.
    TextSilenceLength->setValidator(new QIntValidator(0, INT_MAX, TextSilenceLength));
    place(TextSilenceLength, 120, 480, 3960, 315);
    CommandOK =
        button(this, "CommandOK", "&Ok", "Click Ok to accept new value and close this screen");
    place(CommandOK, 120, 1080, 1320, 420);
    CommandCancel = button(this, "CommandCancel", "&Cancel", "Click cancel to close this screen");
    place(CommandCancel, 2760, 1080, 1320, 420);
    CommandOK->setDefault(true);
    m_nSilenceLengthInMs = -1;
    connect(CommandOK, &QPushButton::clicked, this, &frmSilence::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmSilence::CommandOK_Click() {
    const int length = ParseSilenceLength(TextSilenceLength->text());
    if (length < 0) {
        // A length the editor cannot insert is refused here, not passed on.
        platform::ui::MsgBox(QStringLiteral("The silence length must be a whole number of "
                                            "milliseconds from 1 to %1.")
                                 .arg(kMaxSilenceMs),
                             platform::ui::mb::OkOnly);
        TextSilenceLength->setFocus();
        return;
    }
    m_nSilenceLengthInMs = length;
    accept();
}

frmChooseBackgroundFile::frmChooseBackgroundFile(QWidget* parent) : QDialog(parent) {
    setUp(this, "frmChooseBackgroundFile", "Choose background file", 6000, 2040);
    place(new QLabel("Enter sound file's full pathname or press the Browse button", this), 120, 120,
          5760, 255);
    TextPathname = new QLineEdit(this);
    TextPathname->setObjectName("TextPathname");
    place(TextPathname, 120, 480, 5160, 315);
    CommandBrowse = button(this, "CommandBrowse", "...", "");
    place(CommandBrowse, 5400, 465, 480, 345);
    CheckLoop = new CheckBox_Zol(this);
    CheckLoop->setObjectName("CheckLoop");
    CheckLoop->setCaption("Apply in loop");
    CheckLoop->setChecked(true);
    place(CheckLoop, 120, 960, 3000, 315);
    CommandOK = button(this, "CommandOK", "&Ok", "");
    place(CommandOK, 3120, 1440, 1320, 420);
    CommandCancel = button(this, "CommandCancel", "&Cancel", "");
    place(CommandCancel, 4560, 1440, 1320, 420);
    connect(CommandBrowse, &QPushButton::clicked, this,
            &frmChooseBackgroundFile::CommandBrowse_Click);
    connect(CommandOK, &QPushButton::clicked, this, &frmChooseBackgroundFile::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmChooseBackgroundFile::CommandBrowse_Click() {
    const QString name =
        platform::ui::Dialogs::instance().openFile("Choose a sound file", SoundFileFilter(true));
    if (!name.isEmpty()) TextPathname->setText(name);
}

void frmChooseBackgroundFile::CommandOK_Click() {
    m_strPathname = TextPathname->text();
    m_bLoop = CheckLoop->Checked();
    accept();
}

frmUrl::frmUrl(QWidget* parent) : QDialog(parent) {
    setUp(this, "frmUrl", "Form1", 6000, 1680);
    place(new QLabel("Enter a valid URL (HTTP, FTP or MMS)", this), 120, 120, 5760, 255);
    TextURL = new QLineEdit("http://", this);
    TextURL->setObjectName("TextURL");
    place(TextURL, 120, 480, 5760, 315);
    CommandOK = button(this, "CommandOK", "&Ok", "Accept change and close screen");
    place(CommandOK, 3120, 1080, 1320, 420);
    CommandCancel = button(this, "CommandCancel", "&Cancel", "Close this screen");
    place(CommandCancel, 4560, 1080, 1320, 420);
    CommandOK->setDefault(true);
    TextURL->setSelection(0, static_cast<int>(TextURL->text().size()));
    connect(CommandOK, &QPushButton::clicked, this, &frmUrl::CommandOK_Click);
    connect(CommandCancel, &QPushButton::clicked, this, &frmUrl::CommandCancel_Click);
}

void frmUrl::CommandOK_Click() {
    m_strUrl = TextURL->text();
    accept();
}

void frmUrl::CommandCancel_Click() {
    m_strUrl.clear();
    reject();
}

frmACMCodecs::frmACMCodecs(platform::media::SoundRecorder* recorder, QWidget* parent)
    : QDialog(parent), r_(recorder) {
    setUp(this, "frmACMCodecs", "Choose an encoder and a format", 5400, 2520);
    place(new QLabel("Audio Encoder  (Codec)", this), 120, 120, 5160, 255);
    ComboCodecs = new QComboBox(this);
    ComboCodecs->setObjectName("ComboCodecs");
    place(ComboCodecs, 120, 400, 5160, 315);
    place(new QLabel("Audio Encoder Format", this), 120, 840, 5160, 255);
    ComboCodecFormats = new QComboBox(this);
    ComboCodecFormats->setObjectName("ComboCodecFormats");
    place(ComboCodecFormats, 120, 1120, 5160, 315);
    CommandOK = button(this, "CommandOK", "&Ok", "Click Ok to save options");
    place(CommandOK, 2520, 1920, 1320, 420);
    CommandCancel = button(this, "CommandCancel", "&Cancel", "Click cancel to close this screen");
    place(CommandCancel, 3960, 1920, 1320, 420);

    r_->AcmCodecs.Refresh();
    const int n = static_cast<qint16>(r_->AcmCodecs.GetCodecCount());
    for (int i = 0; i < n; ++i) ComboCodecs->addItem(r_->AcmCodecs.GetCodecName(i));
    if (n > 0) ComboCodecs->setCurrentIndex(0);
    FillCodecFormats(ComboCodecs->currentIndex());
    connect(ComboCodecs, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { FillCodecFormats(i); });
    connect(CommandOK, &QPushButton::clicked, this, [this] {
        // With no encoder listed there is nothing to choose: OK acts as Cancel.
        if (ComboCodecs->currentIndex() >= 0 && ComboCodecFormats->currentIndex() >= 0) {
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
    ComboCodecFormats->clear();
    if (codec < 0) return;
    const int m = static_cast<qint16>(r_->AcmCodecs.GetFormatCount(codec));
    for (int j = 0; j < m; ++j) ComboCodecFormats->addItem(r_->AcmCodecs.GetFormatName(codec, j));
    if (m > 0) ComboCodecFormats->setCurrentIndex(0);
}

}  // namespace editor
