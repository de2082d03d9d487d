#pragma once
// The wizard's three windows, each loaded once per run: the start window by the program,
// the backup and restore windows when first asked for (the folder picker loads the backup
// window hidden, as its owner).
class frmStart;
class frmBackup;
class frmRestore;

namespace modForms {

frmStart& startForm();
// Loads the window (running its page load) on first use; does not show it.
frmBackup& backupForm();
frmRestore& restoreForm();
bool backupLoaded();
bool restoreLoaded();
// Closes and deletes every window; for tests and the program's end.
void unloadAll();

}  // namespace modForms
