// Kestrelout: removes the disc engine's access driver by running the engine maker's
// installer from the program folder, without waiting. Errors are passed over and the exit
// code is always 1.
#include <QCoreApplication>
#include <QThread>

#include "platform/cli/command_line.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "kestrelout",
        .usage = "kestrelout",
        .about =
            "Kestrelout: runs the optical-drive access remover from the program folder; always "
            "ends with 1.",
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QCoreApplication app(argc, argv);
    if (auto program = platform::process::resolveProgram(QStringLiteral("NMSAccessU.exe")))
        platform::process::startDetached(*program, {QStringLiteral("-remove")},
                                         platform::process::programFolderNative());
    QThread::msleep(2000);
    return 1;
}
