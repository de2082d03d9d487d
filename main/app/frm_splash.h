#pragma once
// The start-up splash: the current step's text, the version, a busy bar, and the
// converter's count of records read while the database is extracted.
#include <QWidget>

class QLabel;
class XP_ProgressBar;

namespace platform::ui {
class IntervalTimer;
}

class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(QWidget* parent = nullptr);

    QLabel* lblVersion() const { return lblVersion_; }
    QLabel* lblActivity() const { return lblActivity_; }
    XP_ProgressBar* ProgressBar1() const { return ProgressBar1_; }
    platform::ui::IntervalTimer* Timer1() const { return Timer1_; }
    int barPosition() const { return barPosition_; }

    void Form_Load();
    void Timer1_Timer();

signals:
    // A key press asked for the window to go: start-up goes on without it.
    void unloadRequested();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* lblVersion_;
    QLabel* lblActivity_;
    XP_ProgressBar* ProgressBar1_;
    platform::ui::IntervalTimer* Timer1_;
    int barPosition_ = 0;
    QString lastLine_;
};
