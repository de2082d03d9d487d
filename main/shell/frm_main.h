#pragma once
// The main window: six modes, their panels, menus and timers.
#include <QWidget>

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Turns the designed window into a working one and shows it; called once by the
    // start-up sequence while the splash window is still open.
    void Form_Load();
};
