// Stowfold, the backup and restore wizard. It takes no command-line argument into account:
// started plainly or with "/R", it opens its start window and the user chooses.
#include <QApplication>

#include "backup/wizard/forms.h"
#include "backup/wizard/frm_start.h"
#include "platform/ui/dialogs/dialogs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::ui::setApplicationTitle(QStringLiteral("Stowfold"));
    if (!platform::ui::TempFolderUsable()) return 1;
    frmStart& start = modForms::startForm();
    start.Form_Load();
    start.show();
    const int code = app.exec();
    modForms::unloadAll();
    return code;
}
