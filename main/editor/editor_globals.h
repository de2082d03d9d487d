#pragma once
// What the song editor shares with the rest of the program.
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;

namespace ModMainCode {
// The file the editor opens; empty for a new recording.
extern QString gEditFile;
// The file the export dialog writes, read when the export has finished.
extern QString gExportFile;
}  // namespace ModMainCode

namespace editor {

// The main window as the editor reaches it: its import list and its own visibility.
struct EditorHost {
    // The files exported, listed off the window's thread; `then` runs once they are listed.
    std::function<void(const QStringList& files, std::function<void()> then)> AddFilesToList;
    std::function<void()> CalcImportSize;
    std::function<void()> showMainWindow;
    // Sets the song database's busy mark: set while the editor is open, so the mode buttons
    // wait.
    std::function<void(bool)> setBusy;
    // The root of the iPod this editor imports to, handed in by its host; empty when the
    // editor runs without an iPod, and then the export takes its settings' defaults.
    QString iPodRoot;
};
EditorHost& host();
// The drive ("E:") of the host's iPod while its database is there; empty otherwise.
QString HostIPodDrive();

// Shows a modal dialog of the editor and returns its result. A test may answer the
// dialogs instead: its hook is handed each dialog in place of showing it.
int execDialog(QDialog& dialog);
std::function<void(QDialog&)>& dialogHook();

}  // namespace editor
