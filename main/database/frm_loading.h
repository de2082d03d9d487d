#pragma once
// The small progress window the database reader and writer show while they work.
#include <QDialog>

class QLabel;
class XP_ProgressBar;

class frmLoading : public QDialog {
    Q_OBJECT
public:
    explicit frmLoading(QWidget* owner = nullptr);

    QLabel* Label1() const { return label_; }
    XP_ProgressBar* progReadIpod() const { return bar_; }

private:
    QLabel* label_;
    XP_ProgressBar* bar_;
};
