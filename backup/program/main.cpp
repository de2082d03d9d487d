// Stowfold, the backup and restore wizard. It takes no command-line argument into account:
// started plainly or with "/R", it opens its start window and the user chooses.
#include <QApplication>

#include "backup/wizard/forms.h"
#include "backup/wizard/frm_start.h"
#include "platform/cli/command_line.h"
#include "platform/ui/dialogs/dialogs.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "stowfold",
        .usage = "stowfold [/R]",
        .about =
            "Stowfold: backs the whole iPod up into one zip archive and restores it; it opens on "
            "its start window either way.",
        .takesArguments = true,
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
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
