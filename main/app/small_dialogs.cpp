/*
 * Builds five small dialogs from tables of rows, each giving a control's name, place and texts and
 * the function that creates it. A constructor sizes the window, has designed::build run its table,
 * which fills the control pointers inherited from the window's Controls struct, and only then
 * connects the buttons. Results are left in members the caller reads after the dialog closes,
 * except for the player type, which goes straight to the settings store. Web pages open through
 * one replaceable function shared by the About box's buttons.
 */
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

using designed::kept;
using designed::keptAt;
using designed::unkept;

// The About box's texts are white and centred on its picture.
template <bool Bold>
QLabel* whiteCentred(QWidget* container) {
    auto* l = new QLabel(container);
    l->setAlignment(Qt::AlignCenter);
    // The transparent background lets the window's gradient show behind the text.
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    l->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), Bold ? 9.75 : 8.25, Bold));
    return l;
}
// For rows whose label no member needs to hold. The window is taken only to fit the signature a
// row expects, and its type is deduced, so a row names just the weight.
template <bool Bold, typename Window>
QWidget* whiteText(Window&, QWidget* container) {
    return whiteCentred<Bold>(container);
}
// Kept in Label3 because the constructor writes the version into it later; its row has no caption
// for that reason.
QWidget* aboutTitle(AboutControls& w, QWidget* container) {
    return w.Label3 = whiteCentred<true>(container);
}

// The designed windows, in twips.
const designed::Row<AboutControls> kAbout[] = {
    {{"Label3", {240, 360, 5715, 375}}, aboutTitle},
    {{"", {240, 1080, 5715, 255}, "Created by"}, whiteText<false>},
    {{"", {240, 1380, 5715, 255}, "The Mellowin team"}, whiteText<true>},
    {{"", {240, 1680, 5715, 255}, "with thanks to everyone who sent in a report"},
     whiteText<false>},
    {{"cmdWeb", {240, 3720, 1095, 375}, "&Home page", "Go to Mellowin web page"},
     kept<&AboutControls::cmdWeb>},
    {{"cmdContact", {1395, 3720, 1095, 375}, "C&ontact", "Contact support team for help"},
     kept<&AboutControls::cmdContact>},
    {{"cmdForum", {2550, 3720, 1095, 375}, "&Forum", "Go to Mellowin forums to get help"},
     kept<&AboutControls::cmdForum>},
    {{"cmdUpdates", {3705, 3720, 1095, 375}, "&Updates", "Go to Mellowin web page"},
     kept<&AboutControls::cmdUpdates>},
    {{"cmdClose", {4860, 3720, 1095, 375}, "&Close", "Close this screen"},
     kept<&AboutControls::cmdClose>},
};

// The notice is longer than one line of its row, so the label has to wrap.
QWidget* missingText(FileNeededControls& w, QWidget* container) {
    w.Label1 = new QLabel(container);
    w.Label1->setWordWrap(true);
    return w.Label1;
}
// The four numbers are left, top, width and height: the notice ends at 240 + 5925 = 6165, which
// leaves the same 240 on the right of a window 6405 wide.
const designed::Row<FileNeededControls> kFileNeeded[] = {
    {{"Label1",
      {240, 240, 5925, 615},
      "Mellowin has detected missing DLL's.  Please visit the Mellowin web site and go to the "
      "downloads section."},
     missingText},
    {{"lblMissing", {240, 1200, 5925, 255}, "Missing file...."},
     kept<&FileNeededControls::lblMissing>},
    {{"Command2", {4800, 2640, 1335, 375}, "Exit", nullptr, false},
     kept<&FileNeededControls::Command2>},
};

// As the default button it is pressed by Enter while the cursor is still in the text box.
QWidget* changeButton(GetInfoControls& w, QWidget* container) {
    w.cmdChange = new QPushButton(container);
    w.cmdChange->setDefault(true);
    return w.cmdChange;
}
// The box and the button share a right edge: 240 + 6375 and 5160 + 1455 both give 6615.
const designed::Row<GetInfoControls> kGetInfo[] = {
    {{"label", {240, 240, 6375, 255}}, kept<&GetInfoControls::label>},
    {{"txtValue", {240, 600, 6375, 315}}, kept<&GetInfoControls::txtValue>},
    {{"cmdChange", {5160, 1080, 1455, 375}, "&Change"}, changeButton},
    {{"hint",
      {240, 1680, 6375, 255},
      "(Press ESC to exit this window without setting a new value)"},
     unkept<QLabel>},
};

QWidget* questionPicture(UserOptionControls&, QWidget* container) {
    auto* picture = new QLabel(container);
    picture->setPixmap(
        container->style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    return picture;
}
// A read-only text box lets a long message scroll and be selected. Without a frame and in the
// button colour it looks like part of the window rather than a field to fill in. It has no
// caption, so it gets a name for screen readers.
QWidget* message(UserOptionControls& w, QWidget* container) {
    w.Message = new QPlainTextEdit(QStringLiteral("Text1"), container);
    w.Message->setReadOnly(true);
    w.Message->setAccessibleName(QStringLiteral("Message"));
    w.Message->setFrameShape(QFrame::NoFrame);
    w.Message->viewport()->setBackgroundRole(QPalette::Button);
    return w.Message;
}
const designed::Row<UserOptionControls> kUserOption[] = {
    {{"", {120, 120, 480, 480}}, questionPicture},
    {{"Message", {720, 120, 4290, 1095}}, message},
    {{"Button1", {720, 1440, 1335, 375}, "&Yes"}, kept<&UserOptionControls::Button1>},
    {{"Button2", {2160, 1440, 1335, 375}, "&No"}, kept<&UserOptionControls::Button2>},
    {{"Button3", {3600, 1440, 1335, 375}, "&Cancel"}, kept<&UserOptionControls::Button3>},
};

// The player types are one control array, each element named as the array is.
const designed::Row<DebugControls> kDebug[] = {
    {{"Label1", {360, 360, 3735, 255}, "Select player type"}, unkept<QLabel>},
    {{"Option1", {600, 840, 3000, 375}, "Video"}, keptAt<&DebugControls::Option1, 0>},
    {{"Option1", {600, 1320, 3000, 375}, "Mini"}, keptAt<&DebugControls::Option1, 1>},
    {{"Option1", {600, 1800, 3000, 375}, "Nano"}, keptAt<&DebugControls::Option1, 2>},
    {{"Command1", {1560, 3000, 1455, 495}, "Continue"}, kept<&DebugControls::Command1>},
};

// Writes at once to the user's settings store, replacing the type held there.
void storeType(const QString& type) {
    platform::registry::SettingsStore(QString::fromLatin1(settings::kUserStoreApplication))
        .setValue(settings::kIPodType.section(), settings::kIPodType.key(), type);
}

// Naming the hints one by one gives a title bar with a close button but none to minimise or
// maximise.
constexpr Qt::WindowFlags kFixedDialog =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace

// ------------------------------------------------------------------------- frmAbout

const QUrl frmAbout::kHomePage(QString::fromLatin1(ModMainCode::kMakerWebAddress) + "/");
const QUrl frmAbout::kSupportPage(QString::fromLatin1(ModMainCode::kMakerWebAddress) + "/support");
const QUrl frmAbout::kForumPage(QString::fromLatin1(ModMainCode::kMakerWebAddress) + "/forum");

// Returns a reference to the one static function, so assigning to the result replaces the opener
// for every About box until it is assigned again.
std::function<void(const QUrl&)>& frmAbout::openWebPage() {
    static std::function<void(const QUrl&)> open = [](const QUrl& url) {
        // With no browser set up on the desktop nothing opens: the user is told where to go.
        if (!QDesktopServices::openUrl(url))
            platform::ui::MsgBox(
                QStringLiteral("No web browser could be opened. The page is ") + url.toString(),
                platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
    };
    return open;
}

frmAbout::frmAbout(QWidget* owner) : QDialog(owner, kFixedDialog) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    // In the unit of the tables: Close ends at 4860 + 1095 = 5955, 240 short of the right edge,
    // like the margin on the left.
    designed::sizeClient(this, 6195, 4800);
    platform::ui::setColours(this, QPalette::Window, QColor(128, 168, 234));
    // The box's picture lies over its back colour: a deep blue on which the white credits read
    // (at least 6:1), where on the back colour alone they would not (2.4:1).
    QLinearGradient picture(0, 0, 0, 1);
    // In this mode coordinates run from 0 to 1 over the painted area, so the line from (0, 0) to
    // (0, 1) spans the full height at whatever size.
    picture.setCoordinateMode(QGradient::ObjectMode);
    picture.setColorAt(0, QColor(30, 58, 122));
    picture.setColorAt(1, QColor(56, 92, 170));
    // A copy of the palette as it now stands, in which only the window brush is exchanged.
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(picture));
    setPalette(palette);
    // Has to come before the lines below: Label3 and the buttons are null until the table is
    // built.
    designed::build<AboutControls>(*this, this, kAbout);
    Label3->setText(QStringLiteral("Mellowin V%1.%2 build %3")
                        .arg(ModMainCode::VersionMajor())
                        .arg(ModMainCode::VersionMinor())
                        .arg(ModMainCode::VersionRevision()));
    // The opener is looked up at the click, not here, so one replaced after the window was made is
    // still used.
    connect(cmdWeb, &QPushButton::clicked, this, [] { openWebPage()(kHomePage); });
    connect(cmdContact, &QPushButton::clicked, this, [] { openWebPage()(kSupportPage); });
    connect(cmdForum, &QPushButton::clicked, this, [] { openWebPage()(kForumPage); });
    connect(cmdUpdates, &QPushButton::clicked, this, &frmAbout::cmdUpdates_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // The box opens on Close, so Enter closes it rather than opening a web page.
    cmdClose->setDefault(true);
    cmdClose->setFocus();
}

// A program that isn't found and one that won't start end in the same message. The first test also
// guards the second, which dereferences the result. Started detached, the updater doesn't depend
// on this program staying open.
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
    designed::build<FileNeededControls>(*this, this, kFileNeeded);
    // The button only closes this dialog; what follows is up to the code that showed it.
    connect(Command2, &QPushButton::clicked, this, &QDialog::accept);
}

// ----------------------------------------------------------------------- frmGetInfo

frmGetInfo::frmGetInfo(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The customised flags ask for a title but no close button, so the title bar offers no way
    // out.
    setObjectName(QStringLiteral("frmGetInfo"));
    setWindowTitle(QStringLiteral("Change info"));
    designed::sizeClient(this, 6855, 2325);
    designed::build<GetInfoControls>(*this, this, kGetInfo);
    // The text box gets its key presses before the dialog does, so Escape has to be caught there.
    txtValue->installEventFilter(this);
    connect(cmdChange, &QPushButton::clicked, this, &frmGetInfo::cmdChange_Click);
}

// Only stores the two texts. They reach the controls when exec() loads them, so this has to be
// called first.
void frmGetInfo::setData(const QString& name, const QString& value) {
    dataName_ = name;
    dataValue_ = value;
}

// Loading at each call lets one window be used repeatedly. After a cancelled round the stored
// value is empty, so without a new setData() the box then starts empty as well.
int frmGetInfo::exec() {
    Form_Load();
    return QDialog::exec();
}

// With the name "Artist" the label reads "Enter the new Artist:".
void frmGetInfo::Form_Load() {
    label->setText(QStringLiteral("Enter the new ") + dataName_ + QStringLiteral(":"));
    txtValue->setText(dataValue_);
}

// An emptied box is accepted too and gives an empty value, the same as leaving without a change;
// only the result of exec() tells the two apart.
void frmGetInfo::cmdChange_Click() {
    dataValue_ = txtValue->text();
    accept();
}

// Escape in the text box drops the value and closes the dialog. Returning true ends the key press
// here, so it does not go on to the box or the dialog; other events take their usual way.
bool frmGetInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtValue && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        dataValue_.clear();
        QDialog::reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Covers the ways out that bypass the filter, such as Escape while the button has the focus or a
// close request from the window system.
void frmGetInfo::reject() {
    // Leaving without "Change" sets no new value.
    dataValue_.clear();
    // The base class is named because a plain reject() would call this method again without end.
    QDialog::reject();
}

// -------------------------------------------------------------------- frmUserOption

frmUserOption::frmUserOption(QWidget* owner) : QDialog(owner, kFixedDialog) {
    setObjectName(QStringLiteral("frmUserOption"));
    setWindowTitle(QStringLiteral("Choose Option"));
    designed::sizeClient(this, 5130, 1980);
    designed::build<UserOptionControls>(*this, this, kUserOption);
    connect(Button1, &QPushButton::clicked, this, &frmUserOption::Button1_Click);
    connect(Button2, &QPushButton::clicked, this, &frmUserOption::Button2_Click);
}

// The caption is stored with its ampersand, so callers compare with "&Yes". Yes and No both accept
// the dialog, so exec() gives the same result for either and only Choice() tells them apart.
void frmUserOption::Button1_Click() {
    Choice_ = Button1->text();
    accept();
}

// A fixed text, unlike the first button's: a new caption on this button would not change the
// answer.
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
    designed::build<DebugControls>(*this, this, kDebug);
    // Matches the type Form_Load() stores below, so window and store agree from the start.
    Option1[0]->setChecked(true);
    connect(Command1, &QPushButton::clicked, this, &frmDebug::Command1_Click);
    Form_Load();
}

// Runs from the constructor, so merely creating the window replaces the stored type, and closing
// it without Continue leaves "VIDEO" there.
void frmDebug::Form_Load() {
    storeType(QStringLiteral("VIDEO"));
}

void frmDebug::Command1_Click() {
    // The order has to match the indexes in kDebug: with Nano chosen, Option1[2] is checked and
    // types[2], "NANO", is stored. Radio buttons under one parent exclude each other, so at most
    // one type is written.
    const char* types[3] = {"VIDEO", "MINI", "NANO"};
    for (int i = 0; i < 3; ++i)
        if (Option1[i]->isChecked()) storeType(QString::fromLatin1(types[i]));
    accept();
}
