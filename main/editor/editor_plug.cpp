#include "main/editor/editor_plug.h"

#include <QCoreApplication>
#include <QPointer>

#include "audio-info/LoadTag.h"
#include "main/database/db_globals.h"
#include "main/editor/editor_globals.h"
#include "main/editor/frm_main_rec.h"
#include "main/importing/frm_import_panel.h"
#include "main/shell/frm_main.h"

namespace editor {

void PlugEditor(frmMain& window, frmImportPanel& panel) {
    QPointer<frmMain> w(&window);
    PlugEditor(panel, window.songModel(), [w] {
        if (w) w->QWidget::setVisible(true);
    });
}

void PlugEditor(frmImportPanel& panel, modDB::SongModel& songs,
                std::function<void()> showMainWindow) {
    EditorHost& h = host();
    QPointer<frmImportPanel> p(&panel);
    h.AddFilesToList = [p](const QStringList& files) {
        if (p) p->AddFilesToList(files);
    };
    h.CalcImportSize = [p] {
        if (p) p->CalcImportSize();
    };
    h.showMainWindow = std::move(showMainWindow);
    h.busy = &songs.busy;
    h.iPodRoot = panel.ipod().root;
    panel.hooks().openRecorder = [&songs] {
        songs.busy = true;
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
        ModMainCode::gEditFile = path;
        frmMainRec* w = frmMainRec::showEditor();
        QPointer<frmMainRec> guard(w);
        for (int i = 0; i < 1000 && guard; ++i) QCoreApplication::processEvents();
        if (guard) guard->mnuFileLoad_Click();
    };
}

}  // namespace editor
