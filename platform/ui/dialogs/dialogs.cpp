#include "platform/ui/dialogs/dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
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

QString QtDialogs::openFile(const QString& title, const QString& filter,
                            const QString& startFolder) {
    const QuestionWait wait;
    if (wait.unanswered()) return {};
    return windowsOf(QFileDialog::getOpenFileName(QApplication::activeWindow(), title,
                                                  platform::fs::nativePath(startFolder),
                                                  qtFilter(filter)));
}

QStringList QtDialogs::openFiles(const QString& title, const QString& filter,
                                 const QString& startFolder) {
    const QuestionWait wait;
    if (wait.unanswered()) return {};
    QStringList out;
    for (const QString& f :
         QFileDialog::getOpenFileNames(QApplication::activeWindow(), title,
                                       platform::fs::nativePath(startFolder), qtFilter(filter)))
        out << windowsOf(f);
    return out;
}

QString QtDialogs::saveFile(const QString& title, const QString& filter, const QString& startName) {
    const QuestionWait wait;
    if (wait.unanswered()) return {};
    return windowsOf(QFileDialog::getSaveFileName(QApplication::activeWindow(), title,
                                                  platform::fs::nativePath(startName),
                                                  qtFilter(filter)));
}

QString QtDialogs::pickFolder(const QString& title, const QString& startFolder) {
    const QuestionWait wait;
    if (wait.unanswered()) return {};
    return windowsOf(QFileDialog::getExistingDirectory(QApplication::activeWindow(), title,
                                                       platform::fs::nativePath(startFolder)));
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
