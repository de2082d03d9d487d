#pragma once
// The main window's export panel (Picture7): export folder, name pattern, conversion and
// its quality, and the two export buttons. The request turns the song list's selected
// rows into the export job and starts the worker; the main window hosts the panel and
// tells it what it needs of the window around it (ExportPanelHost).
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "common/export_settings.h"
#include "common/ipod_discovery.h"
#include "main/library/song_rows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace modExportPanel {

// The items of the quality lists, in their designed order.
QStringList Mp3QualityItems();
QStringList AacQualityItems();
QStringList OggWmaQualityItems();

}  // namespace modExportPanel

// The song list grdMusic as the export request sees it; rows are numbered from 1.
class ExportSongList {
public:
    virtual ~ExportSongList() = default;
    // The selected rows, in the list's order.
    virtual std::vector<int> selectedRows() const = 0;
    virtual void selectAll() = 0;
    virtual library::SongGridRow row(int row) const = 0;
    // The row shows `shown` from now on.
    virtual void setRow(int row, const library::SongGridRow& shown) = 0;
    virtual void setFocus() = 0;
};

// What the panel needs of the main window.
struct ExportPanelHost {
    // The song list grdMusic.
    ExportSongList* grdMusic = nullptr;
    // Enables or disables the five mode buttons; while enabling, the burn button only
    // when a disc writer is available and the rip button only when the writer list has
    // an entry (the host knows both).
    std::function<void(bool enabled)> setModeButtonsEnabled;
    // The hourglass pointer on or off.
    std::function<void(bool busy)> setBusyPointer;
    // The bit rate of the song model's entry at a position (the row's Index cell).
    std::function<QString(int index)> songBitrate;
    // Starts the worker; the default runs Quillane from the program folder.
    std::function<bool(const QString& workerSwitch, QString* error)> startWorker;
    // The iPod whose songs go out and whose settings file keeps the choices; the one the
    // window keeps, so a rename or a drive re-find shows here.
    const ModMainCode::IPodIdentity* ipod = nullptr;
    // Sets the song database's busy mark; the shared cancel request gCancelRequested.
    std::function<void(bool)> setBusy;
    bool* cancelRequested = nullptr;
    // True while the program starts up (no focus moves then).
    std::function<bool()> startingUp;
};

namespace designed {
struct TestView;
}

// The panel's designed controls, each named as its row in the panel's table names it.
struct ExportPanelControls {
    QLineEdit* txtExportFolder = nullptr;
    QPushButton* cmdSelectFolder = nullptr;
    QLineEdit* txtFormat = nullptr;
    QComboBox* cboExportFormat = nullptr;
    QLabel* lblSetQuality = nullptr;  // Label6(0)
    QComboBox* cboMP3 = nullptr;
    QComboBox* cboAAC = nullptr;
    QComboBox* cboOGG = nullptr;
    QComboBox* cboWMA = nullptr;
    QPushButton* cmdExportFiles = nullptr;
    QPushButton* cmdExportAllFiles = nullptr;
};

class ExportPanel : public QWidget, public ModMainCode::ExportPanel, private ExportPanelControls {
    Q_OBJECT
public:
    using Controls = ExportPanelControls;

    explicit ExportPanel(ExportPanelHost host, QWidget* parent = nullptr);

    // ModMainCode::ExportPanel: what the start-up fills and the close stores.
    QString exportFolder() const override;
    void setExportFolder(const QString& text) override;
    QString nameLayout() const override;
    void setNameLayout(const QString& text) override;
    QString exportFormat() const override;
    void setExportFormat(const QString& text) override;

    // Fills the conversion list (with "Convert to WMA" only when it can be encoded) and
    // the quality lists, selects "No Conversion" and hides the quality lists.
    void FillLists(bool wmaAvailable);

    void cmdExportFiles_Click();
    void cmdExportAllFiles_Click();
    void BramwynExportFiles();
    void cboExportFormat_Click();
    void cboQuality_Click();
    void cmdSelectFolder_Click();

    // Enables or disables both export buttons together.
    void setExportButtonsEnabled(bool on);

private:
    // The tests' one way in: the controls above.
    friend designed::TestView;

    void focusSongList();

    ExportPanelHost host_;
};
