#include "main/library/music_view_install.h"

#include <QHeaderView>
#include <QToolButton>

#include "main/library/frm_song_details.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"
#include "platform/ui/gdi/gdi.h"

namespace library {

LibraryBrowser* installMusicView(frmMain& window) {
    auto* view = new LibraryBrowser(window.ipod(), window.database(), &window);
    installMusicView(window, *view);
    return view;
}

void installMusicView(frmMain& window, LibraryBrowser& made) {
    LibraryBrowser* view = &made;
    view->hide();
    view->hideFindIcon();  // the window's tools panel has the find icon
    window.plugList(window.libraryControls().grdMusic, view->songGrid());
    window.plugList(window.libraryControls().grbiPodPlayLists, view->playlistList());
    // The playlist list shows and hides with the frame that holds it.
    view->playlistList()->show();
    auto& h = window.hooks();
    h.setGridColumns = [view](const QString& mode) { view->setGridColumns(mode); };
    h.BuildTree = [view] { view->BuildTree(); };
    h.displayPlaylist = [view](long playlist, long mode) {
        qint32 n = static_cast<qint32>(playlist), t = static_cast<qint32>(mode);
        view->displayPlaylist(n, t);
    };
    h.songGridColumnCount = [] { return static_cast<int>(kSongColumns); };
    h.songGridColumnWidth = [view](int column) {
        return static_cast<int>(platform::gdi::pixelsToTwips(view->songColumnWidth(column - 1)));
    };
    h.setSongGridColumnWidth = [view](int column, int twips) {
        view->setSongColumnWidth(column - 1, platform::gdi::twipsToWholePixels(twips));
    };
    h.Image5_Click = [view] { view->Image5_Click(); };
    // The import and rip panels are asked through the window's seams when the list is built,
    // so whichever is plugged in, before or after, hears of it.
    view->hooks().clearImportList = [w = &window] {
        if (w->hooks().clearImportList) w->hooks().clearImportList();
    };
    view->hooks().playlistChoices = [w = &window](const QStringList& playlists) {
        if (w->hooks().importPlaylistChoices) w->hooks().importPlaylistChoices(playlists);
        if (w->hooks().ripPlaylistChoices) w->hooks().ripPlaylistChoices(playlists);
    };
    view->hooks().importPlaylistChosen = [w = &window] {
        if (w->hooks().importPlaylistChosen) w->hooks().importPlaylistChosen();
    };
    view->hooks().editSongDetails = [view, w = &window] {
        frmEditSongGrdMusic::MainWindow main;
        main.grdMusic = &view->gridModel();
        // "My Top Rated" is always the playlist list's last row.
        main.topRatedShown = [view] {
            const int rows = view->playlistRowCount();
            return rows > 0 && view->selectedPlaylistRow() == rows;
        };
        main.RefreshBuildTree = [view] { view->RefreshBuildTree(); };
        main.database = &w->database();
        main.reads = &w->database().events();
        frmEditSongGrdMusic::showFor(std::move(main), w);
    };
    view->setWriterFound(window.writerFound());
}

}  // namespace library
