#pragma once
// Puts the iTunes side into the main window: the Sync panel and its list, the window's
// iTunes procedures (is iTunes there, its version, where its program is), the Sync mode
// button and its timer, and the import panel's "Scan iTunes".
#include <functional>

class frmMain;
class frmImportPanel;
class frmSyncPanel;

namespace itunes {

// `hideSplash` hides the start-up's splash window before a dialog is shown;
// `importPanel` may be null when the window has no import panel.
frmSyncPanel* PlugITunes(frmMain& window, frmImportPanel* importPanel,
                         std::function<void()> hideSplash = {});

// Decides the iTunes program's path, stores it and sets the Sync mode button.
void LocateITunes(frmMain& window, const std::function<void()>& hideSplash);

}  // namespace itunes
