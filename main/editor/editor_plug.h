#pragma once
// Puts the song editor behind the import panel's "Record" and "Edit song file".
class frmMain;
class frmImportPanel;

namespace editor {
void PlugEditor(frmMain& window, frmImportPanel& importPanel);
}  // namespace editor
