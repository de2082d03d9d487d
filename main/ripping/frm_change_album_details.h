#pragma once
// "Change Album details": the artist, album, genre, year and track names of the CD to rip,
// corrected before the rip and written back into the rip panel on OK.
#include <QDialog>

#include "platform/ui/common_controls/list_view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class frmRipPanel;
namespace platform::ui {
class ImageList;
}
namespace designed {
struct TestView;
}

// What the dialog reads from the rip panel and writes back into it: the panel's album
// fields, its track list and the list's pictures.
struct RipAlbumControls {
    QLabel* LabelAuthor;
    QLabel* LabelAlbumTitle;
    QLabel* LabelGenre;
    QLabel* LabelYear;
    QLabel* LabelComment;
    platform::ui::ListView* grdRipCD;
    platform::ui::ImageList* imlTree;
};

// The dialog's designed controls, each named as its row in the dialog's table names it.
struct AlbumDetailsControls {
    QLineEdit* txtArtist = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QComboBox* txtGenre = nullptr;
    QComboBox* txtYear = nullptr;
    QLineEdit* txtComment = nullptr;
    platform::ui::ListView* grdCDList = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmChangeAlbumDetails : public QDialog, private AlbumDetailsControls {
    Q_OBJECT
public:
    using Controls = AlbumDetailsControls;

    frmChangeAlbumDetails(frmRipPanel& panel, QWidget* parent = nullptr);

    // Fills the lists and takes the panel's current values.
    void Form_Load();
    void cmdOk_Click();
    void cmdCancel_Click();
    void grdCDList_DblClick();
    void grdCDList_KeyDown(short& KeyCode, short Shift);

private:
    // The dialog's tests read and move its controls as a user would.
    friend designed::TestView;

    frmRipPanel& panel_;
    const RipAlbumControls album_;
};
