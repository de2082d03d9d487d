#pragma once
// "Change song details": edits the tags of one song of the iPod database, in its kept
// work-file line, in the model and in the song grid's row at once.
#include <QDialog>
#include <QPersistentModelIndex>
#include <QString>
#include <functional>

class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace library {
class SongGridModel;
}

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
class SongDatabase;
class DatabaseEvents;
}  // namespace modDB
namespace designed {
struct TestView;
}

// The dialog's designed controls, each named as its row in the dialog's table names it.
struct SongDetailsControls {
    QLineEdit* txtsong = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QLineEdit* txtArtist = nullptr;
    QLineEdit* txtYear = nullptr;
    QComboBox* cboGenre = nullptr;
    QComboBox* cboMediaType = nullptr;
    QComboBox* cboRating = nullptr;
    QLineEdit* txtSongNum = nullptr;
    QLineEdit* txtSongNums = nullptr;
    QLineEdit* txtCDnum = nullptr;
    QLineEdit* txtCDnums = nullptr;
    QPlainTextEdit* txtComment = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmEditSongGrdMusic : public QDialog, private SongDetailsControls {
    Q_OBJECT
public:
    using Controls = SongDetailsControls;

    // What the dialog needs of the main window around it; unset hooks are skipped.
    struct MainWindow {
        // The song grid's rows; the row edited is the one whose hidden index column names
        // the song, so a grid sorted again while the dialog was open still gets it right.
        library::SongGridModel* grdMusic = nullptr;
        // "My Top Rated" is the playlist shown (the last row of the playlist list).
        std::function<bool()> topRatedShown;
        std::function<void()> RefreshBuildTree;
        // The database of the songs the grid shows; the dialog edits the song through it.
        modDB::SongDatabase* database = nullptr;
        // The reads of the database those songs are of: the dialog follows its song across them.
        modDB::DatabaseEvents* reads = nullptr;
    };

    frmEditSongGrdMusic(MainWindow main, QWidget* parent = nullptr);
    ~frmEditSongGrdMusic() override;

    // Opens the dialog modally for the song that library::gEditSongIndex and
    // library::gEditSongRow name; marks the model changed afterwards as the opener does.
    static int showFor(MainWindow main, QWidget* owner = nullptr);

    void Form_Load();
    void Form_Activate();
    void cmdOk_Click();
    void cmdCancel_Click();

protected:
    void showEvent(QShowEvent* e) override;

private:
    // The tests read and move its controls as a user would.
    friend designed::TestView;

    int gridRowOfSong() const;
    MainWindow main_;
    qint32 songIndex_ = 0;  // the song's identity for the whole life of the dialog
    // The row it was opened from; it follows its row through a sort of the grid.
    QPersistentModelIndex openedRow_;
};

// Whether a number box's text reads as a number in the user's locale (blanks around it
// allowed).
bool ReadsAsNumber(const QString& text, double* value = nullptr);
