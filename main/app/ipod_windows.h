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

class frmSelectIPOD : public QDialog {
    Q_OBJECT
public:
    explicit frmSelectIPOD(QWidget* parent = nullptr);

    // The two model pictures, by their indexes 9 and 5.
    QLabel* iml_iPod(int index) const;
    QPushButton* cmdCancel() const { return cmdCancel_; }

    void cmdCancel_Click();
    void iml_iPod_Click(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* left_;
    QLabel* right_;
    QPushButton* cmdCancel_;
};

class frmUpdateIpod : public QDialog {
    Q_OBJECT
public:
    explicit frmUpdateIpod(QWidget* parent = nullptr);

    QLabel* Label1() const { return Label1_; }
    XP_ProgressBar* progReadIpod() const { return progReadIpod_; }
    void Timer1_Timer() {}

private:
    QLabel* Label1_;
    XP_ProgressBar* progReadIpod_;
    platform::ui::IntervalTimer* Timer1_;
};
