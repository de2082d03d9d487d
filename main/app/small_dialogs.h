#pragma once
// The main program's small windows: the about box, the missing-files notice, the
// one-line input dialog, the Yes/No/Cancel choice, the developer's player-type window,
// and the trace hooks every main-window procedure calls.
#include <QDialog>
#include <QUrl>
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

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner = nullptr);

    // Where the web buttons lead.
    static const QUrl kHomePage, kSupportPage, kForumPage;
    // How a web page is opened (the desktop's browser unless replaced).
    static std::function<void(const QUrl&)>& openWebPage();

    QPushButton *cmdWeb, *cmdContact, *cmdForum, *cmdUpdates, *cmdClose;
    QLabel* Label3;

    void cmdUpdates_Click();
};

class frmFileNeeded : public QDialog {
    Q_OBJECT
public:
    explicit frmFileNeeded(QWidget* owner = nullptr);
    QLabel* Label1;
    QLabel* lblMissing;
    QPushButton* Command2;
};

class frmGetInfo : public QDialog {
    Q_OBJECT
public:
    explicit frmGetInfo(QWidget* owner = nullptr);

    QString dataName;
    QString dataValue;

    // Shows the window modally for the two public texts and returns dataValue.
    int exec() override;
    void Form_Load();
    void cmdChange_Click();

    QLabel* label;
    QLineEdit* txtValue;
    QPushButton* cmdChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
};

class frmUserOption : public QDialog {
    Q_OBJECT
public:
    explicit frmUserOption(QWidget* owner = nullptr);

    QString Choice;
    QPlainTextEdit* Message;
    QPushButton *Button1, *Button2, *Button3;

    void Button1_Click();
    void Button2_Click();
    // Bound to no control.
    void NoChoice();
};

class frmDebug : public QDialog {
    Q_OBJECT
public:
    explicit frmDebug(QWidget* owner = nullptr);

    QRadioButton* Option1[3];
    QPushButton* Command1;

    void Form_Load();
    void Command1_Click();
};
