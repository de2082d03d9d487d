/*
 * Edits one song's tags in a modal dialog. The constructor makes the controls from a layout table,
 * then loads the song whose position the opener left in gEditSongIndex, so that global and
 * gEditSongRow must be set beforehand. From then on songIndex_ says which song is meant, and it is
 * looked up again when the database is reread. Ok tidies and checks the boxes, then writes the
 * values from one table into the song's file line, its fields and, where there is a column, its
 * grid row. The top-rated playlist and the tree follow last.
 */
#include "main/library/frm_song_details.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <memory>

#include "main/database/mod_db.h"
#include "main/library/song_edits.h"
#include "main/library/song_grid_model.h"
#include "platform/errors/errors.h"
#include "platform/tags/text.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

using library::gEditSongIndex;
using library::gEditSongRow;

namespace {

using designed::kept;
using designed::unkept;
using Dialog = SongDetailsControls;
using Row = designed::Row<Dialog>;

// The designed window, in twips; a little wider than designed, so that the rating hint shows
// whole in the fonts used here.
constexpr int kWidth = 5055, kHeight = 6135;

using platform::gdi::twipsToWholePixels;

// A count box starts at one.
template <auto Member>
QWidget* count(Dialog& d, QWidget* container) {
    // The "1" stays in the box when Form_Load finds no song and returns early; otherwise the
    // song's own count replaces it.
    auto* box = static_cast<QLineEdit*>(kept<Member>(d, container));
    box->setText(QStringLiteral("1"));
    return box;
}
// The lists take a value typed in without adding it to their entries.
template <auto Member>
QWidget* list(Dialog& d, QWidget* container) {
    // The box has to be editable before setEditText is used on it: a QComboBox that is not
    // editable ignores that call.
    auto* box = static_cast<QComboBox*>(kept<Member>(d, container));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}

// The designed window.
const Row kLayout[] = {
    {{"", {120, 120, 975, 255}, "Song"}, unkept<QLabel>},
    {{"txtsong", {1320, 120, 3375, 285}}, kept<&Dialog::txtsong>},
    {{"", {120, 480, 975, 255}, "Album"}, unkept<QLabel>},
    {{"txtAlbum", {1320, 480, 3375, 285}}, kept<&Dialog::txtAlbum>},
    {{"", {120, 840, 975, 255}, "Artist"}, unkept<QLabel>},
    {{"txtArtist", {1320, 840, 3375, 285}}, kept<&Dialog::txtArtist>},
    {{"", {120, 1200, 855, 255}, "Year"}, unkept<QLabel>},
    {{"txtYear", {1320, 1200, 855, 285}}, kept<&Dialog::txtYear>},
    {{"", {120, 1560, 855, 255}, "Genre"}, unkept<QLabel>},
    {{"cboGenre", {1320, 1560, 3375, 315}}, list<&Dialog::cboGenre>},
    {{"", {120, 1920, 855, 255}, "Media type"}, unkept<QLabel>},
    {{"cboMediaType", {1320, 1920, 1215, 315}}, list<&Dialog::cboMediaType>},
    {{"", {120, 2280, 855, 255}, "Rating"}, unkept<QLabel>},
    {{"cboRating", {1320, 2280, 1215, 315}}, list<&Dialog::cboRating>},
    {{"", {2640, 2280, 2295, 255}, "0 = unrated, 5 = max rating"}, unkept<QLabel>},
    {{"", {120, 2640, 975, 255}, "Song number"}, unkept<QLabel>},
    {{"txtSongNum", {1320, 2640, 855, 285}}, count<&Dialog::txtSongNum>},
    {{"", {2280, 2640, 375, 255}, "of"}, unkept<QLabel>},
    {{"txtSongNums", {2520, 2640, 855, 285}}, count<&Dialog::txtSongNums>},
    {{"", {120, 3000, 975, 255}, "CD number"}, unkept<QLabel>},
    {{"txtCDnum", {1320, 3000, 855, 285}}, count<&Dialog::txtCDnum>},
    {{"", {2280, 3000, 375, 255}, "o&f"}, unkept<QLabel>},
    {{"txtCDnums", {2520, 3000, 855, 285}}, count<&Dialog::txtCDnums>},
    {{"", {120, 3360, 975, 255}, "Comment"}, unkept<QLabel>},
    {{"txtComment", {1320, 3360, 3375, 2085}}, kept<&Dialog::txtComment>},
    {{"cmdOk", {1680, 5640, 1455, 375}, "&Ok"}, kept<&Dialog::cmdOk>},
    {{"cmdCancel", {3240, 5640, 1455, 375}, "&Cancel"}, kept<&Dialog::cmdCancel>},
};

}  // namespace

// Tries the user's locale first and plain C notation second, so "3.5" still reads as 3.5 where the
// decimal sign is a comma. The order decides ambiguous text: under a German locale "1.234" is
// 1234, because the point groups digits there. Empty or blank text is no number. The value is
// written on success alone, so a caller's default survives a failure, and a null pointer asks for
// the check without the value.
bool ReadsAsNumber(const QString& text, double* value) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    double v = QLocale().toDouble(t, &ok);
    if (!ok) v = QLocale::c().toDouble(t, &ok);
    if (ok && value) *value = v;
    return ok;
}

namespace {

// The year and the stars a song takes from what was typed: 0 where it is no number.
qint32 typedYear(const QString& text) {
    double v = 0;
    // The range is checked before the cast, because casting a double that does not fit into qint32
    // is undefined in C++. Infinity and NaN can come out of the parser as well, hence isfinite.
    if (!ReadsAsNumber(text, &v) || !std::isfinite(v) || std::fabs(v) >= 2147483648.0) return 0;
    // The cast cuts the fraction off: "1999.9" gives 1999.
    return static_cast<qint32>(v);
}
double typedStars(const QString& text) {
    double v = 0;
    // The fraction is kept, so "3.5" is stored as 3.5; rounding happens later, and just for the
    // choice of the top-rated playlist.
    return ReadsAsNumber(text, &v) ? v : 0;
}

}  // namespace

// The order matters: the layout loop fills the control pointers, the captions, lists and buttons
// are set up through them, and Form_Load comes last because it writes to the finished controls.
// The argument has been moved into main_, so the body must use main_ and not main.
frmEditSongGrdMusic::frmEditSongGrdMusic(MainWindow main, QWidget* parent)
    : QDialog(parent), main_(std::move(main)) {
    setWindowTitle(QStringLiteral("Change song details"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    // 5055 by 6135 twips come out as 337 by 409 pixels, at 15 twips to the pixel.
    setFixedSize(twipsToWholePixels(kWidth), twipsToWholePixels(kHeight));
    setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    // A new read of the database numbers the songs afresh: the dialog follows its song, or
    // closes unchanged when the song is gone.
    auto identity = std::make_shared<QString>();
    // The two handlers share one identity string through the shared pointer. It has to be taken
    // before the reread, while songIndex_ still points at the right song, and is looked up
    // afterwards in the new numbering. With this as the context object, Qt drops both connections
    // when the dialog is destroyed.
    if (main_.reads) {
        connect(main_.reads, &modDB::DatabaseEvents::aboutToReread, this, [this, identity] {
            *identity = main_.database ? library::songIdentity(main_.database->songs(), songIndex_)
                                       : QString();
        });
        connect(main_.reads, &modDB::DatabaseEvents::reread, this, [this, identity] {
            // An empty identity leaves songIndex_ as it was. This also covers a missing database,
            // since the first handler then stores an empty string and the pointer is not followed
            // below.
            if (identity->isEmpty()) return;
            const modDB::SongModel& songs = main_.database->songs();
            for (size_t p = 1; p < songs.songs.size(); ++p)
                if (library::songIdentity(songs, static_cast<qint32>(p)) == *identity) {
                    // The search starts at position 1, as positions below 1 count as no song
                    // throughout the dialog. If two songs shared an identity, the first would be
                    // taken.
                    songIndex_ = static_cast<qint32>(p);
                    return;
                }
            // Position 0 means no song, so an Ok that still arrived would find nothing to write
            // to.
            songIndex_ = 0;
            reject();
        });
    }
    // Each row's function creates its widget and, for a named control, stores the pointer in the
    // dialog's member. Code that uses those members has to stand after this loop.
    for (const Row& row : kLayout) {
        QWidget* w = row.make(*this, this);
        designed::dress(w, row.control);
        // The labels are transparent: a caption wider in this font than in the
        // designed one runs on instead of being cut.
        if (qobject_cast<QLabel*>(w))
            w->resize(std::max(w->width(), w->sizeHint().width()), w->height());
    }
    // A count's caption is its line's: "Song number 3 of 12".
    txtSongNums->setAccessibleName(QStringLiteral("Song number of"));
    txtCDnums->setAccessibleName(QStringLiteral("CD number of"));
    designed::nameAfterCaptions(this);
    cboGenre->setEditText(QStringLiteral("Other"));
    // "o&f" gives its access key to the disc count box.
    for (QLabel* l : findChildren<QLabel*>())
        if (l->text() == QLatin1String("o&f")) l->setBuddy(txtCDnums);
    // The spelling counts: cmdOk_Click compares the text with "VIDEO" exactly and takes anything
    // else as audio.
    cboMediaType->addItems({QStringLiteral("AUDIO"), QStringLiteral("VIDEO")});
    cboMediaType->setEditText(QStringLiteral("AUDIO"));
    cmdOk->setToolTip(QStringLiteral("Save changes and close screen"));
    cmdCancel->setToolTip(QStringLiteral("Close screen"));
    // As the default button, Ok is also pressed by Enter in the one-line boxes.
    cmdOk->setDefault(true);
    connect(cmdOk, &QPushButton::clicked, this, &frmEditSongGrdMusic::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmEditSongGrdMusic::cmdCancel_Click);
    Form_Load();
}

frmEditSongGrdMusic::~frmEditSongGrdMusic() = default;

// Runs the dialog on the stack and returns its QDialog result. The database pointer is copied out
// first because main is moved into the dialog. The database is marked edited whatever the result,
// so Cancel marks it too.
int frmEditSongGrdMusic::showFor(MainWindow main, QWidget* owner) {
    modDB::SongDatabase* database = main.database;
    frmEditSongGrdMusic dialog(std::move(main), owner);
    const int result = dialog.exec();
    if (database) database->markEdited();
    return result;
}

void frmEditSongGrdMusic::showEvent(QShowEvent* e) {
    // The base class handles the event first, then the focus goes to the title box.
    QDialog::showEvent(e);
    Form_Activate();
}

// Fills the genre and rating lists, then the boxes from the song. The lists are filled even when
// there is no song to show. main_.database must be set, while the grid may be null.
void frmEditSongGrdMusic::Form_Load() {
    // Numbers 0 to 125 give 126 entries, so an entry's place in the list equals its genre number.
    for (long n = 0; n <= 125; ++n)
        cboGenre->addItem(
            QString::fromUtf8(platform::tags::genreName(n).data(),
                              static_cast<qsizetype>(platform::tags::genreName(n).size())));
    cboRating->clear();
    for (int i = 0; i <= 5; ++i) cboRating->addItem(QString::number(i));
    // Adding to an empty combo box makes the first entry current, which would leave "0" in the
    // edit field; it is blanked until a song's rating is known.
    cboRating->setEditText(QString());
    songIndex_ = static_cast<qint32>(std::nearbyint(gEditSongIndex));
    // gEditSongRow counts from one and the model from zero: 2 means model row 1. The row is
    // remembered only if it really shows this song, so an outdated row number does no more than
    // leave openedRow_ invalid.
    const int row = static_cast<int>(std::nearbyint(gEditSongRow)) - 1;
    if (main_.grdMusic && row >= 0 && row < main_.grdMusic->rowCount() &&
        main_.grdMusic->rows().songIndex(static_cast<size_t>(row)) == songIndex_)
        openedRow_ = main_.grdMusic->index(row, 0);
    const modDB::SongModel& songs = main_.database->songs();
    // Position 0 holds no song, so with a size of 3 the valid positions are 1 and 2. Otherwise the
    // boxes keep their defaults.
    if (songIndex_ < 1 || static_cast<size_t>(songIndex_) >= songs.songs.size()) return;
    const clsDbSong& song = songs.songs[static_cast<size_t>(songIndex_)];
    txtAlbum->setText(song.album);
    txtArtist->setText(song.artist);
    txtsong->setText(song.title);
    txtSongNum->setText(songNumberText(song.trackNumber));
    txtSongNums->setText(songNumberText(song.trackCount));
    txtCDnum->setText(songNumberText(song.discNumber));
    txtCDnums->setText(songNumberText(song.discCount));
    txtYear->setText(QString::number(song.year));
    txtComment->setPlainText(song.comment);
    // Any type other than 1 shows as VIDEO, which Ok writes back as 2.
    cboMediaType->setEditText(song.mediaType == 1 ? QStringLiteral("AUDIO")
                                                  : QStringLiteral("VIDEO"));
    cboGenre->setEditText(song.genre);
    cboRating->setEditText(song.rating != 0 ? starsText(song.rating) : QStringLiteral("0"));
    // An empty count box would fail the number check in cmdOk_Click, so it starts as 1, the same
    // value that check resets it to.
    for (QLineEdit* box : {txtSongNum, txtSongNums, txtCDnum, txtCDnums})
        if (box->text().isEmpty()) box->setText(QStringLiteral("1"));
    if (txtYear->text().isEmpty()) txtYear->setText(QStringLiteral("0"));
}

void frmEditSongGrdMusic::Form_Activate() {
    txtsong->setFocus();
}

// Finds the song's grid row, counted from one; 0 means there is no grid or the song is not in it.
// Callers subtract one before they go to the model. Rows are matched by song position and not by
// title, so a title just edited does no harm.
int frmEditSongGrdMusic::gridRowOfSong() const {
    library::SongGridModel* grid = main_.grdMusic;
    if (!grid) return 0;
    // The row it was opened from, wherever a sort has moved it, while it still shows this
    // song; after a refill of the grid, the first row that does.
    if (openedRow_.isValid() && openedRow_.model() == grid &&
        grid->rows().songIndex(static_cast<size_t>(openedRow_.row())) == songIndex_)
        return openedRow_.row() + 1;
    for (int i = 0; i < grid->rowCount(); ++i)
        if (grid->rows().songIndex(static_cast<size_t>(i)) == songIndex_) return i + 1;
    return 0;
}

// Works in three stages: tidy the boxes, check them, write. A failed check returns with the dialog
// still open and the song and grid untouched, though the boxes may have been changed. The edited
// mark is set before the checks, so a refused Ok sets it as well.
void frmEditSongGrdMusic::cmdOk_Click() {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.frmEditSongGrdMusic.cmdOk_Click"));
    main_.database->markEdited();
    const QString ratingText = cboRating->currentText();
    const QString mediaType = cboMediaType->currentText() == QLatin1String("VIDEO")
                                  ? QStringLiteral("2")
                                  : QStringLiteral("1");
    // The song's line keeps its values between double quotes, so a typed double quote becomes a
    // single one: Say "hi" turns into Say 'hi'.
    auto noQuotes = [](QLineEdit* box) {
        box->setText(box->text().replace(QLatin1Char('"'), QLatin1Char('\'')));
    };
    noQuotes(txtAlbum);
    noQuotes(txtArtist);
    noQuotes(txtsong);
    txtComment->setPlainText(
        txtComment->toPlainText().replace(QLatin1Char('"'), QLatin1Char('\'')));
    if (txtAlbum->text().isEmpty()) txtAlbum->setText(QStringLiteral("Album"));
    if (txtArtist->text().isEmpty()) txtArtist->setText(QStringLiteral("Artist"));
    if (txtsong->text().isEmpty()) {
        platform::ui::MsgBox(QStringLiteral("You need to have a song title!"),
                             platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
        txtsong->setFocus();
        return;
    }
    const std::pair<QLineEdit*, const char*> numbers[] = {
        {txtCDnum, "1"}, {txtCDnums, "1"}, {txtSongNum, "1"}, {txtSongNums, "1"}, {txtYear, "0"}};
    for (const auto& [box, reset] : numbers) {
        // The first box that fails is reset and ends this Ok without a message: "two" as the CD
        // number becomes "1", and the user has to press Ok again. Several bad boxes therefore take
        // several presses.
        if (!ReadsAsNumber(box->text())) {
            box->setText(QString::fromLatin1(reset));
            return;
        }
    }
    // A year with a sign is no year the iPod holds: it is refused as a year that is no
    // number is.
    if (!library::isYearTheIpodHolds(typedYear(txtYear->text().trimmed()))) {
        txtYear->setText(QStringLiteral("0"));
        return;
    }
    // Checked again because the position may have changed since loading: a reread sets it to 0
    // when the song is gone, and the indexing below needs a valid one.
    if (songIndex_ < 1 || static_cast<size_t>(songIndex_) >= main_.database->songs().songs.size()) {
        reject();
        return;
    }
    main_.database->edit([&](modDB::SongModel& songs) {
        clsDbSong& song = songs.songs[static_cast<size_t>(songIndex_)];
        // The line takes each value as typed; the song takes what the value says.
        struct Field {
            const char* attribute;
            QString value;
            void (*set)(clsDbSong&, const QString&);
            int gridColumn;  // -1 for the row text, 0 for none
        };
        using S = clsDbSong;
        using T = const QString&;
        // One table drives all three writes, so they get the same text. For " 1999 " the line
        // keeps the blanks, the song's year becomes 1999 and the grid shows "1999" trimmed. The
        // setters capture nothing, which lets them convert to plain function pointers. A new field
        // needs its attribute, its setter and its column here.
        const Field fields[] = {
            {"title", txtsong->text(), [](S& s, T v) { s.title = v; }, -1},
            {"artist", txtArtist->text(), [](S& s, T v) { s.artist = v; }, 1},
            {"album", txtAlbum->text(), [](S& s, T v) { s.album = v; }, 2},
            {"year", txtYear->text(), [](S& s, T v) { s.year = typedYear(v); }, 12},
            {"genre", cboGenre->currentText(), [](S& s, T v) { s.genre = v; }, 3},
            {"mediatype", mediaType, [](S& s, T v) { s.mediaType = songNumberOf(v); }, 0},
            {"rating", ratingText, [](S& s, T v) { s.rating = typedStars(v); }, 8},
            {"songnum", txtSongNum->text(), [](S& s, T v) { s.trackNumber = songNumberOf(v); }, 6},
            {"songs", txtSongNums->text(), [](S& s, T v) { s.trackCount = songNumberOf(v); }, 0},
            {"cdnum", txtCDnum->text(), [](S& s, T v) { s.discNumber = songNumberOf(v); }, 0},
            {"cds", txtCDnums->text(), [](S& s, T v) { s.discCount = songNumberOf(v); }, 0},
            {"comment", txtComment->toPlainText(), [](S& s, T v) { s.comment = v; }, 7},
        };
        // The twelve fields use step numbers 10 to 21, which stay clear of 30, 40 and 50 below.
        int line = 10;
        for (const Field& f : fields) {
            proc.step(line++, [&] {
                // Each call starts from the line the previous one left, so the changes add up. The
                // song's field is set after the line, and stays as it was if building the line
                // throws.
                song.fileLine() = modDB::SetSongAttribute(songs, QString::fromLatin1(f.attribute),
                                                          f.value, song.fileLine());
                f.set(song, f.value);
            });
        }
        // Looked up once and used twice: for the cells, and for taking the row out of the grid
        // below.
        const int row = gridRowOfSong();
        if (row > 0) {
            proc.step(30, [&] {
                main_.grdMusic->editRows([&](library::SongRows& rows) {
                    const size_t item = static_cast<size_t>(row - 1);
                    for (const Field& f : fields) {
                        if (f.gridColumn == -1)
                            rows.setCell(item, library::colTitle, f.value.trimmed());
                        else if (f.gridColumn > 0)
                            rows.setCell(item, f.gridColumn, f.value.trimmed());
                    }
                    return std::vector<int>{};
                });
                main_.grdMusic->rowChanged(row - 1);
            });
        }
        song.year = typedYear(txtYear->text().trimmed());
        proc.step(40, [&] {
            clsDbSmartPlaylist& topRated = songs.smartPlaylists[6];
            // Removed first in every case, so adding it again cannot list the song twice and a
            // lowered rating drops it.
            topRated.RemoveID(songIndex_);
            double rating = 0;
            if (!ReadsAsNumber(ratingText, &rating)) throw std::runtime_error("Type mismatch");
            // nearbyint rounds halves to the even number in the default rounding mode: 3.5 becomes
            // 4 and joins, 2.5 becomes 2 and does not.
            if (std::nearbyint(rating) >= 4) {
                topRated.AddID(songIndex_);
            } else if (row > 0 && main_.topRatedShown && main_.topRatedShown()) {
                // The row goes only when the grid is showing that playlist; in another view the
                // song still belongs there. It comes after the cell edits because the row number
                // no longer names this song once the row is removed.
                main_.grdMusic->removeRowsAt({row - 1});
            }
        });
    });
    // Runs after the edit has returned, so the rebuild sees the finished song and playlist.
    if (main_.RefreshBuildTree) proc.step(50, [&] { main_.RefreshBuildTree(); });
    accept();
}

void frmEditSongGrdMusic::cmdCancel_Click() {
    reject();
}
