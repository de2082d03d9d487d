#pragma once
// The export dialog "Tag and export": the tags, the target (the iPod's import list or a
// file on disk), the format with its frequency, bits and channels, and the range. Its
// Export button sets up the editor's recorder and starts the export; the editor's end
// of export handler finishes the work.
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class OptionBox_Zol;
class QGroupBox;

namespace designed {
struct TestView;
}

namespace editor {

class frmMainRec;

// The dialog's designed controls, each named as its row in the dialog's table names it.
struct ExportDialogControls {
    QLineEdit* txtSong = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QLineEdit* txtArtist = nullptr;
    QComboBox* cboGenre = nullptr;
    QLineEdit* txtYear = nullptr;
    QLineEdit* txtComment = nullptr;
    OptionBox_Zol* chkExport0 = nullptr;  // "iPod"
    OptionBox_Zol* chkExport1 = nullptr;  // "Disk"
    OptionBox_Zol* OptionExportFull = nullptr;
    OptionBox_Zol* OptionExportSelection = nullptr;
    QGroupBox* Picture5 = nullptr;
    OptionBox_Zol* OptionWav = nullptr;
    OptionBox_Zol* OptionMp3 = nullptr;
    OptionBox_Zol* OptionAac = nullptr;
    OptionBox_Zol* OptionWMA = nullptr;
    OptionBox_Zol* OptionOgg = nullptr;
    OptionBox_Zol* OptionInstalledCodec = nullptr;
    QGroupBox* fraFrequencies = nullptr;
    OptionBox_Zol* Option48000 = nullptr;
    OptionBox_Zol* Option44100 = nullptr;
    OptionBox_Zol* Option22050 = nullptr;
    OptionBox_Zol* Option11025 = nullptr;
    QGroupBox* fraBits = nullptr;
    OptionBox_Zol* Option16bits = nullptr;
    OptionBox_Zol* Option8bits = nullptr;
    QGroupBox* fraChannels = nullptr;
    OptionBox_Zol* OptionStereo = nullptr;
    OptionBox_Zol* OptionMono = nullptr;
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;
    QTimer* Timer1 = nullptr;
};

class frmExportRec : public QDialog, private ExportDialogControls {
    Q_OBJECT
public:
    using Controls = ExportDialogControls;

    // Loaded hidden by the editor; shown by its Export command.
    explicit frmExportRec(frmMainRec* editor);

    // The edited song's own texts, shown in the tag boxes.
    void showSongTexts(const QString& title, const QString& album, const QString& artist,
                       const QString& comment);
    // The song's year (this year when it has none) and its genre (the list's first genre when
    // it has none).
    void showYearAndGenre(const QString& year, const QString& genre);
    // Whether the export goes to the iPod's import list rather than to a file on disk.
    bool toIPod() const;
    int selectionBegin() const { return m_nSelectionBegin; }
    int selectionEnd() const { return m_nSelectionEnd; }

    void CommandOK_Click();
    void CommandCancel_Click();
    void chkExport_Click();
    void OptionFormat_Click(OptionBox_Zol* clicked);
    void Timer1_Timer();

protected:
    void showEvent(QShowEvent* e) override;

private:
    // The window's tests read and move its controls as a user would.
    friend designed::TestView;

    qint16 m_ACMCodec = 0;
    qint16 m_ACMCodecFormat = 0;

    void Form_Load();
    void SetDefaultFormat();
    // Selects the genre of that name when the list has it.
    void setGenreText(const QString& genre);

    frmMainRec* editor_;
    int m_nSelectionBegin = 0, m_nSelectionEnd = -1;
};

}  // namespace editor
