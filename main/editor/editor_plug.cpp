/*
 * Connects the song editor to the import panel in both directions. The editor's shared host object
 * receives callbacks for adding files, working out the import size, showing the main window and
 * marking the database busy, while the panel's hooks open the editor for a new recording or an
 * existing song. The widgets are held through weak pointers, but the song database is captured by
 * reference and must outlive the hooks.
 */
#include "main/editor/editor_plug.h"

#include <QPointer>
#include <QTimer>

#include "audio-info/LoadTag.h"
#include "main/database/song_database.h"
#include "main/editor/editor_globals.h"
#include "main/editor/frm_main_rec.h"
#include "main/importing/frm_import_panel.h"
#include "main/shell/frm_main.h"

namespace editor {

void PlugEditor(frmMain& window, frmImportPanel& panel) {
    QPointer<frmMain> w(&window);
    PlugEditor(panel, window.database(), [w] {
        // The qualified call runs QWidget's own setVisible, passing by whatever override frmMain
        // may have.
        if (w) w->QWidget::setVisible(true);
    });
}

void PlugEditor(frmImportPanel& panel, modDB::SongDatabase& songs,
                std::function<void()> showMainWindow) {
    EditorHost& h = host();
    QPointer<frmImportPanel> p(&panel);
    h.AddFilesToList = [p](const QStringList& files, std::function<void()> then) {
        if (p) p->AddFilesToListAside(files, std::move(then));
    };
    h.CalcImportSize = [p] {
        if (p) p->CalcImportSize();
    };
    h.showMainWindow = std::move(showMainWindow);
    h.setBusy = [&songs](bool busy) { songs.setBusy(busy); };
    h.iPodRoot = panel.ipod().root;
    panel.hooks().openRecorder = [&songs] {
        // The database is marked busy and the previous song's texts and file name are emptied
        // before the editor opens, so that a new recording does not start with them.
        songs.setBusy(true);
        ModMainCode::gRecordingLength.clear();
        ModMainCode::gEditFile.clear();
        ModMainCode::gTagTitle.clear();
        ModMainCode::gTagAlbum.clear();
        ModMainCode::gTagArtist.clear();
        ModMainCode::gTagComment.clear();
        ModMainCode::gTagGenre.clear();
        frmMainRec::showEditor();
    };
    panel.hooks().editSongFile = [](const QString& path) {
        // The name is set before the editor opens because its export dialog picks the default
        // format from it, and again right before loading in case it changed in between.
        ModMainCode::gEditFile = path;
        frmMainRec* w = frmMainRec::showEditor();
        // The song loads once the editor is up and drawn, from the event loop: never when the
        // editor was closed meanwhile.
        QTimer::singleShot(0, w, [w, path] {
            ModMainCode::gEditFile = path;
            w->mnuFileLoad_Click();
        });
    };
}

}  // namespace editor
