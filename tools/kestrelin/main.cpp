// Kestrelin: swaps the disc engine's access driver for its newer form by running the engine
// maker's two installers from the program folder, without waiting for either. Errors are
// passed over and the exit code is always 1, whatever the installers did.
#include <QCoreApplication>
#include <QThread>

#include "platform/cli/command_line.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "kestrelin",
        .usage = "kestrelin",
        .about =
            "Kestrelin: runs the optical-drive access installers from the program folder; always "
            "ends with 1.",
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QCoreApplication app(argc, argv);
    for (const auto& [installer, option] :
         {std::pair{"NMSAccess.exe", "-remove"}, std::pair{"NMSAccessU.exe", "-install"}}) {
        if (auto program = platform::process::resolveProgram(QString::fromLatin1(installer)))
            platform::process::startDetached(*program, {QString::fromLatin1(option)},
                                             platform::process::programFolderNative());
    }
    QThread::msleep(2000);
    return 1;
}
