#pragma once
// "Missing iTunes program file": the user browses for the iTunes program or has the
// drives searched for it. The answer is left in gITunesFound and gITunesExePath.
#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/process/worker_thread.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
namespace designed {
struct TestView;
}

// The dialog's designed controls, each named as its row in the dialog's table names it.
struct ITunesControls {
    QLabel* Image1 = nullptr;
    QLabel* lblConvertType = nullptr;
    QLabel* lblPathCaption = nullptr;
    QPlainTextEdit* lblPath = nullptr;
    QListWidget* lstFound = nullptr;
    QLabel* lblFound = nullptr;
    QCheckBox* chknoshow = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdSearch = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmiTunes : public QDialog, private ITunesControls {
    Q_OBJECT
public:
    using Controls = ITunesControls;

    // The iPod whose settings file keeps "do not search again".
    explicit frmiTunes(const ModMainCode::IPodIdentity& ipod, QWidget* parent = nullptr);
    ~frmiTunes() override;
    // The drives searched ("C:\<NUL>E:\<NUL>..."), in place of the machine's own.
    void setDriveList(std::function<QString()> drives) { driveList = std::move(drives); }

    void Form_Load();
    void cmdOk_Click();
    void cmdSearch_Click();
    void cmdCancel_Click();
    // Searches one folder tree (native path) on the search's own thread, the dialog told of
    // the folder in hand and of each program found; false when a folder could not be listed,
    // which ends the search of its drive.
    bool SearchFolder(const QString& folder);

    // The dialog's explanation, as it stands above the choices.
    QString messageText() const;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The dialog's tests read and move its controls.
    friend designed::TestView;

    // The drive list ("C:\<NUL>E:\<NUL>..."); the machine's own unless a test sets it.
    std::function<QString()> driveList;
    const ModMainCode::IPodIdentity& ipod_;
    int foundCount_ = 0;
    bool searching_ = false;
    // The drives are searched on a thread of their own, the dialog answering meanwhile.
    void searchEnded();
    platform::process::WorkerThread search_;
    std::atomic<bool> stop_{false};
    QElapsedTimer pathShown_;  // the search's thread's own
};
