#pragma once
// The wizard's first window: the choice between backup and restore. It creates the one
// tag-library object the backup's progress messages use, and closing it ends the program.
#include <QWidget>

class QLabel;
class QPushButton;

class frmStart : public QWidget {
    Q_OBJECT
public:
    explicit frmStart(QWidget* parent = nullptr);

    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void lblHome_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's designed rows keep its controls in its members.
    friend struct WizardDesign;
    // The tests drive the window as a user would through this friend (wizard_controls.h).
    friend struct StartControls;

    // The controls the window itself works with, kept by its designed rows.
    QPushButton *Command1_, *Command2_;
    QLabel* lblHome_;
};
