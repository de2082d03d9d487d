// Mellowin: the program starts in the start-up sequence, not in a window, and then lives
// in the main window's event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "main/startup/sequence/mod_main_code.h"
#include "platform/memory/huge_pages.h"
#include "platform/ui/dialogs/dialogs.h"

int main(int argc, char** argv) {
    platform::memory::useHugePages(argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mellowin"));
    platform::ui::setApplicationTitle(QStringLiteral("Mellowin"));
    ModMainCode::Main();
    // For scripts and tests that only ask whether the program comes up. The line tells a
    // benchmark the moment the window stands with its song grid filled.
    if (qEnvironmentVariableIsSet("MLW_QUIT_AFTER_START")) {
        std::fputs("Mellowin started\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    return QApplication::exec();
}
