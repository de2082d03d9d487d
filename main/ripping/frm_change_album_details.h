#pragma once
// "Change Album details": the artist, album, genre, year and track names of the CD to rip,
// corrected before the rip and written back into the rip panel on OK.
#include <QDialog>

#include "platform/ui/common_controls/list_view.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class frmRipPanel;

class frmChangeAlbumDetails : public QDialog {
    Q_OBJECT
public:
    frmChangeAlbumDetails(frmRipPanel& panel, QWidget* parent = nullptr);

    QLineEdit* txtArtist = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QComboBox* txtGenre = nullptr;
    QComboBox* txtYear = nullptr;
    QLineEdit* txtComment = nullptr;
    platform::ui::ListView* grdCDList = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;

    // Fills the lists and takes the panel's current values.
    void Form_Load();
    void cmdOk_Click();
    void cmdCancel_Click();
    void grdCDList_DblClick();
    void grdCDList_KeyDown(short& KeyCode, short Shift);

private:
    frmRipPanel& panel_;
};
