/*
 * Builds the export panel and binds it to the running window. GridSongs turns the panel's 1-based
 * song rows into the grid's 0-based ones, and the host's callbacks read the window's live state
 * each time they run. The drive figures move into the new panel before it is plugged into the
 * window, and the music view's hooks then route its export commands to the panel's click handlers.
 * The callbacks hold plain pointers and references, so the window, the music view and the panel
 * must outlast their use.
 */
#include "main/jobs/export_panel_plug.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "common/globals.h"
#include "drawn/active_button.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/mod_db.h"
#include "main/jobs/export_panel.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"

namespace jobs {

namespace {

// The library's song grid as the export request reads and cleans it.
class GridSongs : public QObject, public ExportSongList {
public:
    // Being a QObject child of the music view is what frees this adapter; the panel's host holds
    // it as a plain pointer.
    explicit GridSongs(library::LibraryBrowser& music) : QObject(&music), music_(music) {}
    std::vector<int> selectedRows() const override {
        // The flags are indexed from 0, so flags {0, 1, 1} give rows {2, 3}.
        const std::vector<char> flags = music_.selectedRows();
        std::vector<int> rows;
        for (size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) rows.push_back(static_cast<int>(i) + 1);
        return rows;
    }
    void selectAll() override { music_.selectAllSongs(); }
    library::SongGridRow row(int row) const override {
        // `row` must lie between 1 and the row count: a 0 would become a huge index in the cast.
        return music_.gridModel().rows()[static_cast<size_t>(row - 1)];
    }
    void setRow(int row, const library::SongGridRow& shown) override {
        library::SongGridModel& grid = music_.gridModel();
        grid.editRows([&](library::SongRows& rows) {
            for (int k = 0; k < library::kSongColumns; ++k)
                rows.setCell(static_cast<size_t>(row - 1), k, shown.cell(k));
            return std::vector<int>{};
        });
        grid.rowChanged(row - 1);
    }
    void setFocus() override { music_.focusGrid(); }

private:
    library::LibraryBrowser& music_;
};

}  // namespace

ExportPanel* PlugExportPanel(frmMain& window, library::LibraryBrowser& music) {
    auto* songs = new GridSongs(music);
    const ExportControls ui = window.exportControls();

    ExportPanelHost host;
    host.grdMusic = songs;
    host.setModeButtonsEnabled = [w = &window, ui, modes = window.modeButtonControls()](bool on) {
        auto set = [](ActiveButton* b, bool enabled) {
            if (b) b->setEnabledProperty(enabled);
        };
        // Coming back, the burn button needs a disc writer and the rip button a drive.
        auto* drives = ui.cboDevices;
        set(modes.butBurn, on && w->writerFound());
        set(modes.butImport, on);
        set(modes.butRipCD, on && drives && drives->count() > 0);
        set(modes.butStream, on);
        set(modes.butSync, on);
    };
    host.setBusyPointer = [w = &window](bool busy) {
        if (busy)
            w->setCursor(Qt::WaitCursor);
        else
            w->unsetCursor();
    };
    const modDB::SongModel& model = window.songModel();
    host.songBitrate = [&model](int index) {
        // Position 0 counts as no song, so a model of size 3 answers for 1 and 2 and gives an
        // empty text otherwise.
        if (index < 1 || static_cast<size_t>(index) >= model.songs.size()) return QString();
        return songNumberText(model.songs[static_cast<size_t>(index)].bitrate);
    };
    host.ipod = &window.ipod();
    host.setBusy = [db = &window.database()](bool busy) { db->setBusy(busy); };
    host.startingUp = &ModMainCode::startingUp;

    auto* panel = new ExportPanel(std::move(host));
    // The drive figures share the panel with the export controls.
    QWidget* designed = ui.picIPOD;
    for (QWidget* name : std::initializer_list<QWidget*>{
             ui.Label6[1], ui.lblDriveSize, ui.Label6[2], ui.pgbFreeSpace, ui.Label6[8]})
        if (QWidget* figure = name; figure && designed && designed->isAncestorOf(figure)) {
            // Geometry and visibility are read before setParent, which moves a widget to (0, 0)
            // and hides it. isHidden is asked rather than isVisible, which would also be false
            // while the window itself is not yet shown.
            const QRect at = figure->geometry();
            const bool shown = !figure->isHidden();
            figure->setParent(panel);
            figure->setGeometry(at);
            figure->setVisible(shown);
        }
    window.plugPanel(ui.picIPOD, panel);

    auto& hooks = music.hooks();
    hooks.exportSelected = [panel] { panel->cmdExportFiles_Click(); };
    hooks.enableExport = [panel](bool on) { panel->setExportButtonsEnabled(on); };
    hooks.exportPlaylist = [panel] { panel->cmdExportAllFiles_Click(); };
    return panel;
}

}  // namespace jobs
