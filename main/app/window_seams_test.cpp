// The started program's panels as they meet through the main window: the playlist list built
// anew reaches the import and rip panels, and a transfer to the iPod holds the mode buttons
// however the other jobs around it end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <map>

#include "drawn/active_button.h"
#include "main/app/started_program.h"
#include "main/database/db_testing.h"
#include "main/database/song_database.h"
#include "main/editor/frm_main_rec.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_test_support.h"
#include "main/library/library_browser.h"
#include "main/ripping/frm_rip_panel.h"
#include "main/shell/frm_main.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
namespace mb = platform::ui::mb;

namespace {

QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// The names of the iPod's playlists as the database holds them, in their order.
QStringList playlistNames(const modDB::SongDatabase& db) {
    QStringList out;
    for (qint32 n = 1; n <= modDB::modelOf(db).playlistCount; ++n)
        out << modDB::modelOf(db).playlists[static_cast<size_t>(n)].PlayListName().trimmed();
    return out;
}

// A song file the import list takes, by its Windows name.
QString songFile(const fs::path& folder, const char* title) {
    const fs::path file = folder / (std::string(title) + ".mp3");
    import_test::makeAudio(file, {std::string("title=") + title, "artist=Seam"});
    return import_test::win(file);
}

// Every file beneath the folder with its size and time of change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> filesOf(const fs::path& at) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(at))
        if (e.is_regular_file())
            out[fs::relative(e.path(), at).string()] = {e.file_size(), e.last_write_time()};
    return out;
}

// A click on a mode button, where the user clicks it.
void clickMode(ActiveButton* b) {
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

}  // namespace

// The playlist list built anew, as adding a playlist builds it, empties the import list and
// offers the iPod's playlists, the new one too, in the import and rip panels' playlist boxes;
// the light rebuild after an edit leaves the import list as it is.
TEST(StartedWindow, AFullRebuildOfThePlaylistsEmptiesTheImportListAndOffersThePlaylists) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    frmMain& window = *program.window;
    auto* import = qobject_cast<frmImportPanel*>(window.importControls().picImport);
    auto* rip = qobject_cast<frmRipPanel*>(window.ripControls().picRipCD);
    ASSERT_TRUE(import && rip);
    QComboBox* importBox = ui(*import).cboImportPlaylist;
    QComboBox* ripBox = ui(*rip).cboCDplaylist;
    const QStringList before = playlistNames(program.database());
    ASSERT_GE(before.size(), 2);
    EXPECT_EQ(entries(importBox), before);
    EXPECT_EQ(entries(ripBox), before);

    window.show();
    clickMode(ui(window).butImport);
    ASSERT_EQ(window.currentMode(), 2);
    import->AddFilesToList({songFile(root.path(), "Waiting Song")});
    import->CalcImportSize();
    ASSERT_EQ(ui(*import).grdImport->ListItems().Count(), 1);
    program.music->RefreshBuildTree();
    EXPECT_EQ(ui(*import).grdImport->ListItems().Count(), 1);

    clickMode(ui(window).butIPOD);
    ASSERT_EQ(window.currentMode(), 0);
    program.dialogs->expectInput("Enter name of new playlist", QStringLiteral("Seam List"));
    program.dialogs->expectMessage("a Podcast playlist?", mb::No);
    program.music->mnuAddPlayList_Click();
    EXPECT_TRUE(program.dialogs->scriptDone());
    EXPECT_EQ(ui(*import).grdImport->ListItems().Count(), 0);
    EXPECT_EQ(ui(*import).lblImportFileCount->text(), "0");
    EXPECT_FALSE(ui(*import).cmdTransferToiPod->isEnabled());
    EXPECT_EQ(entries(importBox), before + QStringList{"Seam List"});
    EXPECT_EQ(entries(ripBox), before + QStringList{"Seam List"});
    // The first playlist is chosen, as a user's choice would: "Playlist is podcast" is off.
    EXPECT_EQ(importBox->currentIndex(), 0);
    EXPECT_FALSE(ui(*import).chkPlaylistMakePodcast->isEnabled());
    EXPECT_FALSE(ui(*import).chkPlaylistMakePodcast->isChecked());
    EXPECT_TRUE(program.dialogs->failures().isEmpty())
        << program.dialogs->failures().join("\n").toStdString();
}

// "Record" opens the song editor, which holds the mode buttons while it is open. Closed while
// the import list's songs go to the iPod, it lets the buttons go, but the transfer still
// holds them until it is over.
TEST(StartedWindow, TheModeButtonsDoNothingWhileTheImportsTransferRuns) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    frmMain& window = *program.window;
    auto* import = qobject_cast<frmImportPanel*>(window.importControls().picImport);
    ASSERT_TRUE(import);
    window.show();
    clickMode(ui(window).butImport);
    ASSERT_EQ(window.currentMode(), 2);
    import->AddFilesToList({songFile(root.path(), "Held One"), songFile(root.path(), "Held Two")});
    import->CalcImportSize();
    ASSERT_EQ(ui(*import).grdImport->ListItems().Count(), 2);

    QTest::mouseClick(ui(*import).cmdRecord, Qt::LeftButton);
    QPointer<editor::frmMainRec> recorder = editor::frmMainRec::current();
    ASSERT_TRUE(recorder);
    QSignalSpy ended(import, &frmImportPanel::songsTransferred);
    ASSERT_TRUE(ui(*import).cmdTransferToiPod->isEnabled());
    QTest::mouseClick(ui(*import).cmdTransferToiPod, Qt::LeftButton);
    ASSERT_TRUE(import->transferRunning());
    ui(*recorder).cmdClose->click();
    QApplication::processEvents();
    ASSERT_TRUE(recorder.isNull());
    for (ActiveButton* b : {ui(window).butIPOD, ui(window).butStream}) {
        if (!import->transferRunning()) break;
        clickMode(b);
        EXPECT_EQ(window.currentMode(), 2) << b->objectName().toStdString();
    }
    EXPECT_TRUE(import->transferRunning()) << "the transfer ended before the clicks were made";

    ASSERT_TRUE(ended.count() > 0 || ended.wait(120000));
    EXPECT_EQ(ui(*import).grdImport->ListItems().Count(), 0);
    clickMode(ui(window).butIPOD);
    EXPECT_EQ(window.currentMode(), 0);
    EXPECT_TRUE(program.dialogs->failures().isEmpty())
        << program.dialogs->failures().join("\n").toStdString();
}

// The iPod's folder holds another iPod when the window is closed (the first taken away, a
// copy of it connected in its place): the user is told so, not that the iPod was
// disconnected, and nothing of this copy's is written into the other iPod's folder.
TEST(StartedWindow, AnotherIPodInItsPlaceAtTheCloseIsSaidSo) {
    testing_support::TempDir root;
    testing_support::StartedProgram program;
    std::string why;
    ASSERT_TRUE(program.start(root.path(), &why)) << why;
    frmMain& window = *program.window;
    window.show();
    const fs::path first = root.path() / "first-ipod";
    fs::rename(program.ipod, first);
    fs::copy(first, program.ipod, fs::copy_options::recursive);
    const auto before = filesOf(program.ipod);
    program.dialogs->expectMessage(
        "Another iPod has been connected in place of the iPod Mellowin was working on. Nothing "
        "is written to it.  Mellowin will now close.");
    window.close();
    // The close tells it itself, before the presence check's next look could.
    ASSERT_FALSE(program.dialogs->seen().empty());
    EXPECT_TRUE(program.dialogs->seen().front().text.startsWith("Another iPod has been connected"))
        << program.dialogs->seen().front().text.toStdString();
    EXPECT_EQ(filesOf(program.ipod), before);
}
