#pragma once
// "Important information": the one window for long texts (error reports, start-up
// failures, lists of problems). Users set its text and show it modally.
#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;
namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's table names it.
struct MessageControls {
    QPlainTextEdit* Text = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdInstall = nullptr;
};

class frmMessage : public QDialog, private MessageControls {
    Q_OBJECT
public:
    using Controls = MessageControls;

    explicit frmMessage(QWidget* parent = nullptr);

    // The box the text shows in, for a caller that sets its font.
    QPlainTextEdit* textBox() const { return Text; }

    void setText(const QString& text);
    QString text() const;
    // What "Close" does: "INSTALL" ends the program (the installation notice).
    void setTag(const QString& tag) { Tag = tag; }

    void cmdOk_Click();
    void Form_Resize();

    // The temp folder as the system reports it, with its trailing backslash.
    static QString Getpath_TEMP();

    // Ends the program when "Close" is pressed on the installation notice; the start-up
    // sequence sets it, as the window sits below the sequence and cannot reach it.
    static std::function<void()>& endProgram();

    // The program's one instance, created on first use.
    static frmMessage& instance();
    // Forgets the instance (for tests).
    static void unload();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The tests' one way in: the controls above.
    friend designed::TestView;

    // "INSTALL": "Close" ends the program (the installation notice).
    QString Tag;
    QString text_;
};
