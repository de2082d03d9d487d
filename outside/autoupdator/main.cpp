// The updater the about box starts. Updates came from the maker's web site, which this
// suite has no way to reach: it says that no update is available and changes nothing.
#include <QApplication>
#include <cstdio>

#include "platform/cli/command_line.h"
#include "platform/ui/dialogs/dialogs.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "autoupdator",
        .usage = "autoupdator",
        .about = "Reports that no update of Mellowin is available and changes nothing.",
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QApplication app(argc, argv);
    const QString text = QStringLiteral("Mellowin is up to date. No update is available.");
    // Also on the console, for whoever started it from there.
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
    platform::ui::setApplicationTitle(QStringLiteral("Mellowin Updater"));
    platform::ui::MsgBox(text, platform::ui::mb::Information);
    return 0;
}
