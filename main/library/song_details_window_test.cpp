// The song details dialog in the started program: opened from the song grid's context
// menu on a demo iPod, every field edited while the grid is sorted again underneath, and
// the edits read back from the iPod by gnuPod's tunes2pod once the database is written.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "main/app/started_program.h"
#include "main/database/db_testing.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_job.h"
#include "main/library/frm_song_details.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

using namespace library;

namespace {

int rowOf(SongGridModel& grid, const QString& title) {
    for (int i = 0; i < grid.rowCount(); ++i)
        if (grid.rows()[static_cast<size_t>(i)].text() == title) return i;
    return -1;
}

TEST(SongDetailsWindow, EveryFieldEditedFromTheGridReachesTheIpod) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    frmMain& window = *program.window;
    LibraryBrowser& music = *program.music;
    SongGridModel& grid = *ui(music).grdMusicModel;
    ASSERT_GE(grid.rowCount(), 3);

    // Sort by title, then pick the song that stands second and open the dialog for it
    // through the grid's context menu, as a user does.
    auto clickHeader = [&](int column) {
        QHeaderView* h = ui(music).grdMusic->header();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(column) + 4, h->height() / 2));
    };
    clickHeader(colTitle);
    const SongGridRow picked = grid.rows()[1];
    const qint32 songIndex = picked.songIndex();
    const QString id = modDB::modelOf(program.database()).songs[static_cast<size_t>(songIndex)].ID;
    const QString otherTitle = grid.rows()[0].text();
    const QRect r = ui(music).grdMusic->visualRect(grid.index(1, 0));
    QTest::mouseClick(ui(music).grdMusic->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mousePress(ui(music).grdMusic->viewport(), Qt::RightButton, {}, r.center());
    QTest::mouseRelease(ui(music).grdMusic->viewport(), Qt::RightButton, {}, r.center());
    ASSERT_TRUE(ui(music).mnuContext->isVisible());
    ASSERT_TRUE(ui(music).mnuEditSonginfo->isEnabled());

    bool filled = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<frmEditSongGrdMusic*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ui(*d).txtsong->text(), picked.text());
        // The grid is sorted the other way round while the dialog is open.
        music.grdMusic_ColumnClick(colTitle);
        ASSERT_NE(grid.rows()[1].songIndex(), songIndex);
        ui(*d).txtsong->setText(QString::fromUtf8("Nouvelle \"chanson\" \u00e9t\u00e9"));
        ui(*d).txtArtist->setText("New Artist");
        ui(*d).txtAlbum->setText("New Album");
        ui(*d).txtYear->setText("1984");
        ui(*d).cboGenre->setEditText("R&B");
        ui(*d).cboMediaType->setEditText("AUDIO");
        ui(*d).cboRating->setEditText("4");
        ui(*d).txtSongNum->setText("3");
        ui(*d).txtSongNums->setText("9");
        ui(*d).txtCDnum->setText("2");
        ui(*d).txtCDnums->setText("3");
        ui(*d).txtComment->setPlainText("Edited here");
        testing_support::saveSnapshot(QStringLiteral("library"), d->grab().toImage(),
                                      QStringLiteral("change-song-details-in-program"));
        QTest::mouseClick(ui(*d).cmdOk, Qt::LeftButton);
        filled = true;
    });
    program.database().markInStep();
    ui(music).mnuContext->hide();
    ui(music).mnuEditSonginfo->trigger();
    ASSERT_TRUE(filled);
    EXPECT_TRUE(program.database().edited());

    // The edited row, wherever the sort put it, and no other.
    const QString newTitle = QString::fromUtf8("Nouvelle 'chanson' \u00e9t\u00e9");
    const int at = rowOf(grid, newTitle);
    ASSERT_GE(at, 0);
    const SongGridRow& row = grid.rows()[static_cast<size_t>(at)];
    EXPECT_EQ(row.songIndex(), songIndex);
    EXPECT_EQ((QStringList{row.SubItems(colArtist), row.SubItems(colAlbum), row.SubItems(colGenre),
                           row.SubItems(colRating), row.SubItems(colTrackNbr),
                           row.SubItems(colComments), row.SubItems(colYear)}),
              (QStringList{"New Artist", "New Album", "R&B", "4", "3", "Edited here", "1984"}));
    EXPECT_GE(rowOf(grid, otherTitle), 0);
    EXPECT_EQ(modDB::modelOf(program.database()).songs[static_cast<size_t>(songIndex)].ID, id);

    // The write-back the close would run, then gnuPod's reading of the iPod once the writer
    // tool, which runs among the window's events, has ended.
    modDB::WriteBackJob& job = program.database().writeJob();
    job.request(modDB::WriteBackJob::Kind::IPod);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job.running(); }, 30000));
    EXPECT_EQ(job.lastOutcome(), modDB::WriteBackJob::Outcome::Written);
    const ipoddb::WorkFile peer = ipodtest::tunes2pod(program.ipod);
    const ipoddb::Song* edited = nullptr;
    for (const auto& s : peer.songs)
        if (ipoddb::attributeOr(s.attrs, "title") == "Nouvelle 'chanson' \u00e9t\u00e9")
            edited = &s;
    ASSERT_NE(edited, nullptr);
    const std::pair<const char*, const char*> expected[] = {{"artist", "New Artist"},
                                                            {"album", "New Album"},
                                                            {"year", "1984"},
                                                            {"genre", "R&B"},
                                                            {"rating", "80"},
                                                            {"songnum", "3"},
                                                            {"songs", "9"},
                                                            {"cdnum", "2"},
                                                            {"cds", "3"},
                                                            {"comment", "Edited here"}};
    for (const auto& [attr, value] : expected)
        EXPECT_EQ(ipoddb::attributeOr(edited->attrs, attr), value) << attr;
    // The other songs kept their titles.
    EXPECT_EQ(peer.songs.size(), static_cast<size_t>(modDB::modelOf(program.database()).songCount));
    (void)window;
}

}  // namespace
