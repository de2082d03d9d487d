/*
 * Copies the rip panel's album labels and track list into an editable form and, on OK, copies the
 * changes back. The constructor builds and connects the controls, and Form_Load must run after it
 * to fill them. The panel's controls are reached through the pointers in album_, so nothing
 * changes there until cmdOk_Click has passed its year check. Rows of the two lists are paired by
 * position, not by name or track number.
 */
#include "main/ripping/frm_change_album_details.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "audio-info/mdlID3.h"
#include "main/ripping/frm_rip_panel.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

using designed::kept;
using designed::unkept;
using Row = designed::Row<AlbumDetailsControls>;
using Dialog = AlbumDetailsControls;

// The genre is picked from the list or typed.
QWidget* editableGenre(Dialog& dialog, QWidget* container) {
    QWidget* box = kept<&Dialog::txtGenre>(dialog, container);
    static_cast<QComboBox*>(box)->setEditable(true);
    return box;
}

// The designed dialog, in twips, in the order its controls stack and take the focus. The
// comment is kept for the value it carries and never shows.
const Row kAlbumDetails[] = {
    {{"", {120, 150, 900, 285}, "Artist"}, unkept<QLabel>},
    {{"txtArtist", {1080, 120, 2400, 315}}, kept<&Dialog::txtArtist>},
    {{"", {3600, 150, 900, 285}, "Album"}, unkept<QLabel>},
    {{"txtAlbum", {4560, 120, 2400, 315}}, kept<&Dialog::txtAlbum>},
    {{"", {120, 570, 900, 285}, "Genre"}, unkept<QLabel>},
    {{"txtGenre", {1080, 540, 2400, 315}}, editableGenre},
    {{"", {3600, 570, 900, 285}, "Year"}, unkept<QLabel>},
    {{"txtYear", {4560, 540, 1200, 315}}, kept<&Dialog::txtYear>},
    {{"txtComment", {0, 0, 1500, 450}, "", nullptr, false}, kept<&Dialog::txtComment>},
    {{"grdCDList", {120, 1020, 6840, 4800}}, kept<&Dialog::grdCDList>},
    {{"cmdOk", {4320, 5940, 1200, 420}, "&Ok"}, kept<&Dialog::cmdOk>},
    {{"cmdCancel", {5760, 5940, 1200, 420}, "&Cancel"}, kept<&Dialog::cmdCancel>},
};

}  // namespace

// The album_ member holds pointers to the panel's own controls, not copies of their text, so the
// panel must outlive the dialog.
frmChangeAlbumDetails::frmChangeAlbumDetails(frmRipPanel& panel, QWidget* parent)
    : QDialog(parent), panel_(panel), album_(panel.albumControls()) {
    setObjectName(QStringLiteral("frmChangeAlbumDetails"));
    setWindowTitle(QStringLiteral("Change Album details"));
    // The size is in the table's twips: the lowest button ends at 5940 + 420 = 6360 and the
    // rightmost at 5760 + 1200 = 6960, inside 7200 by 6600.
    designed::sizeClient(this, 7200, 6600);
    // The control pointers are null until this call creates the controls, so it comes before every
    // line that uses them.
    designed::build<AlbumDetailsControls>(*this, this, kAlbumDetails);
    grdCDList->setAccessibleName(QStringLiteral("CD tracks"));
    grdCDList->setView(platform::ui::lvwReport);
    grdCDList->setFullRowSelect(true);
    grdCDList->setLabelEdit(platform::ui::lvwManual);
    grdCDList->setSmallIcons(album_.imlTree);
    grdCDList->setIcons(album_.imlTree);
    grdCDList->ColumnHeaders().Add(0, {}, QStringLiteral("New track name [F2]"), 3000);
    grdCDList->ColumnHeaders().Add(0, {}, QStringLiteral("Old track name"), 2600);
    grdCDList->ColumnHeaders().Add(0, {}, QStringLiteral("Duration"), 1000);
    connect(cmdOk, &QPushButton::clicked, this, &frmChangeAlbumDetails::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmChangeAlbumDetails::cmdCancel_Click);
    connect(grdCDList, &platform::ui::ListView::DblClick, this,
            &frmChangeAlbumDetails::grdCDList_DblClick);
    connect(grdCDList, &platform::ui::ListView::KeyDown, this,
            &frmChangeAlbumDetails::grdCDList_KeyDown);
}

void frmChangeAlbumDetails::Form_Load() {
    // The ID3v1 genres with the Winamp extensions, shown in alphabetical order.
    QStringList genres = mdlID3::GenreList().mid(0, 126);
    // Sorting comes after the cut, because the cut picks the first 126 genres by their place in
    // the unsorted list.
    genres.sort(Qt::CaseInsensitive);
    txtGenre->addItems(genres);
    txtGenre->setEditText(QStringLiteral("Alternative"));
    for (int y = 1940; y <= 2007; ++y) txtYear->addItem(QString::number(y));

    txtAlbum->setText(album_.LabelAlbumTitle->text());
    txtArtist->setText(album_.LabelAuthor->text());
    // An "unknown" genre, in any letter case, leaves "Alternative" standing as the suggestion.
    if (album_.LabelGenre->text().compare(QLatin1String("unknown"), Qt::CaseInsensitive) != 0)
        txtGenre->setEditText(album_.LabelGenre->text());
    const QString year = album_.LabelYear->text();
    bool number = false;
    const int value = year.toInt(&number);
    // The list starts at 1940, so "1998" is found at index 58. "1925" is not found but is a
    // positive number, so it is appended as the last entry.
    if (txtYear->findText(year) >= 0) {
        txtYear->setCurrentIndex(txtYear->findText(year));
    } else if (number && value > 0) {
        // A year from the CD information outside the list is kept as it is.
        txtYear->addItem(year);
        txtYear->setCurrentIndex(txtYear->count() - 1);
    } else {
        // "Unknown", or the "0" of a disc that gives no year: as for an unknown year.
        txtYear->setCurrentIndex(txtYear->findText(QStringLiteral("2007")));
    }
    txtComment->setText(album_.LabelComment->text());

    auto& rip = album_.grdRipCD->ListItems();
    std::vector<platform::ui::ListRow> rows;
    for (int r = 1; r <= rip.Count(); ++r) {
        const auto item = rip.Item(r);
        const QString title = item.SubItems(2);
        QString fresh = title;
        // A title that is still a file path loses its three-character drive prefix and its
        // extension: "D:\Track01.cda" becomes "Track01". Other titles are offered unchanged.
        if (fresh.contains(QLatin1String(":\\"), Qt::CaseInsensitive)) {
            fresh = fresh.mid(3);
            fresh.remove(QLatin1String(".cda"), Qt::CaseInsensitive);
        }
        platform::ui::ListRow row;
        row.text = fresh;
        // The sub-items follow the column order, old name and then duration. The duration is
        // sub-item 1 in the panel's list but sub-item 2 here.
        row.subItems = QStringList{title, item.SubItems(1)};
        row.icon = row.smallIcon = 20;
        rows.push_back(std::move(row));
    }
    grdCDList->ListItems().AddRows(std::move(rows));
}

void frmChangeAlbumDetails::grdCDList_DblClick() {
    if (grdCDList->SelectedItem()) grdCDList->StartLabelEdit();
}

void frmChangeAlbumDetails::grdCDList_KeyDown(short& KeyCode, short Shift) {
    // Key code 113 is F2, the key named in the first column's caption. It counts only without
    // Shift, Ctrl or Alt and with a row selected.
    if (KeyCode == 113 && Shift == 0 && grdCDList->SelectedItem()) grdCDList->StartLabelEdit();
}

void frmChangeAlbumDetails::cmdOk_Click() {
    // Double quotes become single ones before anything is read back, so 12" Mix is stored as 12'
    // Mix.
    for (QLineEdit* e : {txtAlbum, txtArtist, txtComment})
        e->setText(e->text().replace(QLatin1Char('"'), QLatin1Char('\'')));
    txtGenre->setEditText(txtGenre->currentText().replace(QLatin1Char('"'), QLatin1Char('\'')));
    bool numeric = false;
    // Only the success flag matters. Text that is not a whole number stops here, with the dialog
    // open and the panel untouched.
    txtYear->currentText().toInt(&numeric);
    if (!numeric) {
        platform::ui::MsgBox(QStringLiteral("Please enter year."), platform::ui::mb::OkOnly,
                             QStringLiteral("Mellowin"));
        txtYear->setFocus();
        return;
    }
    const QString album = txtAlbum->text(), artist = txtArtist->text(),
                  genre = txtGenre->currentText(), year = txtYear->currentText(),
                  comment = txtComment->text();
    // A blank field does not erase the panel's label, which keeps its earlier text.
    auto keep = [](QLabel* l, const QString& v) {
        if (!v.trimmed().isEmpty()) l->setText(v);
    };
    keep(album_.LabelAlbumTitle, album);
    keep(album_.LabelAuthor, artist);
    keep(album_.LabelGenre, genre);
    keep(album_.LabelYear, year);
    keep(album_.LabelComment, comment);
    auto& rip = album_.grdRipCD->ListItems();
    // The dialog does not block the panel, whose list may be cleared meanwhile when the disc
    // leaves. The loop therefore ends with the shorter of the two lists.
    for (int r = 1; r <= grdCDList->ListItems().Count() && r <= rip.Count(); ++r) {
        const QString name = grdCDList->ListItems().Item(r).Text();
        // A blank name skips the whole row, so its artist, album, year, genre and comment stay as
        // they were too.
        if (name.trimmed().isEmpty()) continue;
        auto item = rip.Item(r);
        // These numbers are the panel's column positions. Column 3, the path, is not among them
        // and keeps its value.
        item.setSubItems(2, name);
        item.setSubItems(4, artist);
        item.setSubItems(5, album);
        item.setSubItems(6, year);
        item.setSubItems(7, genre);
        item.setSubItems(8, comment);
    }
    panel_.forgetCdInfo();
    close();
}

void frmChangeAlbumDetails::cmdCancel_Click() {
    // Closing without writing back is the whole cancel, since the edits live only in this dialog's
    // controls.
    close();
}
