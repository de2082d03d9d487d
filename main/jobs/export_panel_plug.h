#pragma once
// Puts the export panel into the main window's iPod panel, beside the drive figures, and
// ties it to the song grid, the mode buttons, the busy flag and the menus that run it.
class frmMain;
class ExportPanel;

namespace jobs {

ExportPanel* PlugExportPanel(frmMain& window);

}  // namespace jobs
