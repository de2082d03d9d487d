#pragma once
// Puts the song editor behind the import panel's "Record" and "Edit song file".
class frmMain;
class frmImportPanel;
namespace modDB {
class SongDatabase;
}

#include <functional>

namespace editor {
void PlugEditor(frmMain& window, frmImportPanel& importPanel);
// The same for an import panel on its own; `showMainWindow` runs when the editor closes.
void PlugEditor(frmImportPanel& importPanel, modDB::SongDatabase& songs,
                std::function<void()> showMainWindow);
}  // namespace editor
