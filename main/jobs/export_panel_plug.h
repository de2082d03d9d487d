#pragma once
// Puts the export panel into the main window's iPod panel, beside the drive figures, and
// ties it to the song grid, the mode buttons, the busy flag and the menus that run it.
class frmMain;
class ExportPanel;
namespace library {
class LibraryBrowser;
}  // namespace library

namespace jobs {

// The songs it exports are the music view's, which it is handed.
ExportPanel* PlugExportPanel(frmMain& window, library::LibraryBrowser& music);

}  // namespace jobs
