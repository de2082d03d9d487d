#pragma once
// The worker's message window: "Error messages", a text box and an OK button.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class frmMsg : public QDialog {
    Q_OBJECT
public:
    explicit frmMsg(QWidget* parent = nullptr);

    // Shows the text modally and returns when the user closes the window. When the program
    // answers its prompts into a log (no one at the screen), the text goes there instead.
    static void ShowText(const QString& text, QWidget* parent = nullptr);

private:
    // The window's tests read its text as a user would, through this friend.
    friend struct MsgControls;

    QPlainTextEdit* Text = nullptr;
    QPushButton* cmdOk = nullptr;
};
