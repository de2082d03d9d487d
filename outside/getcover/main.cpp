// getcover: files cover pictures of songs in the cover cache (see getcover_tool.h).
#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "outside/getcover/getcover_tool.h"
#include "platform/cli/command_line.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "getcover",
        .usage = "getcover [--cache FOLDER] SONG...",
        .about =
            "Files a song's cover (its own art, a picture beside it or the covers folder) in the "
            "cover cache.",
        .takesArguments = true,
        .options = {"cache"},
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QString out, err;
    int code = 1;
    try {
        code = getcover::run(args, out, err);
    } catch (const std::exception& e) {
        // No private temp folder to keep the covers in: said, and nothing was filed.
        err += QStringLiteral("getcover: ") + QString::fromStdString(e.what()) + '\n';
    }
    std::fputs(out.toUtf8().constData(), stdout);
    std::fputs(err.toUtf8().constData(), stderr);
    return code;
}
