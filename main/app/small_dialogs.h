#pragma once
// The main program's small windows: the about box, the missing-files notice, the
// one-line input dialog, the Yes/No/Cancel choice, the developer's player-type window,
// and the trace hooks every main-window procedure calls.
#include <QDialog>
#include <QUrl>
#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace MCsTxtTracing {
// Both do nothing; they stay so that callers keep their shape.
void TraceProcedure(const QString& project, const QString& module, const QString& procedure,
                    int exiting);
QString TraceValue(const QString& name, const QString& value);
}  // namespace MCsTxtTracing

namespace designed {
struct TestView;
}

// Each window's designed controls, named as the designed window names them.
struct AboutControls {
    QPushButton *cmdWeb = nullptr, *cmdContact = nullptr, *cmdForum = nullptr,
                *cmdUpdates = nullptr, *cmdClose = nullptr;
    QLabel* Label3 = nullptr;
};
struct FileNeededControls {
    QLabel *Label1 = nullptr, *lblMissing = nullptr;
    QPushButton* Command2 = nullptr;
};
struct GetInfoControls {
    QLabel* label = nullptr;
    QLineEdit* txtValue = nullptr;
    QPushButton* cmdChange = nullptr;
};
struct UserOptionControls {
    QPlainTextEdit* Message = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr;
};
struct DebugControls {
    std::array<QRadioButton*, 3> Option1{};
    QPushButton* Command1 = nullptr;
};

class frmAbout : public QDialog, private AboutControls {
    Q_OBJECT
public:
    using Controls = AboutControls;

    explicit frmAbout(QWidget* owner = nullptr);

    // How a web page is opened (the desktop's browser unless replaced).
    static std::function<void(const QUrl&)>& openWebPage();

    void cmdUpdates_Click();

private:
    // The window's tests read and press its controls as a user would.
    friend designed::TestView;

    // Where the web buttons lead.
    static const QUrl kHomePage, kSupportPage, kForumPage;
};

class frmFileNeeded : public QDialog, private FileNeededControls {
    Q_OBJECT
public:
    using Controls = FileNeededControls;

    explicit frmFileNeeded(QWidget* owner = nullptr);

private:
    // The window's tests read its controls as a user would.
    friend designed::TestView;
};

class frmGetInfo : public QDialog, private GetInfoControls {
    Q_OBJECT
public:
    using Controls = GetInfoControls;

    explicit frmGetInfo(QWidget* owner = nullptr);

    // What is asked for ("Artist") and the value the box starts with.
    void setData(const QString& name, const QString& value);
    // The value given with "Change"; empty when the window was left without it.
    const QString& dataValue() const { return dataValue_; }

    // Shows the window modally for the name and value set.
    int exec() override;
    void Form_Load();
    void cmdChange_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    // The window's tests read and fill its box as a user would.
    friend designed::TestView;

    QString dataName_;
    QString dataValue_;
};

class frmUserOption : public QDialog, private UserOptionControls {
    Q_OBJECT
public:
    using Controls = UserOptionControls;

    explicit frmUserOption(QWidget* owner = nullptr);

    // The caption of the button pressed ("&Yes", "&No"), or "None".
    const QString& Choice() const { return Choice_; }

    void Button1_Click();
    void Button2_Click();
    // Bound to no control.
    void NoChoice();

private:
    // The window's tests press its buttons as a user would.
    friend designed::TestView;

    QString Choice_;
};

class frmDebug : public QDialog, private DebugControls {
    Q_OBJECT
public:
    using Controls = DebugControls;

    explicit frmDebug(QWidget* owner = nullptr);

    void Form_Load();
    void Command1_Click();

private:
    // The window's tests choose a player type as a user would.
    friend designed::TestView;
};
