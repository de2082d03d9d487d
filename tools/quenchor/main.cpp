// Quenchor E: -- ends the suite's programs that could hold the iPod and unmounts it.
#include <QApplication>

#include "platform/cli/command_line.h"
#include "tools/quenchor/frm_quenchor.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{.name = "quenchor",
                                             .usage = "quenchor E:",
                                             .about =
                                                 "Quenchor: closes the suite's programs that could "
                                                 "hold the iPod on drive E: and unmounts it.",
                                             .takesArguments = true,
                                             .qt = true};
    // A command line answered here ends the program with that code, before any window exists.
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // The first argument is the program's own name; left in, it would be taken for the drive.
    args.removeFirst();
    frmmain window(args.join(QLatin1Char(' ')));
    // Showing the window starts its timer, whose tick ends exec() with 0.
    window.show();
    return QApplication::exec();
}
