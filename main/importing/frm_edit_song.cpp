/*
 * Lets the user edit the song, artist, album, genre and year of one list row in a small dialog.
 * The constructor builds the controls from a layout table and fills them from the row. On OK, the
 * texts go through ApplyEditSong, which corrects them in place and returns a verdict saying what
 * to write, what to tell the user and whether to close. The click handler then carries out that
 * verdict, so the rules themselves need no window.
 */
#include "main/importing/frm_edit_song.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "audio-info/mdlID3.h"
#include "main/importing/import_list.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace importing {

// Changes the caller's fields even when it refuses the edit. An empty song blocks everything,
// while a bad year blocks only the year and the closing. For example, year "abc" becomes "0",
// fails the range check, and yields writeRow true, writeYear false and a message.
EditSongVerdict ApplyEditSong(EditSongFields& f) {
    EditSongVerdict v;
    bool numeric = false;
    f.year.trimmed().toDouble(&numeric);
    if (!numeric) f.year = "0";
    for (QString* s : {&f.album, &f.artist, &f.song, &f.genre})
        s->replace(QLatin1Char('"'), QLatin1Char('\''));
    // Trimming here only tests for blanks; surrounding spaces stay in the field until the click
    // handler trims them for the row.
    if (f.album.trimmed().isEmpty()) f.album = "Album";
    if (f.artist.trimmed().isEmpty()) f.artist = "Artist";
    if (f.genre.trimmed().isEmpty()) f.genre = "Other";
    if (f.song.trimmed().isEmpty()) {
        v.message = "You must fill in the song field before the change can be made.";
        v.title = "Warning";
        return v;
    }
    v.writeRow = true;
    const double year = f.year.trimmed().toDouble();
    // Both bounds are exclusive, so whole years from 1901 to 2100 pass.
    if (year > 1900 && year < 2101) {
        v.writeYear = true;
        v.close = true;
    } else {
        v.message = "Enter a valid year.";
        v.title = "Mellowin";
    }
    return v;
}

}  // namespace importing

namespace {

using designed::kept;
using Row = designed::Row<EditSongControls>;
using Dialog = EditSongControls;

QWidget* label(Dialog&, QWidget* container) {
    auto* l = new QLabel(container);
    QFont tahoma("DejaVu Sans");
    tahoma.setPointSizeF(8.25);
    l->setFont(tahoma);
    return l;
}

// Fills the list with entries 0 to 125, using a fixed text for 40 in place of the GenreName
// result. The box is editable so that a row's genre can be shown even if it is not in the list.
QWidget* genres(Dialog& w, QWidget* container) {
    auto* box = static_cast<QComboBox*>(kept<&Dialog::cboGenre>(w, container));
    box->setEditable(true);
    for (int g = 0; g <= 125; ++g)
        box->addItem(g == 40 ? QStringLiteral("AlternRock") : mdlID3::GenreName(g));
    return box;
}

// The designed window, in twips.
const Row kLayout[] = {
    {{"Label1(0)", {240, 240, 975, 255}, "Song"}, label},
    {{"txtsong", {1200, 240, 3855, 285}}, kept<&Dialog::txtsong>},
    {{"Label1(1)", {240, 600, 975, 255}, "Artist"}, label},
    {{"txtArtist", {1200, 600, 3855, 285}}, kept<&Dialog::txtArtist>},
    {{"Label1(2)", {240, 960, 975, 255}, "Album"}, label},
    {{"txtAlbum", {1200, 960, 3855, 285}}, kept<&Dialog::txtAlbum>},
    {{"Label1(3)", {240, 1320, 855, 255}, "Genre"}, label},
    {{"cboGenre", {1200, 1320, 2535, 315}}, genres},
    {{"Label1(4)", {240, 1680, 855, 255}, "Year"}, label},
    {{"txtYear", {1200, 1680, 855, 285}}, kept<&Dialog::txtYear>},
    {{"cmdOk", {2040, 2760, 1455, 375}, "&Ok"}, kept<&Dialog::cmdOk>},
    {{"cmdCancel", {3600, 2760, 1455, 375}, "&Cancel"}, kept<&Dialog::cmdCancel>},
};

}  // namespace

frmEditSong::frmEditSong(platform::ui::ListItem row, QWidget* parent) : QDialog(parent), row_(row) {
    setWindowTitle("Edit Song");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(platform::gdi::twipsToWholePixels(5265), platform::gdi::twipsToWholePixels(3240));
    // Closing the dialog deletes it, so it must be created with new and not used after it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // Must run before the lines below, which use the control pointers it sets up.
    designed::build<EditSongControls>(*this, this, kLayout);
    cmdOk->setToolTip("Save changes and close screen");
    cmdCancel->setToolTip("Close screen");
    if (row_) {
        txtsong->setText(row_.Text());
        txtArtist->setText(row_.SubItems(importing::cArtist));
        txtAlbum->setText(row_.SubItems(importing::cAlbum));
        cboGenre->setEditText(row_.SubItems(importing::cGenre));
        txtYear->setText(row_.SubItems(importing::cYear));
    }
    connect(cmdOk, &QPushButton::clicked, this, &frmEditSong::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmEditSong::cmdCancel_Click);
}

// Puts the cursor in the song field each time the dialog is shown.
void frmEditSong::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    txtsong->setFocus();
}

// Copies the corrected texts back into the controls before acting on the verdict, so the user sees
// the replaced quotes and defaults even if the dialog stays open. With a bad year the other
// columns are already updated when the message appears, and the row keeps its old year.
void frmEditSong::cmdOk_Click() {
    importing::EditSongFields f{txtsong->text(), txtArtist->text(), txtAlbum->text(),
                                cboGenre->currentText(), txtYear->text()};
    const importing::EditSongVerdict v = importing::ApplyEditSong(f);
    txtsong->setText(f.song);
    txtArtist->setText(f.artist);
    txtAlbum->setText(f.album);
    cboGenre->setEditText(f.genre);
    txtYear->setText(f.year);
    if (v.writeRow) {
        // A row removed from the list while this dialog was open is no longer there to change.
        try {
            row_.setText(f.song.trimmed());
            row_.setSubItems(importing::cArtist, f.artist.trimmed());
            row_.setSubItems(importing::cAlbum, f.album.trimmed());
            row_.setSubItems(importing::cGenre, f.genre.trimmed());
            if (v.writeYear) {
                row_.setSubItems(importing::cYear, f.year.trimmed());
                // Emitted only after the year column was set without an exception; directly
                // connected slots run inside this try block.
                emit yearWritten();
            }
        } catch (...) {
            // Said above: the row is gone, and with it what there was to change.
        }
    }
    if (!v.message.isEmpty()) platform::ui::MsgBox(v.message, platform::ui::mb::OkOnly, v.title);
    // Depends on the verdict alone, so with a valid year the dialog also closes when the row could
    // not be written.
    if (v.close) close();
}

void frmEditSong::cmdCancel_Click() {
    close();
}
