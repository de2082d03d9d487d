/*
 * Holds the editor's shared state and runs its dialogs, handing them to a hook instead when one is
 * set.
 */
#include "main/editor/editor_globals.h"

#include "common/paths.h"

#include <QDialog>

namespace ModMainCode {
QString gEditFile;
QString gExportFile;
}  // namespace ModMainCode

namespace editor {
std::function<void(QDialog&)>& dialogHook() {
    static std::function<void(QDialog&)> hook;
    return hook;
}

int execDialog(QDialog& dialog) {
    if (dialogHook()) {
        dialogHook()(dialog);
        // The hook sets the result through accept() or reject(); a new dialog left untouched reads
        // as Rejected.
        return dialog.result();
    }
    return dialog.exec();
}

EditorHost& host() {
    static EditorHost h;
    return h;
}

QString HostIPodDrive() {
    // "E:\" becomes "E:"; an empty root ends the search before any path is tested.
    const QString drive = host().iPodRoot.left(2);
    if (drive.isEmpty()) return {};
    QString database = drive + QStringLiteral("\\iPod_Control\\iTunes\\iTunesDB");
    return ModMainCode::PathExists(database) ? drive : QString();
}
}  // namespace editor
