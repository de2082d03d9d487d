#pragma once
// The small progress window the database reader and writer show while they work. The
// model reports through modDB::ProgressView; this window is the view the program shows.
#include <QDialog>
#include <memory>

#include "main/database/db_services.h"

class QLabel;
class XP_ProgressBar;

class frmLoading : public QDialog {
    Q_OBJECT
public:
    explicit frmLoading(QWidget* owner = nullptr);

    QLabel* Label1() const { return label_; }
    XP_ProgressBar* progReadIpod() const { return bar_; }

    // Holds the input of the windows open now and the timers' ticks until it goes: what a
    // program hands its database to hold for the length of each read.
    static std::shared_ptr<void> HoldInput();
    // A shown window that follows one read or write.
    static std::unique_ptr<modDB::ProgressView> Open(QWidget* owner = nullptr);

    // For a window shown while work runs that closing cannot stop (this one, a deletion's):
    // the window manager's close of it is the user's close of the window it works for, and
    // is passed there, carried out once the work is over. Marks the window at its making;
    // its closeEvent hands every close to PassClose, which is true when it took the close.
    static void PassesClose(QWidget& progress);
    static bool PassClose(QWidget& progress, QCloseEvent* e);
    // Whether such a window stands: work runs that a close must wait for.
    static bool WorkShown();
    // Takes such a window down as its work ends. It is hidden, not destroyed: the window
    // manager may still send it the close the user asked as it went, and a close sent to a
    // window gone with its work is lost. The last one taken down stays until the next.
    static void Retire(std::unique_ptr<QWidget> progress);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* label_;
    XP_ProgressBar* bar_;
};
