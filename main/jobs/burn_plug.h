#pragma once
// Builds the burn panel into the main window: the panel in place of picBurnCD, its list in
// place of grdBurnList, the window's disc hooks and the song grid's burn entries.
class frmMain;
class BurnPanel;

namespace jobs {
BurnPanel* PlugBurnPanel(frmMain& window);
}  // namespace jobs
