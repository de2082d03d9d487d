#pragma once
// The start-up splash: the current step's text, the version, a busy bar, and the
// converter's count of records read while the database is extracted.
#include <QWidget>

class QLabel;
class XP_ProgressBar;

namespace platform::ui {
class IntervalTimer;
}
namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's table names it.
struct SplashControls {
    QLabel* lblVersion = nullptr;
    QLabel* lblActivity = nullptr;
    XP_ProgressBar* ProgressBar1 = nullptr;
};

class frmSplash : public QWidget, private SplashControls {
    Q_OBJECT
public:
    using Controls = SplashControls;

    explicit frmSplash(QWidget* parent = nullptr);

    // The start-up's current step, shown under the picture.
    void setActivity(const QString& text);
    int barPosition() const { return barPosition_; }

    void Form_Load();
    void Timer1_Timer();

signals:
    // A key press asked for the window to go: start-up goes on without it.
    void unloadRequested();
    // The window was painted on the screen for the first time.
    void firstPainted();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The tests' one way in: the controls above.
    friend designed::TestView;

    platform::ui::IntervalTimer* Timer1_;
    int barPosition_ = 0;
    QString lastLine_;
    bool painted_ = false;
};
