#pragma once
// The "Edit Song" dialog: corrects one import-list row's title, artist, album, genre
// and year before the transfer. Only the row changes; no file is written.
#include <QDialog>
#include <QString>

#include "platform/ui/common_controls/list_view.h"

class QLineEdit;
class QComboBox;
class QPushButton;

namespace importing {

struct EditSongFields {
    QString song, artist, album, genre, year;
};
// What OK does with the boxes' texts (which it corrects in place, as the boxes show).
struct EditSongVerdict {
    bool writeRow = false;   // title, artist, album and genre go to the row
    bool writeYear = false;  // the year goes to the row too
    bool close = false;
    QString message, title;  // a message to show first, when not empty
};
EditSongVerdict ApplyEditSong(EditSongFields& f);

}  // namespace importing

namespace designed {
struct TestView;
}

// The dialog's designed controls, each named as its row in the dialog's table names it.
struct EditSongControls {
    QLineEdit* txtsong = nullptr;
    QLineEdit* txtArtist = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QComboBox* cboGenre = nullptr;
    QLineEdit* txtYear = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmEditSong : public QDialog, private EditSongControls {
    Q_OBJECT
public:
    using Controls = EditSongControls;

    // The row follows its list through sorts; a row removed meanwhile is left alone.
    frmEditSong(platform::ui::ListItem row, QWidget* parent = nullptr);

    void cmdOk_Click();
    void cmdCancel_Click();

signals:
    // OK wrote the typed year into the row.
    void yearWritten();

protected:
    void showEvent(QShowEvent* e) override;

private:
    // The tests read and move its controls as a user would.
    friend designed::TestView;

    platform::ui::ListItem row_;
};
