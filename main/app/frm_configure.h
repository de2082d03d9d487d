#pragma once
// The options window: disc writers off, the eject question, the skin, the iPod's name;
// and, out of sight, the cover-art flag, the iTunes paths and the cover-art backup.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "platform/process/worker_thread.h"
#include "platform/ui/timer/timer.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ModMainCode {

// Where one iPod's cover art is kept and backed up (Windows forms).
struct CoverArtPaths {
    QString artworkFolder;  // root & "\iPod_Control\Artwork"
    QString artworkDb;      // ... & "\ArtworkDB"
    QString backupFolder;   // temp & FireWire GUID & ".iPodCoverArt"
    QString backupDb;       // ... & "\ArtworkDB"
};
CoverArtPaths coverArtPaths(const QString& iPodRoot, const QString& tempFolder,
                            const QString& firewireGuid);

// Copies every file lying directly in `from` into `to`, replacing files of the same
// name (each put in place whole); subfolders are not copied. Throws with the failure's
// description; what was copied before stays.
void copyFolderFiles(const QString& from, const QString& to);

// One copyFolderFiles on a thread of its own, so the window stays drawn and answering while
// the files go: start() returns at once and finished() comes, queued, once the copy is over,
// with the failure's description or an empty text. A second start while one runs is refused.
class FolderCopyRun : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] bool start(const QString& from, const QString& to);
    bool running() const { return thread_.running(); }

signals:
    void finished(const QString& failure);

private:
    // Waited for when this goes: a copy stopped halfway would leave the folder part old,
    // part new.
    platform::process::WorkerThread thread_;
};

}  // namespace ModMainCode

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
class SongDatabase;
}  // namespace modDB
namespace designed {
struct TestView;
}

// The window's designed controls, each named as its row in the window's table names it.
struct ConfigureControls {
    QFrame* frOther = nullptr;
    QCheckBox* chkEnableCDR = nullptr;
    QCheckBox* chkEject = nullptr;
    QLabel* lblSkin = nullptr;  // Label3(2)
    QLineEdit* txtSkin = nullptr;
    QPushButton* cmdSelectSkin = nullptr;
    QLabel* lblName = nullptr;  // Label3(6)
    QLineEdit* txtIpodName = nullptr;
    QLabel* lblWait = nullptr;  // Label2(4)
    QPushButton* cmdBackupArtworkDB = nullptr;
    QPushButton* cmdRestoreArtworkDB = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;
    QCheckBox* chkEnableCoverFlow = nullptr;
    QFrame* friTunes = nullptr;
    QLineEdit* txtiTunesPath = nullptr;
    QPushButton* cmdSelectiTunes = nullptr;
    QLabel* lblNotFound = nullptr;  // Label3(1)
    QLineEdit* txtiPodMusic = nullptr;
    QPushButton* cmdSeliTunesMusicFolder = nullptr;
    QPushButton* Command1 = nullptr;
};

class frmConfigure : public QDialog, private ConfigureControls {
    Q_OBJECT
public:
    using Controls = ConfigureControls;

    // `mainWindow` is the window whose caption the dialog sets; `enableScan` turns that
    // window's "Scan iTunes" button on or off as the iTunes picked here is there or not.
    // `database` is the song database of the iPod the window sets: the rename goes to its
    // identity, which the write-back names the iPod with and the main window shows.
    explicit frmConfigure(modDB::SongDatabase& database, QWidget* mainWindow = nullptr,
                          std::function<void(bool)> enableScan = {});

    // Shows the program's one options window, not modal; an open one comes forward as it is.
    static frmConfigure* showOptions(modDB::SongDatabase& database, QWidget* mainWindow,
                                     std::function<void(bool)> enableScan = {});

    void Form_Load();
    void cmdOk_Click();
    void cmdCancel_Click();
    void cmdSelectSkin_Click();
    void cmdSelectiTunes_Click();
    void cmdSeliTunesMusicFolder_Click();
    void Command1_Click();
    void cmdBackupArtworkDB_Click();
    void cmdRestoreArtworkDB_Click();
    // Asks which kind of iPod is connected, then that a restart is needed.
    void ShowSelectIPod();

    // How long OK keeps the window on the screen, without handling events.
    static int& okPauseMs();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The window's tests read and move its controls as a user would.
    friend designed::TestView;

    void setBusy(bool busy, const QString& text, const QColor& colour);
    // The cover art's copy runs on while the window waits for its end.
    void startCoverArtCopy(const QString& from, const QString& to);
    void coverArtCopied(const QString& failure);
    QString settingsFile() const;

    modDB::SongDatabase& database_;
    const ModMainCode::IPodIdentity& ipod_;  // the database's
    QWidget* mainWindow_;
    std::function<void(bool)> enableScan_;
    // A close while the cover art is copied waits for the copy, which stopped halfway would
    // leave the iPod's art part old, part new.
    platform::ui::CloseDelay closeDelay_{*this, [this] { close(); }};
    std::unique_ptr<platform::ui::CloseDelay::Busy> copying_;
    ModMainCode::FolderCopyRun* coverArtCopy_;
};
