#pragma once
// The small progress window the database reader and writer show while they work.
#include <QDialog>

class QLabel;
class QProgressBar;

class frmLoading : public QDialog {
    Q_OBJECT
public:
    explicit frmLoading(QWidget* owner = nullptr);

    QLabel* Label1() const { return label_; }
    QProgressBar* progReadIpod() const { return bar_; }

private:
    QLabel* label_;
    QProgressBar* bar_;
};
