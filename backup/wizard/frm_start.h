#pragma once
// The wizard's first window: the choice between backup and restore. It creates the one
// tag-library object the backup's progress messages use, and closing it ends the program.
#include <QWidget>

class QLabel;
class QPushButton;

namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's table names it.
struct StartControls {
    QPushButton* Command1 = nullptr;  // Backup
    QPushButton* Command2 = nullptr;  // Restore
    QLabel* lblHome = nullptr;
};

class frmStart : public QWidget, private StartControls {
    Q_OBJECT
public:
    using Controls = StartControls;

    explicit frmStart(QWidget* parent = nullptr);

    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void lblHome_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The tests and the benchmark drive the window as a user would, through its controls.
    friend designed::TestView;
};
