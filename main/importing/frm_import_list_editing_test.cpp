// The import list as a user edits it in the started program's window: files and folders
// dropped on it, the header sort, Ctrl+A, the F2 to F5 editing keys with the real input
// window, Delete and the popup menu, and the podcast box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "drawn/xp_progress_bar.h"
#include "main/app/small_dialogs.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/song_database.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_test_support.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_globals.h"
#include "platform/testing/qt_printers.h"
#include "platform/ui/designed/test_view.h"

namespace fs = std::filesystem;
using import_test::win;
using platform::ui::ScriptedDialogs;

// A click on the column sorted last flips its order and a click on another column starts at ASC;
// NextImportSort is given the last sort, so it can be tested here without a window.
TEST(ImportSortRule, HeaderClicksAlternateOnTheSameColumnOnly) {
    struct Case {
        importing::ImportSort last;
        int position;
        importing::ImportSort next;
    };
    // The first case is a list not sorted yet: column 0 matches no clicked position, so column 2
    // starts at "ASC". The fourth has "asc" turn into "DESC", since the order is compared without
    // regard to case. In the last two the clicked column differs from the last one, and neither
    // old order carries over.
    const Case cases[] = {
        {{0, ""}, 2, {2, "ASC"}},     {{2, "ASC"}, 2, {2, "DESC"}}, {{2, "DESC"}, 2, {2, "ASC"}},
        {{2, "asc"}, 2, {2, "DESC"}}, {{2, "DESC"}, 3, {3, "ASC"}}, {{3, "ASC"}, 2, {2, "ASC"}},
    };
    for (const Case& c : cases) {
        const auto n = importing::NextImportSort(c.last, c.position);
        EXPECT_EQ(n.column, c.next.column);
        EXPECT_EQ(n.order, c.next.order) << c.last.order.toStdString() << " " << c.position;
    }
}

// The check runs on the design table in twips, before any pixel rounding. 2295 is the panel's own
// designed width, and chkAllowDuplicates reaches exactly that: 120 + 2175.
TEST(ImportPanelLayout, ControlsStayInsideThePanelAndDoNotOverlap) {
    const auto& places = importing::ImportPanelLayout();
    for (const auto& control : places) {
        const designed::Place& a = control.place;
        EXPECT_GE(a.left, 0) << control.name;
        EXPECT_LE(a.left + a.width, 2295) << control.name;
        EXPECT_LE(a.top + a.height, 8340) << control.name;
        for (const auto& other : places) {
            // Hidden controls may share a place with a visible one: cmdScanCoverArt and
            // cmdTransferToiPod both stand at top 2730, and only the second is shown. The bounds
            // above still hold for hidden ones.
            if (&control == &other || !control.visible || !other.visible) continue;
            const designed::Place& b = other.place;
            // Two rectangles are apart when one ends at or before the other's start on either
            // axis, so touching edges pass. cmdAddFile ends at 120 + 375 = 495, above
            // cmdAddFolder's top at 555.
            const bool apart = a.left + a.width <= b.left || b.left + b.width <= a.left ||
                               a.top + a.height <= b.top || b.top + b.height <= a.top;
            EXPECT_TRUE(apart) << control.name << " overlaps " << other.name;
        }
    }
}

// Each test gets a fresh folder of songs, a fixture iPod and a main window with the import panel
// plugged in. The helpers act through events and keys, so the panel's own handlers do the work
// being checked.
class ImportListEditing : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(music_ / "F");
        fs::create_directories(music_ / "G");
        // The tags give three different orders: the drop lists Fa, Gi, Ay; by title it is Ay, Fa,
        // Gi; by artist it is Gi, Fa, Ay. A sort that did nothing, or used the wrong column,
        // therefore shows.
        import_test::makeAudio(music_ / "F" / "f1.mp3", {"title=Fa", "artist=Beta"});
        import_test::makeAudio(music_ / "G" / "g1.m4a", {"title=Gi", "artist=Alpha"});
        import_test::makeAudio(music_ / "a.mp3", {"title=Ay", "artist=Gamma"});
        std::ofstream(music_ / "notes.txt") << "not a song";
        ipod_.setUp(root_.path());
        ipod_.db.markInStep();
        panel_ = importing::PlugImportPanel(window_);
        // The started program asks through the "Change info" window.
        panel_->hooks().askValue = [this](const QString& name, const QString& value) {
            // Counted before the window opens, so a question that ends with Esc counts too. The
            // panel skips F2 to F5 altogether when this hook is empty.
            ++asked_;
            frmGetInfo ask(&window_);
            ask.setData(name, value);
            ask.exec();
            return ask.dataValue();
        };
        window_.resize(900, 650);
        window_.show();
        window_.ResetButtons(2);
        list_ = ui(*panel_).grdImport;
    }
    void TearDown() override { ipod_.tearDown(); }

    // Offers the items to the list as another program's drag would, and drops them.
    Qt::DropAction drag(const std::vector<fs::path>& items, bool drop) {
        // The data lives only as long as this call. That is enough because the panel copies the
        // file list out during the drop event and hands the copy to its deferred work.
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : items) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        mime.setUrls(urls);
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list_->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list_->viewport(), &move);
        // The answer is read from the move event, as a drag source would see it before letting go.
        // A move that was not accepted counts as IgnoreAction, whatever action it still carries.
        const Qt::DropAction over = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
        if (drop) {
            QDropEvent d(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(list_->viewport(), &d);
            // The drop's work runs from the event loop once the drop event has returned, its
            // folders scanned on other threads; "Add a music file" is held until it is done.
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            // DropItems itself turns this button off, so without the event passes above the wait
            // could find it still on and return before the work began. After a refused drop the
            // button was never turned off and the wait ends at once.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return ui(*panel_).cmdAddFile->isEnabled(); }, 120000));
        } else {
            QDragLeaveEvent leave;
            QApplication::sendEvent(list_->viewport(), &leave);
        }
        return over;
    }
    // The message must be expected before the drop, since it is shown while drag() is still
    // waiting. The folders are mixed with the files on purpose: F and G are scanned first, then
    // a.mp3 is added and notes.txt is refused.
    void dropAll() {
        ipod_.dialogs->expectMessage("The following files couldn't be read:", platform::ui::mb::Ok);
        drag({music_ / "F", music_ / "a.mp3", music_ / "notes.txt", music_ / "G"}, true);
        ASSERT_EQ(list_->ListItems().Count(), 3);
    }
    // List rows count from 1, and cell 0 is the row's own text rather than a sub-item.
    QStringList column(int cell) const {
        QStringList out;
        for (int i = 1; i <= list_->ListItems().Count(); ++i) {
            const auto item = list_->ListItems().Item(i);
            out << (cell == 0 ? item.Text() : item.SubItems(cell));
        }
        return out;
    }
    // Answers the next "Change info" window with `text` (or Esc when `escape`).
    void answerNext(const QString& text, bool escape = false) {
        // Call this before the key press: the key's handler blocks in the window's exec(), and
        // this timer fires from that inner event loop. The text is captured by value because the
        // caller's temporary may be gone by then.
        QTimer::singleShot(0, [this, text, escape] {
            auto* w = qobject_cast<frmGetInfo*>(QApplication::activeModalWidget());
            if (!w) {
                ADD_FAILURE() << "no Change info window";
                return;
            }
            const GetInfoControls& d = ui(*w);
            // Label and value are noted before the box is filled, as setText would overwrite the
            // old value the window offered.
            shownLabel_ = d.label->text();
            shownValue_ = d.txtValue->text();
            if (escape) {
                QTest::keyClick(d.txtValue, Qt::Key_Escape);
                return;
            }
            d.txtValue->setText(text);
            d.cmdChange->click();
        });
    }

    testing_support::TempDir root_;
    fs::path music_ = root_ / "Music";
    import_test::FixtureIPod ipod_;
    // Declared after ipod_, whose database it is given, so it is built later and destroyed
    // earlier. The panel is its child and panel_ does not own it.
    frmMain window_{ModMainCode::iPod(), ipod_.db};
    frmImportPanel* panel_ = nullptr;
    platform::ui::ListView* list_ = nullptr;
    int asked_ = 0;
    QString shownLabel_, shownValue_;
};

TEST_F(ImportListEditing, DropListsFoldersBeforeFilesAndReportsTheRefused) {
    // Files and folders are taken as a copy, never a move that would let the sender
    // delete them.
    EXPECT_EQ(drag({music_ / "a.mp3"}, false), Qt::CopyAction);
    EXPECT_EQ(drag({music_ / "F", music_ / "a.mp3"}, false), Qt::CopyAction);
    EXPECT_EQ(list_->ListItems().Count(), 0);
    // While another add or a transfer runs, the list takes nothing.
    ipod_.db.setBusy(true);
    EXPECT_EQ(drag({music_ / "a.mp3"}, true), Qt::IgnoreAction);
    ipod_.db.setBusy(false);
    EXPECT_EQ(list_->ListItems().Count(), 0);
    // In the main window the panel is the right-hand column alone, its controls inside it.
    EXPECT_EQ(panel_->width(), 153);
    // At 15 twips to the pixel the design gives these numbers: 120 / 15 = 8, 2055 / 15 = 137 and
    // 375 / 15 = 25. The left edge stays at 8 because the list has left the panel, so nothing
    // shifts the controls right.
    EXPECT_EQ(ui(*panel_).cmdAddFile->geometry(), QRect(8, 8, 137, 25));
    EXPECT_EQ(ui(*panel_).progEstImportSpaceFree->geometry(), QRect(8, 392, 137, 19));

    dropAll();
    EXPECT_EQ(column(0), (QStringList{"Fa", "Gi", "Ay"}));
    EXPECT_EQ(column(importing::cPath).last(), win(music_ / "a.mp3"));
    EXPECT_EQ(ui(*panel_).lblImportFileCount->text(), "3");
    EXPECT_TRUE(ui(*panel_).cmdTransferToiPod->isEnabled());
    EXPECT_TRUE(ui(*panel_).cmdAddFile->isEnabled());
    EXPECT_TRUE(ui(*panel_).cmdAddFolder->isEnabled());
    // The busy mark is cleared in the callback that runs after the last file. Left set, it would
    // make the list refuse the next drop.
    EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
    // Each row shows its kind's picture.
    EXPECT_EQ(list_->ListItems().Item(1).SmallIcon(), 15);
    EXPECT_EQ(list_->ListItems().Item(2).SmallIcon(), 12);
    EXPECT_FALSE(ui(*panel_).imlTree.Picture(15).isNull());
    EXPECT_FALSE(ui(*panel_).imlTree.Picture(21).isNull());
}

TEST_F(ImportListEditing, HeaderClicksSortAndCtrlASelectsEveryRow) {
    dropAll();
    auto clickHeader = [&](int cell) {
        // Five pixels in from the section's left edge, so that the click lands on this column and
        // not on its border.
        const int x = list_->header()->sectionViewportPosition(cell) + 5;
        QTest::mouseClick(list_->header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    };
    clickHeader(importing::cArtist);
    EXPECT_EQ(column(importing::cArtist), (QStringList{"Alpha", "Beta", "Gamma"}));
    clickHeader(importing::cArtist);
    EXPECT_EQ(column(importing::cArtist), (QStringList{"Gamma", "Beta", "Alpha"}));
    clickHeader(importing::cArtist);
    EXPECT_EQ(column(importing::cArtist), (QStringList{"Alpha", "Beta", "Gamma"}));
    clickHeader(importing::cTitle);
    EXPECT_EQ(column(0), (QStringList{"Ay", "Fa", "Gi"}));
    // Artist was last sorted ascending, but Title has been clicked since. The panel remembers a
    // single last column, so this starts at ASC again instead of flipping to DESC.
    clickHeader(importing::cArtist);
    EXPECT_EQ(panel_->lastSort().order, "ASC");
    // The remembered column is the header's position counted from 1; the list's sort key is one
    // less.
    EXPECT_EQ(panel_->lastSort().column, 2);

    list_->setFocus();
    // Ctrl+A reaches the panel as character code 1, which its key press handler turns into
    // SelectAll.
    QTest::keyClick(list_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list_->SelectedCount(), 3);
}

TEST_F(ImportListEditing, EditingKeysChangeTheCurrentRowOnly) {
    dropAll();
    list_->setFocus();
    QTest::keyClick(list_, Qt::Key_A, Qt::ControlModifier);
    list_->setCurrentIndex(list_->model()->index(1, 0));
    ASSERT_EQ(list_->SelectedItem().Text(), "Gi");
    // A click on a titled row offers its tags and its file for editing.
    ui(*panel_).cmdImportChangeTrack->setEnabled(false);
    ui(*panel_).cmdEditSongFile->setEnabled(false);
    // A Ctrl+click toggles the row, so the pair of clicks leaves the selection as it was while
    // still reporting item clicks. The buttons were turned off by hand above, so the clicks must
    // be what turns them on.
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list_->visualRect(list_->model()->index(1, 0)).center());
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list_->visualRect(list_->model()->index(1, 0)).center());
    EXPECT_TRUE(ui(*panel_).cmdImportChangeTrack->isEnabled());
    EXPECT_TRUE(ui(*panel_).cmdEditSongFile->isEnabled());
    // With three rows selected, the edits below show that a key changes the current row and not
    // the whole selection.
    ASSERT_EQ(list_->SelectedCount(), 3);

    answerNext("New & \"Artist\"");
    QTest::keyClick(list_, Qt::Key_F3);
    EXPECT_EQ(shownLabel_, "Enter the new Artist:");
    EXPECT_EQ(shownValue_, "Alpha");
    EXPECT_EQ(column(importing::cArtist), (QStringList{"Beta", "New & \"Artist\"", "Gamma"}));

    answerNext("  spaced  ");
    QTest::keyClick(list_, Qt::Key_F4);
    // Trimming is used just to decide whether an answer is blank; the value stored keeps its
    // spaces.
    EXPECT_EQ(list_->ListItems().Item(2).SubItems(importing::cAlbum), "  spaced  ");
    answerNext("Jazz");
    QTest::keyClick(list_, Qt::Key_F5);
    EXPECT_EQ(list_->ListItems().Item(2).SubItems(importing::cGenre), "Jazz");

    // Blanks and Esc keep the title; Shift+F2 asks nothing.
    answerNext("   ");
    QTest::keyClick(list_, Qt::Key_F2);
    answerNext({}, true);
    QTest::keyClick(list_, Qt::Key_F2);
    EXPECT_EQ(list_->ListItems().Item(2).Text(), "Gi");
    // Five questions so far: F3, F4, F5 and F2 twice. The blank answer and the Esc were asked like
    // the others, but their results were dropped.
    EXPECT_EQ(asked_, 5);
    QTest::keyClick(list_, Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(asked_, 5);
    answerNext("Renamed");
    QTest::keyClick(list_, Qt::Key_F2);
    EXPECT_EQ(column(0), (QStringList{"Fa", "Renamed", "Ay"}));
}

TEST_F(ImportListEditing, DeleteAndThePopupMenuRemoveTheSelectedRows) {
    dropAll();
    list_->setFocus();
    // Nothing selected: nothing goes, and the buttons follow the list.
    list_->SelectAll(false);
    QTest::keyClick(list_, Qt::Key_Delete);
    EXPECT_EQ(list_->ListItems().Count(), 3);
    EXPECT_TRUE(ui(*panel_).cmdTransferToiPod->isEnabled());
    EXPECT_TRUE(ui(*panel_).cmdImportChangeTrack->isEnabled());
    EXPECT_TRUE(ui(*panel_).cmdEditSongFile->isEnabled());

    list_->ListItems().Item(1).setSelected(true);
    QTest::keyClick(list_, Qt::Key_Delete);
    EXPECT_EQ(column(0), (QStringList{"Gi", "Ay"}));
    EXPECT_EQ(ui(*panel_).lblImportFileCount->text(), "2");
    // The Delete key removes rows without marking the database edited. The menu command below runs
    // the same removal and then marks it.
    EXPECT_FALSE(ipod_.db.edited());

    // A right click on a row offers only "&Remove select files".
    const QRect r = list_->visualRect(list_->model()->index(0, 0));
    QTest::mousePress(list_->viewport(), Qt::RightButton, {}, r.center());
    QTRY_VERIFY(ui(*panel_).mnuOther->isVisible());
    QStringList shown;
    // The menu also holds "&Edit Song description", which is hidden, so the list is filtered by
    // visibility.
    for (QAction* a : ui(*panel_).mnuOther->actions())
        if (a->isVisible()) shown << a->text();
    EXPECT_EQ(shown, QStringList{"&Remove select files"});
    ui(*panel_).mnuOther->hide();
    QTest::mouseRelease(list_->viewport(), Qt::RightButton, {}, r.center());
    ui(*panel_).mnuRemoveSelected->trigger();
    EXPECT_EQ(column(0), QStringList{"Ay"});
    EXPECT_TRUE(ipod_.db.edited());

    // Removing the last row leaves the list's buttons off and the estimate at 0.
    QTest::keyClick(list_, Qt::Key_A, Qt::ControlModifier);
    ui(*panel_).mnuRemoveSelected->trigger();
    EXPECT_EQ(list_->ListItems().Count(), 0);
    EXPECT_FALSE(ui(*panel_).cmdTransferToiPod->isEnabled());
    EXPECT_FALSE(ui(*panel_).cmdImportChangeTrack->isEnabled());
    EXPECT_FALSE(ui(*panel_).cmdEditSongFile->isEnabled());
    // The order in the panel matters here: the removal recalculates and shows the iPod's present
    // use for an empty list, then updateButtons sets the bar to 0.
    EXPECT_EQ(ui(*panel_).progEstImportSpaceFree->Value(), 0);
}

TEST_F(ImportListEditing, PodcastBoxFollowsThePlaylistChoice) {
    QCheckBox* podcast = ui(*panel_).chkPlaylistMakePodcast;
    EXPECT_FALSE(podcast->isEnabled());
    QTest::keyClicks(ui(*panel_).txtNewPlaylist, "P");
    EXPECT_TRUE(podcast->isEnabled());
    podcast->setChecked(true);
    // Each letter runs the text handler again; text that is not empty enables the box but leaves
    // its tick alone.
    QTest::keyClicks(ui(*panel_).txtNewPlaylist, "x");
    EXPECT_TRUE(podcast->isChecked());
    ui(*panel_).txtNewPlaylist->clear();
    EXPECT_FALSE(podcast->isEnabled());
    EXPECT_FALSE(podcast->isChecked());
    // The handler tests for an empty text without trimming, so two blanks are enough to enable the
    // box.
    ui(*panel_).txtNewPlaylist->setText("  ");
    EXPECT_TRUE(podcast->isEnabled());
    podcast->setChecked(true);
    // The signal is emitted by hand because Qt sends activated for a user's choice, not for an
    // index set in code. The choice turns the box off even though the name field still holds its
    // blanks.
    emit ui(*panel_).cboImportPlaylist->activated(0);
    EXPECT_FALSE(podcast->isChecked());
    EXPECT_FALSE(podcast->isEnabled());
}
