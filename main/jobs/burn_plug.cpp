/*
 * Joins the main window, the music view and a new burn panel through callbacks, so that the panel
 * itself needs neither of the other two classes. Calls out of the panel go through the host
 * struct, filled before the panel is built. Calls into it go through the hooks of the window and
 * the browser, set afterwards because they capture the panel's pointer.
 */
#include "main/jobs/burn_plug.h"

#include <QItemSelectionModel>

#include "drawn/active_button.h"
#include "main/database/db_globals.h"
#include "main/jobs/burn_panel.h"
#include "main/jobs/disc_dialogs.h"
#include "main/jobs/export_request.h"
#include "main/library/library_browser.h"
#include "main/library/song_grid_model.h"
#include "main/shell/frm_main.h"

namespace jobs {

BurnPanel* PlugBurnPanel(frmMain& window, library::LibraryBrowser& music) {
    // The callbacks keep this pointer, so the music view must live as long as they can be called.
    library::LibraryBrowser* browser = &music;
    BurnPanelHost host;
    host.songRows = [browser](bool selectedOnly) {
        std::vector<library::SongGridRow> rows;
        auto* model = &browser->gridModel();
        const auto flags = browser->selectedRows();
        for (int i = 0; i < model->rowCount(); ++i) {
            // A row past the end of the flags counts as unselected: with 3 flags and 5 rows, rows
            // 3 and 4 are skipped.
            if (selectedOnly && !(i < int(flags.size()) && flags[size_t(i)])) continue;
            rows.push_back(model->row(i));
        }
        // The rows are already copied, so clearing cannot change the result; an empty result
        // leaves the selection alone.
        if (!rows.empty()) browser->clearSelection();
        return rows;
    };
    host.burnButtonEnabled = [&window] {
        auto* b = window.modeButtonControls().butBurn;
        return b && b->Enabled();
    };
    host.openBurnMode = [&window] {
        window.database().setBusy(false);
        window.butBurn_Click();
    };
    host.setWriterAvailable = [&window, browser](bool on) {
        window.setWriterFound(on);
        browser->setWriterFound(on);
    };
    host.skipCDWriter = [&window] { return window.skipCDWriter(); };
    host.markDatabaseChanged = [&window] { window.database().markEdited(); };
    host.hideNoWriterWarning = [&window] { return window.hideCDRWarning(); };
    host.showNoWriterWarning = [&window] { frmCDmessage::ShowWarning(window.ipod(), &window); };
    host.startWorker = [](const QString& sw, QString* error, qint64* pid) {
        return modExportRequest::StartWorker(sw, error, pid);
    };
    // jobClaimWaitMs keeps its default of 10000 ms.
    auto* panel = new BurnPanel(std::move(host), &window);
    window.plugList(window.burnControls().grdBurnList, panel->burnList());
    window.plugPanel(window.burnControls().picBurnCD, panel);
    auto& h = window.hooks();
    h.startDiscEngine = [panel](bool second) { return panel->startDiscEngine(second); };
    h.LoadDriveCombo = [panel] { panel->LoadDriveCombo(); };
    h.cboDevices_Click = [panel] { panel->cboDevices_Click(); };
    h.showCDRWarning = [&window] { frmCDmessage::ShowWarning(window.ipod(), &window); };
    auto& hooks = browser->hooks();
    hooks.addToBurnList = [panel] { panel->mnuBurnCD_Click(); };
    // Copied before the hook is replaced, or the earlier handler would be lost; it may be empty,
    // hence the test before the call.
    auto previous = hooks.removeFromBurnAndSync;
    hooks.removeFromBurnAndSync = [panel, previous](const QString& title, const QString& artist,
                                                    const QString& album) {
        panel->removeSong(title, artist, album);
        if (previous) previous(title, artist, album);
    };
    hooks.burnPlaylist = [panel] { panel->mnuBurnPlayList_Click(); };
    return panel;
}

}  // namespace jobs
