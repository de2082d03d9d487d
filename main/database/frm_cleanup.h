#pragma once
// "Cleanup iPod": lists the files in the iPod's music folders that no song names, and
// deletes them or puts selected ones back into the database.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "main/database/lost_files.h"
#include "main/database/song_database.h"
#include "platform/process/worker_thread.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/timer/timer.h"

class QLabel;
class QPushButton;
class QCheckBox;

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
enum class WriterOutcome;
}  // namespace modDB
namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's table names it.
struct CleanupControls {
    platform::ui::ListView* lvFiles = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblIntro = nullptr;
    QPushButton* cmdUnselectAll = nullptr;
    QPushButton* cmdSelectAll = nullptr;
    QPushButton* cmdAddToiPodDB = nullptr;
    QPushButton* cmdRemoveFiles = nullptr;
    QPushButton* cmdScan = nullptr;
    QPushButton* cmdCancelScan = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;
    QCheckBox* chkIsPodCast = nullptr;
};

class frmCleanup : public QDialog, private CleanupControls {
    Q_OBJECT
public:
    using Controls = CleanupControls;

    // The re-add's progress window: its log, its bar (0 to 100) and its Cancel.
    struct ReAddProgress {
        std::function<void(const QString& line)> log;
        std::function<void(int percent)> setValue;
        std::function<bool()> cancelled;
        std::function<void()> close;
    };
    // What the window asks of the program around it, handed in as it opens.
    struct Hooks {
        // The program hands the import's transfer window; without it the re-add shows none.
        std::function<ReAddProgress(QWidget* owner)> openProgress;
        // Asked before a re-add: stops the player when it plays.
        std::function<void()> stopPlayback;
    };

    // The scan walks the music folders of the database's iPod.
    frmCleanup(modDB::SongDatabase& database, QWidget* parent = nullptr, Hooks hooks = {});
    ~frmCleanup() override;

    // The owner's window for this database: opened, not modally, or brought forward when it
    // is open. Each opening hands its database in; without an owner, each opening is a window
    // of its own.
    static frmCleanup* showWindow(modDB::SongDatabase& database, QWidget* owner = nullptr,
                                  Hooks hooks = {});
    // What the window was handed; an open window keeps its own.
    Hooks& hooks() { return hooks_; }

    void Form_Load();
    // Starts the scan and returns at once: the music folders are walked and the lost files'
    // tags read on a thread of their own, each row listed as it comes; scanEnded() tells the
    // end. A scan asked while one runs is refused.
    void cmdScan_Click();
    void cmdCancelScan_Click();
    void cmdCancel_Click();
    void cmdOk_Click();
    void cmdSelectAll_Click();
    void cmdUnselectAll_Click();
    void lvFiles_ColumnClick(const platform::ui::ColumnHeader& header);
    void cmdRemoveFiles_Click();
    // Starts putting the selected files back and returns at once: each goes to the song
    // adder in turn, heard by its end, then the iPod is written and the songs read again;
    // reAddEnded() tells the end. A re-add asked while one runs is refused.
    void cmdAddToiPodDB_Click();
    void SortListView(platform::ui::ListView* list, const platform::ui::ColumnHeader* header);

signals:
    void scanEnded();
    void reAddEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The window's tests read and press its controls as a user would.
    friend designed::TestView;

    void updateDatabase();
    // `started`: false when the write could not begin (told by its step).
    void updateEnded(bool started, modDB::WriterOutcome outcome);
    struct ReAdd;
    std::unique_ptr<ReAdd> reAdd_;
    void reAddNext();
    void reAddRan();
    void reAddEnd(bool readAgain, bool updated);
    void reAddOver(bool readAgain, bool updated);
    void reAddRead(bool updated);
    void reAddClosed(bool updated);
    void reAddButtons();
    // The scan's thread while it runs; the cancel buttons and a close reach it through
    // stopScan_, and a close waits for its end through scanning_.
    platform::process::WorkerThread scan_;
    std::atomic<bool> stopScan_{false};
    std::unique_ptr<platform::ui::CloseDelay::Busy> scanning_;
    long scanCount_ = 0;
    void stopScan();
    void filesWalked(const QStringList& files);
    void lostFileRead(const modCleanup::LostFileRow& row);
    void endScan();
    // Held by the scan and by each handler that asks a question while it works: a close asked
    // meanwhile waits for it (see closeEvent).
    platform::ui::CloseDelay closeDelay_{*this, [this] { close(); }};
    std::unique_ptr<platform::ui::ImageList> imlSort_;
    modDB::SongDatabase& database_;
    const ModMainCode::IPodIdentity& ipod_;  // the database's
    Hooks hooks_;
};
