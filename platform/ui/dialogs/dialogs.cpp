#include "platform/ui/dialogs/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/ui/dialogs/questions.h"

namespace platform::ui {

namespace {

QString& titleSlot() {
    static QString title = QStringLiteral("Mellowin");
    return title;
}

std::unique_ptr<Dialogs>& instanceSlot() {
    static std::unique_ptr<Dialogs> slot;
    return slot;
}

QString windowsOf(const QString& nativePath) {
    if (nativePath.isEmpty()) return {};
    return QString::fromStdString(platform::fs::toWindows(nativePath.toStdString()));
}

// The width a window needs for its title to stand whole in a title bar: the title in a bold
// form of the window's font, and room for the title bar's icon and its buttons.
int titleBarWidth(const QWidget& window, const QString& title) {
    QFont bold = window.font();
    bold.setBold(true);
    constexpr int kIconAndButtons = 160;
    return QFontMetrics(bold).horizontalAdvance(title) + kIconAndButtons;
}

// Windows filters are "Text|*.txt|All|*.*"; Qt's are "Text (*.txt);;All (*.*)".
QString qtFilter(const QString& filter) {
    if (!filter.contains('|')) return filter;
    QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
    return out.join(QStringLiteral(";;"));
}

QString titleOr(const QString& title) {
    return title.isEmpty() ? applicationTitle() : title;
}

// The questions waiting now, and whether anyone is left to answer them.
struct Questions {
    int open = 0;
    bool noOneAnswers = false;
    int exitCode = 0;
};
Questions& questions() {
    static Questions q;
    return q;
}

}  // namespace

void endAtQuestions(int exitCode) {
    Questions& q = questions();
    if (q.noOneAnswers) return;
    q.noOneAnswers = true;
    q.exitCode = exitCode;
    // Every loop ends, the questions' own with them: each returns as if closed.
    if (q.open > 0) QCoreApplication::exit(exitCode);
}

QuestionWait::QuestionWait() {
    Questions& q = questions();
    ++q.open;
    if (q.noOneAnswers) QCoreApplication::exit(q.exitCode);
}

QuestionWait::~QuestionWait() {
    --questions().open;
}

bool QuestionWait::unanswered() const {
    return questions().noOneAnswers;
}

bool TempFolderUsable() {
    try {
        platform::fs::tempFolderNative();
        return true;
    } catch (const std::exception& e) {
        const QString why = QString::fromStdString(e.what());
        std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
        MsgBox(why, mb::OkOnly | mb::Critical);
        return false;
    }
}

QString applicationTitle() {
    return titleSlot();
}
void setApplicationTitle(const QString& title) {
    titleSlot() = title;
}

Dialogs& Dialogs::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_unique<QtDialogs>();
    return *slot;
}

void Dialogs::setInstance(std::unique_ptr<Dialogs> d) {
    instanceSlot() = std::move(d);
}

int MsgBox(const QString& text, int style, const QString& title) {
    return Dialogs::instance().messageBox(text, style, title);
}

void afterQuestions(QObject* context, std::function<void()> then) {
    // A program without windows has no question standing.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        !QApplication::activeModalWidget())
        return then();
    QTimer::singleShot(100, context,
                       [context, then = std::move(then)] { afterQuestions(context, then); });
}

std::optional<QString> InputBox(const QString& prompt, const QString& title,
                                const QString& defaultText) {
    return Dialogs::instance().inputBox(prompt, title, defaultText);
}

int QtDialogs::messageBox(const QString& text, int style, const QString& title) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(titleOr(title));
    // A text of more lines than half the screen holds (a list of thousands of songs) would
    // push the box and its buttons off the screen: the box shows its first lines and how
    // many more there are, and its details, a scrolling text, hold the whole of it.
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = plain.split(QLatin1Char('\n'));
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 600;
    const int fit = std::max(5, screenHeight / 2 / std::max(1, box.fontMetrics().lineSpacing()));
    if (lines.size() > fit) {
        box.setText(lines.mid(0, fit - 1).join(QLatin1Char('\n')) +
                    QStringLiteral("\n... and %1 more lines: \"Show Details...\" lists them all.")
                        .arg(lines.size() - (fit - 1)));
        box.setDetailedText(plain);
    } else {
        box.setText(text);
    }
    switch (style & 0x70) {
        case mb::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case mb::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case mb::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case mb::Information:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    struct Button {
        QMessageBox::StandardButton qt;
        int answer;
    };
    std::vector<Button> buttons;
    switch (style & 0x7) {
        case mb::OkCancel:
            buttons = {{QMessageBox::Ok, mb::Ok}, {QMessageBox::Cancel, mb::Cancel}};
            break;
        case mb::AbortRetryIgnore:
            buttons = {{QMessageBox::Abort, mb::Abort},
                       {QMessageBox::Retry, mb::Retry},
                       {QMessageBox::Ignore, mb::Ignore}};
            break;
        case mb::YesNoCancel:
            buttons = {{QMessageBox::Yes, mb::Yes},
                       {QMessageBox::No, mb::No},
                       {QMessageBox::Cancel, mb::Cancel}};
            break;
        case mb::YesNo:
            buttons = {{QMessageBox::Yes, mb::Yes}, {QMessageBox::No, mb::No}};
            break;
        case mb::RetryCancel:
            buttons = {{QMessageBox::Retry, mb::Retry}, {QMessageBox::Cancel, mb::Cancel}};
            break;
        default:
            buttons = {{QMessageBox::Ok, mb::Ok}};
            break;
    }
    QMessageBox::StandardButtons all;
    for (const auto& b : buttons) all |= b.qt;
    box.setStandardButtons(all);
    size_t def = (style & mb::DefaultButton3) ? 2 : (style & mb::DefaultButton2) ? 1 : 0;
    if (def < buttons.size()) box.setDefaultButton(buttons[def].qt);
    const QuestionWait wait;
    int clicked = wait.unanswered() ? -1 : box.exec();
    // A box closed because no one answers gives its closing's answer, whatever its loop gave.
    if (wait.unanswered()) clicked = -1;
    for (const auto& b : buttons)
        if (b.qt == clicked) return b.answer;
    // Closing the box answers as its cancel button would, or OK when it has none.
    for (const auto& b : buttons)
        if (b.answer == mb::Cancel) return mb::Cancel;
    return buttons.size() == 1 ? mb::Ok : buttons.back().answer;
}

std::optional<QString> QtDialogs::inputBox(const QString& prompt, const QString& title,
                                           const QString& defaultText) {
    const QuestionWait wait;
    if (wait.unanswered()) return std::nullopt;
    QInputDialog box(QApplication::activeWindow());
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle(titleOr(title));
    box.setLabelText(prompt);
    box.setTextValue(defaultText);
    // Sized to its prompt alone, the box is narrower than its title: the window manager then
    // cuts the title in the middle, and a title is often all that tells one question from
    // another ("Multiple change of comment").
    // The box's layout sizes it from its parts, so the width goes to the text field.
    if (auto* field = box.findChild<QLineEdit*>()) {
        const int margins = box.sizeHint().width() - field->sizeHint().width();
        field->setMinimumWidth(titleBarWidth(box, box.windowTitle()) - margins);
    }
    const bool ok = box.exec() == QDialog::Accepted;
    if (!ok || wait.unanswered()) return std::nullopt;
    return box.textValue();
}

namespace {

// A picker is Qt's own dialog, and making one (its views, its folder model and that model's
// thread) and taking it down (its state written to Qt's settings file, the model's thread
// waited for) both ran on the window's thread at every ask: on a busy machine the window froze
// for longer than the choosing took. Each kind of picker is therefore made once, at its first
// ask, hidden between asks and taken down when the program ends.
enum class PickerKind { Open, Save, Folder };

struct PickerAsk {
    PickerKind kind;
    QFileDialog::FileMode mode;
    QString title, filter;
    QString start;  // Windows form: a folder, or a file whose folder the picker opens in
};

struct KeptPickers {
    QPointer<QFileDialog> picker[3];
    bool asking[3] = {};
    // Where the last picker was left: an ask that names no folder opens there, whichever
    // kind of picker was used last, as Qt's own pickers remember one folder for all kinds.
    QString lastFolder;
};
KeptPickers& keptPickers() {
    static KeptPickers kept;
    return kept;
}

QString defaultPickerTitle(PickerKind kind) {
    switch (kind) {
        case PickerKind::Save:
            return QFileDialog::tr("Save As");
        case PickerKind::Folder:
            return QFileDialog::tr("Find Directory");
        case PickerKind::Open:
            break;
    }
    return QFileDialog::tr("Open");
}

QFileDialog* makePicker(PickerKind kind) {
    // No parent: a picker owned by the window it was first asked from would go with that window.
    auto* picker = new QFileDialog(nullptr);
    if (kind == PickerKind::Save) picker->setAcceptMode(QFileDialog::AcceptSave);
    if (kind == PickerKind::Folder) {
        picker->setFileMode(QFileDialog::Directory);
        picker->setOption(QFileDialog::ShowDirsOnly);
    }
    // Taken down while the application still stands, so its state reaches the settings file.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, picker,
                     &QObject::deleteLater);
    return picker;
}

// The folder a start names, as Qt's own pickers read it: the folder itself, or the folder of a
// file (whether the file exists or not) with the file's name to select.
struct PickerStart {
    QString folder, name;
};
PickerStart pickerStart(const QString& native) {
    if (native.isEmpty()) return {};
    const QFileInfo info(QDir::current(), native);
    if (info.isDir()) return {QDir::cleanPath(info.absoluteFilePath()), {}};
    return {QFileInfo(info.absolutePath()).isDir() ? info.absolutePath() : QString(),
            info.fileName()};
}

// Hidden, a picker must hold nothing over the windows and cost the window's thread nothing. The
// completion list of a path typed into it stayed open, and took the next click anywhere in the
// program to close. And its folder model watched every folder it had read (each folder of a
// typed path among them, /tmp with them): each change there was read again on the window's
// thread while the user worked elsewhere. The model lets go of them, unseen by the picker, and
// its next ask reads its folder afresh and watches it again, as a new picker would.
void quieten(QFileDialog& picker) {
    for (auto* completer : picker.findChildren<QCompleter*>())
        if (completer->popup()->isVisible()) completer->popup()->hide();
    auto* model = picker.findChild<QFileSystemModel*>();
    if (!model) return;
    model->setOption(QFileSystemModel::DontWatchForChanges);
    const QSignalBlocker unseen(model);
    model->setRootPath(QString());
}

void wakeUp(QFileDialog& picker) {
    if (auto* model = picker.findChild<QFileSystemModel*>())
        model->setOption(QFileSystemModel::DontWatchForChanges, false);
}

// Readies a kept picker for an ask as one made for it would stand: its title, its filters with
// the first chosen, its folder, and nothing left chosen or typed from the ask before.
void readyPicker(QFileDialog& picker, const PickerAsk& ask, const QString& lastFolder) {
    wakeUp(picker);
    picker.setWindowTitle(ask.title.isEmpty() ? defaultPickerTitle(ask.kind) : ask.title);
    if (ask.kind == PickerKind::Open) picker.setFileMode(ask.mode);
    if (ask.kind != PickerKind::Folder) picker.setNameFilter(qtFilter(ask.filter));
    const PickerStart start = pickerStart(platform::fs::nativePath(ask.start));
    QString folder = start.folder.isEmpty() ? lastFolder : start.folder;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) folder = pickerStart(folder).folder;
    // Nowhere left to go back to: where a new picker would open.
    if (folder.isEmpty() && !lastFolder.isEmpty()) folder = QDir::currentPath();
    if (!folder.isEmpty()) picker.setDirectory(folder);
    for (const char* view : {"listView", "treeView"})
        if (auto* v = picker.findChild<QAbstractItemView*>(QLatin1String(view)))
            v->clearSelection();
    if (auto* typed = picker.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) typed->clear();
    if (!start.name.isEmpty()) picker.selectFile(start.name);
}

// The answer of a picker made for this ask alone: for an ask while the kept picker of its kind
// is already open beneath it, and for an ask without filters, which a kept picker cannot show
// as a new one would (Qt keeps the filters of the ask before).
QStringList askOnce(const PickerAsk& ask) {
    QWidget* owner = QApplication::activeWindow();
    const QString start = platform::fs::nativePath(ask.start);
    switch (ask.mode) {
        case QFileDialog::ExistingFiles:
            return QFileDialog::getOpenFileNames(owner, ask.title, start, qtFilter(ask.filter));
        case QFileDialog::AnyFile:
            return {QFileDialog::getSaveFileName(owner, ask.title, start, qtFilter(ask.filter))};
        case QFileDialog::Directory:
            return {QFileDialog::getExistingDirectory(owner, ask.title, start)};
        case QFileDialog::ExistingFile:
            break;
    }
    return {QFileDialog::getOpenFileName(owner, ask.title, start, qtFilter(ask.filter))};
}

// Every picker of the program is asked here: the chosen paths in Windows form, none when the
// user cancelled or no one answers.
QStringList askPicker(const PickerAsk& ask) {
    const QuestionWait wait;
    if (wait.unanswered()) return {};
    KeptPickers& kept = keptPickers();
    const int k = static_cast<int>(ask.kind);
    QStringList chosen;
    if (kept.asking[k] || (ask.kind != PickerKind::Folder && ask.filter.isEmpty())) {
        chosen = askOnce(ask);
    } else {
        if (!kept.picker[k]) kept.picker[k] = makePicker(ask.kind);
        const QPointer<QFileDialog> picker = kept.picker[k];
        readyPicker(*picker, ask, kept.lastFolder);
        // Shown over the window it was asked from, as a picker that window owned would be.
        QWidget* owner = QApplication::activeWindow();
        picker->winId();
        if (QWindow* handle = picker->windowHandle())
            handle->setTransientParent(owner ? owner->window()->windowHandle() : nullptr);
        picker->setWindowIcon(owner ? owner->windowIcon() : QIcon());
        kept.asking[k] = true;
        const bool accepted = picker->exec() == QDialog::Accepted;
        kept.asking[k] = false;
        if (!picker) return {};
        // A loop ended because no one answers leaves the picker up.
        picker->hide();
        kept.lastFolder = picker->directory().absolutePath();
        if (accepted) chosen = picker->selectedFiles();
        quieten(*picker);
    }
    if (wait.unanswered()) return {};
    QStringList out;
    for (const QString& f : chosen)
        if (!f.isEmpty()) out << windowsOf(f);
    return out;
}

}  // namespace

QString QtDialogs::openFile(const QString& title, const QString& filter,
                            const QString& startFolder) {
    return askPicker({PickerKind::Open, QFileDialog::ExistingFile, title, filter, startFolder})
        .value(0);
}

QStringList QtDialogs::openFiles(const QString& title, const QString& filter,
                                 const QString& startFolder) {
    return askPicker({PickerKind::Open, QFileDialog::ExistingFiles, title, filter, startFolder});
}

QString QtDialogs::saveFile(const QString& title, const QString& filter, const QString& startName) {
    return askPicker({PickerKind::Save, QFileDialog::AnyFile, title, filter, startName}).value(0);
}

QString QtDialogs::pickFolder(const QString& title, const QString& startFolder) {
    return askPicker({PickerKind::Folder, QFileDialog::Directory, title, {}, startFolder}).value(0);
}

std::optional<ScriptedDialogs::Expect> ScriptedDialogs::next(const Prompt& p) {
    seen_.push_back(p);
    static const char* names[] = {"message box",       "input box",        "open-file picker",
                                  "open-files picker", "save-file picker", "folder picker"};
    QString what = QString::fromLatin1(names[static_cast<int>(p.kind)]);
    if (script_.empty()) {
        failures_ << QStringLiteral("unexpected %1: %2").arg(what, p.text);
        return std::nullopt;
    }
    Expect e = script_.front();
    script_.pop_front();
    if (e.kind != p.kind || (!e.contains.isEmpty() && !p.text.contains(e.contains))) {
        failures_ << QStringLiteral("expected a prompt containing \"%1\", got %2: %3")
                         .arg(e.contains, what, p.text);
        return std::nullopt;
    }
    return e;
}

int ScriptedDialogs::messageBox(const QString& text, int style, const QString& title) {
    auto e = next({Kind::Message, text, titleOr(title), style});
    return e ? e->answer : mb::Cancel;
}

std::optional<QString> ScriptedDialogs::inputBox(const QString& prompt, const QString& title,
                                                 const QString&) {
    auto e = next({Kind::Input, prompt, titleOr(title), 0});
    return e ? e->text : std::nullopt;
}

QString ScriptedDialogs::openFile(const QString& title, const QString&, const QString&) {
    auto e = next({Kind::OpenFile, title, title, 0});
    return e && e->text ? *e->text : QString();
}

QStringList ScriptedDialogs::openFiles(const QString& title, const QString&, const QString&) {
    auto e = next({Kind::OpenFiles, title, title, 0});
    return e ? e->files : QStringList();
}

QString ScriptedDialogs::saveFile(const QString& title, const QString&, const QString&) {
    auto e = next({Kind::SaveFile, title, title, 0});
    return e && e->text ? *e->text : QString();
}

QString ScriptedDialogs::pickFolder(const QString& title, const QString&) {
    auto e = next({Kind::Folder, title, title, 0});
    return e && e->text ? *e->text : QString();
}

}  // namespace platform::ui

namespace platform::ui {

LoggingDialogs::LoggingDialogs(QString logFile) : logFile_(std::move(logFile)) {}

bool LoggingDialogs::installFromEnvironment() {
    const QString file = qEnvironmentVariable("MELLOWIN_DIALOG_LOG");
    if (file.isEmpty()) return false;
    Dialogs::setInstance(std::make_unique<LoggingDialogs>(file));
    return true;
}

void LoggingDialogs::alsoTo(QString file) {
    alsoTo_ = std::move(file);
}

void LoggingDialogs::append(const QString& title, const QString& text) {
    QString line = title + QLatin1Char('\t') + text;
    line.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    line.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    for (const QString& file : {logFile_, alsoTo_}) {
        if (file.isEmpty()) continue;
        QFile log(file);
        // Standard error as a pipe or terminal cannot be sought to its end, and an append
        // there would write nothing at all: it is written as it stands.
        const bool stream = !QFileInfo(file).isFile() && QFileInfo::exists(file);
        if (log.open(stream ? QIODevice::WriteOnly : QIODevice::Append)) log.write(bytes);
    }
}

void LoggingDialogs::logWindow(const QString& caption, const QString& text) {
    append(caption, text);
}

int LoggingDialogs::messageBox(const QString& text, int style, const QString& title) {
    append(title.isEmpty() ? applicationTitle() : title, text);
    switch (style & 0x7) {
        case mb::YesNo:
        case mb::YesNoCancel:
            return mb::Yes;
        case mb::RetryCancel:
            return mb::Retry;
        case mb::AbortRetryIgnore:
            return mb::Abort;
        default:
            return mb::Ok;
    }
}

std::optional<QString> LoggingDialogs::inputBox(const QString& prompt, const QString& title,
                                                const QString& defaultText) {
    append(title, prompt);
    return defaultText;
}

QString LoggingDialogs::openFile(const QString& title, const QString&, const QString&) {
    append(title, QString());
    return {};
}

QStringList LoggingDialogs::openFiles(const QString& title, const QString&, const QString&) {
    append(title, QString());
    return {};
}

QString LoggingDialogs::saveFile(const QString& title, const QString&, const QString&) {
    append(title, QString());
    return {};
}

QString LoggingDialogs::pickFolder(const QString& title, const QString&) {
    append(title, QString());
    return {};
}

}  // namespace platform::ui
