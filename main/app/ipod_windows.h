#pragma once
// Two small windows about the iPod itself: which kind of iPod is connected, and a
// progress window for building a copy of its database.
#include <QDialog>

class QLabel;
class QPushButton;
class XP_ProgressBar;

namespace platform::ui {
class IntervalTimer;
}

namespace designed {
struct TestView;
}

// Each window's designed controls, each named as its row in the window's table names it.
struct SelectIpodControls {
    // The two model pictures, elements 9 and 5 of the designed picture list.
    QLabel* iml_iPod_9 = nullptr;
    QLabel* iml_iPod_5 = nullptr;
    QPushButton* cmdCancel = nullptr;
};
struct UpdateIpodControls {
    QLabel* Label1 = nullptr;
    XP_ProgressBar* progReadIpod = nullptr;
};

class frmSelectIPOD : public QDialog, private SelectIpodControls {
    Q_OBJECT
public:
    using Controls = SelectIpodControls;

    explicit frmSelectIPOD(QWidget* parent = nullptr);

    void cmdCancel_Click();
    void iml_iPod_Click(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's tests read and press its controls as a user would.
    friend designed::TestView;
};

class frmUpdateIpod : public QDialog, private UpdateIpodControls {
    Q_OBJECT
public:
    using Controls = UpdateIpodControls;

    explicit frmUpdateIpod(QWidget* parent = nullptr);

    void Timer1_Timer() {}

private:
    friend designed::TestView;

    platform::ui::IntervalTimer* Timer1_;
};
