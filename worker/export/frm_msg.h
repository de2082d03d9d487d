#pragma once
// The worker's message window: "Error messages", a text box and an OK button.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's table names it.
struct MsgControls {
    QPlainTextEdit* Text = nullptr;
    QPushButton* cmdOk = nullptr;
};

class frmMsg : public QDialog, private MsgControls {
    Q_OBJECT
public:
    using Controls = MsgControls;

    explicit frmMsg(QWidget* parent = nullptr);

    // Shows the text modally and returns when the user closes the window. When the program
    // answers its prompts into a log (no one at the screen), the text goes there instead.
    static void ShowText(const QString& text, QWidget* parent = nullptr);

private:
    // The window's tests read its text as a user would.
    friend designed::TestView;
};
