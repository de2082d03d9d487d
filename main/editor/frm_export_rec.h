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

namespace editor {

class frmMainRec;

class frmExportRec : public QDialog {
    Q_OBJECT
public:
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
    // The window's tests read and move its controls as a user would, through this friend.
    friend struct ExportDialogControls;

    QLineEdit *txtSong = nullptr, *txtAlbum = nullptr, *txtArtist = nullptr, *txtYear = nullptr,
              *txtComment = nullptr;
    QComboBox* cboGenre = nullptr;
    OptionBox_Zol *chkExport0 = nullptr, *chkExport1 = nullptr;  // "iPod", "Disk"
    OptionBox_Zol *OptionExportFull = nullptr, *OptionExportSelection = nullptr;
    OptionBox_Zol *OptionWav = nullptr, *OptionMp3 = nullptr, *OptionAac = nullptr,
                  *OptionWMA = nullptr, *OptionOgg = nullptr, *OptionInstalledCodec = nullptr;
    OptionBox_Zol *Option48000 = nullptr, *Option44100 = nullptr, *Option22050 = nullptr,
                  *Option11025 = nullptr;
    OptionBox_Zol *Option16bits = nullptr, *Option8bits = nullptr;
    OptionBox_Zol *OptionStereo = nullptr, *OptionMono = nullptr;
    QGroupBox *Picture5 = nullptr, *fraFrequencies = nullptr, *fraBits = nullptr,
              *fraChannels = nullptr;
    QPushButton *CommandOK = nullptr, *CommandCancel = nullptr;
    QTimer* Timer1 = nullptr;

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
