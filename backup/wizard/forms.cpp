/*
 * Keeps the wizard's windows in file-wide pointers and hands out references to them, making each
 * window on demand; a reference stays good until unloadAll deletes the windows.
 */
#include "backup/wizard/forms.h"

#include <memory>

#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_restore.h"
#include "backup/wizard/frm_start.h"

namespace modForms {

namespace {
std::unique_ptr<frmStart> gStart;
std::unique_ptr<frmBackup> gBackup;
std::unique_ptr<frmRestore> gRestore;
}  // namespace

frmStart& startForm() {
    if (!gStart) gStart = std::make_unique<frmStart>();
    return *gStart;
}

frmBackup& backupForm() {
    if (!gBackup) {
        gBackup = std::make_unique<frmBackup>();
        // The pointer is set before Form_Load runs, so a call to backupForm during the load
        // returns this window and does not make a second.
        gBackup->Form_Load();
    }
    return *gBackup;
}

frmRestore& restoreForm() {
    if (!gRestore) {
        gRestore = std::make_unique<frmRestore>();
        gRestore->Form_Load();
    }
    return *gRestore;
}

bool backupLoaded() {
    return gBackup != nullptr;
}
bool restoreLoaded() {
    return gRestore != nullptr;
}

void unloadAll() {
    gRestore.reset();
    gBackup.reset();
    gStart.reset();
}

}  // namespace modForms
