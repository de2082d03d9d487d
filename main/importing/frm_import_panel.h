#pragma once
// The main window's import panel: the import list, its buttons, the size estimate and
// the transfer window. The main window embeds it; ShowImportPanel opens it on its own.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>

#include "main/importing/import_list.h"
#include "platform/ui/common_controls/list_view.h"

class QPushButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QListWidget;
class XP_ProgressBar;

// The transfer's log, bar and Cancel.
class frmEditSong;

class frmImportToIpod : public QDialog {
    Q_OBJECT
public:
    explicit frmImportToIpod(QWidget* parent = nullptr);
    QListWidget* List1 = nullptr;
    XP_ProgressBar* pgbFreeSpace = nullptr;
    QPushButton* cmdCancel = nullptr;
    bool cancelRequested = false;
    void AddLine(const QString& line);

protected:
    void closeEvent(QCloseEvent* e) override;
};

// The folder scan's progress: the folder or file being read, and Cancel.
class frmSearchFolders : public QDialog {
    Q_OBJECT
public:
    explicit frmSearchFolders(bool* cancel, QWidget* parent = nullptr);
    XP_ProgressBar* progTrackWrite = nullptr;
    QLabel* lblExportPath = nullptr;
    QLabel* lblInfo = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool* cancel_;
};

class frmImportPanel : public QWidget {
    Q_OBJECT
public:
    explicit frmImportPanel(QWidget* parent = nullptr);

    platform::ui::ListView* grdImport = nullptr;
    QPushButton* cmdAddFile = nullptr;
    QPushButton* cmdAddFolder = nullptr;
    QPushButton* cmdImportChangeTrack = nullptr;
    QPushButton* cmdTransferToiPod = nullptr;
    QPushButton* cmdRecord = nullptr;
    QPushButton* cmdEditSongFile = nullptr;
    QCheckBox* chkAllowDuplicates = nullptr;
    QComboBox* cboImportPlaylist = nullptr;
    QLineEdit* txtNewPlaylist = nullptr;
    QCheckBox* chkPlaylistMakePodcast = nullptr;
    QLabel* lblImportFileCount = nullptr;
    XP_ProgressBar* progEstImportSpaceFree = nullptr;
    XP_ProgressBar* prgCopyToIpod = nullptr;

    // Adds files (Windows form) and shows the files that could not be read.
    void AddFilesToList(const QStringList& names);
    void AddFolderToList(const QString& folder, bool prompt);
    void CalcImportSize();
    void cmdAddFile_Click();
    void cmdAddFolder_Click();
    frmEditSong* cmdImportChangeTrack_Click();
    void cmdTransferToiPod_Click();
    // Opens the song editor on the selected row's file; nothing with an empty list.
    void cmdEditSongFile_Click();
    // The song editor, opened by "Record" and by "Edit song file" (with the file).
    std::function<void()> openRecorder;
    std::function<void(const QString& path)> editSongFile;
    void RemoveSelectedRows();
    std::vector<importing::ImportListRow> Rows() const;

    // Set while a folder scan runs; the scan stops at the next file or folder.
    bool cancelScan = false;
    // The iPod drive's figures for the estimate; the real drive when not set.
    std::function<std::optional<std::pair<qint64, qint64>>()> driveFigures;
    std::function<void(frmImportToIpod*)> transferWindowShown;  // for tests
    std::function<void(frmSearchFolders*)> searchWindowShown;   // for tests

signals:
    void songsTransferred();

private:
    void addOne(const QString& path);
    void displayFileErrors();
    void updateButtons();

    QString strFileErrors;
    bool mScanRunning = false;
    qint64 listedBytes_ = 0;
};

// Opens the import panel in a window of its own (until the main window hosts it).
frmImportPanel* ShowImportPanel(QWidget* parent = nullptr);

class frmMain;
namespace importing {
// Puts the import panel and its list in the main window's designed places and gives the
// window its size estimate.
frmImportPanel* PlugImportPanel(frmMain& window);
}  // namespace importing
