#pragma once
// Message boxes, input boxes and file/folder pickers behind one interface, so that the
// suite's windows can be driven by tests: the Qt implementation shows real dialogs, the
// scripted one answers from a list and fails the test on a prompt nobody expected.
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace platform::ui {

// Message box styles and answers, with the values the suite's code passes around.
namespace mb {
constexpr int OkOnly = 0, OkCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4,
              RetryCancel = 5;
constexpr int Critical = 16, Question = 32, Exclamation = 48, Information = 64;
constexpr int DefaultButton2 = 256, DefaultButton3 = 512;
constexpr int Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7;
}  // namespace mb

// The program's title for boxes that name none of their own.
QString applicationTitle();
void setApplicationTitle(const QString& title);

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Returns one of mb::Ok ... mb::No. An empty title means the program's title.
    virtual int messageBox(const QString& text, int style = mb::OkOnly,
                           const QString& title = {}) = 0;
    // Nothing when the user cancelled.
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title = {},
                                            const QString& defaultText = {}) = 0;
    // Windows-form paths in and out; the empty text when cancelled.
    virtual QString openFile(const QString& title, const QString& filter,
                             const QString& startFolder = {}) = 0;
    virtual QStringList openFiles(const QString& title, const QString& filter,
                                  const QString& startFolder = {}) = 0;
    virtual QString saveFile(const QString& title, const QString& filter,
                             const QString& startName = {}) = 0;
    virtual QString pickFolder(const QString& title, const QString& startFolder = {}) = 0;

    // The process-wide instance: the Qt one unless a test installed another.
    static Dialogs& instance();
    // Installs `d` (taking ownership); nullptr restores the Qt implementation.
    static void setInstance(std::unique_ptr<Dialogs> d);
};

// Shorthands over Dialogs::instance().
int MsgBox(const QString& text, int style = mb::OkOnly, const QString& title = {});
std::optional<QString> InputBox(const QString& prompt, const QString& title = {},
                                const QString& defaultText = {});

// Runs `then` now, or, while a question stands over the windows (a modal box some other part
// of the program opened while a run went on beneath it), once it has been answered: a run's end
// that takes its window down would take the question with it. Nothing runs once `context` is
// gone.
void afterQuestions(QObject* context, std::function<void()> then);

// Whether the suite's private temp folder can be had, asked by a program with windows before
// it does anything: when its name and every neighbour belong to someone else, the user is
// told why in a message box (a program started from the desktop has no console to print
// to), and the program ends having changed nothing.
bool TempFolderUsable();

class QtDialogs : public Dialogs {
public:
    int messageBox(const QString& text, int style, const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    QString openFile(const QString& title, const QString& filter,
                     const QString& startFolder) override;
    QStringList openFiles(const QString& title, const QString& filter,
                          const QString& startFolder) override;
    QString saveFile(const QString& title, const QString& filter,
                     const QString& startName) override;
    QString pickFolder(const QString& title, const QString& startFolder) override;
};

// Answers prompts from a script, in order. Each expectation names what kind of prompt
// comes next and, optionally, text the prompt must contain. A prompt that does not
// match, or comes when the script is used up, is recorded as a failure and answered
// with Cancel/nothing, so the code under test takes its cancel path.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, Input, OpenFile, OpenFiles, SaveFile, Folder };
    struct Prompt {
        Kind kind;
        QString text;  // prompt text (message, input prompt, or picker title)
        QString title;
        int style = 0;
    };
    struct Expect {
        Kind kind;
        QString contains;             // empty: any text
        int answer = mb::Ok;          // for message boxes
        std::optional<QString> text;  // for input boxes and pickers
        QStringList files;            // for openFiles
    };

    void expect(Expect e) { script_.push_back(std::move(e)); }
    void expectMessage(const QString& contains, int answer = mb::Ok) {
        expect({Kind::Message, contains, answer, std::nullopt, {}});
    }
    void expectInput(const QString& contains, std::optional<QString> answer) {
        expect({Kind::Input, contains, mb::Ok, std::move(answer), {}});
    }

    const std::vector<Prompt>& seen() const { return seen_; }
    const QStringList& failures() const { return failures_; }
    bool scriptDone() const { return script_.empty(); }

    int messageBox(const QString& text, int style, const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    QString openFile(const QString& title, const QString& filter,
                     const QString& startFolder) override;
    QStringList openFiles(const QString& title, const QString& filter,
                          const QString& startFolder) override;
    QString saveFile(const QString& title, const QString& filter,
                     const QString& startName) override;
    QString pickFolder(const QString& title, const QString& startFolder) override;

private:
    std::optional<Expect> next(const Prompt& p);

    std::deque<Expect> script_;
    std::vector<Prompt> seen_;
    QStringList failures_;
};

}  // namespace platform::ui

namespace platform::ui {

// Answers every prompt with its first button (OK, Yes, Retry, Abort) and appends it to a
// log file, one line each: the title, a tab, the text with its line breaks as "\n". For a
// program run by a test or a demo script with no one at the screen; the program installs
// it when asked to (MELLOWIN_DIALOG_LOG names the file).
class LoggingDialogs : public Dialogs {
public:
    explicit LoggingDialogs(QString logFile);
    // Installs one when MELLOWIN_DIALOG_LOG is set; true when it did.
    static bool installFromEnvironment();

    // Logs a window that would show a text and wait for the user (a message window).
    void logWindow(const QString& caption, const QString& text);
    // Each prompt is also written, as it is logged, to `file` (a start run by a script that
    // reads its standard error for the reason it ended).
    void alsoTo(QString file);

    int messageBox(const QString& text, int style, const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    QString openFile(const QString& title, const QString& filter,
                     const QString& startFolder) override;
    QStringList openFiles(const QString& title, const QString& filter,
                          const QString& startFolder) override;
    QString saveFile(const QString& title, const QString& filter,
                     const QString& startName) override;
    QString pickFolder(const QString& title, const QString& startFolder) override;

private:
    void append(const QString& title, const QString& text);
    QString logFile_, alsoTo_;
};

}  // namespace platform::ui
