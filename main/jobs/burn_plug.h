#pragma once
// Builds the burn panel into the main window: the panel in place of picBurnCD, its list in
// place of grdBurnList, the window's disc hooks and the song grid's burn entries.
class frmMain;
class BurnPanel;
namespace library {
class LibraryBrowser;
}  // namespace library

namespace jobs {
// The panel's rows come from the music view it is handed.
BurnPanel* PlugBurnPanel(frmMain& window, library::LibraryBrowser& music);
}  // namespace jobs
