// Mellowin: the program starts in the start-up sequence, not in a window, and then lives
// in the main window's event loop.
#include <QApplication>
#include <cstdlib>

#include "main/startup/sequence/mod_main_code.h"
#include "platform/ui/dialogs/dialogs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mellowin"));
    platform::ui::setApplicationTitle(QStringLiteral("Mellowin"));
    ModMainCode::Main();
    // For scripts and tests that only ask whether the program comes up.
    if (qEnvironmentVariableIsSet("MLW_QUIT_AFTER_START")) return 0;
    return QApplication::exec();
}
