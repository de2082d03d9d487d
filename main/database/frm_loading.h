#pragma once
// The small progress window the database reader and writer show while they work. The
// model reports through modDB::ProgressView; this window is the view the program shows.
#include <QDialog>
#include <memory>

#include "main/database/mod_db.h"

class QLabel;
class XP_ProgressBar;

class frmLoading : public QDialog {
    Q_OBJECT
public:
    explicit frmLoading(QWidget* owner = nullptr);

    QLabel* Label1() const { return label_; }
    XP_ProgressBar* progReadIpod() const { return bar_; }

    // Makes every later read and write of the model show this window, and every read hold
    // the input of the windows open when it began and the timers' ticks until it ends.
    static void Install();
    // A shown window that follows one read or write.
    static std::unique_ptr<modDB::ProgressView> Open(QWidget* owner = nullptr);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* label_;
    XP_ProgressBar* bar_;
};
