#include "main/app/small_dialogs.h"

#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "common/settings.h"
#include "common/settings_keys.h"
#include "main/app/mod_main_code.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace MCsTxtTracing {
void TraceProcedure(const QString&, const QString&, const QString&, int) {}
QString TraceValue(const QString&, const QString&) {
    return {};
}
}  // namespace MCsTxtTracing

namespace {

using designed::Place;

template <typename W>
W* at(QWidget* parent, const char* name, const QString& text, const Place& p,
      const char* tip = nullptr) {
    auto* w = new W(text, parent);
    w->setObjectName(QString::fromLatin1(name));
    if (tip) w->setToolTip(QString::fromLatin1(tip));
    designed::place(w, p);
    return w;
}

QLabel* whiteCentred(QWidget* parent, const QString& text, const Place& p, bool bold) {
    auto* l = at<QLabel>(parent, "", text, p);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    l->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), bold ? 9.75 : 8.25, bold));
    return l;
}

void storeType(const QString& type) {
    platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
        .setValue(settings::kIPodType.section(), settings::kIPodType.key(), type);
}

constexpr Qt::WindowFlags kFixedDialog =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace

// ------------------------------------------------------------------------- frmAbout

const QUrl frmAbout::kHomePage(QString::fromLatin1(ModMainCode::kMakerWebAddress) + "/");
const QUrl frmAbout::kSupportPage(QString::fromLatin1(ModMainCode::kMakerWebAddress) + "/support");
const QUrl frmAbout::kForumPage(QString::fromLatin1(ModMainCode::kMakerWebAddress) + "/forum");

std::function<void(const QUrl&)>& frmAbout::openWebPage() {
    static std::function<void(const QUrl&)> open = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
    return open;
}

frmAbout::frmAbout(QWidget* owner) : QDialog(owner, kFixedDialog) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    designed::sizeClient(this, 6195, 4800);
    platform::ui::setColours(this, QPalette::Window, QColor(128, 168, 234));
    // The box's picture lies over its back colour: a deep blue on which the white credits read
    // (at least 6:1), where on the back colour alone they would not (2.4:1).
    QLinearGradient picture(0, 0, 0, 1);
    picture.setCoordinateMode(QGradient::ObjectMode);
    picture.setColorAt(0, QColor(30, 58, 122));
    picture.setColorAt(1, QColor(56, 92, 170));
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(picture));
    setPalette(palette);
    Label3 = whiteCentred(this,
                          QStringLiteral("Mellowin V%1.%2 build %3")
                              .arg(ModMainCode::VersionMajor())
                              .arg(ModMainCode::VersionMinor())
                              .arg(ModMainCode::VersionRevision()),
                          {240, 360, 5715, 375}, true);
    Label3->setObjectName(QStringLiteral("Label3"));
    whiteCentred(this, QStringLiteral("Created by"), {240, 1080, 5715, 255}, false);
    whiteCentred(this, QStringLiteral("The Mellowin team"), {240, 1380, 5715, 255}, true);
    whiteCentred(this, QStringLiteral("with thanks to everyone who sent in a report"),
                 {240, 1680, 5715, 255}, false);
    cmdWeb = at<QPushButton>(this, "cmdWeb", QStringLiteral("&Home page"), {240, 3720, 1095, 375},
                             "Go to Mellowin web page");
    cmdContact = at<QPushButton>(this, "cmdContact", QStringLiteral("C&ontact"),
                                 {1395, 3720, 1095, 375}, "Contact support team for help");
    cmdForum = at<QPushButton>(this, "cmdForum", QStringLiteral("&Forum"), {2550, 3720, 1095, 375},
                               "Go to Mellowin forums to get help");
    cmdUpdates = at<QPushButton>(this, "cmdUpdates", QStringLiteral("&Updates"),
                                 {3705, 3720, 1095, 375}, "Go to Mellowin web page");
    cmdClose = at<QPushButton>(this, "cmdClose", QStringLiteral("&Close"), {4860, 3720, 1095, 375},
                               "Close this screen");
    connect(cmdWeb, &QPushButton::clicked, this, [] { openWebPage()(kHomePage); });
    connect(cmdContact, &QPushButton::clicked, this, [] { openWebPage()(kSupportPage); });
    connect(cmdForum, &QPushButton::clicked, this, [] { openWebPage()(kForumPage); });
    connect(cmdUpdates, &QPushButton::clicked, this, &frmAbout::cmdUpdates_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
}

void frmAbout::cmdUpdates_Click() {
    const auto updater = platform::process::resolveProgram(QStringLiteral("AutoUpdator.exe"));
    if (!updater || !platform::process::startDetached(*updater, {})) {
        platform::ui::MsgBox(
            QStringLiteral("Auto updater not found. Please run from Mellowin menu."),
            platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
    }
}

// -------------------------------------------------------------------- frmFileNeeded

frmFileNeeded::frmFileNeeded(QWidget* owner) : QDialog(owner, kFixedDialog) {
    setObjectName(QStringLiteral("frmFileNeeded"));
    setWindowTitle(QStringLiteral("Windows system file missing"));
    designed::sizeClient(this, 6405, 3360);
    Label1 = at<QLabel>(
        this, "Label1",
        QStringLiteral("Mellowin has detected missing DLL's.  Please visit the Mellowin web "
                       "site and go to the downloads section."),
        {240, 240, 5925, 615});
    Label1->setWordWrap(true);
    lblMissing =
        at<QLabel>(this, "lblMissing", QStringLiteral("Missing file...."), {240, 1200, 5925, 255});
    Command2 = at<QPushButton>(this, "Command2", QStringLiteral("Exit"), {4800, 2640, 1335, 375});
    Command2->hide();
    connect(Command2, &QPushButton::clicked, this, &QDialog::accept);
}

// ----------------------------------------------------------------------- frmGetInfo

frmGetInfo::frmGetInfo(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmGetInfo"));
    setWindowTitle(QStringLiteral("Change info"));
    designed::sizeClient(this, 6855, 2325);
    label = at<QLabel>(this, "label", QString(), {240, 240, 6375, 255});
    txtValue = new QLineEdit(this);
    txtValue->setObjectName(QStringLiteral("txtValue"));
    designed::place(txtValue, {240, 600, 6375, 315});
    txtValue->installEventFilter(this);
    cmdChange =
        at<QPushButton>(this, "cmdChange", QStringLiteral("&Change"), {5160, 1080, 1455, 375});
    cmdChange->setDefault(true);
    at<QLabel>(this, "hint",
               QStringLiteral("(Press ESC to exit this window without setting a new value)"),
               {240, 1680, 6375, 255});
    connect(cmdChange, &QPushButton::clicked, this, &frmGetInfo::cmdChange_Click);
}

void frmGetInfo::setData(const QString& name, const QString& value) {
    dataName_ = name;
    dataValue_ = value;
}

int frmGetInfo::exec() {
    Form_Load();
    return QDialog::exec();
}

void frmGetInfo::Form_Load() {
    label->setText(QStringLiteral("Enter the new ") + dataName_ + QStringLiteral(":"));
    txtValue->setText(dataValue_);
}

void frmGetInfo::cmdChange_Click() {
    dataValue_ = txtValue->text();
    accept();
}

bool frmGetInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtValue && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        dataValue_.clear();
        QDialog::reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmGetInfo::reject() {
    // Leaving without "Change" sets no new value.
    dataValue_.clear();
    QDialog::reject();
}

// -------------------------------------------------------------------- frmUserOption

frmUserOption::frmUserOption(QWidget* owner) : QDialog(owner, kFixedDialog) {
    setObjectName(QStringLiteral("frmUserOption"));
    setWindowTitle(QStringLiteral("Choose Option"));
    designed::sizeClient(this, 5130, 1980);
    auto* picture = new QLabel(this);
    designed::place(picture, {120, 120, 480, 480});
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    Message = new QPlainTextEdit(QStringLiteral("Text1"), this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setReadOnly(true);
    Message->setFrameShape(QFrame::NoFrame);
    Message->viewport()->setBackgroundRole(QPalette::Button);
    designed::place(Message, {720, 120, 4290, 1095});
    Button1 = at<QPushButton>(this, "Button1", QStringLiteral("&Yes"), {720, 1440, 1335, 375});
    Button2 = at<QPushButton>(this, "Button2", QStringLiteral("&No"), {2160, 1440, 1335, 375});
    Button3 = at<QPushButton>(this, "Button3", QStringLiteral("&Cancel"), {3600, 1440, 1335, 375});
    connect(Button1, &QPushButton::clicked, this, &frmUserOption::Button1_Click);
    connect(Button2, &QPushButton::clicked, this, &frmUserOption::Button2_Click);
}

void frmUserOption::Button1_Click() {
    Choice_ = Button1->text();
    accept();
}

void frmUserOption::Button2_Click() {
    Choice_ = QStringLiteral("&No");
    accept();
}

void frmUserOption::NoChoice() {
    Choice_ = QStringLiteral("None");
    reject();
}

// ------------------------------------------------------------------------- frmDebug

frmDebug::frmDebug(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmDebug"));
    setWindowTitle(QStringLiteral("Form1"));
    designed::sizeClient(this, 4560, 4215);
    at<QLabel>(this, "Label1", QStringLiteral("Select player type"), {360, 360, 3735, 255});
    const char* names[3] = {"Video", "Mini", "Nano"};
    for (int i = 0; i < 3; ++i) {
        Option1[i] = at<QRadioButton>(this, "Option1", QString::fromLatin1(names[i]),
                                      {600, 840 + i * 480, 3000, 375});
    }
    Option1[0]->setChecked(true);
    Command1 =
        at<QPushButton>(this, "Command1", QStringLiteral("Continue"), {1560, 3000, 1455, 495});
    connect(Command1, &QPushButton::clicked, this, &frmDebug::Command1_Click);
    Form_Load();
}

void frmDebug::Form_Load() {
    storeType(QStringLiteral("VIDEO"));
}

void frmDebug::Command1_Click() {
    const char* types[3] = {"VIDEO", "MINI", "NANO"};
    for (int i = 0; i < 3; ++i)
        if (Option1[i]->isChecked()) storeType(QString::fromLatin1(types[i]));
    accept();
}
